#pragma once

#include "jet4/page.h"

#include <cstddef>
#include <cstdint>
#include <utility>

// A table's definition (TDEF): where every reader, writer and checker finds
// its fields. Format notes: docs/jet4-format.md, "Table definitions".
// Public sources: the mdbtools HACKING file (TDEF block, Jet 4 column and
// index entries), Jackcess TableImpl/ColumnImpl/IndexData, mdb-reader Table.
//
// Pages of type 0x02. Every page of the chain starts with the same header:
//
//   offset size  description
//        0    1  page type 0x02
//        1    1  0x01
//        2    2  free space on this page (Jackcess writes 0; not relied on)
//        4    4  next page of the chain, 0 on the last
//
// The definition is the first page whole followed by bytes 8.. of each
// continuation page (DefinitionChain); the offsets below are into that
// buffer, and a field may cross a page boundary.
//
//   offset size  description
//        8    4  definition length, terminator included
//       12    4  unknown (1625 in Access files)
//       16    4  row count: live rows
//       20    4  AutoNumber: the last value handed out
//       24    1  AutoNumber flag
//       25   15  unknown, preserved
//       40    1  table type: 'N' user, 'S' system
//       41    2  highest column count ever (numbers are never reused)
//       43    2  variable-length columns
//       45    2  columns
//       47    4  logical indexes
//       51    4  real indexes
//       55    4  pg_row of the owned-pages usage map
//       59    4  pg_row of the free-space-pages usage map
//       63       real-index statistics, 12 bytes each     (Statistics)
//                column descriptors, 25 bytes each        (Column)
//                column names: u16 byte length + UTF-16LE
//                real-index definitions, 52 bytes each    (RealIndex)
//                logical-index definitions, 28 bytes each (LogicalIndex)
//                logical-index names: u16 byte length + UTF-16LE
//                long-value column maps, 10 bytes each    (LongValueMaps)
//                u16 0xFFFF: end of the maps
namespace jet4::tdef {

// The header of every page of the chain.
inline constexpr std::size_t kPageType = 0;
inline constexpr std::size_t kMarker = 1;
inline constexpr std::uint8_t kMarkerValue = 0x01;
inline constexpr std::size_t kFreeSpace = 2;
inline constexpr std::size_t kNextPage = 4;
inline constexpr std::size_t kPageHeaderSize = 8;

// The definition block.
inline constexpr std::size_t kDefinitionLength = 8;
inline constexpr std::size_t kRowCount = 16;
inline constexpr std::size_t kAutoNumber = 20;
inline constexpr std::size_t kTableType = 40;
inline constexpr std::size_t kMaxColumns = 41;
inline constexpr std::size_t kVariableColumns = 43;
inline constexpr std::size_t kColumnCount = 45;
inline constexpr std::size_t kLogicalIndexCount = 47;
inline constexpr std::size_t kRealIndexCount = 51;
inline constexpr std::size_t kOwnedPagesMap = 55;
inline constexpr std::size_t kFreeSpacePagesMap = 59;
inline constexpr std::size_t kFirstBlock = 63;

inline constexpr std::uint8_t kUserTable = 'N';
inline constexpr std::uint8_t kSystemTable = 'S';

// A name: u16 byte length, then UTF-16LE.
inline constexpr std::size_t kNameLengthSize = 2;

// Real-index statistics entry.
//   offset size  description
//       +0    4  entries when the statistics were last brought up to date
//                (Access keeps it; other writers leave 0)
//       +4    4  distinct keys (all-NULL keys count as one)
//       +8    4  unknown, 0
namespace statistics {
inline constexpr std::size_t kEntryCount = 0;
inline constexpr std::size_t kDistinctKeys = 4;
inline constexpr std::size_t kSize = 12;
} // namespace statistics

// Column descriptor.
//   offset size  description
//       +0    1  column type (ColumnType in jet4/table_definition.h)
//       +1    4  unknown (1625)
//       +5    2  column number: bit in the row's null mask
//       +7    2  slot in the row's variable-offset table
//       +9    2  unknown
//      +11    1  Numeric precision (Text: collation LCID, 2 bytes)
//      +12    1  Numeric scale
//      +13    2  Text: collation (continued), sort-order version at +14
//      +15    1  flags (ColumnFlag in jet4/table_definition.h)
//      +16    1  extra flags: 0x01 Unicode compression allowed
//      +17    4  unknown, 0
//      +21    2  offset in the row's fixed area
//      +23    2  length: fixed size, or most bytes of Text/Binary
namespace column {
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kNumber = 5;
inline constexpr std::size_t kVariableSlot = 7;
inline constexpr std::size_t kPrecision = 11;
inline constexpr std::size_t kScale = 12;
inline constexpr std::size_t kFlags = 15;
inline constexpr std::size_t kExtraFlags = 16;
inline constexpr std::size_t kFixedOffset = 21;
inline constexpr std::size_t kLength = 23;
inline constexpr std::size_t kSize = 25;
} // namespace column

// Real-index definition: a B-tree on disk.
//   offset size  description
//       +0    4  unknown (1923)
//       +4   30  10 column slots of 3 bytes: u16 column number (0xFFFF
//                unused), u8 order (0x01 ascending)
//      +34    4  pg_row of the usage map of the index's pages
//      +38    4  root page of the tree
//      +42    4  unknown
//      +46    1  flags (IndexFlag)
//      +47    5  unknown, 0
namespace real_index {
inline constexpr std::size_t kColumnSlots = 4;
inline constexpr std::size_t kColumnSlotSize = 3;
inline constexpr std::size_t kColumnSlotCount = 10;
inline constexpr std::size_t kSlotColumnNumber = 0; // within a slot
inline constexpr std::size_t kSlotOrder = 2;        // within a slot
inline constexpr std::uint16_t kUnusedSlot = 0xFFFF;
inline constexpr std::uint8_t kAscending = 0x01;
inline constexpr std::size_t kUsageMap = 34;
inline constexpr std::size_t kRootPage = 38;
inline constexpr std::size_t kFlags = 46;
inline constexpr std::size_t kSize = 52;
} // namespace real_index

// Bits of a real index's flags byte. Access 2000 and later also set 0x80.
enum IndexFlag : std::uint8_t {
    kIndexUnique = 0x01,
    kIndexIgnoresNulls = 0x02,
    kIndexRequired = 0x08,
};

// Logical-index definition: an index as Access shows it.
//   offset size  description
//       +0    4  unknown (1625)
//       +4    4  logical index number (entries are not in number order)
//       +8    4  the real index that holds the entries
//      +12    1  foreign keys: this table's role (ForeignKeyRole)
//      +13    4  foreign keys: the logical index in the other table, -1 none
//      +17    4  foreign keys: TDEF page of the other table, 0 none
//      +21    1  cascade updates
//      +22    1  on delete (OnDeleteCode)
//      +23    1  kind (IndexKind)
//      +24    4  unknown, 0
namespace logical_index {
inline constexpr std::size_t kNumber = 4;
inline constexpr std::size_t kRealIndex = 8;
inline constexpr std::size_t kForeignKeyRole = 12;
inline constexpr std::size_t kRelatedIndex = 13;
inline constexpr std::size_t kRelatedTable = 17;
inline constexpr std::size_t kOnDelete = 22;
inline constexpr std::size_t kKind = 23;
inline constexpr std::size_t kSize = 28;
} // namespace logical_index

// What a logical index is (byte +23).
enum class IndexKind : std::uint8_t {
    Normal = 0,
    PrimaryKey = 1,
    ForeignKey = 2,
};

// What a delete of a referenced row does (+22).
enum class OnDeleteCode : std::uint8_t {
    Refuse = 0,
    Cascade = 1,
    SetToNull = 2,
};

// Which side of a relationship a foreign-key index puts its table on (+12).
enum class ForeignKeyRole : std::uint8_t {
    None = 0,
    Referenced = 1, // the table other rows point at
    Referring = 2,  // the table whose rows point at another's
};

// The usage maps of one Memo/OLE column, which own its LVAL pages.
//   offset size  description
//       +0    2  column number
//       +2    4  pg_row of the owned-pages map
//       +6    4  pg_row of the free-space-pages map (0: none)
// The list ends with a u16 0xFFFF where the next column number would be.
namespace long_value_maps {
inline constexpr std::size_t kColumnNumber = 0;
inline constexpr std::size_t kOwnedPages = 2;
inline constexpr std::size_t kFreeSpacePages = 6;
inline constexpr std::size_t kSize = 10;
inline constexpr std::uint16_t kEnd = 0xFFFF;
inline constexpr std::size_t kEndSize = 2;
} // namespace long_value_maps

// How the concatenated buffer maps onto the chain of pages: page k > 0
// carries kPayloadPerPage bytes after its header. The reader builds the
// buffer this way, and writers put each byte back where it came from.
struct DefinitionChain {
    static constexpr std::size_t kPayloadPerPage = kPageSize - kPageHeaderSize;

    // Where buffer byte `offset` lies: (place in the chain, offset in that
    // page). A place past the chain means the definition is shorter.
    static std::pair<std::size_t, std::size_t> locate(std::size_t offset) {
        if (offset < kPageSize) {
            return {0, offset};
        }
        const std::size_t rest = offset - kPageSize;
        return {1 + rest / kPayloadPerPage, kPageHeaderSize + rest % kPayloadPerPage};
    }
    // Where the part of page k that belongs to the buffer starts on the page.
    static constexpr std::size_t payloadStart(std::size_t k) {
        return k == 0 ? 0 : kPageHeaderSize;
    }
    // Where page k's part starts in the buffer.
    static constexpr std::size_t bufferStart(std::size_t k) {
        return k == 0 ? 0 : kPageSize + (k - 1) * kPayloadPerPage;
    }
};

} // namespace jet4::tdef
