#include "db/index_writer.h"

#include "jet4/errors.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

namespace jet4 {

namespace {

using Range = std::pair<std::size_t, std::size_t>; // [first, last) of one page's entries

std::size_t pointerBytes(bool leaf) {
    return leaf ? 4 : 8;
}

// Bytes a shared prefix must leave stored: the row byte, and on nodes the
// child page too.
std::size_t unsharableTail(bool leaf) {
    return leaf ? 1 : 5;
}

// How many bytes `a` and `b` share at their start, of the first `length`.
std::size_t commonPrefix(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    // Entries of one page mostly share long prefixes: compare in blocks.
    constexpr std::size_t kBlock = 64;
    std::size_t at = 0;
    while (at + kBlock <= length && std::memcmp(a + at, b + at, kBlock) == 0) {
        at += kBlock;
    }
    while (at < length && a[at] == b[at]) {
        ++at;
    }
    return at;
}

// The page being filled: a page takes the next entry while its entries fit
// either whole or with the prefix they all share, and decode to no more
// than a reader accepts.
class PageFill {
public:
    PageFill(bool leaf, const std::string& indexName) : leaf_(leaf), name_(indexName) {}

    bool empty() const { return count_ == 0; }
    std::size_t count() const { return count_; }

    // Starts the page with `entry`; throws when it cannot fit any page.
    void start(const IndexEntry& entry) {
        const std::size_t size = entry.key.size() + pointerBytes(leaf_);
        if (size > indexpage::kEntryAreaSize) {
            throw Jet4Error("index " + name_ + ": an entry of " + std::to_string(size) +
                            " bytes does not fit on an index page");
        }
        indexEntryBytesInto(entry, leaf_, first_);
        shared_ = size - unsharableTail(leaf_);
        whole_ = size;
        count_ = 1;
    }

    // Takes `entry` if it fits; false when the page is full.
    bool take(const IndexEntry& entry) {
        indexEntryBytesInto(entry, leaf_, next_);
        const std::size_t limit = std::min(shared_, next_.size() - unsharableTail(leaf_));
        const std::size_t shared = commonPrefix(first_.data(), next_.data(), limit);
        const std::size_t whole = whole_ + next_.size();
        if (whole > kMaxDecodedIndexPageBytes ||
            (whole > indexpage::kEntryAreaSize &&
             whole - count_ * shared > indexpage::kEntryAreaSize)) {
            return false;
        }
        whole_ = whole;
        shared_ = shared;
        ++count_;
        return true;
    }

    // The prefix the page is written with: none when its entries fit
    // whole, else the one they all share (what sharedPrefixLength finds).
    std::uint16_t prefix() const {
        return static_cast<std::uint16_t>(whole_ <= indexpage::kEntryAreaSize ? 0 : shared_);
    }

private:
    bool leaf_;
    const std::string& name_;
    std::vector<std::uint8_t> first_;
    std::vector<std::uint8_t> next_;
    std::size_t shared_ = 0;
    std::size_t whole_ = 0;
    std::size_t count_ = 0;
};

// Greedily fills pages left to right.
std::vector<Range> packPages(std::span<const IndexEntry> entries, bool leaf,
                             const std::string& indexName) {
    std::vector<Range> pages;
    PageFill fill(leaf, indexName);
    std::size_t begin = 0;
    while (begin < entries.size()) {
        fill.start(entries[begin]);
        std::size_t end = begin + 1;
        while (end < entries.size() && fill.take(entries[end])) {
            ++end;
        }
        pages.emplace_back(begin, end);
        begin = end;
    }
    return pages;
}

std::uint16_t prefixFor(std::span<const IndexEntry> entries, bool leaf) {
    if (storedEntryBytes(entries, leaf, 0) <= indexpage::kEntryAreaSize) {
        return 0;
    }
    return static_cast<std::uint16_t>(sharedPrefixLength(entries, leaf));
}

// A page of the level being built, and the last leaf entry below it, which
// its parent copies.
struct Child {
    PageNumber page = 0;
    IndexEntry last;
};

} // namespace

class IndexTreeWriter::Builder {
public:
    Builder(PageNumber root, PageNumber owner, const IndexPageAllocator& allocate,
            const std::string& indexName, std::function<void(EncodedIndexPage&&)> write)
        : root_(root), owner_(owner), allocate_(allocate), name_(indexName),
          write_(std::move(write)), leaf_(true, name_) {}

    void add(const IndexEntry& entry) {
        const IndexEntry* before = openCount_ > 0       ? &open_[openCount_ - 1]
                                   : !children_.empty() ? &children_.back().last
                                                        : nullptr;
        if (before && compareIndexEntries(*before, entry) != std::strong_ordering::less) {
            throw Jet4Error("index " + name_ + ": entry " + std::to_string(added_) +
                            " does not sort after the one before it");
        }
        ++added_;
        if (openCount_ == 0) {
            leaf_.start(entry);
        } else if (!leaf_.take(entry)) {
            closeLeaf(true);
            leaf_.start(entry);
        }
        // The slots of the leaf written last are filled again, keys and all,
        // rather than allocated anew for every entry.
        if (openCount_ == open_.size()) {
            open_.emplace_back();
        }
        IndexEntry& slot = open_[openCount_++];
        slot.key.assign(entry.key.begin(), entry.key.end());
        slot.row = entry.row;
        // Leaves carry no child pages; entries taken from another index's
        // nodes would, and are copied without them.
        slot.child = 0;
    }

    void finish() {
        if (children_.empty()) {
            // One leaf holds everything (or nothing): it is the root.
            writePage(IndexPageKind::Leaf, root_, 0, 0, 0, openEntries(), openPrefix());
            return;
        }
        closeLeaf(false);
        while (children_.size() > 1) {
            // The right-most child becomes the tail and gets no entry.
            std::vector<IndexEntry> nodeEntries;
            nodeEntries.reserve(children_.size() - 1);
            for (std::size_t i = 0; i + 1 < children_.size(); ++i) {
                nodeEntries.push_back(
                    {std::move(children_[i].last.key), children_[i].last.row, children_[i].page});
            }
            const PageNumber tail = children_.back().page;
            IndexEntry tailLast = std::move(children_.back().last);
            children_ = writeNodeLevel(nodeEntries, tail, std::move(tailLast));
        }
    }

private:
    // Writes the open leaf, followed by another when `more`. The first leaf
    // gets its number only now (until a second one is needed it might have
    // been the root), and each leaf the next one's: numbers go out in leaf
    // order.
    void closeLeaf(bool more) {
        if (openNumber_ == 0) {
            openNumber_ = allocate();
        }
        const PageNumber next = more ? allocate() : 0;
        const PageNumber prev = children_.empty() ? 0 : children_.back().page;
        writePage(IndexPageKind::Leaf, openNumber_, prev, next, 0, openEntries(), openPrefix());
        const IndexEntry& last = open_[openCount_ - 1];
        children_.push_back({openNumber_, {last.key, last.row, 0}});
        openCount_ = 0;
        openNumber_ = next;
    }

    std::span<const IndexEntry> openEntries() const {
        return std::span<const IndexEntry>(open_).first(openCount_);
    }
    std::uint16_t openPrefix() const { return openCount_ == 0 ? 0 : leaf_.prefix(); }

    std::vector<Child> writeNodeLevel(std::span<const IndexEntry> entries, PageNumber tail,
                                      IndexEntry tailLast) {
        std::vector<Range> ranges = packPages(entries, false, name_);
        if (ranges.empty()) {
            ranges.emplace_back(0, 0); // a node whose only child is its tail
        }
        std::vector<PageNumber> numbers;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            numbers.push_back(ranges.size() == 1 ? root_ : allocate());
        }
        std::vector<Child> written;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const bool lastPage = i + 1 == ranges.size();
            const auto slice = entries.subspan(ranges[i].first, ranges[i].second - ranges[i].first);
            writePage(IndexPageKind::Node, numbers[i], i == 0 ? 0 : numbers[i - 1],
                      lastPage ? 0 : numbers[i + 1], lastPage ? tail : 0, slice,
                      prefixFor(slice, false));
            Child child{numbers[i], {}};
            if (lastPage) {
                child.last = std::move(tailLast);
            } else if (!slice.empty()) {
                child.last = {slice.back().key, slice.back().row, 0};
            }
            written.push_back(std::move(child));
        }
        return written;
    }

    void writePage(IndexPageKind kind, PageNumber number, PageNumber prev, PageNumber next,
                   PageNumber tail, std::span<const IndexEntry> entries, std::uint16_t prefix) {
        IndexPage page;
        page.kind = kind;
        page.owner = owner_;
        page.prev = prev;
        page.next = next;
        page.tail = tail;
        page.prefixLength = prefix;
        write_({number, encodeIndexPage(page, entries)});
    }

    PageNumber allocate() {
        const PageNumber page = allocate_();
        if (page == 0 || page == root_ || !handedOut_.insert(page).second) {
            throw Jet4Error("index " + name_ + ": the page allocator returned page " +
                            std::to_string(page) + ", which is already in use");
        }
        return page;
    }

    PageNumber root_;
    PageNumber owner_;
    IndexPageAllocator allocate_;
    std::string name_;
    std::function<void(EncodedIndexPage&&)> write_;
    std::unordered_set<PageNumber> handedOut_;
    PageFill leaf_;
    std::vector<IndexEntry> open_; // the leaf being filled: its first openCount_
    std::size_t openCount_ = 0;
    PageNumber openNumber_ = 0;   // its number, once known
    std::vector<Child> children_; // the leaves written so far
    std::size_t added_ = 0;
};

IndexTreeWriter::IndexTreeWriter(PageNumber root, PageNumber owner,
                                 const IndexPageAllocator& allocate, const std::string& indexName,
                                 std::function<void(EncodedIndexPage&&)> write)
    : builder_(std::make_unique<Builder>(root, owner, allocate, indexName, std::move(write))) {}

IndexTreeWriter::~IndexTreeWriter() = default;

void IndexTreeWriter::add(const IndexEntry& entry) {
    builder_->add(entry);
}

void IndexTreeWriter::finish() {
    builder_->finish();
}

PageBuffer emptyRootLeaf(PageNumber owner) {
    IndexPage page;
    page.kind = IndexPageKind::Leaf;
    page.owner = owner;
    return encodeIndexPage(page);
}

std::vector<EncodedIndexPage> encodeIndex(std::span<const IndexEntry> entries, PageNumber root,
                                          PageNumber owner, const IndexPageAllocator& allocate,
                                          const std::string& indexName) {
    std::vector<EncodedIndexPage> pages;
    IndexTreeWriter writer(root, owner, allocate, indexName,
                           [&pages](EncodedIndexPage&& page) { pages.push_back(std::move(page)); });
    for (const IndexEntry& entry : entries) {
        writer.add(entry);
    }
    writer.finish();
    return pages;
}

} // namespace jet4
