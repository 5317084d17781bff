/*
 * Reads usage maps, rows that record a set of pages, in two encodings. The inline form holds a
 * start page and a bitmap in the row itself. The reference form holds pointers to bitmap pages,
 * each covering a fixed run of pages. readMap finds the row through DataPage, decodes either form
 * and gathers the listed pages into an ascending vector, which contains() binary-searches. The
 * global map at its fixed location tolerates pages past the file and bad pointers, recording them,
 * where any other map throws. encodeInlineMap builds the inline form for writers.
 */
#include "jet4/usage_map.h"

#include "format/data_page.h"
#include "format/usage_map_layout.h"
#include "jet4/errors.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace jet4 {
namespace {

std::string describe(RowPointer location) {
    return "page " + std::to_string(location.page) + " row " + std::to_string(location.row);
}

// Collects the set bits of `bitmap` as pages `first + bit`. Bits for pages
// past the file are either damage or, for the global map, expected.
void collectBits(const ByteView& bitmap, std::uint64_t first, PageNumber pageCount,
                 bool pagesBeyondFileAllowed, std::string_view owner,
                 std::vector<PageNumber>& pages) {
    // Bytes and bits are visited in ascending order, so pages are appended ascending.
    for (std::size_t byte = 0; byte < bitmap.size(); ++byte) {
        const std::uint8_t bits = bitmap.u8(byte);
        if (bits == 0) {
            continue;
        }
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((bits & (1u << bit)) == 0) {
                continue;
            }
            // Bit b of byte k stands for page first + 8k + b: byte 2, bit 3 from first 16 gives
            // page 35.
            const std::uint64_t page = first + byte * 8 + bit;
            if (page >= pageCount) {
                if (pagesBeyondFileAllowed) {
                    // Later bits give larger pages, which are all past the file too, so the rest
                    // of the bitmap is dropped.
                    return; // the bits only get larger from here
                }
                throw CorruptDatabase(std::string(owner) + ": the usage map lists page " +
                                      std::to_string(page) + " beyond the end of the file (" +
                                      std::to_string(pageCount) + " pages)");
            }
            pages.push_back(static_cast<PageNumber>(page));
        }
    }
}

// Whether pointer `j` of a reference map leads to a bitmap page; the
// global map drops (and records) one that does not, any other map is damaged.
bool usableBitmapPage(const PageFile& file, std::size_t j, PageNumber page,
                      const std::string& where, std::vector<IgnoredMapPointer>* ignored) {
    // Pages past the file are never read; their type stays 0.
    IgnoredMapPointer junk{j, page, 0, page >= file.pageCount()};
    if (!junk.beyondFile) {
        junk.pageType = file.read(page)[usagemap::kBitmapPageType];
        if (junk.pageType == static_cast<std::uint8_t>(PageType::UsageMap)) {
            return true;
        }
    }
    // Only the global map passes a list, so for every other map a bad pointer is damage.
    if (ignored == nullptr) {
        throw CorruptDatabase(where + ": its bitmap page " + std::to_string(page) +
                              (junk.beyondFile ? " lies beyond the end of the file"
                                               : " has type " + std::to_string(junk.pageType) +
                                                     " instead of a usage-map page"));
    }
    ignored->push_back(junk);
    return false;
}

// Resolves location to a row, decodes its kind and fills the page list. pagesBeyondFileAllowed and
// ignored select the global map's tolerance.
UsageMap readMap(const PageFile& file, RowPointer location, std::string_view owner,
                 bool pagesBeyondFileAllowed, std::vector<IgnoredMapPointer>* ignored = nullptr) {
    const std::string where = std::string(owner) + ": usage map at " + describe(location);
    if (location.page == 0) {
        throw CorruptDatabase(where + " points at the header page");
    }
    if (location.page >= file.pageCount()) {
        throw CorruptDatabase(where + " lies beyond the end of the file (" +
                              std::to_string(file.pageCount()) + " pages)");
    }
    const DataPage holder = DataPage::read(file, location.page);
    const ByteView row = holder.rowBytes(location.row);
    if (row.size() < 1) {
        throw CorruptDatabase(where + " is an empty row");
    }

    UsageMap map;
    map.location = location;
    map.rowLength = row.size();
    // The first byte of the row selects the encoding.
    const std::uint8_t kind = row.u8(usagemap::kKind);
    if (kind == static_cast<std::uint8_t>(UsageMapKind::Inline)) {
        map.kind = UsageMapKind::Inline;
        map.start = row.u32(usagemap::kInlineStart);
        collectBits(row.sub(usagemap::kInlineBitmap, row.size() - usagemap::kInlineBitmap),
                    map.start, file.pageCount(), pagesBeyondFileAllowed, where, map.pages);
    } else if (kind == static_cast<std::uint8_t>(UsageMapKind::Reference)) {
        map.kind = UsageMapKind::Reference;
        const std::size_t pointers = usagemap::pointerCount(row.size());
        for (std::size_t j = 0; j < pointers; ++j) {
            const PageNumber bitmapPage = row.u32(usagemap::pointerOffset(j));
            // A zero or dropped pointer still takes a 0 entry, so index j of bitmapPages keeps
            // matching pointer j for covers().
            if (bitmapPage == 0 || !usableBitmapPage(file, j, bitmapPage, where, ignored)) {
                map.bitmapPages.push_back(0);
                continue;
            }
            map.bitmapPages.push_back(bitmapPage);
            // Pointer j covers pages from j times the pages per bitmap page onward.
            const std::uint64_t first = std::uint64_t(j) * usagemap::kPagesPerBitmapPage;
            // For the global map, a bitmap whose range starts past the file cannot list any page
            // inside it, so it is not read.
            if (first >= file.pageCount() && pagesBeyondFileAllowed) {
                continue;
            }
            const PageBuffer bytes = file.read(bitmapPage);
            const ByteView bitmap(bytes, "page " + std::to_string(bitmapPage));
            collectBits(
                bitmap.sub(usagemap::kBitmapPageBitmap, kPageSize - usagemap::kBitmapPageBitmap),
                first, file.pageCount(), pagesBeyondFileAllowed, where, map.pages);
        }
        // Pointers are in page order, but damage could repeat one.
        std::sort(map.pages.begin(), map.pages.end());
        map.pages.erase(std::unique(map.pages.begin(), map.pages.end()), map.pages.end());
    } else {
        throw CorruptDatabase(where + " has unknown map type " + std::to_string(kind));
    }
    return map;
}

} // namespace

// This relies on pages being ascending and free of repeats, which readMap guarantees for both
// kinds.
bool UsageMap::contains(PageNumber page) const {
    return std::binary_search(pages.begin(), pages.end(), page);
}

// Tells whether the map could record the page at all, as opposed to whether it does. For an inline
// map this is the bitmap's range from start; for a reference map it is whether the pointer for
// that range leads to a bitmap page.
bool UsageMap::covers(PageNumber page) const {
    if (kind == UsageMapKind::Inline) {
        return page >= start && page - start < usagemap::inlineCapacity(rowLength);
    }
    const std::size_t j = page / usagemap::kPagesPerBitmapPage;
    return j < bitmapPages.size() && bitmapPages[j] != 0;
}

UsageMap readUsageMap(const PageFile& file, RowPointer location, std::string_view owner) {
    return readMap(file, location, owner, false);
}

GlobalUsageMap readGlobalUsageMap(const PageFile& file) {
    GlobalUsageMap global;
    // The global map is read with tolerance for pages past the file, and its dropped pointers go
    // into global.ignored.
    global.free = readMap(file, usagemap::kGlobalMap, "global usage map", true, &global.ignored);
    global.pageCount = file.pageCount();
    return global;
}

std::string IgnoredMapPointer::describe() const {
    return "pointer " + std::to_string(pointer) + " of the global usage map holds page " +
           std::to_string(page) +
           (beyondFile ? ", beyond the end of the file"
                       : ", which is no usage-map page (type " + std::to_string(pageType) + ")");
}

std::vector<std::uint8_t> encodeInlineMap(PageNumber start, std::span<const PageNumber> pages) {
    return encodeInlineMap(start, pages, usagemap::kInlineMapRowLength);
}

std::vector<std::uint8_t> encodeInlineMap(PageNumber start, std::span<const PageNumber> pages,
                                          std::size_t rowLength) {
    // The start must be a multiple of 8 and the row must reach the bitmap.
    if (rowLength < usagemap::kInlineBitmap || start % 8 != 0) {
        throw std::invalid_argument("an inline usage map needs at least 5 bytes and a start page "
                                    "that is a multiple of 8");
    }
    std::vector<std::uint8_t> row(rowLength, 0);
    row[usagemap::kKind] = static_cast<std::uint8_t>(UsageMapKind::Inline);
    putU32(row, usagemap::kInlineStart, start);
    const std::uint64_t capacity = usagemap::inlineCapacity(rowLength);
    for (const PageNumber page : pages) {
        // The check uses page - start only after page >= start, so the subtraction cannot wrap.
        if (page < start || page - start >= capacity) {
            throw std::invalid_argument("page " + std::to_string(page) +
                                        " lies outside the inline map's range from page " +
                                        std::to_string(start));
        }
        const std::uint64_t bit = page - start;
        // Example: start 16 and page 27 give bit 11, that is bit 3 of the bitmap's second byte.
        row[usagemap::kInlineBitmap + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    return row;
}

} // namespace jet4
