/*
 * Crafts the cascade fixtures by patching a DamagedCopy. Layout is always read from an untouched
 * PageFile of the same fixture, so each offset found there is written into the copy. makeNull
 * clears one bit of a row's null mask and rewrites the single index leaf to match. makeUserTable
 * zeroes the Flags of matching catalog rows. cascadeFiles builds both copies and returns their
 * bytes under fixed names with empty passwords.
 */
#include "jet4_test/cascade_fixtures.h"

#include "db/table_scan.h"
#include "format/data_page.h"
#include "format/index_page.h"
#include "format/row_reader.h"
#include "jet4/catalog.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4_test/fixture_folder.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace jet4_test {
namespace {

// The one-byte key written for the nulled row's index entry: the first value when the index sorts
// the column ascending, the second when descending.
constexpr std::uint8_t kNullAscending = 0x00;
constexpr std::uint8_t kNullDescending = 0xFF;

// Names are compared exactly. A missing column is a mistake in the crafted case, so it throws
// logic_error.
const jet4::ColumnDefinition& columnNamed(const jet4::TableDefinition& table,
                                          const std::u16string& name) {
    for (const jet4::ColumnDefinition& column : table.columns) {
        if (column.name == name) {
            return column;
        }
    }
    throw std::logic_error("no column " + jet4::toUtf8(name) + " in " + table.name);
}

// The identity and the stored place of the row whose Long `column` holds
// `key`.
jet4::ScannedRow rowWhere(const jet4::PageFile& file, const jet4::TableDefinition& table,
                          const std::u16string& column, std::int32_t key) {
    // If several rows hold the key, the last one scanned is kept. Row bytes are dropped, since
    // only the id and stored place are used.
    std::optional<jet4::ScannedRow> found;
    const jet4::ColumnDefinition& wanted = columnNamed(table, column);
    jet4::scanTable(file, table, [&](const jet4::ScannedRow& row) {
        const auto fields = jet4::crackRow(table, row.bytes);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Fields line up with table.columns, so the column is matched by its number.
            if (table.columns[i].number == wanted.number && fields[i].present &&
                fields[i].bytes.i32(0) == key) {
                found = jet4::ScannedRow{row.id, row.stored, {}};
            }
        }
    });
    if (!found) {
        throw std::logic_error("no row of " + table.name + " has " + jet4::toUtf8(column) + " " +
                               std::to_string(key));
    }
    return *found;
}

} // namespace

void makeNull(DamagedCopy& copy, const jet4::PageFile& pristine, const std::string& table,
              const std::u16string& column, const std::u16string& keyColumn, std::int32_t key) {
    const jet4::TableDefinition definition = readTable(pristine, table);
    const std::uint16_t number = columnNamed(definition, column).number;
    const jet4::ScannedRow row = rowWhere(pristine, definition, keyColumn, key);

    // The null mask ends the row: bit `number` says whether the value is there.
    const jet4::DataPage page = jet4::DataPage::read(pristine, row.stored.page);
    const jet4::RowSlot slot = page.slot(row.stored.row);
    // The row starts with a u16 column count, and the mask has one bit per column, rounded up to
    // whole bytes. For example, 10 columns give 2 mask bytes. With a slot end of 500 the mask
    // starts at 498, and column 9 is byte 499, bit 1.
    const std::size_t columns = page.view().u16(slot.start);
    const std::size_t maskStart = slot.end - (columns + 7) / 8;
    const std::size_t byte = maskStart + number / 8;
    // Only the presence bit is cleared. The field's stored bytes stay in the row.
    copy.putU8(row.stored.page, byte,
               static_cast<std::uint8_t>(copy.u8(row.stored.page, byte) & ~(1u << (number % 8))));

    for (const jet4::RealIndex& index : definition.realIndexes) {
        const bool onColumn = std::any_of(index.columns.begin(), index.columns.end(),
                                          [&](const auto& c) { return c.columnNumber == number; });
        if (!onColumn) {
            continue;
        }
        // An index also covering other columns would need its composite key rebuilt, so such an
        // index throws.
        if (index.columns.size() != 1) {
            throw std::logic_error("only indexes on the one column are handled");
        }
        // Each call starts from the pristine leaf, and putPage replaces the whole page. So a later
        // rewrite of the same leaf drops any earlier patch to it in the copy.
        jet4::IndexPage leaf = jet4::decodeIndexPage(pristine.read(index.rootPage), index.rootPage);
        if (!leaf.isLeaf()) {
            throw std::logic_error("only single-leaf indexes are handled");
        }
        for (jet4::IndexEntry& entry : leaf.entries) {
            if (entry.row == row.id) {
                entry.key = {index.columns[0].ascending ? kNullAscending : kNullDescending};
            }
        }
        // Re-sorting moves the changed entry to where its new key belongs, so the leaf stays in
        // index order.
        std::sort(leaf.entries.begin(), leaf.entries.end(),
                  [](const auto& a, const auto& b) { return jet4::compareIndexEntries(a, b) < 0; });
        // The old shared prefix may not hold for the reordered keys, so it is reset to zero before
        // encoding.
        leaf.prefixLength = 0;
        copy.putPage(index.rootPage, jet4::encodeIndexPage(leaf));
    }
}

// Patches every catalog row whose Name decodes to `table`, not just the first.
void makeUserTable(DamagedCopy& copy, const jet4::PageFile& pristine, const std::string& table) {
    const jet4::TableEntry catalogEntry = jet4::requireTable(pristine, u"MSysObjects");
    const jet4::TableDefinition catalog =
        jet4::readTableDefinition(pristine, catalogEntry.definitionPage, "MSysObjects");
    const jet4::ColumnDefinition& flags = columnNamed(catalog, u"Flags");
    const jet4::ColumnDefinition& name = columnNamed(catalog, u"Name");
    jet4::scanTable(pristine, catalog, [&](const jet4::ScannedRow& row) {
        const auto fields = jet4::crackRow(catalog, row.bytes);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (catalog.columns[i].number != name.number || !fields[i].present ||
                jet4::decodeJetText(fields[i].bytes.bytes()) != jet4::fromUtf8(table)) {
                continue;
            }
            const jet4::DataPage page = jet4::DataPage::read(pristine, row.stored.page);
            // Fixed-length fields follow the row's 2-byte column count, hence start + 2 +
            // fixedOffset.
            const std::size_t at = page.slot(row.stored.row).start + 2 + flags.fixedOffset;
            copy.putU32(row.stored.page, at, 0);
        }
    });
}

void makePartialCascade(DamagedCopy& copy) {
    const jet4::PageFile pristine(fixturePath(kCascadeFixture));
    makeNull(copy, pristine, "Table1", u"otherfk1", u"id", 0);
}

void makeTransitiveCascade(DamagedCopy& copy, std::int32_t keptGroup) {
    const jet4::PageFile pristine(fixturePath(kCascadeFixture));
    makeUserTable(copy, pristine, "MSysNavPaneGroupCategories");
    makeNull(copy, pristine, "MSysNavPaneGroups", u"GroupCategoryID", u"Id", keptGroup);
}

std::vector<CraftedFile> cascadeFiles() {
    DamagedCopy partial(kCascadeFixture);
    makePartialCascade(partial);
    DamagedCopy transitive(kCascadeFixture);
    // The group whose Id is 2 is the one left with no category.
    makeTransitiveCascade(transitive, 2);
    return {{"cascade-partial.mdb", "", partial.bytes()},
            {"cascade-transitive.mdb", "", transitive.bytes()}};
}

} // namespace jet4_test
