#include "jet4/index_check.h"

#include <algorithm>
#include <unordered_map>

namespace jet4 {

namespace {

std::string describe(const std::string& indexName, PageNumber indexPage, RowPointer row) {
    return "index " + indexName + ", page " + std::to_string(indexPage) + ": row " +
           std::to_string(row.row) + " of data page " + std::to_string(row.page);
}

struct RowState {
    bool keyIsNull = false;
    bool listed = false;
};

} // namespace

std::vector<IndexFinding> checkIndexEntries(const IndexTree& tree, std::span<const IndexedRow> rows,
                                            std::uint8_t indexFlags, const std::string& indexName) {
    const bool ignoreNulls = (indexFlags & kIndexFlagIgnoreNulls) != 0;
    std::unordered_map<std::uint32_t, RowState> live;
    live.reserve(rows.size());
    for (const IndexedRow& row : rows) {
        live[row.row.raw()].keyIsNull = row.keyIsNull;
    }

    std::vector<IndexFinding> findings;
    auto report = [&](IndexFinding::Kind kind, PageNumber page, RowPointer row,
                      const std::string& what) {
        findings.push_back({kind, page, row, describe(indexName, page, row) + " " + what});
    };
    for (const IndexLeaf& leaf : tree.leaves) {
        for (const IndexEntry& entry : leaf.entries) {
            const auto found = live.find(entry.row.raw());
            if (found == live.end()) {
                report(IndexFinding::Kind::EntryForDeadRow, leaf.page, entry.row,
                       "is listed but is not a live row of the table");
            } else if (found->second.listed) {
                report(IndexFinding::Kind::DuplicateEntry, leaf.page, entry.row,
                       "is listed more than once");
            } else {
                found->second.listed = true;
                if (ignoreNulls && found->second.keyIsNull) {
                    report(IndexFinding::Kind::EntryForIgnoredNull, leaf.page, entry.row,
                           "is listed although its key is NULL and the index ignores NULLs");
                }
            }
        }
    }

    std::vector<IndexFinding> missing;
    for (const IndexedRow& row : rows) {
        const RowState& state = live[row.row.raw()];
        if (!state.listed && !(ignoreNulls && state.keyIsNull)) {
            missing.push_back({IndexFinding::Kind::MissingEntry, tree.root, row.row,
                               describe(indexName, tree.root, row.row) +
                                   " is a live row the index does not list"});
        }
    }
    std::sort(missing.begin(), missing.end(), [](const IndexFinding& a, const IndexFinding& b) {
        return a.row.raw() < b.row.raw();
    });
    // Rows given twice count once.
    missing.erase(
        std::unique(missing.begin(), missing.end(),
                    [](const IndexFinding& a, const IndexFinding& b) { return a.row == b.row; }),
        missing.end());
    findings.insert(findings.end(), missing.begin(), missing.end());
    return findings;
}

} // namespace jet4
