// Damaged copies of fixtures: each must give CorruptDatabase with a message
// that says where, never a crash, a hang or a huge allocation.
#include "format/data_page.h"
#include "jet4/catalog.h"
#include "jet4/csv_export.h"
#include "jet4/errors.h"
#include "jet4/page_file.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4_test/damaged_copy.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/hostile_files.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using jet4_test::DamagedCopy;

// Reads everything a table export touches.
void exportAllUserTables(const std::filesystem::path& path) {
    // Every step can throw, and the first error ends the whole export.
    const jet4::PageFile file(path);
    for (const jet4::TableEntry& entry : jet4::listTables(file)) {
        // System tables are skipped, so damage is only found through user tables.
        if (entry.isSystem) {
            continue;
        }
        // The UTF-8 name is what appears in error messages, e.g. "table blacklist".
        const jet4::TableDefinition table =
            jet4::readTableDefinition(file, entry.definitionPage, jet4::toUtf8(entry.name));
        // The CSV text is thrown away; only the reading matters.
        std::ostringstream out;
        jet4::exportCsv(file, table, out);
    }
}

// A damage case: its test name, the fixture to copy, the edit to make, and a substring the error
// message must contain.
struct DamageCase {
    std::string label;
    std::string fixture;
    std::function<void(DamagedCopy&)> damage;
    std::string messagePart;
};

class DamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, IsReportedAsCorrupt) {
    const DamageCase& c = GetParam();
    DamagedCopy copy(c.fixture);
    c.damage(copy);
    // The damaged bytes are written out as a file because exportAllUserTables opens its input by
    // path.
    const auto path = copy.write();
    try {
        exportAllUserTables(path);
        FAIL() << "no error";
    } catch (const jet4::CorruptDatabase& error) {
        // Only CorruptDatabase counts; any other exception escapes and fails the case.
        EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
    }
}

// kvodl_small: table "blacklist", definition on page 24, owned-pages map at
// page 25 row 0, first data page 28. overflowTestV2000: Table1 on page 24,
// rows 2 and 4 of page 27 moved (to page 28 row 0 and page 31 row 0).
// kvo_small: a chained Memo starts at page 40 row 0.
constexpr jet4::PageNumber kTable = 24;
// Shared by the overflow cases and their rowStart lookups.
constexpr char kOverflow[] = "jackcess-overflowTestV2000.mdb";

// Offset of a row of a page in the fixture as shipped.
std::size_t rowStart(const std::string& fixture, jet4::PageNumber page, std::size_t row) {
    // Reads the fixture as shipped, not the damaged copy, so offsets stay valid while the copy is
    // being edited.
    const jet4::PageFile file(jet4_test::fixturePath(fixture));
    return jet4::DataPage::read(file, page).slot(row).start;
}

// The first slot of a page that holds a plain live row.
std::uint8_t firstLiveRow(const std::string& fixture, jet4::PageNumber page) {
    const jet4::PageFile file(jet4_test::fixturePath(fixture));
    const jet4::DataPage data = jet4::DataPage::read(file, page);
    for (std::size_t row = 0; row < data.rowCount(); ++row) {
        // Slots that are not plain are skipped, so the damage lands on an ordinary row.
        if (data.slot(row).isPlain()) {
            return static_cast<std::uint8_t>(row);
        }
    }
    // A runtime_error rather than a Jet4Error, so an unexpected fixture fails the case at once.
    throw std::runtime_error("no live row");
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamageTest,
    testing::Values(
        DamageCase{"DefinitionChainLoops", "kvodl_small.mdb",
                   [](DamagedCopy& f) { f.putU32(kTable, 4, kTable); }, "loops back to page 24"},
        DamageCase{"DefinitionChainLeavesFile", "kvodl_small.mdb",
                   [](DamagedCopy& f) { f.putU32(kTable, 4, 0xFFFFFF); }, "blacklist"},
        DamageCase{"DefinitionContinuesOnDataPage", "kvodl_small.mdb",
                   [](DamagedCopy& f) { f.putU32(kTable, 4, 1); }, "page 1 of its definition"},
        DamageCase{"DefinitionLengthDisagrees", "kvodl_small.mdb",
                   [](DamagedCopy& f) { f.putU32(kTable, 8, 4000); }, "length field"},
        DamageCase{"HugeColumnCount", "kvodl_small.mdb",
                   [](DamagedCopy& f) { f.putU16(kTable, 45, 0xFFFF); }, "blacklist"},
        DamageCase{"HugeLogicalIndexCount", "kvodl_small.mdb",
                   [](DamagedCopy& f) { f.putU32(kTable, 47, 0xFFFFFFF0); }, "logical indexes"},
        DamageCase{"OwnedMapBeyondFile", "kvodl_small.mdb",
                   [](DamagedCopy& f) { f.putU32(kTable, 55, 0xFFFFFF00); },
                   "owned pages of table blacklist"},
        DamageCase{"OwnedMapOfUnknownType", "kvodl_small.mdb",
                   [](DamagedCopy& f) { f.putU8(25, rowStart("kvodl_small.mdb", 25, 0), 7); },
                   "unknown map type"},
        DamageCase{"RowOffsetBeyondPage", "kvodl_small.mdb",
                   [](DamagedCopy& f) { f.putU16(28, jet4::datapage::kRowTable, 0x1FFF); },
                   "page 28 row 0"},
        DamageCase{"RowCountBeyondSlots", "kvodl_small.mdb",
                   [](DamagedCopy& f) { f.putU16(28, 12, 300); }, "page 28"},
        DamageCase{"NullMaskBeyondRow", "kvodl_small.mdb",
                   [](DamagedCopy& f) {
                       // The row number comes from the fixture, so the expected message ends at
                       // "row " and leaves the number open.
                       const std::uint8_t row = firstLiveRow("kvodl_small.mdb", 28);
                       f.putU16(28, rowStart("kvodl_small.mdb", 28, row), 0xFFFF);
                   },
                   "table blacklist, page 28 row "},
        DamageCase{"OverflowPointerToItself", kOverflow,
                   [](DamagedCopy& f) {
                       // Row 2's overflow pointer is aimed at row 2 itself.
                       f.putU32(27, rowStart(kOverflow, 27, 2), jet4::RowPointer{27, 2}.raw());
                   },
                   "another overflow pointer"},
        DamageCase{"OverflowPointerToAnotherPointer", kOverflow,
                   [](DamagedCopy& f) {
                       // Row 4 is itself a moved row, so row 2 now leads to another pointer.
                       f.putU32(27, rowStart(kOverflow, 27, 2), jet4::RowPointer{27, 4}.raw());
                   },
                   "page 27 row 2: its overflow pointer leads to table Table1, page 27 row 4, "
                   "another overflow pointer"},
        DamageCase{"TwoOverflowPointersToOneRow", kOverflow,
                   [](DamagedCopy& f) {
                       // Row 4 is redirected to page 28 row 0, which row 2 already points to, so
                       // two pointers share one target.
                       f.putU32(27, rowStart(kOverflow, 27, 4), jet4::RowPointer{28, 0}.raw());
                   },
                   "page 27 row 4: its overflow pointer leads to table Table1, page 28 row 0, "
                   "where another row's pointer leads too"},
        // One chain through 128 pages of pointers: followed from every row,
        // it took minutes.
        DamageCase{
            "OverflowChainOf128Pages", kOverflow,
            [](DamagedCopy& f) { jet4_test::appendOverflowChain(f, kOverflow, u"Table1", 128); },
            "another overflow pointer"},
        DamageCase{
            "LongValueChainLoops", "kvo_small.mdb",
            [](DamagedCopy& f) {
                // The chain's first link points back at its own start, page 40 row 0.
                f.putU32(40, rowStart("kvo_small.mdb", 40, 0), jet4::RowPointer{40, 0}.raw());
            },
            "loops back to page 40 row 0"},
        DamageCase{"LongValueChainEndsEarly", "kvo_small.mdb",
                   [](DamagedCopy& f) { f.putU32(40, rowStart("kvo_small.mdb", 40, 0), 0); },
                   "chain ends after"},
        DamageCase{
            "LongValueOnTableDataPage", "kvo_small.mdb",
            [](DamagedCopy& f) {
                // Per its name, this case points the chain into one of the table's own data pages.
                f.putU32(40, rowStart("kvo_small.mdb", 40, 0), jet4::RowPointer{33, 0}.raw());
            },
            "not a long-value page"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.label; });

// Every byte of a table definition and of a data page set to 0x00 and to
// 0xFF in turn: reading must end in success or a Jet4Error, nothing else.
TEST(DamageSweepTest, SingleByteChangesNeverEscapeAsOtherErrors) {
    // Sweeps the whole definition of table page 24, the first 64 bytes of data page 28, and 256
    // bytes from its lowest row.
    const std::string fixture = "kvodl_small.mdb";
    const jet4::PageFile original(jet4_test::fixturePath(fixture));
    const std::size_t definitionLength =
        jet4::readTableDefinition(original, kTable, "blacklist").definitionLength;
    const jet4::DataPage dataPage = jet4::DataPage::read(original, 28);
    // The last slot's row starts lowest on the page, so the sweep begins there.
    const std::size_t firstRow = dataPage.slot(dataPage.rowCount() - 1).start;

    std::vector<std::pair<jet4::PageNumber, std::size_t>> places;
    for (std::size_t offset = 0; offset < definitionLength; ++offset) {
        places.emplace_back(kTable, offset);
    }
    // The page header, its offset table and the lowest rows on the page.
    for (std::size_t offset = 0; offset < 64; ++offset) {
        places.emplace_back(28, offset);
    }
    for (std::size_t offset = firstRow; offset < firstRow + 256; ++offset) {
        places.emplace_back(28, offset);
    }
    DamagedCopy copy(fixture);
    for (const auto& [page, offset] : places) {
        // The original byte is saved and put back after both values, so each change is tested
        // alone on an otherwise intact copy.
        const std::uint8_t kept = copy.bytes()[page * jet4::kPageSize + offset];
        for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
            copy.putU8(page, offset, value);
            const auto path = copy.write();
            try {
                exportAllUserTables(path);
            } catch (const jet4::Jet4Error&) {
            } catch (const std::exception& error) {
                // Records the page, offset and value of the change; exceptions not derived from
                // std::exception are not caught here.
                ADD_FAILURE() << "page " << page << " byte " << offset << " = " << int(value)
                              << ": " << error.what();
            }
            // Each write produces a file, which is deleted before the next change.
            std::filesystem::remove(path);
        }
        copy.putU8(page, offset, kept);
    }
}

} // namespace
