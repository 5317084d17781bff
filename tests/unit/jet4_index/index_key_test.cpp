/*
 * Tests IndexKeyBuilder in three ways: its exact bytes against expected encodings, that byte-wise
 * comparison of built keys follows value order, and, across several fixture databases, that each
 * stored index entry over simple fixed-size columns equals the key rebuilt from its row's values.
 * The fixture test ties together fixture_index's table, row and column readers with readIndexTree.
 */
#include "case_label.h"
#include "db/index_tree.h"
#include "fixture_index.h"
#include "format/index_key.h"
#include "jet4/byte_view.h"
#include "jet4_test/fixture_folder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <unordered_map>

namespace {

using Bytes = std::vector<std::uint8_t>;
using jet4::IndexKeyBuilder;

struct KeyCase {
    std::string label;
    Bytes key;
    Bytes expected;
};

class IndexKey : public testing::TestWithParam<KeyCase> {};

TEST_P(IndexKey, EncodesAsJetDoes) {
    // Each case builds its key when the parameter list is created, so this only compares the
    // stored bytes.
    EXPECT_EQ(GetParam().key, GetParam().expected);
}

// The expected bytes show the scheme. Ascending values start with 0x7f and descending ones with
// 0x80, and the value follows big-endian. Signed integers have their sign bit flipped: 2 becomes
// 80 00 00 02, and Integer -1 becomes 7f ff. Descending inverts every value byte: 19 is
// 0x80000013, which inverts to 7f ff ff ec, and Byte 0x12 becomes ed with no sign flip. The
// positive double has its top bit set, taking 40 to c0. A NULL is the single byte 00 ascending or
// ff descending.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexKey,
    testing::Values(
        KeyCase{"Long2", IndexKeyBuilder().addLong(2, true).bytes(), {0x7f, 0x80, 0, 0, 2}},
        KeyCase{"LongMinimum",
                IndexKeyBuilder().addLong(std::numeric_limits<std::int32_t>::min(), true).bytes(),
                {0x7f, 0, 0, 0, 0}},
        KeyCase{"LongDescending19",
                IndexKeyBuilder().addLong(19, false).bytes(),
                {0x80, 0x7f, 0xff, 0xff, 0xec}},
        KeyCase{
            "IntegerMinus1", IndexKeyBuilder().addInteger(-1, true).bytes(), {0x7f, 0x7f, 0xff}},
        KeyCase{"Byte", IndexKeyBuilder().addByte(0x12, false).bytes(), {0x80, 0xed}},
        KeyCase{
            "DateAscending",
            IndexKeyBuilder().addDouble(std::bit_cast<double>(0x40e39585457fcf74ull), true).bytes(),
            {0x7f, 0xc0, 0xe3, 0x95, 0x85, 0x45, 0x7f, 0xcf, 0x74}},
        KeyCase{"NullsAndTwoColumns",
                IndexKeyBuilder().addNull(true).addNull(false).addLong(0, true).bytes(),
                {0x00, 0xff, 0x7f, 0x80, 0, 0, 0}}),
    ByLabel{});

// The point of the encoding: memcmp order is value order, reversed for
// descending columns, NULL first ascending.
TEST(IndexKeyOrder, MemcmpOrderIsValueOrder) {
    // The values span infinity, tiny magnitudes either side of zero and very large ones, which
    // exercises the sign handling of the double encoding at both ends.
    const std::vector<double> values = {-std::numeric_limits<double>::infinity(),
                                        -1e10,
                                        -2.5,
                                        -1e-300,
                                        0.0,
                                        1e-300,
                                        1.0,
                                        36526.5,
                                        1e300};
    // An ascending NULL key goes first, since it must sort before every value.
    std::vector<Bytes> ascending{IndexKeyBuilder().addNull(true).bytes()};
    std::vector<Bytes> descending;
    for (double value : values) {
        ascending.push_back(IndexKeyBuilder().addDouble(value, true).bytes());
        // Inserting at the front builds the descending list from the largest value down, so it
        // must still come out sorted by bytes.
        descending.insert(descending.begin(), IndexKeyBuilder().addDouble(value, false).bytes());
    }
    // A descending NULL goes last, after every descending value.
    descending.push_back(IndexKeyBuilder().addNull(false).bytes());
    // Vectors of bytes compare lexicographically as unsigned bytes, the same order memcmp gives
    // for equal lengths.
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
    EXPECT_TRUE(std::is_sorted(descending.begin(), descending.end()));

    std::vector<Bytes> longs;
    for (std::int32_t value : {std::numeric_limits<std::int32_t>::min(), -70000, -1, 0, 1, 255, 256,
                               std::numeric_limits<std::int32_t>::max()}) {
        longs.push_back(IndexKeyBuilder().addLong(value, true).bytes());
    }
    EXPECT_TRUE(std::is_sorted(longs.begin(), longs.end()));
}

// For every fixture index over fixed-size numeric and date columns, each
// entry's key is the encoding of its row's values.
TEST(IndexKeyFixtures, EntriesHoldTheEncodedRowValues) {
    std::size_t checkedIndexes = 0;
    // The fixtures are opened through jet4_test::fixturePath by name, so these files must be
    // present for the test to run.
    for (const std::string name :
         {"kvo_small.mdb", "kvodl_small.mdb", "jackcess-compIndexTestV2000.mdb",
          "jackcess-indexTestV2000.mdb", "jackcess-queryTestV2000.mdb", "jackcess-testV2000.mdb",
          "ucanaccess-pivot.mdb"}) {
        const jet4::PageFile file(jet4_test::fixturePath(name));
        for (const auto& table : fixture_index::tableDefinitions(file)) {
            const auto rows = fixture_index::liveRows(file, table);
            for (std::size_t i = 0; i < table.realIndexes.size(); ++i) {
                const auto& index = table.realIndexes[i];
                // An index qualifies only if every one of its columns is fixed-length and of one
                // of the six numeric or date types. Any other column makes the whole index skip.
                bool simple = true;
                for (const auto& indexColumn : index.columns) {
                    const auto& column =
                        fixture_index::columnByNumber(table, indexColumn.columnNumber);
                    const auto type = jet4::ColumnType(column.type);
                    simple =
                        simple && column.isFixedLength() &&
                        (type == jet4::ColumnType::Long || type == jet4::ColumnType::Integer ||
                         type == jet4::ColumnType::DateTime || type == jet4::ColumnType::Double ||
                         type == jet4::ColumnType::Byte || type == jet4::ColumnType::Currency);
                }
                // Empty tables are skipped because their index has no entries to compare.
                if (!simple || rows.empty()) {
                    continue;
                }
                ++checkedIndexes;
                // Expected keys are keyed by each row's raw pointer, the same value index entries
                // store.
                std::unordered_map<std::uint32_t, Bytes> expected;
                for (const auto& row : rows) {
                    IndexKeyBuilder key;
                    for (const auto& indexColumn : index.columns) {
                        const auto& column =
                            fixture_index::columnByNumber(table, indexColumn.columnNumber);
                        // A missing value means the row's NULL bit is clear, and it encodes as a
                        // NULL of that column's direction.
                        const auto value = row.fixedValue(column);
                        const bool asc = indexColumn.ascending;
                        if (!value) {
                            key.addNull(asc);
                            continue;
                        }
                        const jet4::ByteView bytes(*value, "value");
                        switch (jet4::ColumnType(column.type)) {
                        case jet4::ColumnType::Long:
                            key.addLong(bytes.i32(0), asc);
                            break;
                        case jet4::ColumnType::Integer:
                            key.addInteger(bytes.i16(0), asc);
                            break;
                        case jet4::ColumnType::Byte:
                            key.addByte(bytes.u8(0), asc);
                            break;
                        case jet4::ColumnType::Currency:
                            // The 8-byte fields are read as two little-endian u32 halves, low half
                            // first, and joined into one 64-bit value.
                            key.addCurrency(
                                std::int64_t(bytes.u32(0) | (std::uint64_t(bytes.u32(4)) << 32)),
                                asc);
                            break;
                        // Double and DateTime take this branch. The first five types are the only
                        // ones the filter above admits.
                        default:
                            key.addDouble(std::bit_cast<double>(
                                              bytes.u32(0) | (std::uint64_t(bytes.u32(4)) << 32)),
                                          asc);
                        }
                    }
                    expected[row.id.raw()] = key.bytes();
                }
                const std::string label = fixture_index::indexLabel(name, table, i);
                const auto tree = jet4::readIndexTree(fixture_index::fileSource(file),
                                                      index.rootPage, table.firstPage, label);
                // Only existing entries are checked. A row that the index leaves out goes
                // unnoticed here, since missing entries are the entry checker's job.
                for (const auto& entry : tree.entries()) {
                    // An entry pointing at something other than a live row ends this index's
                    // checks at once, which keeps the lookup below from inserting an empty key.
                    ASSERT_TRUE(expected.contains(entry.row.raw())) << label;
                    EXPECT_EQ(entry.key, expected[entry.row.raw()])
                        << label << " row page " << entry.row.page;
                }
            }
        }
    }
    EXPECT_GE(checkedIndexes, 10u); // guards against the loop silently skipping everything
}

} // namespace
