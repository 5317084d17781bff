// Deletes that reach other tables through enforced relationships: where a
// relationship cascades deletes, the rows referring to a deleted row go with
// it, and theirs in turn, in the same replacement of the file; where it does
// not, the delete is refused as Jet refuses it and nothing changes.
#include "db/table_scan.h"
#include "format/data_page.h"
#include "format/row_reader.h"
#include "jet4/catalog.h"
#include "jet4/check.h"
#include "jet4/delete_all.h"
#include "jet4/errors.h"
#include "jet4/page_file.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4_test/cascade_fixtures.h"
#include "jet4_test/crafted_fixtures.h"
#include "jet4_test/damaged_copy.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/read_all.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

using jet4_test::DamagedCopy;
using jet4_test::kCascadeFixture;

// The values of a Long column over the live rows of a table.
std::set<std::int32_t> keysOf(const jet4::PageFile& file, const std::string& table,
                              const std::u16string& column) {
    // Each live row is decoded and the column's value read as a 32-bit integer from the field's
    // first bytes. NULL fields are skipped, so a row with no key adds nothing, and duplicate
    // values collapse into one.
    const jet4::TableDefinition definition = jet4_test::readTable(file, table);
    std::set<std::int32_t> keys;
    jet4::scanTable(file, definition, [&](const jet4::ScannedRow& row) {
        const auto fields = jet4::crackRow(definition, row.bytes);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (definition.columns[i].name == column && fields[i].present) {
                keys.insert(fields[i].bytes.i32(0));
            }
        }
    });
    return keys;
}

void expectConsistent(const std::filesystem::path& path) {
    const jet4::PageFile file(path);
    // Each finding of the database check becomes its own test failure, so a file with no findings
    // passes.
    for (const jet4::Finding& finding : jet4::checkDatabase(file)) {
        ADD_FAILURE() << finding.describe();
    }
}

// A table's expected state after the delete: the key values its remaining rows must hold, read
// through keyColumn.
struct Remaining {
    std::string table;
    std::u16string keyColumn;
    std::set<std::int32_t> keys;
};

// make changes the cascade fixture before it is written. targetRows is the count deleted from the
// target, and related holds the totals per table that the cascade must report.
struct CascadeCase {
    std::string label;
    std::function<void(DamagedCopy&)> make;
    std::string target;
    std::uint32_t targetRows = 0;
    std::map<std::string, std::uint32_t> related; // table -> rows the cascade deleted
    std::vector<Remaining> remaining;
};

// gtest prints the parameter through this overload, so failures show the label instead of the
// struct's bytes.
void PrintTo(const CascadeCase& c, std::ostream* out) {
    *out << c.label;
}

class Cascade : public testing::TestWithParam<CascadeCase> {};

TEST_P(Cascade, DeletesTheReferringRowsAndNoOthers) {
    const CascadeCase& c = GetParam();
    DamagedCopy copy(kCascadeFixture);
    c.make(copy);
    const auto path = copy.write();

    const jet4::DeleteAllResult result = jet4::deleteAllRows(path, "", c.target);
    EXPECT_EQ(result.rowsDeleted, c.targetRows);
    std::map<std::string, std::uint32_t> related;
    // The result may list one table more than once, for example through several relationships, so
    // rows are summed per table before comparing. Each entry must name the relationship that
    // reached it.
    for (const jet4::RelatedRowsDeleted& rows : result.related) {
        EXPECT_FALSE(rows.relationship.empty()) << rows.table;
        related[rows.table] += rows.rows;
    }
    EXPECT_EQ(related, c.related);

    const jet4::PageFile file(path);
    // The target's key column is taken from the first Remaining entry, so every case must list the
    // target first.
    EXPECT_TRUE(keysOf(file, c.target, c.remaining.front().keyColumn).empty());
    for (const Remaining& remaining : c.remaining) {
        EXPECT_EQ(keysOf(file, remaining.table, remaining.keyColumn), remaining.keys)
            << remaining.table;
        // The row count in the definition must equal the number of distinct non-NULL keys. This
        // holds only if every remaining row has a unique, present key.
        EXPECT_EQ(jet4_test::readTable(file, remaining.table).rowCount, remaining.keys.size())
            << remaining.table;
    }
    expectConsistent(path);
}

// Both ends are included: range(10, 13) gives {10, 11, 12, 13}.
std::set<std::int32_t> range(std::int32_t from, std::int32_t to) {
    std::set<std::int32_t> keys;
    for (std::int32_t key = from; key <= to; ++key) {
        keys.insert(key);
    }
    return keys;
}

// Each case lists every table it checks in remaining. An empty key set there means that table must
// have no rows left.
INSTANTIATE_TEST_SUITE_P(
    Relationships, Cascade,
    testing::Values(
        // Every row of Table1 refers to a row of Table2.
        CascadeCase{
            "EveryReferringRow",
            [](DamagedCopy&) {},
            "Table2",
            3,
            {{"Table1", 4}},
            {{"Table2", u"id", {}}, {"Table1", u"id", {}}, {"Table3", u"id", range(10, 13)}}},
        // A row whose foreign key is NULL refers to nothing and stays; its
        // index entries and the table's counts follow.
        CascadeCase{"RowWithoutForeignKeyStays",
                    [](DamagedCopy& copy) { jet4_test::makePartialCascade(copy); },
                    "Table2",
                    3,
                    {{"Table1", 3}},
                    {{"Table2", u"id", {}}, {"Table1", u"id", {0}}}},
        // Categories -> groups -> objects in groups: the objects are all in
        // group 1, which goes with its category.
        CascadeCase{"OnToTheRowsOfTheRows",
                    [](DamagedCopy& copy) { jet4_test::makeTransitiveCascade(copy, 2); },
                    "MSysNavPaneGroupCategories",
                    3,
                    {{"MSysNavPaneGroups", 9}, {"MSysNavPaneGroupToObjects", 13}},
                    {{"MSysNavPaneGroupCategories", u"Id", {}},
                     {"MSysNavPaneGroups", u"Id", {2}},
                     {"MSysNavPaneGroupToObjects", u"Id", {}}}},
        // Group 1 stays, so the objects in it stay: the rows of the next
        // table go by the keys of the rows that went, not by having one.
        CascadeCase{"OnlyRowsOfDeletedRowsFollow",
                    [](DamagedCopy& copy) { jet4_test::makeTransitiveCascade(copy, 1); },
                    "MSysNavPaneGroupCategories",
                    3,
                    {{"MSysNavPaneGroups", 9}},
                    {{"MSysNavPaneGroupCategories", u"Id", {}},
                     {"MSysNavPaneGroups", u"Id", {1}},
                     {"MSysNavPaneGroupToObjects", u"Id", range(1, 13)}}}),
    [](const auto& info) { return info.param.label; });

// Deleted rows leave nothing of theirs behind, in the table the cascade
// reached either.
TEST(CascadeData, RemovedRowsLeaveNoBytes) {
    DamagedCopy copy(kCascadeFixture);
    jet4_test::makePartialCascade(copy);
    const auto path = copy.write();
    const jet4::PageFile before(path);
    // The stored bytes of Table1's data column are collected before the delete. The row that
    // decodes to "baz0" is the one that stays; every other row goes with Table2.
    const jet4::TableDefinition table = jet4_test::readTable(before, "Table1");
    std::vector<std::string> removed;
    std::string kept;
    jet4::scanTable(before, table, [&](const jet4::ScannedRow& row) {
        const auto fields = jet4::crackRow(table, row.bytes);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (table.columns[i].name == u"data") {
                // The bytes are kept as stored, not decoded, so the search below matches them in
                // the raw file whatever text encoding they use.
                const auto bytes = fields[i].bytes.bytes();
                const std::string text(bytes.begin(), bytes.end());
                if (jet4::decodeJetText(bytes) == u"baz0") {
                    kept = text;
                } else {
                    removed.push_back(text);
                }
            }
        }
    });
    // Three removed rows give three texts to search for; with none, the check below would pass
    // without proving anything.
    ASSERT_EQ(removed.size(), 3u);

    jet4::deleteAllRows(path, "", "Table2");
    const std::string after = jet4_test::readAll(path);
    for (const std::string& text : removed) {
        EXPECT_EQ(after.find(text), std::string::npos);
    }
    // The kept text must still be found, which shows the search can find stored values at all.
    EXPECT_NE(after.find(kept), std::string::npos);
}

// Where the referring rows may not go, the delete does not happen at all.
struct RefusalCase {
    std::string label;
    std::function<void(DamagedCopy&)> make;
    std::string target;
    std::string says;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.label;
}

// Where relationship Table2Table1 keeps what a delete does: the byte of
// each side's foreign-key index, and the flags of its record.
void putOnDelete(DamagedCopy& copy, std::uint8_t code) {
    // Offsets come from the unmodified fixture, and the changes go into the copy. On both sides,
    // every logical index of type 2 whose related table is the other side's first page gets code
    // written 22 bytes past its definition offset.
    const jet4::PageFile pristine(jet4_test::fixturePath(kCascadeFixture));
    const jet4::TableDefinition referring = jet4_test::readTable(pristine, "Table1");
    const jet4::TableDefinition referred = jet4_test::readTable(pristine, "Table2");
    for (const jet4::TableDefinition* table : {&referring, &referred}) {
        const jet4::PageNumber other =
            table == &referring ? referred.firstPage : referring.firstPage;
        for (const jet4::LogicalIndex& index : table->logicalIndexes) {
            if (index.indexType == 2 && index.relatedTable == other) {
                copy.putU8(table->firstPage, index.definitionOffset + 22, code);
            }
        }
    }
}

void putFlags(DamagedCopy& copy, std::uint32_t flags) {
    const jet4::PageFile pristine(jet4_test::fixturePath(kCascadeFixture));
    const jet4::TableDefinition table = jet4_test::readTable(pristine, "MSysRelationships");
    // Each row of MSysRelationships is decoded. The flags are written only into a row named
    // Table2Table1, at its slot start plus 2 plus the fixed offset of the grbit column, on the
    // page where the row is stored.
    jet4::scanTable(pristine, table, [&](const jet4::ScannedRow& row) {
        const auto fields = jet4::crackRow(table, row.bytes);
        bool wanted = false;
        std::uint16_t flagsAt = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (table.columns[i].name == u"szRelationship") {
                wanted = jet4::decodeJetText(fields[i].bytes.bytes()) == u"Table2Table1";
            }
            if (table.columns[i].name == u"grbit") {
                flagsAt = table.columns[i].fixedOffset;
            }
        }
        if (wanted) {
            const jet4::DataPage page = jet4::DataPage::read(pristine, row.stored.page);
            copy.putU32(row.stored.page, page.slot(row.stored.row).start + 2 + flagsAt, flags);
        }
    });
}

class Refusal : public testing::TestWithParam<RefusalCase> {};

// Each refusal must give its reason, state that nothing was changed, and leave every byte of the
// file as it was.
TEST_P(Refusal, LeavesTheFileAsItWas) {
    const RefusalCase& c = GetParam();
    DamagedCopy copy(kCascadeFixture);
    c.make(copy);
    const auto path = copy.write();
    const std::string before = jet4_test::readAll(path);
    try {
        jet4::deleteAllRows(path, "", c.target);
        ADD_FAILURE() << "deleted " << c.target;
    } catch (const jet4::Jet4Error& error) {
        EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("nothing was changed"), std::string::npos)
            << error.what();
    }
    // EXPECT_TRUE on the comparison keeps a failure from printing the contents of both files.
    EXPECT_TRUE(jet4_test::readAll(path) == before) << "the file was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Relationships, Refusal,
    testing::Values(
        RefusalCase{"NoCascade", [](DamagedCopy&) {}, "Table3",
                    "the rows of Table3 cannot be deleted because table 'Table1' includes "
                    "related records"},
        RefusalCase{"CascadeToNull",
                    [](DamagedCopy& copy) {
                        // This case changes both the index bytes and the relationship record,
                        // unlike RecordSaysNoCascade, which changes only the record, and
                        // UnknownAction, which changes only the index bytes.
                        putOnDelete(copy, 2);
                        putFlags(copy, 0x2000);
                    },
                    "Table2", "sets the related fields of table 'Table1' to NULL"},
        RefusalCase{"UnknownAction", [](DamagedCopy& copy) { putOnDelete(copy, 7); }, "Table2",
                    "asks for delete action 7"},
        RefusalCase{"RecordSaysNoCascade", [](DamagedCopy& copy) { putFlags(copy, 0); }, "Table2",
                    "records relationship Table2Table1 with no cascade but its indexes with "
                    "cascade delete"},
        RefusalCase{"RecordSaysNotEnforced", [](DamagedCopy& copy) { putFlags(copy, 0x1002); },
                    "Table2", "with no enforcement"}),
    [](const auto& info) { return info.param.label; });

// Once the referring rows are gone, the referred ones may go.
TEST(CascadeOrder, ReferredRowsGoOnceNothingRefersToThem) {
    DamagedCopy copy(kCascadeFixture);
    const auto path = copy.write();
    // The refused delete changes nothing, so the next step starts from the original fixture.
    EXPECT_THROW(jet4::deleteAllRows(path, "", "Table3"), jet4::Jet4Error);
    EXPECT_EQ(jet4::deleteAllRows(path, "", "Table1").rowsDeleted, 4u);
    // With Table1 empty, nothing refers to Table3 any more. Its rows go and no related table is
    // reported.
    const jet4::DeleteAllResult result = jet4::deleteAllRows(path, "", "Table3");
    EXPECT_EQ(result.rowsDeleted, 4u);
    EXPECT_TRUE(result.related.empty());
    expectConsistent(path);
}

} // namespace
