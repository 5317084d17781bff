/*
 * Loads a table definition from its chain of pages into a TableDefinition. readChain joins the
 * pages into one buffer: the first page whole, then each later page from past its header. The
 * fixed header fields are read at set offsets. A single running offset then walks the variable
 * blocks in on-disk order: statistics, column descriptors, column names, real indexes, logical
 * indexes, their names, and long-value maps. Each block's position depends on the sizes of those
 * before it, so the passes must stay in this order. The walk must end exactly at the stored
 * definition length.
 */
#include "jet4/table_definition_reader.h"

#include "format/table_definition_layout.h"
#include "jet4/byte_view.h"
#include "jet4/errors.h"

#include <set>
#include <string>

namespace jet4 {
namespace {

// Follows the next-page links from table.firstPage, recording each page in table.pages and
// appending its bytes to table.buffer, until a link of 0.
void readChain(const PageFile& file, TableDefinition& table, const std::string& where) {
    std::set<PageNumber> visited;
    PageNumber page = table.firstPage;
    while (true) {
        // A page met twice means the links form a cycle, which would otherwise never end.
        if (!visited.insert(page).second) {
            throw CorruptDatabase(where + ": its page chain loops back to page " +
                                  std::to_string(page));
        }
        // Page 0 is the file header and can never belong to a chain.
        if (page == 0 || page >= file.pageCount()) {
            throw CorruptDatabase(where + ": its page chain points at page " +
                                  std::to_string(page) + ", which is not a definition page of a " +
                                  std::to_string(file.pageCount()) + "-page file");
        }
        const PageBuffer bytes = file.read(page);
        if (bytes[tdef::kPageType] != static_cast<std::uint8_t>(PageType::TableDefinition)) {
            throw CorruptDatabase(where + ": page " + std::to_string(page) +
                                  " of its definition has page type " +
                                  std::to_string(bytes[tdef::kPageType]));
        }
        // This is computed before push_back, so the first page contributes from byte 0 and each
        // later one from past its 8-byte header, matching DefinitionChain::bufferStart.
        const std::size_t from = tdef::DefinitionChain::payloadStart(table.pages.size());
        table.pages.push_back(page);
        table.buffer.insert(table.buffer.end(), bytes.begin() + std::ptrdiff_t(from), bytes.end());
        const PageNumber next = ByteView(bytes, where).u32(tdef::kNextPage);
        if (next == 0) {
            return;
        }
        page = next;
    }
}

// Reads a length-prefixed UTF-16LE name at offset and moves offset past it. The length counts
// bytes, so a length of 6 gives 3 characters.
std::u16string readName(const ByteView& bytes, std::size_t& offset) {
    const std::size_t length = bytes.u16(offset);
    const ByteView text = bytes.sub(offset + tdef::kNameLengthSize, length);
    std::u16string name;
    name.reserve(length / 2);
    // An odd trailing byte cannot form a code unit and is skipped. Offset still advances by the
    // full length, so a length of 7 yields 3 characters and moves 9 bytes.
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        name.push_back(static_cast<char16_t>(text.u16(i)));
    }
    offset += tdef::kNameLengthSize + length;
    return name;
}

// Throws unless `count` entries of `size` bytes fit from `offset`, so a
// damaged count cannot make us allocate for entries that are not there.
void needEntries(const ByteView& bytes, std::size_t offset, std::uint64_t count, std::size_t size,
                 const char* what) {
    // The product is formed in 64 bits and compared with the whole buffer first. A huge count then
    // fails with this message before any sized allocation happens.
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

    // Fields at fixed offsets come before the first variable block at byte 63.
    table.definitionLength = bytes.u32(tdef::kDefinitionLength);
    table.rowCount = bytes.u32(tdef::kRowCount);
    table.autoNumber = bytes.u32(tdef::kAutoNumber);
    table.tableType = bytes.u8(tdef::kTableType);
    table.maxColumns = bytes.u16(tdef::kMaxColumns);
    table.variableColumns = bytes.u16(tdef::kVariableColumns);
    const std::uint16_t columnCount = bytes.u16(tdef::kColumnCount);
    const std::uint32_t logicalCount = bytes.u32(tdef::kLogicalIndexCount);
    const std::uint32_t realCount = bytes.u32(tdef::kRealIndexCount);
    table.ownedPages = RowPointer::fromRaw(bytes.u32(tdef::kOwnedPagesMap));
    table.freeSpacePages = RowPointer::fromRaw(bytes.u32(tdef::kFreeSpacePagesMap));

    std::size_t offset = tdef::kFirstBlock;
    needEntries(bytes, offset, realCount, tdef::statistics::kSize, "real indexes");
    // The statistics block sets how many real indexes there are. Their definitions are read into
    // the same entries by a later pass, matched by position.
    table.realIndexes.resize(realCount);
    for (RealIndex& index : table.realIndexes) {
        namespace at = tdef::statistics;
        // Byte offsets are kept so writers can put values back in place.
        index.statisticsOffset = offset;
        index.entryCount = bytes.u32(offset + at::kEntryCount);
        index.uniqueEntryCount = bytes.u32(offset + at::kDistinctKeys);
        offset += at::kSize;
    }

    needEntries(bytes, offset, columnCount, tdef::column::kSize, "columns");
    table.columns.resize(columnCount);
    for (ColumnDefinition& column : table.columns) {
        namespace at = tdef::column;
        column.type = bytes.u8(offset + at::kType);
        column.number = bytes.u16(offset + at::kNumber);
        column.variableSlot = bytes.u16(offset + at::kVariableSlot);
        column.precision = bytes.u8(offset + at::kPrecision);
        column.scale = bytes.u8(offset + at::kScale);
        column.flags = bytes.u8(offset + at::kFlags);
        column.extraFlags = bytes.u8(offset + at::kExtraFlags);
        column.fixedOffset = bytes.u16(offset + at::kFixedOffset);
        column.length = bytes.u16(offset + at::kLength);
        offset += at::kSize;
    }
    // Names follow all the descriptors as a separate block, one per column in descriptor order.
    for (ColumnDefinition& column : table.columns) {
        column.name = readName(bytes, offset);
    }

    needEntries(bytes, offset, realCount, tdef::real_index::kSize, "real indexes");
    for (RealIndex& index : table.realIndexes) {
        namespace at = tdef::real_index;
        index.definitionOffset = offset;
        for (std::size_t slot = 0; slot < at::kColumnSlotCount; ++slot) {
            const std::size_t entry = offset + at::kColumnSlots + at::kColumnSlotSize * slot;
            const std::uint16_t number = bytes.u16(entry + at::kSlotColumnNumber);
            // Slots marked unused are skipped, so an index lists only its real key columns, in
            // slot order.
            if (number != at::kUnusedSlot) {
                index.columns.push_back(
                    {number, (bytes.u8(entry + at::kSlotOrder) & at::kAscending) != 0});
            }
        }
        index.usageMap = RowPointer::fromRaw(bytes.u32(offset + at::kUsageMap));
        index.rootPage = bytes.u32(offset + at::kRootPage);
        index.flags = bytes.u8(offset + at::kFlags);
        offset += at::kSize;
    }

    needEntries(bytes, offset, logicalCount, tdef::logical_index::kSize, "logical indexes");
    table.logicalIndexes.resize(logicalCount);
    for (LogicalIndex& index : table.logicalIndexes) {
        namespace at = tdef::logical_index;
        index.definitionOffset = offset;
        index.number = bytes.u32(offset + at::kNumber);
        index.realIndex = bytes.u32(offset + at::kRealIndex);
        index.foreignKeyRole = bytes.u8(offset + at::kForeignKeyRole);
        index.relatedIndex = bytes.i32(offset + at::kRelatedIndex);
        index.relatedTable = bytes.u32(offset + at::kRelatedTable);
        index.indexType = bytes.u8(offset + at::kKind);
        // A logical index must name one of the real indexes read above; any larger number points
        // nowhere.
        if (index.realIndex >= realCount) {
            throw CorruptDatabase(where + ": logical index " + std::to_string(index.number) +
                                  " uses real index " + std::to_string(index.realIndex) + " of " +
                                  std::to_string(realCount));
        }
        offset += at::kSize;
    }
    for (LogicalIndex& index : table.logicalIndexes) {
        index.name = readName(bytes, offset);
    }

    namespace lv = tdef::long_value_maps;
    // The list has no count. Entries repeat until a column-number position holds the end marker,
    // and the marker is read before the full 10 bytes are checked.
    while (bytes.u16(offset + lv::kColumnNumber) != lv::kEnd) {
        bytes.need(offset, lv::kSize);
        LongValueColumnMaps maps;
        maps.offset = offset;
        maps.columnNumber = bytes.u16(offset + lv::kColumnNumber);
        maps.ownedPages = RowPointer::fromRaw(bytes.u32(offset + lv::kOwnedPages));
        maps.freeSpacePages = RowPointer::fromRaw(bytes.u32(offset + lv::kFreeSpacePages));
        table.longValueMaps.push_back(maps);
        offset += lv::kSize;
    }
    // The marker itself counts toward the definition length.
    offset += lv::kEndSize;

    // The stored length includes the terminator, so after it the offset must equal that length; a
    // mismatch means some count or name length was wrong.
    if (offset != table.definitionLength) {
        throw CorruptDatabase(where + ": its blocks end at byte " + std::to_string(offset) +
                              " but its length field says " +
                              std::to_string(table.definitionLength));
    }
    return table;
}

} // namespace jet4
