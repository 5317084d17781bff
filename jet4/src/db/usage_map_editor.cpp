/*
 * Edits usage-map bitmaps in a page overlay, changing no file directly. Each edit finds the map's
 * row on its holder page, reads the kind byte and rewrites either the bitmap stored in the row
 * itself or the separate bitmap pages the row points to. rewriteUsageMap replaces a map's contents
 * outright, while markPagesFree only adds set bits to the global map. The row's length and start
 * page, and any bitmap page pointers, stay as they were.
 */
#include "db/usage_map_editor.h"

#include "format/data_page.h"
#include "format/usage_map_layout.h"
#include "jet4/byte_view.h"
#include "jet4/errors.h"
#include "jet4/usage_map.h"

#include <string>

namespace jet4 {
namespace {

// A copy of the page holding a map's row, with the row's byte range in it; edits go into this
// copy, which is then written back whole.
struct MapRow {
    PageBuffer holder;
    std::size_t start = 0;
    std::size_t end = 0;
};

// Reads through the overlay, so edits made earlier in the same overlay are seen. An empty row
// holds no map, so it is refused before its kind is read.
MapRow locate(const PageOverlay& overlay, RowPointer location, std::string_view owner) {
    MapRow map;
    map.holder = overlay.read(location.page);
    const DataPage page(location.page, map.holder);
    const RowSlot slot = page.slot(location.row);
    const ByteView bytes = page.rowBytes(slot);
    if (bytes.size() < 1) {
        throw CorruptDatabase("the usage map of " + std::string(owner) + " on page " +
                              std::to_string(location.page) + " is empty");
    }
    map.start = slot.start;
    map.end = slot.end;
    return map;
}

// Calls `bit(page, set)` for each page the map describes, clearing every bit
// first; `set` tells whether the page is one of `pages`.
class BitmapWriter {
public:
    BitmapWriter(PageOverlay& overlay, std::string_view owner) : overlay_(overlay), owner_(owner) {}

    // With `setMeansListed` true, every bit is cleared first and a page the map cannot describe is
    // an error. With false, bits are only added and such pages are skipped.
    void rewrite(RowPointer location, std::span<const PageNumber> pages, bool setMeansListed) {
        MapRow map = locate(overlay_, location, owner_);
        const std::uint8_t kind = map.holder[map.start + usagemap::kKind];
        if (kind == static_cast<std::uint8_t>(UsageMapKind::Inline)) {
            rewriteInline(location, map, pages, setMeansListed);
        } else if (kind == static_cast<std::uint8_t>(UsageMapKind::Reference)) {
            rewriteReference(map, pages, setMeansListed);
        } else {
            throw CorruptDatabase("the usage map of " + owner_ + " on page " +
                                  std::to_string(location.page) + " has unknown kind " +
                                  std::to_string(kind));
        }
    }

private:
    // The row holds a start page and then a bitmap whose bit n stands for page first+n. With first
    // 100 and 4 bitmap bytes, pages 100 to 131 are covered; page 110 is bit 10, so byte 1 gets
    // mask 0x04.
    void rewriteInline(RowPointer location, MapRow& map, std::span<const PageNumber> pages,
                       bool clearAll) {
        const ByteView row(
            std::span<const std::uint8_t>(map.holder).subspan(map.start, map.end - map.start),
            "usage map of " + owner_);
        const PageNumber first = row.u32(usagemap::kInlineStart);
        const std::size_t bits = (row.size() - usagemap::kInlineBitmap) * 8;
        std::uint8_t* bitmap = map.holder.data() + map.start + usagemap::kInlineBitmap;
        if (clearAll) {
            std::fill(bitmap, bitmap + (row.size() - usagemap::kInlineBitmap), 0);
        }
        for (PageNumber page : pages) {
            // `page < first` is tested before the unsigned subtraction, so it cannot wrap around.
            if (page < first || page - first >= bits) {
                if (!clearAll) {
                    continue; // outside the global map: free already
                }
                throw Jet4Error("page " + std::to_string(page) + " lies outside the usage map of " +
                                owner_);
            }
            const std::size_t bit = page - first;
            // Bits are only ORed in, so a page listed twice sets the same bit twice.
            bitmap[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
        }
        overlay_.write(location.page, map.holder);
    }

    // The row holds bitmap page numbers: pointer j covers pages j*kPagesPerBitmapPage onward,
    // counted from page 0. A zero pointer has no bitmap page, so its pages are outside the map.
    // Only bitmap pages change here, never the row.
    void rewriteReference(const MapRow& map, std::span<const PageNumber> pages, bool clearAll) {
        const ByteView row(
            std::span<const std::uint8_t>(map.holder).subspan(map.start, map.end - map.start),
            "usage map of " + owner_);
        const std::size_t pointers = usagemap::pointerCount(row.size());
        std::vector<PageBuffer> bitmaps(pointers);
        std::vector<PageNumber> bitmapPages(pointers);
        for (std::size_t j = 0; j < pointers; ++j) {
            bitmapPages[j] = row.u32(usagemap::pointerOffset(j));
            if (bitmapPages[j] == 0) {
                continue;
            }
            bitmaps[j] = overlay_.read(bitmapPages[j]);
            if (bitmaps[j][usagemap::kBitmapPageType] !=
                static_cast<std::uint8_t>(PageType::UsageMap)) {
                throw CorruptDatabase("page " + std::to_string(bitmapPages[j]) +
                                      " of the usage map of " + owner_ + " is not a bitmap page");
            }
            if (clearAll) {
                std::fill(bitmaps[j].begin() + usagemap::kBitmapPageBitmap, bitmaps[j].end(), 0);
            }
        }
        for (PageNumber page : pages) {
            const std::size_t j = page / usagemap::kPagesPerBitmapPage;
            if (j >= pointers || bitmapPages[j] == 0) {
                if (!clearAll) {
                    continue;
                }
                throw Jet4Error("page " + std::to_string(page) + " lies outside the usage map of " +
                                owner_);
            }
            const std::size_t bit = page % usagemap::kPagesPerBitmapPage;
            bitmaps[j][usagemap::kBitmapPageBitmap + bit / 8] |=
                static_cast<std::uint8_t>(1u << (bit % 8));
        }
        // Every bitmap page is written back, even one that got no bit, so that its clearing takes
        // effect.
        for (std::size_t j = 0; j < pointers; ++j) {
            if (bitmapPages[j] != 0) {
                overlay_.write(bitmapPages[j], bitmaps[j]);
            }
        }
    }

    PageOverlay& overlay_;
    std::string owner_;
};

} // namespace

void rewriteUsageMap(PageOverlay& overlay, RowPointer location, std::span<const PageNumber> pages,
                     std::string_view owner) {
    BitmapWriter(overlay, owner).rewrite(location, pages, true);
}

void markPagesFree(PageOverlay& overlay, std::span<const PageNumber> pages) {
    // In the global map a set bit means free, so adding bits without clearing frees exactly
    // `pages`.
    BitmapWriter(overlay, "the database (global map)").rewrite(usagemap::kGlobalMap, pages, false);
}

} // namespace jet4
