/*
 * Compares the entries in a parsed index tree's leaves with the table's live rows and reports each
 * disagreement through a callback. A map keyed by raw row pointer stores, for each live row,
 * whether its key is null and whether a leaf entry has already named it. The walk over the leaves
 * sets these flags, and a second pass over the rows finds the rows that were never listed. The
 * second overload collects the findings into a vector.
 */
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

void checkIndexEntries(const IndexTree& tree, std::span<const IndexedRow> rows,
                       std::uint8_t indexFlags, const std::string& indexName,
                       const std::function<void(IndexFinding)>& report) {
    // When the index ignores nulls, a row with a null key is expected to be absent: listing it is
    // reported and leaving it out is not.
    const bool ignoreNulls = (indexFlags & kIndexFlagIgnoreNulls) != 0;
    std::unordered_map<std::uint32_t, RowState> live;
    live.reserve(rows.size());
    for (const IndexedRow& row : rows) {
        // A row given twice collapses to one map entry, and the later keyIsNull value wins.
        live[row.row.raw()].keyIsNull = row.keyIsNull;
    }

    auto reportAt = [&](IndexFinding::Kind kind, PageNumber page, RowPointer row,
                        const std::string& what) {
        report({kind, page, row, describe(indexName, page, row) + " " + what});
    };
    for (const IndexLeaf& leaf : tree.leaves) {
        for (const IndexEntry& entry : leaf.entries) {
            const auto found = live.find(entry.row.raw());
            // Only the first listing of a live row sets listed. Every later listing of that row,
            // the third included, is reported as a duplicate.
            if (found == live.end()) {
                reportAt(IndexFinding::Kind::EntryForDeadRow, leaf.page, entry.row,
                         "is listed but is not a live row of the table");
            } else if (found->second.listed) {
                reportAt(IndexFinding::Kind::DuplicateEntry, leaf.page, entry.row,
                         "is listed more than once");
            } else {
                found->second.listed = true;
                if (ignoreNulls && found->second.keyIsNull) {
                    reportAt(IndexFinding::Kind::EntryForIgnoredNull, leaf.page, entry.row,
                             "is listed although its key is NULL and the index ignores NULLs");
                }
            }
        }
    }

    // In row order, and rows given twice count once.
    std::vector<std::uint32_t> missing;
    for (const IndexedRow& row : rows) {
        // Every row was inserted above, so operator[] finds an existing entry here and never adds
        // one.
        const RowState& state = live[row.row.raw()];
        if (!state.listed && !(ignoreNulls && state.keyIsNull)) {
            missing.push_back(row.row.raw());
        }
    }
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    for (const std::uint32_t raw : missing) {
        // No leaf holds a missing row, so the finding is reported against the root page.
        reportAt(IndexFinding::Kind::MissingEntry, tree.root, RowPointer::fromRaw(raw),
                 "is a live row the index does not list");
    }
}

std::vector<IndexFinding> checkIndexEntries(const IndexTree& tree, std::span<const IndexedRow> rows,
                                            std::uint8_t indexFlags, const std::string& indexName) {
    std::vector<IndexFinding> findings;
    checkIndexEntries(tree, rows, indexFlags, indexName, [&findings](IndexFinding finding) {
        findings.push_back(std::move(finding));
    });
    return findings;
}

} // namespace jet4
