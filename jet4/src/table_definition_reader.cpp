/*
 * Parses a table definition spread over a chain of definition pages into a TableDefinition.
 * readChain follows the next-page pointers, rejects loops, out-of-range pages and wrong page
 * types, and joins the page bodies into one buffer. readTableDefinition then reads the fixed
 * header and the variable blocks in order: index statistics, column entries, column names, real
 * index entries, logical index entries, logical index names, and long-value map entries. The
 * offset runs continuously through the buffer and must end exactly at the stored definition
 * length.
 */
#include "jet4/table_definition_reader.h"

#include "jet4/byte_view.h"
#include "jet4/errors.h"

#include <set>
#include <string>

namespace jet4 {
namespace {

constexpr std::size_t kPageHeader = 8;
constexpr std::size_t kStatisticsEntry = 12;
constexpr std::size_t kColumnEntry = 25;
constexpr std::size_t kRealIndexEntry = 52;
constexpr std::size_t kLogicalIndexEntry = 28;
constexpr std::size_t kLongValueMapEntry = 10;
constexpr std::size_t kIndexColumnSlots = 10;
constexpr std::uint16_t kEndOfMaps = 0xFFFF;

void readChain(const PageFile& file, TableDefinition& table, const std::string& where) {
    std::set<PageNumber> visited;
    PageNumber page = table.firstPage;
    while (true) {
        // The loop test comes before the range test, so a chain that revisits a page reports the
        // loop.
        if (!visited.insert(page).second) {
            throw CorruptDatabase(where + ": its page chain loops back to page " +
                                  std::to_string(page));
        }
        if (page == 0 || page >= file.pageCount()) {
            throw CorruptDatabase(where + ": its page chain points at page " +
                                  std::to_string(page) + ", which is not a definition page of a " +
                                  std::to_string(file.pageCount()) + "-page file");
        }
        const PageBuffer bytes = file.read(page);
        if (bytes[0] != static_cast<std::uint8_t>(PageType::TableDefinition)) {
            throw CorruptDatabase(where + ": page " + std::to_string(page) +
                                  " of its definition has page type " + std::to_string(bytes[0]));
        }
        table.pages.push_back(page);
        // Only the first page keeps its 8-byte header, so buffer offsets read as one continuous
        // definition. Example: two pages of size P give a buffer of P + (P - 8) bytes.
        const std::size_t from = table.buffer.empty() ? 0 : kPageHeader;
        table.buffer.insert(table.buffer.end(), bytes.begin() + from, bytes.end());
        const PageNumber next = ByteView(bytes, where).u32(4);
        if (next == 0) {
            return;
        }
        page = next;
    }
}

std::u16string readName(const ByteView& bytes, std::size_t& offset) {
    // A name is a 2-byte byte count followed by that many UTF-16 bytes. Example: a count of 10
    // gives 5 code units. An odd trailing byte is not decoded but is still skipped by the offset.
    const std::size_t length = bytes.u16(offset);
    const ByteView text = bytes.sub(offset + 2, length);
    std::u16string name;
    name.reserve(length / 2);
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        name.push_back(static_cast<char16_t>(text.u16(i)));
    }
    offset += 2 + length;
    return name;
}

// Throws unless `count` entries of `size` bytes fit from `offset`, so a
// damaged count cannot make us allocate for entries that are not there.
void needEntries(const ByteView& bytes, std::size_t offset, std::uint64_t count, std::size_t size,
                 const char* what) {
    // Testing against the whole buffer before need() rejects a huge count without computing an
    // allocation size from it.
    if (count * size > bytes.size()) {
        throw CorruptDatabase(bytes.where() + ": " + std::to_string(count) + " " + what +
                              " do not fit in a definition of " + std::to_string(bytes.size()) +
                              " bytes");
    }
    bytes.need(offset, static_cast<std::size_t>(count * size));
}

} // namespace

TableDefinition readTableDefinition(const PageFile& file, PageNumber first,
                                    std::string_view nameForMessages) {
    TableDefinition table;
    table.name = std::string(nameForMessages);
    table.firstPage = first;
    const std::string where =
        "table definition of " + table.name + " (page " + std::to_string(first) + ")";
    readChain(file, table, where);
    const ByteView bytes(table.buffer, where);

    // Header fields are read at fixed offsets of the joined buffer, and the variable blocks start
    // right after them.
    table.definitionLength = bytes.u32(8);
    table.rowCount = bytes.u32(16);
    table.autoNumber = bytes.u32(20);
    table.tableType = bytes.u8(40);
    table.maxColumns = bytes.u16(41);
    table.variableColumns = bytes.u16(43);
    const std::uint16_t columnCount = bytes.u16(45);
    const std::uint32_t logicalCount = bytes.u32(47);
    const std::uint32_t realCount = bytes.u32(51);
    table.ownedPages = RowPointer::fromRaw(bytes.u32(55));
    table.freeSpacePages = RowPointer::fromRaw(bytes.u32(59));

    std::size_t offset = 63;
    // The statistics block holds one 12-byte entry per real index. Each entry's offset is recorded
    // alongside the counts read from it.
    needEntries(bytes, offset, realCount, kStatisticsEntry, "real indexes");
    table.realIndexes.resize(realCount);
    for (RealIndex& index : table.realIndexes) {
        index.statisticsOffset = offset;
        index.entryCount = bytes.u32(offset);
        index.uniqueEntryCount = bytes.u32(offset + 4);
        offset += kStatisticsEntry;
    }

    needEntries(bytes, offset, columnCount, kColumnEntry, "columns");
    table.columns.resize(columnCount);
    for (ColumnDefinition& column : table.columns) {
        column.type = bytes.u8(offset);
        column.number = bytes.u16(offset + 5);
        column.variableSlot = bytes.u16(offset + 7);
        column.precision = bytes.u8(offset + 11);
        column.scale = bytes.u8(offset + 12);
        column.flags = bytes.u8(offset + 15);
        column.extraFlags = bytes.u8(offset + 16);
        column.fixedOffset = bytes.u16(offset + 21);
        column.length = bytes.u16(offset + 23);
        offset += kColumnEntry;
    }
    // Names follow the column entries as a separate block, in the same order as those entries.
    for (ColumnDefinition& column : table.columns) {
        column.name = readName(bytes, offset);
    }

    needEntries(bytes, offset, realCount, kRealIndexEntry, "real indexes");
    for (RealIndex& index : table.realIndexes) {
        index.definitionOffset = offset;
        // Each real index has ten 3-byte column slots starting at entry offset 4. A column number
        // of 0xFFFF marks an unused slot, and bit 0 of the slot's byte at +6 gives the column's
        // flag.
        for (std::size_t slot = 0; slot < kIndexColumnSlots; ++slot) {
            const std::uint16_t number = bytes.u16(offset + 4 + 3 * slot);
            if (number != 0xFFFF) {
                index.columns.push_back({number, (bytes.u8(offset + 6 + 3 * slot) & 0x01) != 0});
            }
        }
        index.usageMap = RowPointer::fromRaw(bytes.u32(offset + 34));
        index.rootPage = bytes.u32(offset + 38);
        index.flags = bytes.u8(offset + 46);
        offset += kRealIndexEntry;
    }

    needEntries(bytes, offset, logicalCount, kLogicalIndexEntry, "logical indexes");
    table.logicalIndexes.resize(logicalCount);
    for (LogicalIndex& index : table.logicalIndexes) {
        index.definitionOffset = offset;
        index.number = bytes.u32(offset + 4);
        index.realIndex = bytes.u32(offset + 8);
        index.foreignKeyRole = bytes.u8(offset + 12);
        index.relatedIndex = bytes.i32(offset + 13);
        index.relatedTable = bytes.u32(offset + 17);
        index.indexType = bytes.u8(offset + 23);
        // A logical index must refer to a real index that exists. A larger number throws.
        if (index.realIndex >= realCount) {
            throw CorruptDatabase(where + ": logical index " + std::to_string(index.number) +
                                  " uses real index " + std::to_string(index.realIndex) + " of " +
                                  std::to_string(realCount));
        }
        offset += kLogicalIndexEntry;
    }
    for (LogicalIndex& index : table.logicalIndexes) {
        index.name = readName(bytes, offset);
    }

    // Long-value map entries repeat until a 0xFFFF column number. need() confirms the whole
    // 10-byte entry is present before it is read.
    while (bytes.u16(offset) != kEndOfMaps) {
        bytes.need(offset, kLongValueMapEntry);
        LongValueColumnMaps maps;
        maps.offset = offset;
        maps.columnNumber = bytes.u16(offset);
        maps.ownedPages = RowPointer::fromRaw(bytes.u32(offset + 2));
        maps.freeSpacePages = RowPointer::fromRaw(bytes.u32(offset + 6));
        table.longValueMaps.push_back(maps);
        offset += kLongValueMapEntry;
    }
    // Skips the 2-byte terminator so the offset lands just past the last block.
    offset += 2;

    // The blocks must end exactly at the stored length. Stopping short or running past it throws.
    if (offset != table.definitionLength) {
        throw CorruptDatabase(where + ": its blocks end at byte " + std::to_string(offset) +
                              " but its length field says " +
                              std::to_string(table.definitionLength));
    }
    return table;
}

} // namespace jet4
