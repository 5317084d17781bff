/*
 * Walks the source database to find which pages are still in use and what each holds. Surveyor
 * claims pages role by role, rejecting any page that would hold two incompatible things, and
 * records every usage map with its role and owner. Tables are read first for their definitions and
 * maps. They are then scanned through indexes, rows and long-value chains, while pageMap records
 * which owned map lists each data or long-value page.
 */
#include "compact/compact_survey.h"

#include "db/index_tree.h"
#include "db/table_scan.h"
#include "format/data_page.h"
#include "format/long_value.h"
#include "format/long_value_layout.h"
#include "format/row_reader.h"
#include "jet4/catalog.h"
#include "jet4/errors.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"

#include <algorithm>
#include <bit>
#include <set>

namespace jet4::compaction {
namespace {

// A page may carry at most one of these roles; a page holding map rows may share it only with
// table rows or long values.
constexpr std::uint8_t kExclusiveRoles =
    kHeaderPage | kDefinitionPage | kMapBitmap | kIndexPage | kTableData | kLongValueData;

std::string pageText(PageNumber page) {
    return "page " + std::to_string(page);
}

// Any role not named, kIndexPage included, reads as an index.
std::string roleText(std::uint8_t role) {
    switch (role) {
    case kHeaderPage:
        return "the header";
    case kMapHolder:
        return "usage maps";
    case kMapBitmap:
        return "a usage-map bitmap";
    case kDefinitionPage:
        return "a table definition";
    case kTableData:
        return "table rows";
    case kLongValueData:
        return "long values";
    default:
        return "an index";
    }
}

// The columns that hold catalog Ids, by table: the catalog's own Id, the
// permissions and query rows, and the navigation pane tables later Access
// versions add to .mdb files.
struct IdColumnName {
    std::u16string_view table;
    std::u16string_view column;
};
// Only columns of type Long with these names, in these tables, become Id columns; names are
// compared with sameObjectName.
constexpr IdColumnName kIdColumns[] = {
    {u"MSysObjects", u"Id"},
    {u"MSysACEs", u"ObjectId"},
    {u"MSysQueries", u"ObjectId"},
    {u"MSysNavPaneObjectIDs", u"Id"},
    {u"MSysNavPaneGroupToObjects", u"ObjectID"},
};

class Surveyor {
public:
    // Every page starts with no role and no owning map.
    Surveyor(const PageFile& file, const std::function<void(double)>& progress)
        : file_(file), progress_(progress) {
        survey_.pageCount = file.pageCount();
        survey_.roles.assign(file.pageCount(), 0);
        survey_.pageMap.assign(file.pageCount(), kNoMap);
    }

    Survey run() {
        // The header is claimed first. The global map is added before any table so that
        // claimUnsharedBitmaps can run after every table map has claimed its bitmap pages. Rows
        // are scanned only once all tables' maps are known.
        claim(0, kHeaderPage, "the database");
        // The global map is rebuilt from scratch, so nothing in it needs to
        // be trusted: pointers that lead nowhere were left out when reading,
        // and bitmap pages it shares with another map are left to that one.
        const std::uint32_t global = addMap(
            {MapRole::Global, readGlobalUsageMap(file_).free, 0, 0, kNoMap, "the global usage map"},
            false);

        const std::vector<TableEntry> entries = localTables();
        for (const TableEntry& entry : entries) {
            readTable(entry);
        }
        // Global-map bitmap pages already holding any role are dropped from it instead of
        // clashing.
        claimUnsharedBitmaps(survey_.maps[global]);
        for (std::size_t i = 0; i < survey_.tables.size(); ++i) {
            scanRows(survey_.tables[i]);
            // Progress is reported once per scanned table, as the share of tables done.
            report(double(i + 1) / double(survey_.tables.size()));
        }
        // A long-value page belongs to the column whose map lists it, even
        // when another column's values reached it first.
        for (std::uint32_t id = 0; id < survey_.maps.size(); ++id) {
            if (survey_.maps[id].role != MapRole::LongValueOwned) {
                continue;
            }
            // Only pages that did get the long-value role are reassigned; listed pages without a
            // live value stay unclaimed.
            for (PageNumber page : survey_.maps[id].old.pages) {
                if (survey_.has(page, kLongValueData)) {
                    survey_.pageMap[page] = id;
                }
            }
        }
        dropBitmapsOfEmptyMaps();
        sortUnique(survey_.longValueRows);
        sortUnique(survey_.chainSegments);
        return std::move(survey_);
    }

private:
    // A map left without pages needs no bitmap pages; a reference map
    // without any is what a new table has.
    void dropBitmapsOfEmptyMaps() {
        // A map lists pages when some page's pageMap points at it. A free-space map counts as
        // empty when it has no owner or its owner lists none.
        std::vector<bool> listsPages(survey_.maps.size(), false);
        for (PageNumber page = 0; page < survey_.pageCount; ++page) {
            if (survey_.pageMap[page] != kNoMap) {
                listsPages[survey_.pageMap[page]] = true;
            }
        }
        for (std::size_t id = 0; id < survey_.maps.size(); ++id) {
            const SurveyedMap& map = survey_.maps[id];
            bool empty = false;
            switch (map.role) {
            case MapRole::TableOwned:
            case MapRole::LongValueOwned:
                empty = !listsPages[id];
                break;
            case MapRole::TableFree:
            case MapRole::LongValueFree:
                empty = map.owner == kNoMap || !listsPages[map.owner];
                break;
            default:
                break;
            }
            if (!empty) {
                continue;
            }
            for (PageNumber bitmap : map.old.bitmapPages) {
                if (bitmap != 0) {
                    // Clearing only the bitmap role keeps the page if it has another role;
                    // otherwise the renumbering drops it.
                    survey_.roles[bitmap] &= static_cast<std::uint8_t>(~kMapBitmap);
                }
            }
        }
    }

    // Sorting and then removing neighbours leaves each row pointer once, in ascending order.
    static void sortUnique(std::vector<std::uint32_t>& values) {
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
    }

    void report(double share) {
        if (progress_) {
            progress_(share);
        }
    }

    std::vector<TableEntry> localTables() {
        std::vector<TableEntry> tables = listTables(file_);
        std::set<PageNumber> seen;
        // Duplicate entries for one definition page are dropped, keeping the first.
        std::erase_if(tables,
                      [&](const TableEntry& t) { return !seen.insert(t.definitionPage).second; });
        // The catalog is surveyed even when the listing lacks it, and it is put first.
        if (!seen.contains(kCatalogPage)) {
            TableEntry catalog;
            catalog.name = u"MSysObjects";
            catalog.definitionPage = kCatalogPage;
            catalog.isSystem = true;
            tables.insert(tables.begin(), catalog);
        }
        return tables;
    }

    // `owner` is a name, or a view named only if a message needs it.
    template <typename Owner> void claim(PageNumber page, PageRole role, const Owner& owner) {
        if (page == 0 && role != kHeaderPage) {
            throw CorruptDatabase(text(owner) + " uses the header page");
        }
        if (page >= survey_.pageCount) {
            throw CorruptDatabase(text(owner) + " uses " + pageText(page) +
                                  ", beyond the end of the " + std::to_string(survey_.pageCount) +
                                  "-page file");
        }
        std::uint8_t& roles = survey_.roles[page];
        const std::uint8_t combined = roles | role;
        // Claiming the same role twice sets no new bit and never clashes. A page holding table
        // rows and then claimed for long values has two exclusive bits and throws. A map-holder
        // page with table rows is allowed.
        const bool clash =
            std::popcount(static_cast<unsigned>(combined & kExclusiveRoles)) > 1 ||
            ((combined & kMapHolder) != 0 &&
             (combined & (kHeaderPage | kDefinitionPage | kMapBitmap | kIndexPage)) != 0);
        if (clash) {
            throw CorruptDatabase(text(owner) + " uses " + pageText(page) + " for " +
                                  roleText(role) + ", but the page already holds something else");
        }
        roles = combined;
    }

    // text runs only when a message is built, so a ByteView owner's where() is never computed
    // otherwise.
    static const std::string& text(const std::string& owner) { return owner; }
    static std::string text(const ByteView& owner) { return owner.where(); }

    // With claimBitmaps false the bitmap pages stay unclaimed, as for the global map, which
    // claimUnsharedBitmaps handles later. The returned id is the map's index in survey_.maps.
    std::uint32_t addMap(SurveyedMap map, bool claimBitmaps = true) {
        claim(map.old.location.page, kMapHolder, map.name);
        for (PageNumber bitmap : map.old.bitmapPages) {
            if (bitmap != 0 && claimBitmaps) {
                claim(bitmap, kMapBitmap, map.name);
            }
        }
        for (const SurveyedMap& other : survey_.maps) {
            if (other.old.location == map.old.location) {
                throw CorruptDatabase(map.name + " and " + other.name +
                                      " share one usage map row on " +
                                      pageText(map.old.location.page));
            }
        }
        survey_.maps.push_back(std::move(map));
        return static_cast<std::uint32_t>(survey_.maps.size() - 1);
    }

    void claimUnsharedBitmaps(SurveyedMap& map) {
        for (PageNumber& bitmap : map.old.bitmapPages) {
            // The pointer is zeroed in place, so everything after sees the global map without it.
            if (bitmap != 0 && survey_.roles[bitmap] != 0) {
                bitmap = 0;
            } else if (bitmap != 0) {
                claim(bitmap, kMapBitmap, map.name);
            }
        }
    }

    std::uint32_t readMap(MapRole role, RowPointer location, std::size_t table, std::size_t index,
                          std::uint32_t owner, const std::string& name) {
        return addMap({role, readUsageMap(file_, location, name), table, index, owner, name});
    }

    void readTable(const TableEntry& entry) {
        // number is the index this table will get in survey_.tables, recorded in each of its maps.
        const std::size_t number = survey_.tables.size();
        SurveyedTable table;
        const std::string name = toUtf8(entry.name);
        table.definition = readTableDefinition(file_, entry.definitionPage, name);
        const TableDefinition& definition = table.definition;
        for (PageNumber page : definition.pages) {
            claim(page, kDefinitionPage, "table " + name);
        }
        table.ownedMap = readMap(MapRole::TableOwned, definition.ownedPages, number, 0, kNoMap,
                                 "the data pages of table " + name);
        // The free-space map's owner is the table's data-page map, from which MapPlanner picks its
        // pages.
        readMap(MapRole::TableFree, definition.freeSpacePages, number, 0, table.ownedMap,
                "the free-space pages of table " + name);
        for (std::size_t i = 0; i < definition.realIndexes.size(); ++i) {
            table.indexMaps.push_back(readMap(MapRole::IndexPages,
                                              definition.realIndexes[i].usageMap, number, i, kNoMap,
                                              indexName(definition, i)));
        }
        for (std::size_t i = 0; i < definition.longValueMaps.size(); ++i) {
            const LongValueColumnMaps& maps = definition.longValueMaps[i];
            const std::string owner =
                "the long values of column " + std::to_string(maps.columnNumber) + " of " + name;
            std::uint32_t owned = kNoMap;
            // A raw pointer of 0 means the column has no such map; owned then stays kNoMap.
            if (maps.ownedPages.raw() != 0) {
                owned = readMap(MapRole::LongValueOwned, maps.ownedPages, number, i, kNoMap, owner);
            }
            if (maps.freeSpacePages.raw() != 0) {
                readMap(MapRole::LongValueFree, maps.freeSpacePages, number, i, owned,
                        "the free-space pages of " + owner);
            }
            // One entry is pushed per map pair, so table.longValueMaps lines up with
            // definition.longValueMaps for longValueMapOf.
            table.longValueMaps.push_back(owned);
        }
        for (const IdColumnName& ids : kIdColumns) {
            if (!sameObjectName(entry.name, ids.table)) {
                continue;
            }
            for (std::size_t c = 0; c < definition.columns.size(); ++c) {
                const ColumnDefinition& column = definition.columns[c];
                if (sameObjectName(column.name, ids.column) &&
                    column.type == std::uint8_t(ColumnType::Long)) {
                    table.idColumns.push_back({c});
                }
            }
        }
        survey_.tables.push_back(std::move(table));
    }

    static std::string indexName(const TableDefinition& table, std::size_t index) {
        return "index " + std::to_string(index) + " of table " + table.name;
    }

    // The first owned map to reach a page keeps it in pageMap.
    void claimTableData(PageNumber page, const SurveyedTable& table, const std::string& owner) {
        claim(page, kTableData, owner);
        if (survey_.pageMap[page] == kNoMap) {
            survey_.pageMap[page] = table.ownedMap;
        }
    }

    void scanRows(SurveyedTable& table) {
        const TableDefinition& definition = table.definition;
        const std::string owner = "table " + definition.name;
        // Each leaf page is claimed as index, and every page a leaf entry points at is kept as
        // table data.
        for (std::size_t i = 0; i < definition.realIndexes.size(); ++i) {
            // Leaf by leaf: only the pages and row pointers matter here.
            const std::string name = indexName(definition, i);
            const IndexTreeShape tree =
                walkIndexTree([&](PageNumber p) { return file_.read(p); },
                              definition.realIndexes[i].rootPage, definition.firstPage, name,
                              [&](const IndexLeaf& leaf) {
                                  claim(leaf.page, kIndexPage, name);
                                  for (const IndexEntry& entry : leaf.entries) {
                                      claimTableData(entry.row.page, table, name);
                                  }
                              });
            // The root and node pages come from the returned shape, after the leaves were visited.
            claim(tree.root, kIndexPage, name);
            for (PageNumber page : tree.nodePages) {
                claim(page, kIndexPage, name);
            }
        }
        std::vector<std::size_t> longValueColumns;
        std::vector<std::size_t> autoNumberColumns;
        for (std::size_t c = 0; c < definition.columns.size(); ++c) {
            if (definition.columns[c].isLongValue()) {
                longValueColumns.push_back(c);
            }
            if (definition.columns[c].isAutoNumber()) {
                autoNumberColumns.push_back(c);
            }
        }
        // Pages keep every row that is not deleted: a row moved elsewhere
        // leaves a pointer behind that must stay reachable.
        const auto keepLivePage = [&](const DataPage& page) {
            for (std::size_t row = 0; row < page.rowCount(); ++row) {
                if (!page.slot(row).isDeleted()) {
                    claimTableData(page.number(), table, owner);
                    return;
                }
            }
        };
        scanTable(file_, definition, keepLivePage, [&](const ScannedRow& row) {
            claimTableData(row.stored.page, table, owner);
            ++table.liveRows;
            // Rows are cracked into fields only when the table has long-value or AutoNumber
            // columns.
            if (longValueColumns.empty() && autoNumberColumns.empty()) {
                return;
            }
            const std::vector<RowField> fields = crackRow(definition, row.bytes);
            for (std::size_t c : longValueColumns) {
                if (fields[c].present) {
                    walkLongValue(fields[c].bytes, longValueMapOf(table, c));
                }
            }
            for (std::size_t c : autoNumberColumns) {
                // Only 4-byte values count. The first one seeds the maximum through value_or, so a
                // table without any leaves largestAutoNumber empty.
                if (fields[c].present && fields[c].bytes.size() == 4) {
                    const std::int32_t value = fields[c].bytes.i32(0);
                    table.largestAutoNumber =
                        std::max(table.largestAutoNumber.value_or(value), value);
                }
            }
        });
    }

    // Matches by column number, not position; kNoMap when the column has no map pair.
    std::uint32_t longValueMapOf(const SurveyedTable& table, std::size_t column) const {
        const std::uint16_t number = table.definition.columns[column].number;
        const auto& maps = table.definition.longValueMaps;
        for (std::size_t i = 0; i < maps.size(); ++i) {
            if (maps[i].columnNumber == number) {
                return table.longValueMaps[i];
            }
        }
        return kNoMap;
    }

    // Follows the value's chain of stored rows, claiming each page as long-value data and
    // recording each row pointer; multi-row values also record each segment. The visited set
    // catches a chain that returns to a row it has already passed.
    void walkLongValue(const ByteView& field, std::uint32_t columnMap) {
        const LongValueHeader header = LongValueHeader::parse(field);
        if (header.storage == LongValueStorage::Inline) {
            return;
        }
        std::set<std::uint32_t> visited;
        RowPointer at = header.first;
        while (true) {
            if (!visited.insert(at.raw()).second) {
                throw CorruptDatabase(field.where() + ": its long-value chain loops");
            }
            if (at.page == 0 || at.page >= file_.pageCount()) {
                throw CorruptDatabase(field.where() + ": its long value points at " +
                                      pageText(at.page) + ", outside the file");
            }
            // Only the last page read is cached, which saves rereading when consecutive segments
            // share a page.
            if (!cached_ || cached_->number() != at.page) {
                cached_.emplace(at.page, file_.read(at.page));
            }
            const DataPage& page = *cached_;
            if (!page.isLongValuePage()) {
                throw CorruptDatabase(field.where() + ": its long value points at " +
                                      pageText(at.page) + ", which is not a long-value page");
            }
            const RowSlot slot = page.slot(at.row);
            if (slot.isDeleted()) {
                throw CorruptDatabase(field.where() + ": its long value points at a deleted row");
            }
            claim(at.page, kLongValueData, field);
            // The first column to reach a page owns it here; run later hands pages to the column
            // whose map lists them.
            if (survey_.pageMap[at.page] == kNoMap) {
                survey_.pageMap[at.page] = columnMap;
            }
            survey_.longValueRows.push_back(at.raw());
            if (header.storage == LongValueStorage::SingleRow) {
                return;
            }
            survey_.chainSegments.push_back(at.raw());
            // The next-segment pointer sits in the row's bytes; 0 ends the chain.
            const std::uint32_t next = page.rowBytes(slot).u32(longvalue::kNextSegment);
            if (next == 0) {
                return;
            }
            at = RowPointer::fromRaw(next);
        }
    }

    const PageFile& file_;
    // A reference to the caller's callback, valid only during the surveyDatabase call that builds
    // the Surveyor.
    const std::function<void(double)>& progress_;
    Survey survey_;
    // The one page walkLongValue holds on to between lookups.
    std::optional<DataPage> cached_;
};

} // namespace

// Linear search by definition page; nullopt when no surveyed table starts there.
std::optional<std::size_t> Survey::tableAt(PageNumber page) const {
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].definition.firstPage == page) {
            return i;
        }
    }
    return std::nullopt;
}

Survey surveyDatabase(const PageFile& file, const std::function<void(double)>& progress) {
    // progress may be empty; report then does nothing.
    return Surveyor(file, progress).run();
}

} // namespace jet4::compaction
