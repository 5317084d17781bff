#pragma once

// Every usage map of the compacted database, planned for the new page
// numbers. Map rows keep their place and length; an inline map whose pages
// no longer fit its range moves its start or becomes a reference map, and a
// reference map gets bitmap pages for ranges it did not cover before.
//
// Free-space maps are not copied: they list the pages of their object that
// come out of the compaction with room for another row. Their shape is
// planned for all of the object's pages; which of them have room is known
// once the data pages are written (noteRoom), and the maps' rows and bitmap
// pages may only be asked for after settleFreeSpaceMaps.
#include "compact/compact_indexes.h"
#include "compact/compact_numbering.h"
#include "compact/compact_survey.h"

#include <map>
#include <optional>
#include <vector>

namespace jet4::compaction {

class MapPlanner {
public:
    // Call after every index has been rebuilt: the global map covers all
    // pages handed out, its own new bitmap pages included.
    MapPlanner(const Survey& survey, Renumbering& renumbering,
               const std::vector<std::vector<RebuiltIndex>>& indexes);

    // The new bytes of the map row at `oldLocation`, or nothing when no map
    // lives there.
    std::optional<std::vector<std::uint8_t>> row(RowPointer oldLocation) const;
    // The image of the bitmap page with the new number `page`.
    PageBuffer bitmapPage(PageNumber page) const;
    // Bitmap pages that did not exist in the source (new numbers).
    const std::vector<PageNumber>& addedBitmapPages() const { return added_; }

    // A data or long-value page as written under its new number.
    void noteRoom(PageNumber page, const PageBuffer& bytes);
    void settleFreeSpaceMaps();

private:
    struct Plan {
        std::size_t rowLength = 0;
        UsageMapKind kind = UsageMapKind::Inline;
        PageNumber start = 0;
        std::vector<PageNumber> bitmapPages; // new numbers, 0 = none
        std::vector<PageNumber> pages;       // set bits (the global map: computed)
        bool global = false;
        // Free-space maps: the map of the pages they choose from, and the
        // bytes a page must have for the smallest row it could be given.
        std::uint32_t owner = kNoMap;
        std::size_t roomNeeded = 0;
    };

    void planObjectMap(Plan& plan, const SurveyedMap& map);
    void planGlobalMap(Plan& plan, const SurveyedMap& map);
    void addBitmapPage(Plan& plan, std::size_t pointer, const std::string& name);
    bool setBit(const Plan& plan, PageNumber page) const;

    Renumbering& renumbering_;
    std::vector<Plan> plans_;
    std::map<std::uint32_t, std::size_t> byLocation_;                   // old raw pg_row → plan
    std::map<PageNumber, std::pair<std::size_t, std::size_t>> bitmaps_; // new page → plan, pointer
    std::vector<PageNumber> added_;
    std::vector<std::uint16_t> room_; // by new page: bytes a new row could take
};

} // namespace jet4::compaction
