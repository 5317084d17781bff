#pragma once

#include "format/index_page.h"
#include "jet4/page.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace jet4 {

// The root of an index whose table holds no rows: a leaf without entries,
// neighbours or prefix, the whole entry area free and every other byte zero
// (what Access and Jackcess write for a new, empty index). `owner` is the
// TDEF page of the table.
PageBuffer emptyRootLeaf(PageNumber owner);

struct EncodedIndexPage {
    PageNumber page = 0;
    PageBuffer bytes;
};

// Hands out a fresh page number for each further page an index needs.
using IndexPageAllocator = std::function<PageNumber()>;

// Writes `entries` (leaf entries in index order, as readIndexTree returns
// them, with row pointers already renumbered) as a complete tree whose root
// stays at `root`, so the table definition need not change. One leaf when
// they fit; otherwise leaves filled left to right, linked through prev/next,
// under node pages whose entries copy each child's last entry, the right-most
// child of each level being the tail of the level's last node page. A page
// uses a shared prefix only when its entries would not fit without one.
// Pages come back leaves first, then each node level, the root last.
// Throws Jet4Error naming `indexName` when the entries are not strictly
// increasing or one entry cannot fit on a page.
std::vector<EncodedIndexPage> encodeIndex(std::span<const IndexEntry> entries, PageNumber root,
                                          PageNumber owner, const IndexPageAllocator& allocate,
                                          const std::string& indexName);

// The same tree, page for page, built from entries given one at a time and
// handed to `write` as each page is done, so that only the leaf being
// filled and one entry per finished leaf are held: an index can hold far
// more than fits in memory at once. Throws as encodeIndex does, at the
// entry that is out of order or too long; pages written before stay written.
class IndexTreeWriter {
public:
    IndexTreeWriter(PageNumber root, PageNumber owner, const IndexPageAllocator& allocate,
                    const std::string& indexName, std::function<void(EncodedIndexPage&&)> write);
    ~IndexTreeWriter();
    IndexTreeWriter(const IndexTreeWriter&) = delete;
    IndexTreeWriter& operator=(const IndexTreeWriter&) = delete;

    void add(const IndexEntry& entry);
    // Writes the last leaf and the node levels, the root last.
    void finish();

private:
    class Builder;
    std::unique_ptr<Builder> builder_;
};

} // namespace jet4
