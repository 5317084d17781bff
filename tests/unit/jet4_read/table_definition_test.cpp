/*
 * Tests readTableDefinition on tables of three fixture databases: the generated record table, the
 * catalog's own definition, a definition spread over two pages, and both tables of a relationship.
 * readTable finds a table through the catalog and reads its definition. column finds one
 * descriptor by name, and expectColumns checks a list of ColumnFact entries against the
 * descriptors, so the checks do not depend on the order descriptors are stored in.
 */
#include "jet4/catalog.h"
#include "jet4/page_file.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4_test/fixture_folder.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using jet4::ColumnType;
using jet4_test::fixturePath;

// The catalog gives the definition page; the name is passed on as UTF-8.
jet4::TableDefinition readTable(const jet4::PageFile& file, std::u16string_view name) {
    const jet4::TableEntry entry = jet4::requireTable(file, name);
    return jet4::readTableDefinition(file, entry.definitionPage, jet4::toUtf8(name));
}

// A linear search by name, since descriptors are not sorted by column number.
const jet4::ColumnDefinition& column(const jet4::TableDefinition& table, std::u16string_view name) {
    for (const jet4::ColumnDefinition& c : table.columns) {
        if (c.name == name) {
            return c;
        }
    }
    // A missing column throws instead of returning, so the test fails with the column's name
    // rather than reading an invalid reference.
    throw std::runtime_error("no column " + jet4::toUtf8(name));
}

// The facts expected of one column; only the columns named are checked.
struct ColumnFact {
    std::u16string name;
    ColumnType type;
    std::uint16_t number;
    bool fixed;
    std::uint16_t place; // fixed offset or variable slot
};

void expectColumns(const jet4::TableDefinition& table, const std::vector<ColumnFact>& facts) {
    for (const ColumnFact& fact : facts) {
        SCOPED_TRACE(jet4::toUtf8(fact.name));
        const jet4::ColumnDefinition& c = column(table, fact.name);
        EXPECT_EQ(c.type, static_cast<std::uint8_t>(fact.type));
        EXPECT_EQ(c.number, fact.number);
        EXPECT_EQ(c.isFixedLength(), fact.fixed);
        // place is compared with fixedOffset for fixed columns and with variableSlot otherwise.
        EXPECT_EQ(fact.fixed ? c.fixedOffset : c.variableSlot, fact.place);
    }
}

TEST(TableDefinitionTest, RecordTableOfTheGeneratedDatabase) {
    const jet4::PageFile file(fixturePath("kvo_small.mdb"));
    const jet4::TableDefinition table = readTable(file, u"kvotable");

    // kvotable's definition fits on the one page 24.
    EXPECT_EQ(table.pages, std::vector<jet4::PageNumber>{24});
    EXPECT_EQ(table.rowCount, 163u);
    EXPECT_EQ(table.autoNumber, 300u);
    EXPECT_EQ(table.tableType, 'N');
    EXPECT_EQ(table.maxColumns, 13);
    // 13 columns, 11 of them variable, and every column is found by the reader.
    EXPECT_EQ(table.variableColumns, 11);
    // ownedPages and freeSpacePages are pointers {25, 0} and {25, 1}, next to each other.
    EXPECT_EQ(table.ownedPages, (jet4::RowPointer{25, 0}));
    EXPECT_EQ(table.freeSpacePages, (jet4::RowPointer{25, 1}));
    ASSERT_EQ(table.columns.size(), 13u);
    expectColumns(table, {
                             {u"ID", ColumnType::Long, 0, true, 0},
                             {u"name", ColumnType::Text, 1, false, 0},
                             {u"validto", ColumnType::Text, 9, false, 8},
                             {u"readtime", ColumnType::DateTime, 10, true, 4},
                             {u"photo", ColumnType::Ole, 11, false, 9},
                             {u"remark", ColumnType::Memo, 12, false, 10},
                         });
    EXPECT_EQ(column(table, u"ID").flags & 0x04, 0x04) << "AutoNumber";
    EXPECT_EQ(column(table, u"name").length, 60);

    // Three real indexes; the first one covers only column 0, ascending, with its unique bit set.
    ASSERT_EQ(table.realIndexes.size(), 3u);
    const jet4::RealIndex& primary = table.realIndexes[0];
    ASSERT_EQ(primary.columns.size(), 1u);
    EXPECT_EQ(primary.columns[0].columnNumber, 0);
    EXPECT_TRUE(primary.columns[0].ascending);
    EXPECT_EQ(primary.flags & 0x01, 0x01) << "unique";
    EXPECT_EQ(primary.rootPage, 26u);
    EXPECT_EQ(primary.usageMap, (jet4::RowPointer{25, 2}));
    // The second real index covers column 6 and has no unique bit.
    EXPECT_EQ(table.realIndexes[1].columns[0].columnNumber, 6);
    EXPECT_EQ(table.realIndexes[1].flags & 0x01, 0) << "idnum is not unique";

    // The third logical index uses real index 2, so logical and real indexes are read as separate
    // lists.
    ASSERT_EQ(table.logicalIndexes.size(), 3u);
    EXPECT_EQ(table.logicalIndexes[0].name, u"PrimaryKey");
    EXPECT_EQ(table.logicalIndexes[0].indexType, 1);
    EXPECT_EQ(table.logicalIndexes[1].name, u"idnum");
    EXPECT_EQ(table.logicalIndexes[2].realIndex, 2u);

    // One long-value map each for columns 11 and 12, the Ole and Memo columns checked above.
    ASSERT_EQ(table.longValueMaps.size(), 2u);
    EXPECT_EQ(table.longValueMaps[0].columnNumber, 11);
    EXPECT_EQ(table.longValueMaps[0].ownedPages, (jet4::RowPointer{25, 5}));
    EXPECT_EQ(table.longValueMaps[1].columnNumber, 12);
    // The offsets let an editor rewrite fields in place.
    EXPECT_EQ(table.buffer.at(table.realIndexes[0].definitionOffset), 0x83); // 1923
    // The recorded offset points at the byte in buffer that holds the map's column number, 12.
    EXPECT_EQ(table.buffer.at(table.longValueMaps[1].offset), 12);
}

// The catalog's own definition: stored out of column-number order, with
// fixed offsets and variable slots as Access lays them out.
TEST(TableDefinitionTest, CatalogDefinitionIsOutOfColumnOrder) {
    const jet4::PageFile file(fixturePath("jackcess-testV2000.mdb"));
    // The catalog's definition is read directly from page 2, since it is the table that every
    // lookup goes through.
    const jet4::TableDefinition table = jet4::readTableDefinition(file, 2, "MSysObjects");
    EXPECT_EQ(table.tableType, 'S');
    ASSERT_EQ(table.columns.size(), 17u);
    // A first descriptor with a non-zero number shows that the reader keeps the stored order
    // instead of sorting.
    EXPECT_NE(table.columns[0].number, 0);
    expectColumns(table, {
                             {u"Id", ColumnType::Long, 0, true, 0},
                             {u"ParentId", ColumnType::Long, 1, true, 4},
                             {u"Name", ColumnType::Text, 2, false, 0},
                             {u"Type", ColumnType::Integer, 3, true, 8},
                             {u"DateUpdate", ColumnType::DateTime, 5, true, 18},
                             {u"Owner", ColumnType::Binary, 6, false, 1},
                             {u"Flags", ColumnType::Long, 7, true, 26},
                             {u"LvProp", ColumnType::Ole, 14, false, 8},
                         });
    ASSERT_EQ(table.realIndexes.size(), 2u);
    ASSERT_EQ(table.realIndexes[0].columns.size(), 2u);
    // The first real index covers two columns, and its second column is column 2.
    EXPECT_EQ(table.realIndexes[0].columns[1].columnNumber, 2);
    EXPECT_EQ(table.longValueMaps.size(), 7u);
}

// A definition longer than a page continues on another page and fields
// straddle the boundary.
TEST(TableDefinitionTest, DefinitionSpanningTwoPages) {
    const jet4::PageFile file(fixturePath("jackcess-testV2000.mdb"));
    const jet4::TableDefinition table = readTable(file, u"Table2");
    // The definition continues from page 30 on page 708.
    EXPECT_EQ(table.pages, (std::vector<jet4::PageNumber>{30, 708}));
    EXPECT_EQ(table.definitionLength, 4416u);
    // The buffer joins both pages and must be exactly 8 bytes short of two whole pages.
    EXPECT_EQ(table.buffer.size(), 2 * jet4::kPageSize - 8);
    ASSERT_EQ(table.columns.size(), 89u);
    EXPECT_EQ(table.realIndexes.size(), 5u);
    // column75's place among the logical indexes is not fixed by the test, so any_of is used.
    EXPECT_TRUE(std::any_of(table.logicalIndexes.begin(), table.logicalIndexes.end(),
                            [](const auto& index) { return index.name == u"column75"; }));
}

// Several logical indexes over one real index, and both sides of a
// relationship.
TEST(TableDefinitionTest, ForeignKeyIndexes) {
    const jet4::PageFile file(fixturePath("jackcess-indexTestV2000.mdb"));
    const jet4::TableDefinition referenced = readTable(file, u"Table2");
    EXPECT_EQ(referenced.realIndexes.size(), 2u);
    ASSERT_EQ(referenced.logicalIndexes.size(), 3u);
    // The first logical index of the referenced table stands for the relationship: real index 1,
    // role 1, and related table 24.
    const jet4::LogicalIndex& key = referenced.logicalIndexes[0];
    EXPECT_EQ(key.name, u".rC");
    EXPECT_EQ(key.realIndex, 1u);
    EXPECT_EQ(key.indexType, 2);
    EXPECT_EQ(key.foreignKeyRole, 1);
    EXPECT_EQ(key.relatedTable, 24u);
    EXPECT_EQ(key.relatedIndex, 2);

    const jet4::TableDefinition referencing = readTable(file, u"Table1");
    // Table1 starts at page 24, which is the relatedTable of Table2's key.
    EXPECT_EQ(referencing.firstPage, 24u);
    ASSERT_EQ(referencing.logicalIndexes.size(), 4u);
    EXPECT_EQ(referencing.logicalIndexes[2].foreignKeyRole, 2);
    // From the other side, Table1's third logical index has role 2 and points back at Table2's
    // first page.
    EXPECT_EQ(referencing.logicalIndexes[2].relatedTable, referenced.firstPage);
    // The second logical index of Table1 must read -1 as its related index.
    EXPECT_EQ(referencing.logicalIndexes[1].relatedIndex, -1);
}

} // namespace
