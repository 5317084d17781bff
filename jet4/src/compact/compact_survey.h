#pragma once

// What a compaction learns about the source before writing anything: what
// each page is used for, which rows and pages are still reached, and every
// usage map that has to be rebuilt for the new page numbers.
#include "jet4/page.h"
#include "jet4/page_file.h"
#include "jet4/table_definition.h"
#include "jet4/usage_map.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jet4::compaction {

// What a page is used for; a page may hold usage-map rows besides its
// other use, every other combination is damage.
enum PageRole : std::uint8_t {
    kHeaderPage = 0x01,
    kMapHolder = 0x02,
    kMapBitmap = 0x04,
    kDefinitionPage = 0x08,
    kTableData = 0x10,
    kLongValueData = 0x20,
    kIndexPage = 0x40, // rewritten from scratch: the old page itself is not kept
};

enum class MapRole : std::uint8_t {
    Global,
    TableOwned,
    TableFree,
    IndexPages,
    LongValueOwned,
    LongValueFree,
};

inline constexpr std::uint32_t kNoMap = 0xFFFFFFFF;

struct SurveyedMap {
    MapRole role = MapRole::Global;
    UsageMap old;
    std::size_t table = 0;
    std::size_t index = 0;        // real index, or entry of the long-value maps
    std::uint32_t owner = kNoMap; // free-space maps: the map of the pages they may list
    std::string name;             // for messages
};

// A column holding Ids of catalog objects, which equal the definition page
// of local tables and so change with the renumbering.
struct IdColumn {
    std::size_t column = 0; // in TableDefinition::columns
};

struct SurveyedTable {
    TableDefinition definition;
    std::vector<IdColumn> idColumns;
    // What the rows themselves say, for the counters the definition keeps:
    // stored counters go stale, these are what the compacted file holds.
    std::uint32_t liveRows = 0;
    std::optional<std::int32_t> largestAutoNumber;
    std::uint32_t ownedMap = kNoMap; // in Survey::maps
    std::vector<std::uint32_t> indexMaps;
    std::vector<std::uint32_t> longValueMaps; // per LongValueColumnMaps entry, owned map or kNoMap
};

struct Survey {
    PageNumber pageCount = 0;
    std::vector<std::uint8_t> roles;    // PageRole bits per page
    std::vector<std::uint32_t> pageMap; // data and long-value pages: the owned map listing them
    std::vector<SurveyedTable> tables;
    std::vector<SurveyedMap> maps;
    // Long-value rows a live row still reaches, and those among them that
    // start with a pointer to the next segment; raw pg_row values, sorted.
    std::vector<std::uint32_t> longValueRows;
    std::vector<std::uint32_t> chainSegments;

    bool has(PageNumber page, PageRole role) const { return (roles[page] & role) != 0; }
    // The table whose definition starts at `page`.
    std::optional<std::size_t> tableAt(PageNumber page) const;
};

// Reads the whole structure of the database. Throws CorruptDatabase when
// pages are claimed twice or pointers lead nowhere.
Survey surveyDatabase(const PageFile& file, const std::function<void(double)>& progress);

} // namespace jet4::compaction
