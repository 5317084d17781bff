/*
 * Walks an index B-tree from its root page, decodes and checks each page, and returns the leaves
 * in left-to-right order together with the node pages and the level count. TreeWalk drives an
 * explicit stack of Steps. For each node entry it pushes a check step below that entry's child, so
 * the check runs only after the child's whole subtree is done. Leaves update last_, the most
 * recent leaf entry seen anywhere in the walk, and it enforces strictly increasing order across
 * pages. After the walk, each leaf's stored prev/next links are compared with the order the leaves
 * were reached. Any violation throws CorruptDatabase.
 */
#include "jet4/index_tree.h"

#include "jet4/errors.h"

#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

namespace jet4 {

namespace {

struct Step {
    PageNumber page = 0;
    unsigned depth = 0;
    // Set for the check that runs once the subtree of a node entry's child
    // is done: the last leaf entry reached must equal the node entry.
    std::optional<IndexEntry> lastEntryBelow;
    PageNumber parent = 0;
};

class TreeWalk {
public:
    TreeWalk(const IndexPageSource& source, PageNumber root, PageNumber owner,
             const std::string& indexName)
        : source_(source), owner_(owner), name_(indexName) {
        tree_.root = root;
    }

    IndexTree run() {
        // Explicit stack: a damaged file must not be able to nest the walk
        // deeper than the process stack allows.
        std::vector<Step> stack{Step{tree_.root, 0, std::nullopt, 0}};
        while (!stack.empty()) {
            Step step = std::move(stack.back());
            stack.pop_back();
            if (step.lastEntryBelow) {
                checkNodeEntry(*step.lastEntryBelow, step.parent);
            } else {
                visit(step, stack);
            }
        }
        checkLeafChain();
        return std::move(tree_);
    }

private:
    [[noreturn]] void fail(PageNumber page, const std::string& what) const {
        throw CorruptDatabase("index " + name_ + ", page " + std::to_string(page) + ": " + what);
    }

    void visit(const Step& step, std::vector<Step>& stack) {
        // seen_ covers the whole walk, and the test runs before decoding, so a cycle is caught
        // instead of looping forever.
        if (!seen_.insert(step.page).second) {
            fail(step.page, "reached a second time (the tree has a cycle or shared pages)");
        }
        IndexPage page = decodeIndexPage(source_(step.page), step.page);
        if (page.owner != owner_) {
            fail(step.page, "belongs to the table at page " + std::to_string(page.owner) +
                                ", not " + std::to_string(owner_));
        }
        // A root with a non-zero prev or next link would sit in a level of siblings, which a
        // single root cannot have.
        if (step.page == tree_.root && (page.prev != 0 || page.next != 0)) {
            fail(step.page, "the root has neighbours on its level");
        }
        if (page.isLeaf()) {
            visitLeaf(step, std::move(page));
            return;
        }
        // A node needs at least one child, either through an entry or through a non-zero tail.
        if (page.entries.empty() && page.tail == 0) {
            fail(step.page, "a node page without children");
        }
        tree_.nodePages.push_back(step.page);
        // Pushed in reverse so that children are walked left to right; the
        // tail child is the right-most one and has no entry.
        if (page.tail != 0) {
            stack.push_back(Step{page.tail, step.depth + 1, std::nullopt, step.page});
        }
        // Example: a node with entries A and B and tail T pushes T, check B, child B, check A,
        // child A. Pops then run child A's subtree, check A, child B's subtree, check B, and last
        // T.
        for (auto entry = page.entries.rbegin(); entry != page.entries.rend(); ++entry) {
            if (entry->child == 0) {
                fail(step.page, "a node entry points at page 0");
            }
            // The check compares only key and row, so the copy drops the child page.
            IndexEntry copy{entry->key, entry->row, 0};
            stack.push_back(Step{0, 0, std::move(copy), step.page});
            stack.push_back(Step{entry->child, step.depth + 1, std::nullopt, step.page});
        }
    }

    void visitLeaf(const Step& step, IndexPage page) {
        // The root has depth 0, so levels is depth plus one. The first leaf reached fixes the
        // tree's level count, and every later leaf must match it.
        const unsigned levels = step.depth + 1;
        if (leafLevels_ == 0) {
            leafLevels_ = levels;
            tree_.levels = levels;
        } else if (levels != leafLevels_) {
            fail(step.page, "a leaf at level " + std::to_string(levels) + " where others are at " +
                                std::to_string(leafLevels_));
        }
        if (page.tail != 0) {
            fail(step.page, "a leaf with a tail page");
        }
        for (IndexEntry& entry : page.entries) {
            // last_ survives between leaves, so ordering is checked across page boundaries. An
            // entry equal to the one before it fails as well as a smaller one.
            if (last_ && compareIndexEntries(*last_, entry) != std::strong_ordering::less) {
                fail(step.page, "entries out of order (an entry for page " +
                                    std::to_string(entry.row.page) + " row " +
                                    std::to_string(entry.row.row) +
                                    " does not sort after the one before it)");
            }
            last_ = &entry;
        }
        links_.push_back({page.prev, page.next});
        tree_.leaves.push_back(IndexLeaf{step.page, std::move(page.entries)});
        // Moving the entries keeps their storage, but re-point anyway so the
        // pointer is plainly into the tree being returned.
        if (!tree_.leaves.back().entries.empty()) {
            // Only a non-empty leaf moves last_. After an empty leaf, last_ still points at the
            // previous leaf's final entry.
            last_ = &tree_.leaves.back().entries.back();
        }
    }

    void checkNodeEntry(const IndexEntry& nodeEntry, PageNumber node) const {
        const IndexEntry* below = last_;
        // If no leaf entry has been reached yet, last_ is null and the node entry fails the check.
        if (below == nullptr || below->key != nodeEntry.key || below->row != nodeEntry.row) {
            fail(node, "a node entry is not a copy of the last entry below its child");
        }
    }

    void checkLeafChain() const {
        const auto& leaves = tree_.leaves;
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            // Example: for leaves 10, 11, 12 reached in that order, page 11 must link prev 10 and
            // next 12, page 10 must have prev 0, and page 12 must have next 0.
            const PageNumber wantPrev = i == 0 ? 0 : leaves[i - 1].page;
            const PageNumber wantNext = i + 1 == leaves.size() ? 0 : leaves[i + 1].page;
            if (links_[i].first != wantPrev || links_[i].second != wantNext) {
                fail(leaves[i].page,
                     "its leaf links (previous " + std::to_string(links_[i].first) + ", next " +
                         std::to_string(links_[i].second) + ") disagree with the tree (expected " +
                         std::to_string(wantPrev) + ", " + std::to_string(wantNext) + ")");
            }
        }
    }

    const IndexPageSource& source_;
    PageNumber owner_;
    const std::string& name_;
    IndexTree tree_;
    std::unordered_set<PageNumber> seen_;
    std::vector<std::pair<PageNumber, PageNumber>> links_; // prev, next of each leaf
    // Points into tree_.leaves once a leaf has been stored, so it stays valid as the walk
    // continues.
    const IndexEntry* last_ = nullptr;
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

IndexTree readIndexTree(const IndexPageSource& source, PageNumber root, PageNumber owner,
                        const std::string& indexName) {
    return TreeWalk(source, root, owner, indexName).run();
}

} // namespace jet4
