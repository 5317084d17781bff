#include "jet4/delete_all.h"

#include "jet4/byte_view.h"
#include "jet4/catalog.h"
#include "jet4/data_page.h"
#include "jet4/database_file.h"
#include "jet4/errors.h"
#include "jet4/file_replacement.h"
#include "jet4/index_writer.h"
#include "jet4/page_overlay.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"
#include "jet4/usage_map_editor.h"

#include <algorithm>
#include <set>
#include <string>

namespace jet4 {
namespace {

constexpr std::size_t kRowCountOffset = 16;
constexpr std::size_t kUniqueCountInStatistics = 4;
constexpr std::uint8_t kForeignKeyIndex = 2;
constexpr std::uint8_t kPrimarySide = 1;

std::string pageText(PageNumber page) {
    return "page " + std::to_string(page);
}

// A table whose rows other tables refer to through an enforced relationship
// cannot be emptied without orphaning them.
void refuseIfReferenced(const PageFile& file, const TableDefinition& table) {
    for (const LogicalIndex& index : table.logicalIndexes) {
        if (index.indexType != kForeignKeyIndex || index.foreignKeyRole != kPrimarySide ||
            index.relatedTable == 0 || index.relatedTable == table.firstPage) {
            continue;
        }
        const TableDefinition other =
            readTableDefinition(file, index.relatedTable, "related table");
        if (other.rowCount > 0) {
            throw Jet4Error("the rows of " + table.name +
                            " cannot all be deleted: " + std::to_string(other.rowCount) +
                            " rows of another table refer to them");
        }
    }
}

// A buffer offset of the definition as a (page, offset) pair: the first page
// whole, then 4088 bytes of each continuation page after its 8-byte header.
std::pair<PageNumber, std::size_t> locateInDefinition(const TableDefinition& table,
                                                      std::size_t offset) {
    constexpr std::size_t kContinuationHeader = 8;
    if (offset < kPageSize) {
        return {table.firstPage, offset};
    }
    const std::size_t rest = offset - kPageSize;
    const std::size_t index = 1 + rest / (kPageSize - kContinuationHeader);
    if (index >= table.pages.size()) {
        throw CorruptDatabase("the definition of " + table.name + " is shorter than its fields");
    }
    return {table.pages[index], kContinuationHeader + rest % (kPageSize - kContinuationHeader)};
}

void putDefinitionU32(PageOverlay& overlay, const TableDefinition& table, std::size_t offset,
                      std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [page, at] = locateInDefinition(table, offset + i);
        PageBuffer bytes = overlay.read(page);
        bytes[at] = static_cast<std::uint8_t>(value >> (8 * i));
        overlay.write(page, bytes);
    }
}

class TableClearing {
public:
    TableClearing(const PageFile& file, const TableDefinition& table, PageOverlay& overlay)
        : file_(file), table_(table), overlay_(overlay), global_(readGlobalUsageMap(file)) {}

    std::size_t run() {
        releaseDataPages();
        releaseLongValues();
        emptyIndexes();
        putDefinitionU32(overlay_, table_, kRowCountOffset, 0);
        for (const RealIndex& index : table_.realIndexes) {
            putDefinitionU32(overlay_, table_, index.statisticsOffset + kUniqueCountInStatistics,
                             0);
        }
        const std::vector<PageNumber> freed(freed_.begin(), freed_.end());
        const PageBuffer zero{};
        for (PageNumber page : freed) {
            overlay_.write(page, zero);
        }
        markPagesFree(overlay_, freed);
        return freed.size();
    }

private:
    void releaseDataPages() {
        const std::string owner = "the data pages of " + table_.name;
        const UsageMap owned = readUsageMap(file_, table_.ownedPages, owner);
        for (PageNumber page : owned.pages) {
            if (staleEntry(page)) {
                continue;
            }
            const DataPage data = DataPage::read(file_, page);
            if (data.owner() != table_.firstPage) {
                throw CorruptDatabase(owner + " list " + pageText(page) +
                                      ", which belongs to another object");
            }
            freed_.insert(page);
        }
        rewriteUsageMap(overlay_, table_.ownedPages, {}, owner);
        rewriteUsageMap(overlay_, table_.freeSpacePages, {},
                        "the free-space pages of " + table_.name);
    }

    // Every long value of the table belonged to one of its rows, so the pages
    // its columns' maps own go with the rows.
    void releaseLongValues() {
        for (const LongValueColumnMaps& column : table_.longValueMaps) {
            const std::string owner = "the long values of " + table_.name;
            if (column.ownedPages.raw() != 0) {
                for (PageNumber page : readUsageMap(file_, column.ownedPages, owner).pages) {
                    if (staleEntry(page)) {
                        continue;
                    }
                    if (!DataPage::read(file_, page).isLongValuePage()) {
                        throw CorruptDatabase(owner + " list " + pageText(page) +
                                              ", which is not a long-value page");
                    }
                    freed_.insert(page);
                }
                rewriteUsageMap(overlay_, column.ownedPages, {}, owner);
            }
            if (column.freeSpacePages.raw() != 0) {
                rewriteUsageMap(overlay_, column.freeSpacePages, {}, owner);
            }
        }
    }

    void emptyIndexes() {
        for (const RealIndex& index : table_.realIndexes) {
            const std::string owner = "index " +
                                      std::to_string(&index - table_.realIndexes.data()) + " of " +
                                      table_.name;
            for (PageNumber page : readUsageMap(file_, index.usageMap, owner).pages) {
                if (page == index.rootPage || staleEntry(page)) {
                    continue;
                }
                const PageBuffer bytes = file_.read(page);
                const ByteView view(bytes, pageText(page));
                const std::uint8_t type = view.u8(0);
                if ((type != 0x03 && type != 0x04) || view.u32(4) != table_.firstPage) {
                    throw CorruptDatabase("the pages of " + owner + " list " + pageText(page) +
                                          ", which is not one of its index pages");
                }
                freed_.insert(page);
            }
            overlay_.write(index.rootPage, emptyRootLeaf(table_.firstPage));
            const PageNumber root[] = {index.rootPage};
            rewriteUsageMap(overlay_, index.usageMap, root, owner);
        }
    }

    // A page a map still lists after it was freed (some writers free pages
    // without taking them out of the object's map) is nobody's: it leaves
    // the map and stays free. Any other page that is not the object's own is
    // damage, and nothing is changed.
    bool staleEntry(PageNumber page) const { return global_.isFree(page); }

    const PageFile& file_;
    const TableDefinition& table_;
    PageOverlay& overlay_;
    GlobalUsageMap global_;
    std::set<PageNumber> freed_;
};

} // namespace

DeleteAllResult deleteAllRows(const std::filesystem::path& path, std::string_view passwordUtf8,
                              std::string_view tableUtf8) {
    DeleteAllResult result;
    {
        const DatabaseFile database(path, passwordUtf8);
        const PageFile& file = database.pages();
        const TableEntry entry = requireTable(file, fromUtf8(tableUtf8));
        if (entry.isSystem) {
            // The catalog and its companions hold the database itself.
            throw Jet4Error("the rows of the system table " + toUtf8(entry.name) +
                            " cannot be deleted");
        }
        const TableDefinition table =
            readTableDefinition(file, entry.definitionPage, toUtf8(entry.name));
        refuseIfReferenced(file, table);

        PageOverlay overlay(file);
        result.rowsDeleted = table.rowCount;
        result.pagesFreed = TableClearing(file, table, overlay).run();

        FileReplacement replacement(path, ReplacementMode::ReplaceExisting);
        overlay.forEachPage(
            [&](PageNumber, std::span<const std::uint8_t> bytes) { replacement.append(bytes); });
        replacement.commit();
    }
    return result;
}

} // namespace jet4
