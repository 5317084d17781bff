#pragma once

#include "jet4/page.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jet4 {

// Column type codes (byte +0 of a column descriptor). The descriptor's
// layout, and the rest of the definition's, is format/table_definition_layout.h.
enum class ColumnType : std::uint8_t {
    Boolean = 0x01,
    Byte = 0x02,
    Integer = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Single = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0A,
    Ole = 0x0B,
    Memo = 0x0C,
    Unknown0D = 0x0D,
    Guid = 0x0F,
    Numeric = 0x10,
    FixedBinary = 0x11,
};

// Bits of a column descriptor's flags byte (+15).
enum ColumnFlag : std::uint8_t {
    kColumnFixedLength = 0x01,
    kColumnAutoNumber = 0x04, // on a Long
};

struct ColumnDefinition {
    std::u16string name;
    std::uint8_t type = 0;          // a ColumnType code; unknown codes are kept as found
    std::uint16_t number = 0;       // bit in the row's null mask; never reused
    std::uint16_t variableSlot = 0; // index into the variable-offset table
    std::uint8_t flags = 0;         // ColumnFlag bits
    std::uint8_t extraFlags = 0;    // 0x01 Unicode compression allowed
    std::uint16_t fixedOffset = 0;  // inside the row's fixed area
    std::uint16_t length = 0;       // fixed size, or maximum bytes for Text/Binary
    std::uint8_t precision = 0;     // Numeric only
    std::uint8_t scale = 0;         // Numeric only

    bool isFixedLength() const { return (flags & kColumnFixedLength) != 0; }
    // A Long whose values the engine hands out; the table definition keeps
    // the last one given.
    bool isAutoNumber() const {
        return (flags & kColumnAutoNumber) != 0 && type == std::uint8_t(ColumnType::Long);
    }
    bool isLongValue() const {
        return type == std::uint8_t(ColumnType::Memo) || type == std::uint8_t(ColumnType::Ole);
    }
};

struct IndexColumn {
    std::uint16_t columnNumber = 0;
    bool ascending = true;
};

// A B-tree on disk ("real" index).
struct RealIndex {
    std::vector<IndexColumn> columns;
    RowPointer usageMap; // pages owned by the index
    PageNumber rootPage = 0;
    std::uint8_t flags = 0; // tdef::IndexFlag bits (format/table_definition_layout.h)
    std::uint32_t uniqueEntryCount = 0;
    // The entries when the statistics were last brought up to date; files
    // whose writer does not keep it hold 0.
    std::uint32_t entryCount = 0;
    // Where its fields lie in TableDefinition::buffer, for rewriting them.
    std::size_t statisticsOffset = 0;
    std::size_t definitionOffset = 0;
};

// An index as Access shows it; several may share one real index.
struct LogicalIndex {
    std::uint32_t number = 0;
    std::uint32_t realIndex = 0;
    std::u16string name;
    std::uint8_t foreignKeyRole = 0; // a tdef::ForeignKeyRole
    std::int32_t relatedIndex = -1;  // logical index number in the other table
    PageNumber relatedTable = 0;     // TDEF page of the other table, 0 when none
    std::uint8_t indexType = 0;      // a tdef::IndexKind
    std::size_t definitionOffset = 0;
};

// The usage maps of one Memo/OLE column, which own its long-value pages.
struct LongValueColumnMaps {
    std::uint16_t columnNumber = 0;
    RowPointer ownedPages;
    RowPointer freeSpacePages;
    std::size_t offset = 0;
};

// A table's definition, read from its TDEF page chain. `buffer` is the chain
// concatenated (the first page whole, then bytes 8.. of each continuation);
// every offset above refers to it.
struct TableDefinition {
    std::string name; // as the caller named it, for messages
    PageNumber firstPage = 0;
    std::vector<PageNumber> pages; // the chain, first page first
    std::vector<std::uint8_t> buffer;
    std::uint32_t definitionLength = 0; // tdef_len: where the definition ends in `buffer`

    std::uint32_t rowCount = 0;
    std::uint32_t autoNumber = 0; // the last AutoNumber value handed out
    std::uint8_t tableType = 0;   // 'N' user, 'S' system
    std::uint16_t maxColumns = 0;
    std::uint16_t variableColumns = 0;
    RowPointer ownedPages;     // usage map of the table's data pages
    RowPointer freeSpacePages; // usage map of its pages with free space

    std::vector<ColumnDefinition> columns; // in descriptor order, not column-number order
    std::vector<RealIndex> realIndexes;
    std::vector<LogicalIndex> logicalIndexes;
    std::vector<LongValueColumnMaps> longValueMaps;
};

} // namespace jet4
