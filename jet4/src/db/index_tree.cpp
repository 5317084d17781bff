/*
 * Walks an index B-tree from its root in key order, checking its structure as it goes, and hands
 * each leaf out as soon as it passes. TreeWalk keeps an explicit stack of Steps. Visiting a node
 * pushes, for each child from right to left, a step to visit the child and beneath it a step that
 * checks the node's entry against the last leaf entry once that child's subtree is done. Leaves
 * feed running checks on equal depth, on strictly increasing entries across the whole tree, and on
 * prev/next links matching the order reached; each leaf's links are checked only once the next
 * leaf is known. readIndexTree and IndexTree::entries build whole-tree results on top of the walk.
 */
#include "db/index_tree.h"

#include "jet4/errors.h"

#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

namespace jet4 {

namespace {

// Either a page to visit (lastEntryBelow empty, depth counting from 0 at the root) or a deferred
// node-entry check (lastEntryBelow set, page unused); parent is the node that pushed it, named in
// messages.
struct Step {
    PageNumber page = 0;
    unsigned depth = 0;
    // Set for the check that runs once the subtree of a node entry's child
    // is done: the last leaf entry reached must equal the node entry.
    std::optional<IndexEntry> lastEntryBelow;
    PageNumber parent = 0;
};

// A leaf's links, checked once the leaf after it is known.
struct LeafLinks {
    PageNumber page = 0;
    PageNumber prev = 0;
    PageNumber next = 0;
    // The leaf reached before this one through the nodes, or 0 for the first.
    PageNumber expectedPrev = 0;
};

class TreeWalk {
public:
    TreeWalk(const IndexPageSource& source, PageNumber root, PageNumber owner,
             const std::string& indexName, const std::function<void(IndexLeaf&)>& visit)
        : source_(source), owner_(owner), name_(indexName), visit_(visit) {
        shape_.root = root;
    }

    IndexTreeShape run() {
        // Explicit stack: a damaged file must not be able to nest the walk
        // deeper than the process stack allows. Children are marked seen when
        // they are pushed, so the stack never holds more node entries than
        // the file has pages, however the nodes repeat their children.
        seen_.insert(shape_.root);
        // The root's step has depth 0, so a root that is a leaf gives one level.
        std::vector<Step> stack{Step{shape_.root, 0, std::nullopt, 0}};
        while (!stack.empty()) {
            Step step = std::move(stack.back());
            stack.pop_back();
            if (step.lastEntryBelow) {
                checkNodeEntry(*step.lastEntryBelow, step.parent);
            } else {
                visit(step, stack);
            }
        }
        // The last leaf's links are checked here with no leaf after it, so its next must be 0.
        if (pendingLinks_) {
            checkLinks(*pendingLinks_, 0);
        }
        return std::move(shape_);
    }

private:
    [[noreturn]] void fail(PageNumber page, const std::string& what) const {
        throw CorruptDatabase("index " + name_ + ", page " + std::to_string(page) + ": " + what);
    }

    void push(std::vector<Step>& stack, Step step, PageNumber node) {
        // A page is reachable only once; a child pointer back to the root fails as well, since the
        // root is seen from the start.
        if (!seen_.insert(step.page).second) {
            fail(step.page, "reached a second time from page " + std::to_string(node) +
                                " (the tree has a cycle or shared pages)");
        }
        stack.push_back(std::move(step));
    }

    void visit(const Step& step, std::vector<Step>& stack) {
        IndexPage& page = page_;
        // Decodes into the one reused page_, so whatever is needed from a page must be taken
        // before the next step is visited.
        decodeIndexPage(source_(step.page), step.page, page);
        if (page.owner != owner_) {
            fail(step.page, "belongs to the table at page " + std::to_string(page.owner) +
                                ", not " + std::to_string(owner_));
        }
        if (step.page == shape_.root && (page.prev != 0 || page.next != 0)) {
            fail(step.page, "the root has neighbours on its level");
        }
        if (page.isLeaf()) {
            visitLeaf(step, page);
            return;
        }
        if (page.entries.empty() && page.tail == 0) {
            fail(step.page, "a node page without children");
        }
        // Node pages are recorded as visited: a parent before its children, siblings left to
        // right.
        shape_.nodePages.push_back(step.page);
        // Pushed in reverse so that children are walked left to right; the
        // tail child is the right-most one and has no entry.
        if (page.tail != 0) {
            push(stack, Step{page.tail, step.depth + 1, std::nullopt, step.page}, step.page);
        }
        for (auto entry = page.entries.rbegin(); entry != page.entries.rend(); ++entry) {
            if (entry->child == 0) {
                fail(step.page, "a node entry points at page 0");
            }
            // The check step sits below its child's step, so it pops only after that child's whole
            // subtree, when lastEntry_ is the last leaf entry under it. Example: entries A, B and
            // tail T pop as child A, check A, child B, check B, then T. The keys are moved out of
            // page_, which the next decode overwrites anyway.
            stack.push_back(
                Step{0, 0, IndexEntry{std::move(entry->key), entry->row, 0}, step.page});
            push(stack, Step{entry->child, step.depth + 1, std::nullopt, step.page}, step.page);
        }
    }

    void visitLeaf(const Step& step, IndexPage& page) {
        // Example: root at depth 0, a node at 1 and a leaf below it at 2 give 3 levels; every
        // other leaf must then be at 3 too.
        const unsigned levels = step.depth + 1;
        if (leafLevels_ == 0) {
            leafLevels_ = levels;
            shape_.levels = levels;
        } else if (levels != leafLevels_) {
            fail(step.page, "a leaf at level " + std::to_string(levels) + " where others are at " +
                                std::to_string(leafLevels_));
        }
        if (page.tail != 0) {
            fail(step.page, "a leaf with a tail page");
        }
        // before starts at the last entry of the previous non-empty leaf, so the order is checked
        // across leaf boundaries too.
        const IndexEntry* before = lastEntry_ ? &*lastEntry_ : nullptr;
        for (const IndexEntry& entry : page.entries) {
            if (before && compareIndexEntries(*before, entry) != std::strong_ordering::less) {
                fail(step.page, "entries out of order (an entry for page " +
                                    std::to_string(entry.row.page) + " row " +
                                    std::to_string(entry.row.row) +
                                    " does not sort after the one before it)");
            }
            before = &entry;
        }
        // An empty leaf leaves lastEntry_ as it was.
        if (!page.entries.empty()) {
            const IndexEntry& last = page.entries.back();
            lastEntry_ = IndexEntry{last.key, last.row, 0};
        }
        // The previous leaf is this one's expected prev, and this page is the pending leaf's
        // expected next.
        const PageNumber expectedPrev = shape_.leafPages.empty() ? 0 : shape_.leafPages.back();
        if (pendingLinks_) {
            checkLinks(*pendingLinks_, step.page);
        }
        pendingLinks_ = LeafLinks{step.page, page.prev, page.next, expectedPrev};
        shape_.leafPages.push_back(step.page);
        // The entries go back to the page afterwards, so that the next page
        // is decoded into their storage (unless the visitor took them).
        leaf_.page = step.page;
        std::swap(leaf_.entries, page.entries);
        visit_(leaf_);
        std::swap(leaf_.entries, page.entries);
    }

    void checkNodeEntry(const IndexEntry& nodeEntry, PageNumber node) const {
        // Fails too when no leaf entry has been reached yet.
        if (!lastEntry_ || lastEntry_->key != nodeEntry.key || lastEntry_->row != nodeEntry.row) {
            fail(node, "a node entry is not a copy of the last entry below its child");
        }
    }

    void checkLinks(const LeafLinks& links, PageNumber expectedNext) const {
        if (links.prev != links.expectedPrev || links.next != expectedNext) {
            fail(links.page, "its leaf links (previous " + std::to_string(links.prev) + ", next " +
                                 std::to_string(links.next) +
                                 ") disagree with the tree (expected " +
                                 std::to_string(links.expectedPrev) + ", " +
                                 std::to_string(expectedNext) + ")");
        }
    }

    // Held by reference, like name_ and visit_: the walk must end before the source, name and
    // visitor it was given.
    const IndexPageSource& source_;
    PageNumber owner_;
    const std::string& name_;
    const std::function<void(IndexLeaf&)>& visit_;
    IndexTreeShape shape_;
    IndexPage page_; // the page being walked
    IndexLeaf leaf_; // the leaf being handed out
    // Pages visited or pushed; reaching one of them again fails the walk.
    std::unordered_set<PageNumber> seen_;
    std::optional<LeafLinks> pendingLinks_;
    std::optional<IndexEntry> lastEntry_; // the last leaf entry so far
    unsigned leafLevels_ = 0;
};

} // namespace

std::vector<IndexEntry> IndexTree::entries() const& {
    std::vector<IndexEntry> all;
    for (const IndexLeaf& leaf : leaves) {
        all.insert(all.end(), leaf.entries.begin(), leaf.entries.end());
    }
    return all;
}

std::vector<IndexEntry> IndexTree::entries() && {
    // Counts first so that all is allocated once; the keys are moved, and the leaves are left
    // without entries.
    std::size_t count = 0;
    for (const IndexLeaf& leaf : leaves) {
        count += leaf.entries.size();
    }
    std::vector<IndexEntry> all;
    all.reserve(count);
    for (IndexLeaf& leaf : leaves) {
        std::move(leaf.entries.begin(), leaf.entries.end(), std::back_inserter(all));
        leaf.entries.clear();
    }
    return all;
}

IndexTreeShape walkIndexTree(const IndexPageSource& source, PageNumber root, PageNumber owner,
                             const std::string& indexName,
                             const std::function<void(IndexLeaf&)>& visit) {
    return TreeWalk(source, root, owner, indexName, visit).run();
}

IndexTree readIndexTree(const IndexPageSource& source, PageNumber root, PageNumber owner,
                        const std::string& indexName) {
    IndexTree tree;
    // Each leaf is moved into tree.leaves as it is handed out; if the walk throws, tree is dropped
    // with them.
    const IndexTreeShape shape =
        walkIndexTree(source, root, owner, indexName,
                      [&tree](IndexLeaf& leaf) { tree.leaves.push_back(std::move(leaf)); });
    tree.root = shape.root;
    tree.levels = shape.levels;
    // leafPages is not copied: each leaf carries its own page number.
    tree.nodePages = shape.nodePages;
    return tree;
}

} // namespace jet4
