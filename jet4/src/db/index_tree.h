#pragma once

#include "format/index_page.h"
#include "jet4/page.h"

#include <functional>
#include <string>
#include <vector>

namespace jet4 {

// Supplies page images to a tree walk; a PageFile fits as
// `[&](PageNumber p) { return file.read(p); }`. It must throw for pages that
// do not exist, so that the walk stays within the file.
using IndexPageSource = std::function<PageBuffer(PageNumber)>;

struct IndexLeaf {
    PageNumber page = 0;
    std::vector<IndexEntry> entries;
};

// A whole index tree: its leaves left to right (in index order) and its node
// pages.
struct IndexTree {
    PageNumber root = 0;
    unsigned levels = 1; // 1 when the root is a leaf
    std::vector<IndexLeaf> leaves;
    std::vector<PageNumber> nodePages;

    // Every leaf entry, in index order.
    std::vector<IndexEntry> entries() const&;
    // The same, taking them out of the leaves instead of copying each key.
    std::vector<IndexEntry> entries() &&;
};

// What a walk learns of a tree besides its entries.
struct IndexTreeShape {
    PageNumber root = 0;
    unsigned levels = 1;               // 1 when the root is a leaf
    std::vector<PageNumber> leafPages; // left to right
    std::vector<PageNumber> nodePages;
};

// Reads the tree rooted at `root` of an index of the table whose definition
// starts at `owner`; `indexName` names the index in messages. Throws
// CorruptDatabase naming the index and page when a page is reached twice, is
// not an index page or belongs to another table, leaves lie at different
// depths, a node entry is not a copy of the last entry below its child, the
// leaf chain (prev/next) disagrees with the order reached through the nodes,
// or the leaf entries are not strictly increasing in index order (entries
// with equal keys are ordered by row pointer, so equal entries cannot occur).
IndexTree readIndexTree(const IndexPageSource& source, PageNumber root, PageNumber owner,
                        const std::string& indexName);

// The same walk with the same checks, handing each leaf to `visit` in index
// order as soon as it is read and checked, so that only one leaf is held at
// a time; `visit` may take the entries. The leaves handed out before damage
// is found stay handed out, so a caller must not take them for the whole
// tree until the walk has returned.
IndexTreeShape walkIndexTree(const IndexPageSource& source, PageNumber root, PageNumber owner,
                             const std::string& indexName,
                             const std::function<void(IndexLeaf&)>& visit);

} // namespace jet4
