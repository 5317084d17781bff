/*
 * Extracts the index tests' ground truth straight from fixture files. tableDefinitions finds
 * tables by scanning every page for a first TDEF page. liveRows walks a table's owned-pages usage
 * map and collects each live row, following overflow pointers. LiveRow then answers NULL and
 * fixed-value questions from the row bytes. fileSource and MemoryPages::source both adapt page
 * reads to IndexPageSource, one from a file and one from a hand-built map, and indexLabel names an
 * index in messages.
 */
#include "fixture_index.h"

#include "format/data_page.h"
#include "jet4/byte_view.h"
#include "jet4/errors.h"
#include "jet4/table_definition_reader.h"
#include "jet4/usage_map.h"

#include <stdexcept>
#include <unordered_set>

namespace fixture_index {

using jet4::PageNumber;

std::vector<jet4::TableDefinition> tableDefinitions(const jet4::PageFile& file) {
    std::vector<jet4::TableDefinition> tables;
    // Every page of the file is read and tested, so the cost grows with file size, and tables come
    // out in page order.
    for (PageNumber page = 0; page < file.pageCount(); ++page) {
        const jet4::PageBuffer bytes = file.read(page);
        const jet4::ByteView view(bytes, "page " + std::to_string(page));
        // A first TDEF page: type 2, the constant 1625 at 12, a table type.
        if (view.u8(0) == 0x02 && view.u32(12) == 1625 &&
            (view.u8(40) == 'N' || view.u8(40) == 'S')) {
            tables.push_back(
                jet4::readTableDefinition(file, page, "table at page " + std::to_string(page)));
        }
    }
    return tables;
}

bool LiveRow::isNull(std::uint16_t columnNumber) const {
    const jet4::ByteView view(data, "row");
    // Row bytes start with a little u16 column count. The NULL mask sits at the very end of the
    // row.
    const std::uint16_t columns = view.u16(0);
    // A column numbered at or past the row's own count has no mask bit, so it reads as NULL.
    if (columnNumber >= columns) {
        return true;
    }
    // The mask holds one bit per column, rounded up to whole bytes. For example, 10 columns need 2
    // bytes, and column 9 is bit 1 of the byte at data.size() - 2 + 1.
    const std::size_t maskBytes = (columns + 7u) / 8u;
    const std::uint8_t mask = view.u8(data.size() - maskBytes + columnNumber / 8);
    // A clear bit means NULL and a set bit means a value is present.
    return ((mask >> (columnNumber % 8)) & 1) == 0;
}

std::optional<std::vector<std::uint8_t>>
LiveRow::fixedValue(const jet4::ColumnDefinition& column) const {
    if (isNull(column.number)) {
        return std::nullopt;
    }
    // The fixed area begins right after the 2-byte column count, so fixedOffset is measured from
    // byte 2. ByteView::sub is handed the column length to bound the slice.
    const auto bytes =
        jet4::ByteView(data, "row").sub(2 + column.fixedOffset, column.length).bytes();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<LiveRow> liveRows(const jet4::PageFile& file, const jet4::TableDefinition& table) {
    // Only pages listed in the table's owned-pages map are visited. Pages the map omits contribute
    // no rows.
    const jet4::UsageMap owned = jet4::readUsageMap(file, table.ownedPages, table.name);
    std::vector<LiveRow> rows;
    for (const PageNumber page : owned.pages) {
        const jet4::DataPage data = jet4::DataPage::read(file, page);
        // Each data page names its table by the table's first TDEF page. A mismatch is treated as
        // a broken fixture and throws.
        if (data.owner() != table.firstPage) {
            throw std::runtime_error("page " + std::to_string(page) + " of " + table.name +
                                     " has another owner");
        }
        for (std::size_t i = 0; i < data.rowCount(); ++i) {
            jet4::RowSlot slot = data.slot(i);
            // Overflow targets are skipped here because they are reached through the pointer slot
            // that refers to them. Skipping them means each row is collected once, under its
            // original position.
            if (slot.isDeleted() || slot.isOverflowTarget()) {
                continue;
            }
            // The id keeps the original page and slot even when the bytes live elsewhere. Index
            // entries point at that original position. The slot index is narrowed to one byte,
            // matching RowPointer's row field.
            LiveRow row{{page, static_cast<std::uint8_t>(i)}, {}};
            // holder starts at the current page and is replaced as each pointer is followed, so
            // the outer data page stays unchanged for the remaining slots.
            jet4::DataPage holder = data;
            std::unordered_set<std::uint32_t> seen;
            while (slot.isOverflowPointer()) {
                const auto target = jet4::RowPointer::fromRaw(holder.rowBytes(slot).u32(0));
                // Each target's raw pointer is remembered, and meeting one again means the chain
                // loops. Without this check a cyclic chain would never end.
                if (!seen.insert(target.raw()).second) {
                    throw std::runtime_error("overflow loop in " + table.name);
                }
                holder = jet4::DataPage::read(file, target.page);
                slot = holder.slot(target.row);
            }
            // The bytes come from the last slot in the chain, which is not itself a pointer.
            const auto bytes = holder.rowBytes(slot).bytes();
            row.data.assign(bytes.begin(), bytes.end());
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

const jet4::ColumnDefinition& columnByNumber(const jet4::TableDefinition& table,
                                             std::uint16_t number) {
    for (const auto& column : table.columns) {
        if (column.number == number) {
            return column;
        }
    }
    throw std::runtime_error(table.name + " has no column number " + std::to_string(number));
}

jet4::IndexPageSource fileSource(const jet4::PageFile& file) {
    // The lambda keeps a reference to file, so the PageFile must outlive the returned source.
    return [&file](PageNumber page) { return file.read(page); };
}

jet4::IndexPageSource MemoryPages::source() const {
    // The lambda captures this, so the MemoryPages object must outlive the source. Pages are
    // looked up on each call, so later put or at changes are seen by later reads.
    return [this](PageNumber page) {
        const auto found = pages_.find(page);
        if (found == pages_.end()) {
            throw jet4::CorruptDatabase("page " + std::to_string(page) + " does not exist");
        }
        // The lambda's deduced return type is a PageBuffer by value, so each read hands back a
        // copy of the stored page.
        return found->second;
    };
}

std::string indexLabel(const std::string& file, const jet4::TableDefinition& table,
                       std::size_t realIndex) {
    // Produces text like "a.mdb table@15 index 0 (root 29)". realIndex must be a valid position in
    // table.realIndexes.
    return file + " table@" + std::to_string(table.firstPage) + " index " +
           std::to_string(realIndex) + " (root " +
           std::to_string(table.realIndexes[realIndex].rootPage) + ")";
}

} // namespace fixture_index
