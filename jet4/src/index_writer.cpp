/*
 * Builds an index B-tree bottom-up from sorted entries and returns the encoded pages for the
 * caller to write. TreeBuilder checks the order, packs the entries into leaf pages, then builds
 * node levels over the pages of the level below until a single page is left. A level of one page
 * is given the root number, and every other page comes from the caller's allocator, checked
 * against reuse. Each Child carries the last leaf entry below its page, which the parent copies as
 * that child's entry. Siblings in a level are linked by prev/next, and a node's right-most child
 * goes in its tail instead of an entry.
 */
#include "jet4/index_writer.h"

#include "jet4/errors.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

namespace jet4 {

namespace {

using Range = std::pair<std::size_t, std::size_t>; // [first, last) of one page's entries

// Greedily fills pages left to right. A page takes the next entry while its
// entries fit either whole or with the prefix they all share.
std::vector<Range> packPages(std::span<const IndexEntry> entries, bool leaf,
                             const std::string& indexName) {
    // The bytes each entry needs beyond its key: 4 on a leaf and 8 on a node.
    const std::size_t pointer = leaf ? 4 : 8;
    std::vector<Range> pages;
    std::size_t begin = 0;
    while (begin < entries.size()) {
        const std::size_t firstSize = entries[begin].key.size() + pointer;
        // An entry that cannot fit even alone on an empty page throws here.
        if (firstSize > kIndexEntryAreaSize) {
            throw Jet4Error("index " + indexName + ": an entry of " + std::to_string(firstSize) +
                            " bytes does not fit on an index page");
        }
        // Track the prefix all entries so far share, capped so that every
        // entry keeps its row byte (and child page) stored.
        const std::size_t unsharable = leaf ? 1 : 5;
        const std::vector<std::uint8_t> first = indexEntryBytes(entries[begin], leaf);
        std::size_t shared = firstSize - unsharable;
        std::size_t whole = firstSize;
        std::size_t end = begin + 1;
        std::vector<std::uint8_t> next;
        while (end < entries.size()) {
            indexEntryBytesInto(entries[end], leaf, next);
            // The shared prefix can only shrink as entries are added, and it never reaches into
            // the new entry's unsharable last bytes.
            const std::size_t limit = std::min(shared, next.size() - unsharable);
            const std::size_t candidateShared = std::size_t(
                std::mismatch(first.begin(), first.begin() + std::ptrdiff_t(limit), next.begin())
                    .first -
                first.begin());
            const std::size_t candidateWhole = whole + next.size();
            const std::size_t count = end - begin + 1;
            // An entry is refused only when the page overflows both whole and prefix-compressed.
            // Example: 3 entries of 20 bytes sharing 12 need 60 bytes whole or 60 - 2*12 = 36
            // compressed, since only the first entry keeps its prefix.
            if (candidateWhole > kIndexEntryAreaSize &&
                candidateWhole - (count - 1) * candidateShared > kIndexEntryAreaSize) {
                break;
            }
            whole = candidateWhole;
            shared = candidateShared;
            ++end;
        }
        pages.emplace_back(begin, end);
        begin = end;
    }
    return pages;
}

std::uint16_t prefixFor(std::span<const IndexEntry> entries, bool leaf) {
    // A page whose entries fit uncompressed records prefix length 0. Only an overfull page uses
    // the shared prefix.
    if (storedEntryBytes(entries, leaf, 0) <= kIndexEntryAreaSize) {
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

class TreeBuilder {
public:
    TreeBuilder(PageNumber root, PageNumber owner, const IndexPageAllocator& allocate,
                const std::string& indexName)
        : root_(root), owner_(owner), allocate_(allocate), name_(indexName) {}

    std::vector<EncodedIndexPage> build(std::span<const IndexEntry> entries) {
        // Entries must be strictly increasing, so duplicates are rejected too.
        for (std::size_t i = 1; i < entries.size(); ++i) {
            if (compareIndexEntries(entries[i - 1], entries[i]) != std::strong_ordering::less) {
                throw Jet4Error("index " + name_ + ": entry " + std::to_string(i) +
                                " does not sort after the one before it");
            }
        }
        // Leaves carry no child pages; entries taken from another index's
        // nodes would, and are copied without them.
        std::vector<IndexEntry> withoutChildren;
        // A copy is made only when some entry has a child page. Otherwise the caller's span is
        // used as it is.
        if (std::any_of(entries.begin(), entries.end(),
                        [](const IndexEntry& entry) { return entry.child != 0; })) {
            withoutChildren.assign(entries.begin(), entries.end());
            for (IndexEntry& entry : withoutChildren) {
                entry.child = 0;
            }
            entries = withoutChildren;
        }
        std::vector<Child> children = writeLevel(entries, IndexPageKind::Leaf, 0);
        // Each pass turns n children into one node level. Example: 3 leaves give node entries for
        // the first two, and the third becomes the tail. The loop ends at one page, which was
        // numbered root_.
        while (children.size() > 1) {
            // The right-most child becomes the tail and gets no entry.
            std::vector<IndexEntry> nodeEntries;
            nodeEntries.reserve(children.size() - 1);
            for (std::size_t i = 0; i + 1 < children.size(); ++i) {
                nodeEntries.push_back(
                    {children[i].last.key, children[i].last.row, children[i].page});
            }
            // The tail's last entry is passed up so that the new level's last page can report it
            // to its own parent.
            children = writeLevel(nodeEntries, IndexPageKind::Node, children.back().page,
                                  std::move(children.back().last));
        }
        return std::move(pages_);
    }

private:
    std::vector<Child> writeLevel(std::span<const IndexEntry> entries, IndexPageKind kind,
                                  PageNumber tail, IndexEntry tailLast = {}) {
        const bool leaf = kind == IndexPageKind::Leaf;
        std::vector<Range> ranges = packPages(entries, leaf, name_);
        if (ranges.empty()) {
            ranges.emplace_back(0, 0); // an empty index is one empty root leaf
        }
        std::vector<PageNumber> numbers;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            // A level that fits on one page is the top of the tree and takes root_. A level of
            // several pages takes freshly allocated pages.
            numbers.push_back(ranges.size() == 1 ? root_ : allocate());
        }
        std::vector<Child> written;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const bool lastPage = i + 1 == ranges.size();
            const auto slice = entries.subspan(ranges[i].first, ranges[i].second - ranges[i].first);
            IndexPage page;
            page.kind = kind;
            page.owner = owner_;
            page.prev = i == 0 ? 0 : numbers[i - 1];
            page.next = lastPage ? 0 : numbers[i + 1];
            // Only the last page of a level gets the tail, so the tail child is always the
            // right-most.
            page.tail = lastPage ? tail : 0;
            page.prefixLength = prefixFor(slice, leaf);
            pages_.push_back({numbers[i], encodeIndexPage(page, slice)});

            Child child{numbers[i], {}};
            // On a node level's last page the tail child has no entry, so the last leaf entry
            // below that page comes from tailLast, not from slice.back().
            if (lastPage && tail != 0) {
                child.last = std::move(tailLast);
            } else if (!slice.empty()) {
                child.last = {slice.back().key, slice.back().row, 0};
            }
            written.push_back(std::move(child));
        }
        return written;
    }

    PageNumber allocate() {
        const PageNumber page = allocate_();
        // Page 0, the root page, and any page handed out before are all rejected.
        if (page == 0 || page == root_ || !handedOut_.insert(page).second) {
            throw Jet4Error("index " + name_ + ": the page allocator returned page " +
                            std::to_string(page) + ", which is already in use");
        }
        return page;
    }

    PageNumber root_;
    PageNumber owner_;
    const IndexPageAllocator& allocate_;
    const std::string& name_;
    std::unordered_set<PageNumber> handedOut_;
    std::vector<EncodedIndexPage> pages_;
};

} // namespace

// Builds a leaf with no entries, the given owner, and every other field left at its default.
PageBuffer emptyRootLeaf(PageNumber owner) {
    IndexPage page;
    page.kind = IndexPageKind::Leaf;
    page.owner = owner;
    return encodeIndexPage(page);
}

std::vector<EncodedIndexPage> encodeIndex(std::span<const IndexEntry> entries, PageNumber root,
                                          PageNumber owner, const IndexPageAllocator& allocate,
                                          const std::string& indexName) {
    return TreeBuilder(root, owner, allocate, indexName).build(entries);
}

} // namespace jet4
