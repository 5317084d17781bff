/*
 * Compares the entries of an index with the live rows of its table. The constructor turns the row
 * list into a map keyed by each row's raw id; `visit` marks the rows each leaf lists and reports
 * entries for rows not in the map, rows listed twice, and NULL-key rows an ignore-NULLs index
 * should skip; `finish` then reports the rows no leaf listed. Calls must go construct, every
 * `visit`, then one `finish`, because `finish` relies on the listed marks the visits leave.
 * `checkIndexEntries` runs this same sequence over a whole tree and gathers the findings in a
 * vector.
 */
#include "check/index_entry_check.h"

#include "format/table_definition_layout.h"

#include <algorithm>
#include <unordered_map>

namespace jet4 {

namespace {

std::string describe(const std::string& indexName, PageNumber indexPage, RowPointer row) {
    return "index " + indexName + ", page " + std::to_string(indexPage) + ": row " +
           std::to_string(row.row) + " of data page " + std::to_string(row.page);
}

} // namespace

IndexEntryCheck::IndexEntryCheck(std::span<const IndexedRow> rows, std::uint8_t indexFlags,
                                 const std::string& indexName,
                                 std::function<void(IndexFinding)> report)
    : rows_(rows), ignoreNulls_((indexFlags & tdef::kIndexIgnoresNulls) != 0),
      indexName_(indexName), report_(std::move(report)) {
    live_.reserve(rows.size());
    for (const IndexedRow& row : rows) {
        // A row given twice shares one map slot, and the later copy's keyIsNull overwrites the
        // earlier one.
        live_[row.row.raw()].keyIsNull = row.keyIsNull;
    }
}

void IndexEntryCheck::report(IndexFinding::Kind kind, PageNumber page, RowPointer row,
                             const std::string& what) {
    report_({kind, page, row, describe(indexName_, page, row) + " " + what});
}

void IndexEntryCheck::visit(const IndexLeaf& leaf) {
    for (const IndexEntry& entry : leaf.entries) {
        const auto found = live_.find(entry.row.raw());
        if (found == live_.end()) {
            report(IndexFinding::Kind::EntryForDeadRow, leaf.page, entry.row,
                   "is listed but is not a live row of the table");
        } else if (found->second.listed) {
            report(IndexFinding::Kind::DuplicateEntry, leaf.page, entry.row,
                   "is listed more than once");
        } else {
            found->second.listed = true;
            // The row is marked listed even when this is reported, so `finish` does not also call
            // it missing.
            if (ignoreNulls_ && found->second.keyIsNull) {
                report(IndexFinding::Kind::EntryForIgnoredNull, leaf.page, entry.row,
                       "is listed although its key is NULL and the index ignores NULLs");
            }
        }
    }
}

void IndexEntryCheck::finish(PageNumber root) {
    // In row order, and rows given twice count once.
    std::vector<std::uint32_t> missing;
    for (const IndexedRow& row : rows_) {
        // Every row of rows_ was put in live_ by the constructor, so this lookup finds an existing
        // slot.
        const RowState& state = live_[row.row.raw()];
        if (!state.listed && !(ignoreNulls_ && state.keyIsNull)) {
            missing.push_back(row.row.raw());
        }
    }
    // Sorting then removing repeats gives one report per row; raw ids 7, 3, 7 become 3, 7.
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    for (const std::uint32_t raw : missing) {
        report(IndexFinding::Kind::MissingEntry, root, RowPointer::fromRaw(raw),
               "is a live row the index does not list");
    }
}

std::vector<IndexFinding> checkIndexEntries(const IndexTree& tree, std::span<const IndexedRow> rows,
                                            std::uint8_t indexFlags, const std::string& indexName) {
    std::vector<IndexFinding> findings;
    // The callback holds `findings` by reference, and `check` goes out of scope before `findings`
    // is returned.
    IndexEntryCheck check(rows, indexFlags, indexName, [&findings](IndexFinding finding) {
        findings.push_back(std::move(finding));
    });
    for (const IndexLeaf& leaf : tree.leaves) {
        check.visit(leaf);
    }
    check.finish(tree.root);
    return findings;
}

} // namespace jet4
