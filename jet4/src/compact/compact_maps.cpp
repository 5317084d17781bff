/*
 * Plans the new rows and bitmap pages of every usage map once pages have been renumbered. The
 * constructor gathers the renumbered pages each surveyed map will list and picks an inline start
 * or reference bitmap pages for each map. The global map is planned last, so it covers the bitmap
 * pages the object maps added. noteRoom and settleFreeSpaceMaps then trim free-space maps to pages
 * with room. After that, row and bitmapPage render bytes from the plans through setBit.
 */
#include "compact/compact_maps.h"

#include "format/data_page.h"
#include "format/data_page_layout.h"
#include "format/usage_map_layout.h"
#include "jet4/byte_view.h"
#include "jet4/errors.h"

#include <algorithm>

namespace jet4::compaction {
namespace {

using usagemap::inlineCapacity;
using usagemap::pointerCount;

// The smallest row the table can be given, every column NULL: the column
// count, the fixed area, the variable-column offsets with the end of data
// and their count, and the null mask.
std::size_t smallestRow(const TableDefinition& table) {
    // The fixed area ends where the furthest fixed column ends, since columns sit at their own
    // offsets. For example, fixed columns ending at 4 and 10, a maximum of 8 columns and 2
    // variable columns give 2 + 10 + 1 + (2 + 4 + 2) = 21 bytes.
    std::size_t fixedArea = 0;
    for (const ColumnDefinition& column : table.columns) {
        if (column.isFixedLength()) {
            fixedArea = std::max<std::size_t>(fixedArea, column.fixedOffset + column.length);
        }
    }
    std::size_t bytes = 2 + fixedArea + (std::size_t(table.maxColumns) + 7) / 8;
    if (table.variableColumns > 0) {
        bytes += 2 + 2 * std::size_t(table.variableColumns) + 2;
    }
    return bytes;
}

// A long value can be split at any byte, so a page takes part of one as
// long as it has room for a row at all.
constexpr std::size_t kSmallestLongValueRow = 1;

} // namespace

// Old pages are visited in ascending order and the renumbering keeps their order, so each list in
// owned comes out sorted; planObjectMap relies on front and back being the extremes, and setBit
// relies on binary search.
MapPlanner::MapPlanner(const Survey& survey, Renumbering& renumbering,
                       const std::vector<std::vector<RebuiltIndex>>& indexes)
    : renumbering_(renumbering), plans_(survey.maps.size()) {
    // The pages each owned map will list: its kept pages, renumbered.
    std::vector<std::vector<PageNumber>> owned(survey.maps.size());
    for (PageNumber page = 0; page < survey.pageCount; ++page) {
        const std::uint32_t map = survey.pageMap[page];
        if (map != kNoMap && renumbering.kept(page)) {
            owned[map].push_back(renumbering.page(page, "a usage map"));
        }
    }
    // survey.maps.size() stands for "no global map found" until the loop meets one.
    std::size_t global = survey.maps.size();
    for (std::size_t id = 0; id < survey.maps.size(); ++id) {
        const SurveyedMap& map = survey.maps[id];
        // byLocation_ lets row look a plan up by where its map row sat in the source.
        byLocation_[map.old.location.raw()] = id;
        Plan& plan = plans_[id];
        switch (map.role) {
        // The global map is planned after the loop, because its size depends on the renumbering
        // total, which grows with every bitmap page the object maps add.
        case MapRole::Global:
            global = id;
            continue;
        case MapRole::TableOwned:
        case MapRole::LongValueOwned:
            plan.pages = owned[id];
            break;
        case MapRole::TableFree:
        case MapRole::LongValueFree:
            // Planned to hold any of the owner's pages; settled later.
            plan.owner = map.owner;
            if (map.owner != kNoMap) {
                plan.pages = owned[map.owner];
            }
            // Free-space maps start from all of the owner's pages, so their inline range or bitmap
            // pages are fixed before rooms are known; settling only removes pages afterwards.
            plan.roomNeeded = map.role == MapRole::TableFree
                                  ? smallestRow(survey.tables.at(map.table).definition)
                                  : kSmallestLongValueRow;
            break;
        case MapRole::IndexPages:
            // The rebuilt index's new pages are listed, since index pages are written afresh.
            plan.pages = indexes.at(map.table).at(map.index).pages;
            break;
        }
        planObjectMap(plan, map);
    }
    if (global == survey.maps.size()) {
        throw CorruptDatabase("the database has no global usage map");
    }
    planGlobalMap(plans_[global], survey.maps[global]);
    // Page 0 marks an unused pointer; a nonzero page claimed twice is rejected, so bitmapPage
    // finds exactly one range for each page.
    for (std::size_t id = 0; id < plans_.size(); ++id) {
        const std::vector<PageNumber>& pages = plans_[id].bitmapPages;
        for (std::size_t j = 0; j < pages.size(); ++j) {
            if (pages[j] != 0 && !bitmaps_.emplace(pages[j], std::pair{id, j}).second) {
                throw CorruptDatabase("usage-map bitmap page " + std::to_string(pages[j]) +
                                      " serves two maps");
            }
        }
    }
}

// room_ is indexed by new page number and grows on demand; pages never noted keep zero room.
void MapPlanner::noteRoom(PageNumber page, const PageBuffer& bytes) {
    if (room_.size() <= page) {
        room_.resize(std::size_t(page) + 1, 0);
    }
    const ByteView view(bytes, "page " + std::to_string(page));
    const std::size_t slots = view.u16(datapage::kRowCount);
    const std::size_t free = view.u16(datapage::kFreeSpace);
    // A new row also needs a row slot, so one slot is taken off the free space. A full slot table,
    // or free space no larger than one slot, offers 0.
    room_[page] = slots < datapage::kMaxRows && free > datapage::kRowSlotSize
                      ? static_cast<std::uint16_t>(free - datapage::kRowSlotSize)
                      : 0;
}

// Only free-space plans have an owner. A page is dropped when it was never noted or offers less
// than roomNeeded. Bitmap pages planned earlier stay even if their range empties; their bits just
// come out clear.
void MapPlanner::settleFreeSpaceMaps() {
    for (Plan& plan : plans_) {
        if (plan.owner == kNoMap) {
            continue;
        }
        std::erase_if(plan.pages, [&](PageNumber page) {
            return page >= room_.size() || room_[page] < plan.roomNeeded;
        });
    }
}

// A pointer past the last one the row can hold fails the compaction; otherwise the bitmap page
// gets the next number after everything handed out.
void MapPlanner::addBitmapPage(Plan& plan, std::size_t pointer, const std::string& name) {
    if (pointer >= plan.bitmapPages.size()) {
        throw Jet4Error(name + ": its usage map row of " + std::to_string(plan.rowLength) +
                        " bytes cannot describe the pages of the compacted database");
    }
    const PageNumber page = renumbering_.allocate();
    plan.bitmapPages[pointer] = page;
    added_.push_back(page);
}

void MapPlanner::planObjectMap(Plan& plan, const SurveyedMap& map) {
    const UsageMap& old = map.old;
    plan.rowLength = old.rowLength;
    const std::uint64_t capacity = inlineCapacity(old.rowLength);
    if (old.kind == UsageMapKind::Inline) {
        // With sorted pages only the first and last need checking: all must lie in [start, start +
        // capacity). An empty map fits any start.
        auto fits = [&](PageNumber start) {
            return plan.pages.empty() ||
                   (plan.pages.front() >= start && plan.pages.back() - start < capacity);
        };
        // The old start is kept when it still fits and is a multiple of 8.
        if (fits(old.start) && old.start % 8 == 0) {
            plan.start = old.start;
            return;
        }
        // Otherwise the first page is rounded down to a multiple of 8. First page 19 and last page
        // 200 give start 16, which fits when capacity exceeds 184.
        const PageNumber fresh = plan.pages.empty() ? 0 : plan.pages.front() / 8 * 8;
        if (fits(fresh)) {
            plan.start = fresh;
            return;
        }
    }
    // Inline maps whose pages span more than the capacity become reference maps, and reference
    // maps stay so.
    plan.kind = UsageMapKind::Reference;
    plan.bitmapPages.assign(pointerCount(old.rowLength), 0);
    if (old.kind == UsageMapKind::Reference) {
        // Old bitmap pages stay with a map that still lists pages, even when
        // their own range ends up empty: every page of the new file must
        // belong to something.
        for (std::size_t j = 0; j < old.bitmapPages.size() && j < plan.bitmapPages.size(); ++j) {
            if (old.bitmapPages[j] != 0 && renumbering_.kept(old.bitmapPages[j])) {
                plan.bitmapPages[j] = renumbering_.page(old.bitmapPages[j], map.name);
            }
        }
    }
    for (PageNumber page : plan.pages) {
        // Bitmap page j covers pages from j * kPagesPerBitmapPage up to the next multiple; a range
        // without one gets a new page.
        const std::size_t j = page / usagemap::kPagesPerBitmapPage;
        if (j >= plan.bitmapPages.size() || plan.bitmapPages[j] == 0) {
            addBitmapPage(plan, j, map.name);
        }
    }
}

void MapPlanner::planGlobalMap(Plan& plan, const SurveyedMap& map) {
    plan.global = true;
    plan.rowLength = map.old.rowLength;
    plan.start = 0;
    // The global map stays inline only while the whole new file fits one inline bitmap starting at
    // page 0.
    if (map.old.kind == UsageMapKind::Inline &&
        renumbering_.total() <= inlineCapacity(map.old.rowLength)) {
        return;
    }
    plan.kind = UsageMapKind::Reference;
    plan.bitmapPages.assign(pointerCount(map.old.rowLength), 0);
    // Old bitmap pages of a reference global map keep their pointer slot under their new numbers.
    for (std::size_t j = 0; j < map.old.bitmapPages.size() && j < plan.bitmapPages.size(); ++j) {
        if (map.old.kind == UsageMapKind::Reference && map.old.bitmapPages[j] != 0) {
            plan.bitmapPages[j] = renumbering_.page(map.old.bitmapPages[j], map.name);
        }
    }
    // Each page added can extend the file into a range not yet covered.
    for (std::size_t j = 0; std::uint64_t(j) * usagemap::kPagesPerBitmapPage < renumbering_.total();
         ++j) {
        if (j >= plan.bitmapPages.size() || plan.bitmapPages[j] == 0) {
            addBitmapPage(plan, j, map.name);
        }
    }
}

// Object maps set a bit for each page they list. The global map is inverted: it sets bits only for
// numbers at or past total, which no page of the new file has.
bool MapPlanner::setBit(const Plan& plan, PageNumber page) const {
    if (plan.global) {
        return page >= renumbering_.total(); // set = free
    }
    return std::binary_search(plan.pages.begin(), plan.pages.end(), page);
}

std::optional<std::vector<std::uint8_t>> MapPlanner::row(RowPointer oldLocation) const {
    const auto found = byLocation_.find(oldLocation.raw());
    if (found == byLocation_.end()) {
        return std::nullopt;
    }
    const Plan& plan = plans_[found->second];
    // The row keeps its old length; bytes not written stay zero.
    std::vector<std::uint8_t> bytes(plan.rowLength, 0);
    if (plan.kind == UsageMapKind::Reference) {
        bytes[usagemap::kKind] = static_cast<std::uint8_t>(UsageMapKind::Reference);
        // Every pointer slot is written, zero for ranges without a bitmap page.
        for (std::size_t j = 0; j < plan.bitmapPages.size(); ++j) {
            putU32(bytes, usagemap::pointerOffset(j), plan.bitmapPages[j]);
        }
        return bytes;
    }
    bytes[usagemap::kKind] = static_cast<std::uint8_t>(UsageMapKind::Inline);
    putU32(bytes, usagemap::kInlineStart, plan.start);
    const std::uint64_t capacity = inlineCapacity(plan.rowLength);
    // Bit b stands for page start + b, lowest bit first in each byte. With start 16, page 19 is
    // bit 3, so byte 0 gets 0x08.
    for (std::uint64_t bit = 0; bit < capacity; ++bit) {
        if (setBit(plan, static_cast<PageNumber>(plan.start + bit))) {
            bytes[usagemap::kInlineBitmap + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
        }
    }
    return bytes;
}

PageBuffer MapPlanner::bitmapPage(PageNumber page) const {
    const auto found = bitmaps_.find(page);
    if (found == bitmaps_.end()) {
        throw Jet4Error("page " + std::to_string(page) + " is no bitmap page of any usage map");
    }
    PageBuffer bytes{};
    bytes[usagemap::kBitmapPageType] = static_cast<std::uint8_t>(PageType::UsageMap);
    bytes[usagemap::kBitmapPageMarker] = usagemap::kBitmapPageMarkerValue;
    const auto [id, j] = found->second;
    const Plan& plan = plans_[id];
    // Pointer j decides the range: bit b describes page j * kPagesPerBitmapPage + b, in the same
    // bit order as inline rows.
    const std::uint64_t first = std::uint64_t(j) * usagemap::kPagesPerBitmapPage;
    for (std::uint64_t bit = 0; bit < usagemap::kPagesPerBitmapPage; ++bit) {
        if (setBit(plan, static_cast<PageNumber>(first + bit))) {
            bytes[usagemap::kBitmapPageBitmap + bit / 8] |=
                static_cast<std::uint8_t>(1u << (bit % 8));
        }
    }
    return bytes;
}

} // namespace jet4::compaction
