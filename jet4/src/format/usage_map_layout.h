#pragma once

#include "jet4/page.h"

#include <cstddef>
#include <cstdint>

// A usage map: which pages an object owns, or (the global map on page 1,
// row 0) which pages are free. A map is a row on a data page; its length
// is the row's. Format notes: docs/jet4-format.md, "Usage maps". Public
// sources: the mdbtools HACKING file (usage maps), mdbtools map.c,
// Jackcess UsageMap, mdb-reader usage-map.
//
// Inline map (kind 0):
//   offset size  description
//        0    1  kind 0x00
//        1    4  start page S (a multiple of 8)
//        5  len-5  bitmap: bit b (least significant first) is page S + b
//
// Reference map (kind 1):
//   offset size  description
//        0    1  kind 0x01
//        1  4*k  k = (len - 1) / 4 bitmap pages; pointer j covers pages
//                j * 32736 .. j * 32736 + 32735; 0 for none
//
// Bitmap page (page type 0x05):
//   offset size  description
//        0    1  page type 0x05
//        1    1  0x01
//        2    2  0
//        4 4092  bitmap
namespace jet4::usagemap {

inline constexpr std::size_t kKind = 0;

// Inline maps.
inline constexpr std::size_t kInlineStart = 1;
inline constexpr std::size_t kInlineBitmap = 5;
// The usual length of an inline map row: covers 512 pages.
inline constexpr std::size_t kInlineMapRowLength = 69;

// Reference maps.
inline constexpr std::size_t kReferencePointers = 1;
inline constexpr std::size_t kPointerSize = 4;

// Bitmap pages.
inline constexpr std::size_t kBitmapPageType = 0;
inline constexpr std::size_t kBitmapPageMarker = 1;
inline constexpr std::uint8_t kBitmapPageMarkerValue = 0x01;
inline constexpr std::size_t kBitmapPageBitmap = 4;
inline constexpr PageNumber kPagesPerBitmapPage = (kPageSize - kBitmapPageBitmap) * 8;

// The global map: a set bit there means the page is free.
inline constexpr RowPointer kGlobalMap{1, 0};

constexpr std::size_t pointerOffset(std::size_t j) {
    return kReferencePointers + kPointerSize * j;
}
constexpr std::size_t pointerCount(std::size_t rowLength) {
    return rowLength > kReferencePointers ? (rowLength - kReferencePointers) / kPointerSize : 0;
}
// Pages an inline row of `rowLength` bytes has bits for.
constexpr std::uint64_t inlineCapacity(std::size_t rowLength) {
    return rowLength > kInlineBitmap ? std::uint64_t(rowLength - kInlineBitmap) * 8 : 0;
}

} // namespace jet4::usagemap
