/*
 * Runs checkIndexEntries over a single-leaf tree and a list of table rows, one parameterised case
 * at a time. Each case states which row pointers the index lists, which rows exist along with
 * their per-row flag, and the index flags byte. The test expects an ordered list of (kind, row)
 * findings, and each finding's message must name the index, leaf page 40, and the row's slot and
 * data page.
 */
#include "case_label.h"
#include "check/index_entry_check.h"

#include <gtest/gtest.h>

namespace {

using Kind = jet4::IndexFinding::Kind;
using jet4::IndexedRow;
using jet4::RowPointer;

// One leaf (page 40) listing rows 7/0, 7/1 and 8/0.
jet4::IndexTree listedRows(std::vector<RowPointer> rows) {
    // The tree has one leaf, page 40, which is also the root, so every finding points at page 40.
    jet4::IndexTree tree;
    tree.root = 40;
    jet4::IndexLeaf leaf{40, {}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each entry gets a distinct key, 0x7f followed by its position, with child 0. The keys
        // therefore stay in listed order, and only the row pointers vary from case to case.
        leaf.entries.push_back({{0x7f, std::uint8_t(i)}, rows[i], 0});
    }
    tree.leaves.push_back(leaf);
    return tree;
}

struct CheckCase {
    std::string label;
    std::vector<RowPointer> listed;
    std::vector<IndexedRow> rows;
    // The cases use 0x80 as the default flags byte. 0x81 and 0x82 change how rows whose IndexedRow
    // flag is true are treated: under 0x81 such a row still needs an entry, while under 0x82 it
    // must have none.
    std::uint8_t flags = 0x80;
    std::vector<std::pair<Kind, RowPointer>> expected;
};

class IndexCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(IndexCheck, FindsEachFaultWithItsRow) {
    const CheckCase& c = GetParam();
    // "Idx" is the index name that every expected message below has to contain.
    const auto findings = jet4::checkIndexEntries(listedRows(c.listed), c.rows, c.flags, "Idx");
    std::vector<std::pair<Kind, RowPointer>> got;
    for (const auto& finding : findings) {
        // Only the kind and row are compared as a list. Message text is checked per finding
        // against the fixed layout "index Idx, page 40: row R of data page P".
        got.emplace_back(finding.kind, finding.row);
        EXPECT_NE(finding.message.find("index Idx, page 40: row " +
                                       std::to_string(finding.row.row) + " of data page " +
                                       std::to_string(finding.row.page)),
                  std::string::npos)
            << finding.message;
    }
    // The comparison is ordered, so findings must come out in the same order the case lists them.
    EXPECT_EQ(got, c.expected);
}

// a and b share data page 7 and differ by slot. c sits on page 8.
const RowPointer a{7, 0}, b{7, 1}, c{8, 0};

// The Agree case passes the rows in a different order from the listing, so the check must not
// depend on row order. The last case confirms that an empty index over an empty table yields no
// findings.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexCheck,
    testing::Values(CheckCase{"Agree", {a, b, c}, {{c, false}, {a, false}, {b, false}}, 0x80, {}},
                    CheckCase{"MissingRow",
                              {a, c},
                              {{a, false}, {b, false}, {c, false}},
                              0x80,
                              {{Kind::MissingEntry, b}}},
                    CheckCase{"EntryForDeletedRow",
                              {a, b, c},
                              {{a, false}, {c, false}},
                              0x80,
                              {{Kind::EntryForDeadRow, b}}},
                    CheckCase{"RowListedTwice",
                              {a, b, b},
                              {{a, false}, {b, false}},
                              0x80,
                              {{Kind::DuplicateEntry, b}}},
                    CheckCase{"NullRowsAreListedUnlessIgnored",
                              {a},
                              {{a, false}, {b, true}},
                              0x81,
                              {{Kind::MissingEntry, b}}},
                    CheckCase{"IgnoredNullRowNeedsNoEntry", {a}, {{a, false}, {b, true}}, 0x82, {}},
                    CheckCase{"IgnoredNullRowMustNotBeListed",
                              {a, b},
                              {{a, false}, {b, true}},
                              0x82,
                              {{Kind::EntryForIgnoredNull, b}}},
                    CheckCase{"EmptyIndexOfAnEmptyTable", {}, {}, 0x80, {}}),
    ByLabel{});

} // namespace
