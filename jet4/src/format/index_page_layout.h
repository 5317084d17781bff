#pragma once

#include "jet4/page.h"

#include <cstddef>
#include <cstdint>

// An index page: a node (0x03) or leaf (0x04) of a real index's B-tree.
// Format notes: docs/jet4-format.md, "Index pages". Public sources: the
// mdbtools HACKING file (index pages), mdbtools index.c, Jackcess IndexData.
//
//   offset size  description
//        0    1  page type: 0x03 node, 0x04 leaf (IndexPageKind)
//        1    1  0x01
//        2    2  free space: 3616 - bytes of the stored entries
//        4    4  TDEF page of the owning table
//        8    4  unknown, kept
//       12    4  previous page on the same level, 0 for none
//       16    4  next page on the same level, 0 for none
//       20    4  node pages: tail, the right-most child (it has no entry)
//       24    2  length of the prefix every entry after the first omits
//       26    1  unknown, kept
//       27  453  bitmap: bit k set where an entry ends at byte k of the
//                entry area
//      480 3616  entries: key, data page (3 bytes, big-endian), data row
//                (1 byte); node entries then the child page (4, big-endian)
namespace jet4::indexpage {

inline constexpr std::size_t kPageType = 0;
inline constexpr std::size_t kMarker = 1;
inline constexpr std::uint8_t kMarkerValue = 0x01;
inline constexpr std::size_t kFreeSpace = 2;
inline constexpr std::size_t kOwner = 4;
inline constexpr std::size_t kUnknown8 = 8;
inline constexpr std::size_t kPrevPage = 12;
inline constexpr std::size_t kNextPage = 16;
inline constexpr std::size_t kTailPage = 20;
inline constexpr std::size_t kPrefixLength = 24;
inline constexpr std::size_t kUnknown26 = 26;
inline constexpr std::size_t kBitmap = 27;
inline constexpr std::size_t kBitmapBytes = 453;
inline constexpr std::size_t kEntryArea = 480;
inline constexpr std::size_t kEntryAreaSize = kPageSize - kEntryArea; // 3616

// The pointers after an entry's key.
inline constexpr std::size_t kDataPageSize = 3;
inline constexpr std::size_t kRowPointerSize = 4; // data page and row
inline constexpr std::size_t kChildPageSize = 4;

} // namespace jet4::indexpage
