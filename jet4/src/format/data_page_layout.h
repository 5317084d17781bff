#pragma once

#include "jet4/page.h"

#include <cstddef>
#include <cstdint>

// A data page: table rows, long values (LVAL pages) and usage-map rows.
// Format notes: docs/jet4-format.md, "Data pages". Public sources: the
// mdbtools HACKING file (data page, row offsets), Jackcess TableImpl,
// mdb-reader Table; mdbtools issue #462 on the row flags being reversed in
// its own reader.
//
//   offset size  description
//        0    1  page type 0x01
//        1    1  0x01
//        2    2  free space: 4096 - 14 - 2 * slots - bytes of all rows
//        4    4  owner: TDEF page of the table, "LVAL" for long values,
//                0 on pages that hold usage maps
//        8    4  unknown, 0
//       12    2  row slots n (at most 255: row numbers are one byte)
//       14  2*n  row offset table, slot 0 first
//
// Rows lie from the end of the page downwards: slot 0 ends at 4096, slot i
// where slot i-1 starts. A slot entry is the row's start offset in its low
// 13 bits and two flags above:
//
//   bits 15,14   row
//        0, 0    plain row
//        1, 1    deleted (Access also squeezes its bytes out)
//        0, 1    overflow pointer: its first 4 bytes are the pg_row of the
//                row's data, which moved
//        1, 0    the moved data, reached only through a pointer
namespace jet4::datapage {

inline constexpr std::size_t kPageType = 0;
inline constexpr std::size_t kMarker = 1;
inline constexpr std::uint8_t kMarkerValue = 0x01;
inline constexpr std::size_t kFreeSpace = 2;
inline constexpr std::size_t kOwner = 4;
inline constexpr std::size_t kRowCount = 12;
inline constexpr std::size_t kRowTable = 14;
inline constexpr std::size_t kRowSlotSize = 2;
inline constexpr std::size_t kMaxRows = 255;

// The `LVAL` owner tag of long-value pages, read as a little-endian u32.
inline constexpr std::uint32_t kLongValueOwner = 0x4C41564C;

// A row offset table entry.
inline constexpr std::uint16_t kOffsetMask = 0x1FFF;
inline constexpr std::uint16_t kFlagMask = 0xC000;
inline constexpr std::uint16_t kDeleted = 0xC000;
inline constexpr std::uint16_t kOverflowPointer = 0x4000;
inline constexpr std::uint16_t kOverflowTarget = 0x8000;

// An overflow pointer row: the pg_row of where the row's data now lives.
inline constexpr std::size_t kMovedRowPointer = 0;

// Where slot `row`'s entry lies.
constexpr std::size_t rowSlotOffset(std::size_t row) {
    return kRowTable + kRowSlotSize * row;
}
// Where the rows may start on a page of `rows` slots.
constexpr std::size_t rowAreaStart(std::size_t rows) {
    return rowSlotOffset(rows);
}

} // namespace jet4::datapage
