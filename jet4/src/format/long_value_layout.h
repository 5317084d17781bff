#pragma once

#include <cstddef>
#include <cstdint>

// A Memo or OLE value: the 12-byte header in the row's variable area, and
// the LVAL rows that hold the value when it is not inline. Format notes:
// docs/jet4-format.md, "Long values". Public sources: the mdbtools HACKING
// file (LVAL pages), Jackcess LongValueColumnImpl, mdb-reader memo/ole.
//
// Header in the row:
//   offset size  description
//        0    4  bits 0-29 the value's length; bit 31 inline, bit 30 one
//                LVAL row, neither a chain of LVAL rows
//        4    4  pg_row of the first LVAL row (0 when inline)
//        8    4  unknown; copied as found
//       12  len  inline values only: the value
//
// LVAL pages are data pages (datapage) whose owner is "LVAL". A single-row
// value fills its row; each row of a chain is:
//   offset size  description
//        0    4  pg_row of the next row of the chain, 0 on the last
//        4       the next bytes of the value
namespace jet4::longvalue {

inline constexpr std::size_t kLengthAndFlags = 0;
inline constexpr std::size_t kFirstRow = 4;
inline constexpr std::size_t kHeaderSize = 12;

inline constexpr std::uint32_t kInline = 0x80000000;
inline constexpr std::uint32_t kSingleRow = 0x40000000;
inline constexpr std::uint32_t kLengthMask = 0x3FFFFFFF;

// A row of a chain.
inline constexpr std::size_t kNextSegment = 0;
inline constexpr std::size_t kSegmentData = 4;

} // namespace jet4::longvalue
