#pragma once

#include "db/index_tree.h"
#include "jet4/page.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace jet4 {

// A live row of the table as the index check needs it: where it is (the
// identity index entries point at; for a moved row its pointer slot) and
// whether every column of the index is NULL in it.
struct IndexedRow {
    RowPointer row;
    bool keyIsNull = false;
};

struct IndexFinding {
    enum class Kind {
        MissingEntry,        // a live row the index does not list
        EntryForDeadRow,     // an entry pointing at no live row
        DuplicateEntry,      // a row listed more than once
        EntryForIgnoredNull, // a NULL row listed by an index that ignores NULLs
    };
    Kind kind = Kind::MissingEntry;
    PageNumber indexPage = 0; // leaf holding the entry; the root for missing entries
    RowPointer row;
    std::string message; // names the index, page and row
};

// Compares the entries of `tree` with the live rows of its table: every row
// must have exactly one entry, except that rows whose key is all NULL have
// none when `indexFlags` carries "ignore NULLs". Returns one finding per
// fault, in index order then row order; an empty result means they agree.
std::vector<IndexFinding> checkIndexEntries(const IndexTree& tree, std::span<const IndexedRow> rows,
                                            std::uint8_t indexFlags, const std::string& indexName);

// The same comparison made leaf by leaf as a tree walk hands the leaves out,
// so that the tree is never held whole, with each finding handed to `report`
// as it is made: a damaged index can disagree with every row.
class IndexEntryCheck {
public:
    IndexEntryCheck(std::span<const IndexedRow> rows, std::uint8_t indexFlags,
                    const std::string& indexName, std::function<void(IndexFinding)> report);

    void visit(const IndexLeaf& leaf);
    // Reports the live rows no leaf listed, against the root page; only
    // once every leaf was visited.
    void finish(PageNumber root);

private:
    struct RowState {
        bool keyIsNull = false;
        bool listed = false;
    };
    void report(IndexFinding::Kind kind, PageNumber page, RowPointer row, const std::string& what);

    std::span<const IndexedRow> rows_;
    bool ignoreNulls_ = false;
    std::string indexName_;
    std::function<void(IndexFinding)> report_;
    std::unordered_map<std::uint32_t, RowState> live_;
};

} // namespace jet4
