#pragma once

#include "jet4/page.h"
#include "jet4/page_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jet4 {

// A type-0 map holds its bitmap in the row itself; a type-1 map holds
// pointers to type-0x05 pages that carry the bitmap (byte 0 of the row; the
// layout is in format/usage_map_layout.h).
enum class UsageMapKind : std::uint8_t { Inline = 0, Reference = 1 };

// A usage map as stored: which pages have their bit set. What a set bit
// means depends on the map (owned by an object, or free in the global map).
struct UsageMap {
    RowPointer location;
    UsageMapKind kind = UsageMapKind::Inline;
    std::size_t rowLength = 0;
    PageNumber start = 0;                // inline maps: page of bit 0
    std::vector<PageNumber> bitmapPages; // reference maps: pointer j, 0 = none
    std::vector<PageNumber> pages;       // set bits inside the file, ascending

    bool contains(PageNumber page) const;
    // Whether the bitmap has a bit for `page` at all.
    bool covers(PageNumber page) const;
};

// Reads the map stored at `location` for an object's pages. A set bit for a
// page beyond the end of the file is damage. `owner` names the map's owner
// in messages ("owned pages of table Foo"). Throws CorruptDatabase.
UsageMap readUsageMap(const PageFile& file, RowPointer location, std::string_view owner);

// A bitmap-page pointer of a reference-type global map that cannot be one:
// it leads beyond the end of the file or to a page that is no usage-map
// page. Other writers leave such junk behind; the map is read without it,
// as if the pointer were 0.
struct IgnoredMapPointer {
    std::size_t pointer = 0;   // its place in the map row
    PageNumber page = 0;       // what it holds
    std::uint8_t pageType = 0; // of that page, when inside the file
    bool beyondFile = false;

    // "pointer 1 of the global usage map holds page 4294967168, beyond the
    // end of the file".
    std::string describe() const;
};

// The global map (page 1, row 0): here a set bit means the page is free.
// Pages beyond the end of the file are marked free by design and are left
// out of `free.pages`.
struct GlobalUsageMap {
    UsageMap free;
    PageNumber pageCount = 0; // of the file the map was read from
    // Pointers left out of `free.bitmapPages` (they read as 0 there).
    std::vector<IgnoredMapPointer> ignored;

    // Whether the map says anything of the page. Past the end of the file
    // it does (all free); inside, an inline map only describes its window
    // and a reference map only the ranges of its bitmap pages. Other
    // writers move an inline window forward as the file grows, so pages
    // below it are simply not recorded: neither free nor in use.
    bool records(PageNumber page) const { return page >= pageCount || free.covers(page); }
    // Free by the map's account: past the end of the file, or marked free.
    bool isFree(PageNumber page) const {
        return page >= pageCount || (free.covers(page) && free.contains(page));
    }
};
GlobalUsageMap readGlobalUsageMap(const PageFile& file);

// The row bytes of an inline map starting at `start` (a multiple of 8) with
// a bit set for each of `pages`, of the usual length (512 pages) unless
// `rowLength` is given. Throws std::invalid_argument when a page does not
// fit the map's range or the arguments are malformed.
std::vector<std::uint8_t> encodeInlineMap(PageNumber start, std::span<const PageNumber> pages);
std::vector<std::uint8_t> encodeInlineMap(PageNumber start, std::span<const PageNumber> pages,
                                          std::size_t rowLength);

} // namespace jet4
