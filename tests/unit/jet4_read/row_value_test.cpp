/*
 * Tests row cracking, Jet text decoding, UTF-8 conversion, value and long-value decoding, and
 * table scans. The crack tests build rows byte by byte with buildRow for a hand-made definition
 * from sampleTable, then compare what crackRow returns per column or check that it throws
 * CorruptDatabase. The later tests open real fixtures and chain readTableDefinition, scanTable,
 * crackRow and then decodeValue or readLongValue, as a reader of a table would.
 */
#include "db/table_scan.h"
#include "format/long_value.h"
#include "format/row_reader.h"
#include "format/value.h"
#include "jet4/catalog.h"
#include "jet4/errors.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4_test/fixture_folder.h"

#include <gtest/gtest.h>
#include <map>

namespace {

using jet4::ColumnType;
using Bytes = std::vector<std::uint8_t>;

// A table as it looks after columns were added: A Long (fixed @0), B Text
// (slot 0), C Boolean, D Text (slot 1), E Long (fixed @4, added last).
jet4::TableDefinition sampleTable() {
    // Each fixed column takes 4 bytes at its fixedOffset inside the fixed area that follows the
    // two-byte column count.
    auto fixed = [](std::u16string name, ColumnType type, std::uint16_t number,
                    std::uint16_t offset) {
        jet4::ColumnDefinition c;
        c.name = std::move(name);
        c.type = static_cast<std::uint8_t>(type);
        c.number = number;
        c.flags = 0x03;
        c.fixedOffset = offset;
        c.length = 4;
        return c;
    };
    // Variable columns are all Text of up to 100 bytes; where their data lies comes from the row's
    // slot offsets, picked by variableSlot.
    auto variable = [](std::u16string name, std::uint16_t number, std::uint16_t slot) {
        jet4::ColumnDefinition c;
        c.name = std::move(name);
        c.type = static_cast<std::uint8_t>(ColumnType::Text);
        c.number = number;
        c.variableSlot = slot;
        c.flags = 0x02;
        c.length = 100;
        return c;
    };
    jet4::TableDefinition table;
    table.name = "Sample";
    table.maxColumns = 5;
    // Two variable slots, 0 for B and 1 for D, matching the two data runs of a full row.
    table.variableColumns = 2;
    // Descriptors out of column-number order, as stored.
    table.columns = {variable(u"D", 3, 1), fixed(u"A", ColumnType::Long, 0, 0),
                     variable(u"B", 1, 0), fixed(u"C", ColumnType::Boolean, 2, 0),
                     fixed(u"E", ColumnType::Long, 4, 4)};
    // columns[3] is C, the Boolean: with length 0 it takes no fixed bytes, and the cases show it
    // as present with empty bytes when its mask bit is set and as absent when the bit is clear.
    table.columns[3].length = 0;
    return table;
}

// Describes one synthetic row; buildRow works out the offsets and trailing fields from it.
struct RowLayout {
    std::uint16_t columnCount = 5;
    Bytes fixedArea;                // after the column count
    std::vector<Bytes> variable;    // in slot order
    std::vector<std::uint8_t> mask; // null mask bytes
};

// Lays a row out as Jet 4 stores it: count, fixed area, variable data, end
// of data, reversed offsets, slot count, null mask.
Bytes buildRow(const RowLayout& layout) {
    // The column count is stored little-endian in the first two bytes, and the mask is read
    // against this count, not against the table's columns.
    Bytes row{static_cast<std::uint8_t>(layout.columnCount),
              static_cast<std::uint8_t>(layout.columnCount >> 8)};
    row.insert(row.end(), layout.fixedArea.begin(), layout.fixedArea.end());
    std::vector<std::uint16_t> offsets;
    for (const Bytes& data : layout.variable) {
        // Each offset is counted from the row's first byte, so with 8 fixed bytes slot 0 starts at
        // 2 + 8 = 10.
        offsets.push_back(static_cast<std::uint16_t>(row.size()));
        row.insert(row.end(), data.begin(), data.end());
    }
    auto put16 = [&](std::size_t v) {
        row.push_back(static_cast<std::uint8_t>(v));
        row.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    // The end-of-data offset closes the last slot's run; for the full row, B takes 10 to 12, D 12
    // to 16, and this writes 16.
    put16(row.size()); // end of data
    // Offsets go in reverse, so the last slot's offset comes first and slot 0's sits right before
    // the slot count.
    for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) {
        put16(*it);
    }
    // The slot count is the number of runs in the layout, which may be fewer than the table's
    // variable columns.
    put16(layout.variable.size());
    // Mask bit n belongs to column number n: 0x1F sets columns 0 to 4, and 0x0A sets only 1 (B)
    // and 3 (D).
    row.insert(row.end(), layout.mask.begin(), layout.mask.end());
    return row;
}

// A holds 42 in bytes 0 to 3 and E holds 7 in bytes 4 to 7, both little-endian.
const Bytes kFixed{0x2A, 0, 0, 0, 0x07, 0, 0, 0};
// The text values are UTF-16LE: B is "b" and D is "dd".
const Bytes kTextB{'b', 0};
const Bytes kTextD{'d', 0, 'd', 0};

struct CrackCase {
    std::string label;
    RowLayout row;
    // Expected per column name: absent = NULL, else the bytes (Boolean: {}).
    std::map<std::u16string, Bytes> present;
};

// Each case carries a row layout and what every column should yield.
class CrackRowTest : public testing::TestWithParam<CrackCase> {};

// fields[i] lines up with table.columns[i], in stored descriptor order, not by column number.
TEST_P(CrackRowTest, FieldsFollowMaskCountAndSlots) {
    const jet4::TableDefinition table = sampleTable();
    const Bytes row = buildRow(GetParam().row);
    const std::vector<jet4::RowField> fields = jet4::crackRow(table, jet4::ByteView(row, "row"));
    ASSERT_EQ(fields.size(), table.columns.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::u16string& name = table.columns[i].name;
        SCOPED_TRACE(jet4::toUtf8(name));
        const auto expected = GetParam().present.find(name);
        // A column must be present exactly when the case lists it.
        ASSERT_EQ(fields[i].present, expected != GetParam().present.end());
        if (fields[i].present) {
            // Bytes are compared only for present fields; a NULL field's bytes are never looked
            // at.
            const auto bytes = fields[i].bytes.bytes();
            EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected->second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CrackRowTest,
    testing::Values(
        CrackCase{"AllPresent",
                  {5, kFixed, {kTextB, kTextD}, {0x1F}},
                  {{u"A", {0x2A, 0, 0, 0}},
                   {u"B", kTextB},
                   {u"C", {}},
                   {u"D", kTextD},
                   {u"E", {0x07, 0, 0, 0}}}},
        CrackCase{"NullBitsAndFalseBoolean",
                  {5, kFixed, {kTextB, kTextD}, {0x0A}},
                  {{u"B", kTextB}, {u"D", kTextD}}},
        CrackCase{"EmptyTextIsNotNull",
                  {5, kFixed, {{}, kTextD}, {0x1F}},
                  {{u"A", {0x2A, 0, 0, 0}},
                   {u"B", {}},
                   {u"C", {}},
                   {u"D", kTextD},
                   {u"E", {0x07, 0, 0, 0}}}},
        // Written before D and E existed: they read as NULL whatever the
        // bits beyond the row's columns say.
        CrackCase{"RowWithFewerColumns",
                  {3, {0x2A, 0, 0, 0}, {kTextB}, {0xFF}},
                  {{u"A", {0x2A, 0, 0, 0}}, {u"B", kTextB}, {u"C", {}}}},
        CrackCase{"SlotBeyondTheRowsSlots",
                  {5, kFixed, {kTextB}, {0x1F}},
                  {{u"A", {0x2A, 0, 0, 0}}, {u"B", kTextB}, {u"C", {}}, {u"E", {0x07, 0, 0, 0}}}}),
    [](const testing::TestParamInfo<CrackCase>& info) { return info.param.label; });

struct BadRowCase {
    std::string label;
    Bytes row;
};

// Each case is a malformed row that crackRow must reject instead of reading past the bytes it has.
class BadRowTest : public testing::TestWithParam<BadRowCase> {};

TEST_P(BadRowTest, IsCorrupt) {
    const Bytes& row = GetParam().row;
    EXPECT_THROW(jet4::crackRow(sampleTable(), jet4::ByteView(row, "row")), jet4::CorruptDatabase);
}

// Takes the row by value, so kGoodRow is never changed and each case gets its own altered copy.
Bytes withByte(Bytes row, std::size_t at, std::uint8_t value) {
    row.at(at) = value;
    return row;
}

// 25 bytes: count at 0 to 1, fixed area 2 to 9, B 10 to 11, D 12 to 15, end 16 to 17, D's offset
// 18 to 19, B's 20 to 21, slot count 22 to 23, mask at 24.
const Bytes kGoodRow = buildRow({5, kFixed, {kTextB, kTextD}, {0x1F}});

// Byte 1 makes the count 0xFF05, so the mask needs far more bytes than the row has; byte 23 makes
// the slot count 0x7F02; byte 18 makes D's offset 240, past the data; the last row has one fixed
// byte where A needs four.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadRowTest,
    testing::Values(BadRowCase{"Empty", {}},
                    BadRowCase{"MaskLargerThanRow", withByte(kGoodRow, 1, 0xFF)},
                    BadRowCase{"SlotCountLargerThanRow",
                               withByte(kGoodRow, kGoodRow.size() - 2, 0x7F)},
                    // Slot 1's offset (just before slot 0's) points past the data area.
                    BadRowCase{"OffsetPastData", withByte(kGoodRow, kGoodRow.size() - 7, 0xF0)},
                    BadRowCase{"FixedColumnPastData", buildRow({5, {0x2A}, {}, {0x01}})}),
    [](const testing::TestParamInfo<BadRowCase>& info) { return info.param.label; });

struct TextCase {
    std::string label;
    Bytes stored;
    std::u16string text;
};

// Each case pairs stored bytes with the UTF-16 text decodeJetText must give.
class JetTextTest : public testing::TestWithParam<TextCase> {};

// The stored bytes go in as a byte vector; the cases cover plain UTF-16LE, the 0xFF 0xFE
// compressed form, an odd trailing byte and input with no characters.
TEST_P(JetTextTest, Decodes) {
    EXPECT_EQ(jet4::decodeJetText(GetParam().stored), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JetTextTest,
    testing::Values(TextCase{"Utf16", {'h', 0, 'i', 0, 0x3A, 0x4E}, u"hi\u4E3A"},
                    TextCase{"Compressed", {0xFF, 0xFE, 'a', 'b', 'c'}, u"abc"},
                    // 0x00 switches to two-byte characters and back.
                    TextCase{"CompressedWithWideRun",
                             {0xFF, 0xFE, 'a', 0x00, 0x3A, 0x4E, 0x37, 0x75, 0x00, 'b'},
                             u"a\u4E3A\u7537b"},
                    TextCase{"OddTrailingByteDropped", {'a', 0, 'b'}, u"a"},
                    TextCase{"MarkerOnly", {0xFF, 0xFE}, u""}, TextCase{"Empty", {}, u""}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.label; });

// Bad input gives U+FFFD instead of an error; toUtf8 writes it as EF BF BD.
TEST(Utf8Test, RoundTripsAndReplacesMalformedInput) {
    const std::u16string text = u"Ärger 汉 \U0001F600";
    EXPECT_EQ(jet4::fromUtf8(jet4::toUtf8(text)), text);
    EXPECT_EQ(jet4::toUtf8(u"a\xD800"), "a\xEF\xBF\xBD");
    EXPECT_EQ(jet4::fromUtf8("a\xC3"), u"a\uFFFD");
    EXPECT_EQ(jet4::fromUtf8("\xC0\xAF"), u"\uFFFD");     // overlong '/'
    EXPECT_EQ(jet4::fromUtf8("\xED\xA0\x80"), u"\uFFFD"); // encoded surrogate
}

// The row of Table1 that Access wrote with one value of each fixed type.
TEST(ValueTest, DecodesEachFixedTypeOfAnAccessRow) {
    // Table1 is found through the catalog with requireTable, so this test also uses the catalog
    // path.
    const jet4::PageFile file(jet4_test::fixturePath("jackcess-testV2000.mdb"));
    const jet4::TableEntry entry = jet4::requireTable(file, u"Table1");
    const jet4::TableDefinition table =
        jet4::readTableDefinition(file, entry.definitionPage, "Table1");
    std::vector<std::map<std::u16string, jet4::Value>> rows;
    // Each row is cracked and decoded into a map by column name, so the checks do not depend on
    // descriptor order.
    jet4::scanTable(file, table, [&](const jet4::ScannedRow& row) {
        const auto fields = jet4::crackRow(table, row.bytes);
        auto& values = rows.emplace_back();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            values[table.columns[i].name] = jet4::decodeValue(file, table.columns[i], fields[i]);
        }
    });
    // The fixture's Table1 has exactly two rows, and the first is checked column by column.
    ASSERT_EQ(rows.size(), 2u);
    const auto& first = rows[0];
    EXPECT_EQ(first.at(u"A"), jet4::Value(std::u16string(u"abcdefg"))); // compressed
    EXPECT_EQ(first.at(u"B"), jet4::Value(std::u16string(u"hijklmnop")));
    EXPECT_EQ(first.at(u"C"), jet4::Value(std::uint8_t{2}));
    EXPECT_EQ(first.at(u"D"), jet4::Value(std::int16_t{222}));
    EXPECT_EQ(first.at(u"E"), jet4::Value(std::int32_t{333333333}));
    EXPECT_EQ(first.at(u"F"), jet4::Value(444.555));
    EXPECT_EQ(first.at(u"G"), jet4::Value(jet4::DateTime{27293.0})); // 1974-09-21
    EXPECT_EQ(first.at(u"H"), jet4::Value(jet4::Currency{35000}));
    EXPECT_EQ(first.at(u"I"), jet4::Value(true));
    // Only the Boolean is checked on the second row: its cleared bit must decode to false.
    EXPECT_EQ(rows[1].at(u"I"), jet4::Value(false));
}

// Memo and OLE values of the generated file come in all three storage forms
// and each reads back to its declared length.
TEST(LongValueTest, InlineSingleRowAndChainedValues) {
    const jet4::PageFile file(jet4_test::fixturePath("kvo_small.mdb"));
    // The definition is read from page 24 directly, with no catalog lookup.
    const jet4::TableDefinition table = jet4::readTableDefinition(file, 24, "kvotable");
    std::map<jet4::LongValueStorage, int> seen;
    jet4::scanTable(file, table, [&](const jet4::ScannedRow& row) {
        const auto fields = jet4::crackRow(table, row.bytes);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Only long-value columns with a value are read; NULL fields have no header to parse.
            if (!table.columns[i].isLongValue() || !fields[i].present) {
                continue;
            }
            // The header's length is checked against the bytes that readLongValue actually puts
            // together, whichever storage form it takes.
            const auto header = jet4::LongValueHeader::parse(fields[i].bytes);
            EXPECT_EQ(jet4::readLongValue(file, fields[i].bytes).size(), header.length);
            ++seen[header.storage];
        }
    });
    // All three storage forms must appear at least once, so a fixture that stops using one fails
    // here rather than leaving that path untested.
    EXPECT_GT(seen[jet4::LongValueStorage::Inline], 0);
    EXPECT_GT(seen[jet4::LongValueStorage::SingleRow], 0);
    EXPECT_GT(seen[jet4::LongValueStorage::Chain], 0);
}

// Moved rows keep their identity; their bytes are read where they now are.
TEST(TableScanTest, OverflowRowsKeepTheirIdentity) {
    const jet4::PageFile file(jet4_test::fixturePath("jackcess-overflowTestV2000.mdb"));
    const jet4::TableDefinition table = jet4::readTableDefinition(file, 24, "Table1");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byIdentity;
    std::vector<std::uint32_t> storedOrder;
    // The default scan order gives each row's identity pointer together with the place its bytes
    // are stored.
    jet4::scanTable(file, table, [&](const jet4::ScannedRow& row) {
        byIdentity.emplace_back(row.id.raw(), row.stored.raw());
    });
    // The second scan asks for storage order and keeps only the stored pointers.
    jet4::scanTable(
        file, table, [&](const jet4::ScannedRow& row) { storedOrder.push_back(row.stored.raw()); },
        jet4::ScanOrder::ByStorage);
    ASSERT_EQ(byIdentity.size(), 7u);
    EXPECT_EQ(storedOrder.size(), 7u);
    // The row known by {27, 2} must be read from {28, 0}, and its identity must still be {27, 2}.
    const jet4::RowPointer moved{27, 2};
    const auto it = std::find_if(byIdentity.begin(), byIdentity.end(),
                                 [&](const auto& r) { return r.first == moved.raw(); });
    ASSERT_NE(it, byIdentity.end());
    EXPECT_EQ(it->second, (jet4::RowPointer{28, 0}.raw()));
    // In ByStorage order the raw stored pointers come out ascending.
    EXPECT_TRUE(std::is_sorted(storedOrder.begin(), storedOrder.end()));
}

} // namespace
