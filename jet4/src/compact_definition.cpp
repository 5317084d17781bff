/*
 * Produces the definition pages of one table for the compacted file. The stored definition buffer
 * is copied, and its usage-map pointers are moved to the new numbering. Index roots and statistics
 * come from the rebuilt indexes, row and AutoNumber counters from the survey, and foreign keys
 * from the table Ids. The edited buffer is then split back over the table's definition pages and
 * handed to the sink, with DefinitionEditor doing every read and write and naming the table in
 * errors.
 */
#include "compact_definition.h"

#include "jet4/byte_view.h"
#include "jet4/errors.h"

namespace jet4::compaction {
namespace {

constexpr std::size_t kPageHeader = 8;
constexpr std::size_t kNextPageOffset = 4;
constexpr std::size_t kRowCountOffset = 16;
constexpr std::size_t kAutoNumberOffset = 20;
constexpr std::size_t kEntryCountInStatistics = 0;
constexpr std::size_t kDistinctKeysInStatistics = 4;
constexpr std::size_t kOwnedMapOffset = 55;
constexpr std::size_t kFreeMapOffset = 59;
constexpr std::size_t kIndexMapOffset = 34;
constexpr std::size_t kIndexRootOffset = 38;
constexpr std::size_t kRelatedTableOffset = 17;
constexpr std::size_t kLongValueOwnedOffset = 2;
constexpr std::size_t kLongValueFreeOffset = 6;

// Edits the copied definition buffer in place and holds references, so the buffer and the
// renumbering must outlive it.
class DefinitionEditor {
public:
    DefinitionEditor(std::vector<std::uint8_t>& buffer, const Renumbering& renumbering,
                     std::string name)
        : buffer_(buffer), renumbering_(renumbering), name_(std::move(name)) {}

    std::uint32_t get(std::size_t offset) const {
        return ByteView(buffer_, "the definition of " + name_).u32(offset);
    }
    void put(std::size_t offset, std::uint32_t value) {
        // put calls ByteView::need for the four bytes first, so a write is range-checked the same
        // way get is before putU32 touches the buffer.
        ByteView(buffer_, "the definition of " + name_).need(offset, 4);
        putU32(buffer_, offset, value);
    }
    // A pg_row of a usage map; 0 stands for "none".
    void rowPointer(std::size_t offset) {
        // Any nonzero value is replaced by its translation; zero stays zero so the map still reads
        // as absent.
        if (const std::uint32_t raw = get(offset); raw != 0) {
            put(offset, renumbering_.rowPointer(raw, "the definition of " + name_));
        }
    }

private:
    std::vector<std::uint8_t>& buffer_;
    const Renumbering& renumbering_;
    std::string name_;
};

// Counters Jet updates lazily, so that a file often carries stale ones, are
// written as the copied rows have them. An AutoNumber counter above every
// value present stays: numbers once handed out are not handed out again.
void writeCounters(DefinitionEditor& editor, const SurveyedTable& table) {
    editor.put(kRowCountOffset, table.liveRows);
    const auto last = static_cast<std::int32_t>(table.definition.autoNumber);
    // Only raises the counter: a stored 10 with largest value 7 keeps 10, a stored 5 with largest
    // 9 becomes 9, and a table with no AutoNumber values keeps its stored counter.
    if (table.largestAutoNumber && *table.largestAutoNumber > last) {
        editor.put(kAutoNumberOffset, static_cast<std::uint32_t>(*table.largestAutoNumber));
    }
}

} // namespace

void writeDefinition(const PageFile& file, const SurveyedTable& table,
                     const Renumbering& renumbering, const TableIds& ids,
                     const std::vector<RebuiltIndex>& indexes, const PageSink& write) {
    const TableDefinition& definition = table.definition;
    // Works on a copy so the surveyed definition stays as it was read.
    std::vector<std::uint8_t> buffer = definition.buffer;
    DefinitionEditor editor(buffer, renumbering, definition.name);
    editor.rowPointer(kOwnedMapOffset);
    editor.rowPointer(kFreeMapOffset);
    for (std::size_t i = 0; i < definition.realIndexes.size(); ++i) {
        const RealIndex& index = definition.realIndexes[i];
        const std::size_t at = index.definitionOffset;
        editor.rowPointer(at + kIndexMapOffset);
        // indexes must be in realIndexes order, as rebuildIndexes produces it; at() throws
        // std::out_of_range if the list is shorter.
        editor.put(at + kIndexRootOffset, indexes.at(i).root);
        editor.put(index.statisticsOffset + kDistinctKeysInStatistics, indexes.at(i).distinctKeys);
        // Access keeps an entry count, other writers leave 0 there.
        if (index.entryCount != 0) {
            editor.put(index.statisticsOffset + kEntryCountInStatistics, indexes.at(i).entries);
        }
    }
    writeCounters(editor, table);
    for (const LogicalIndex& index : definition.logicalIndexes) {
        // Logical indexes with relatedTable 0 are skipped and keep their bytes.
        if (index.relatedTable == 0) {
            continue;
        }
        const std::optional<std::int32_t> related =
            ids.remap(static_cast<std::int32_t>(index.relatedTable));
        if (!related) {
            throw CorruptDatabase("a foreign key of table " + definition.name + " names page " +
                                  std::to_string(index.relatedTable) +
                                  ", which is no table of the database");
        }
        editor.put(index.definitionOffset + kRelatedTableOffset,
                   static_cast<std::uint32_t>(*related));
    }
    for (const LongValueColumnMaps& maps : definition.longValueMaps) {
        editor.rowPointer(maps.offset + kLongValueOwnedOffset);
        editor.rowPointer(maps.offset + kLongValueFreeOffset);
    }

    // The buffer is the first page whole, then each continuation page
    // without its header; the headers come from the pages themselves.
    const std::string where = "the definition of " + definition.name;
    std::size_t from = 0;
    // Example: page k (k ≥ 1) takes buffer bytes from kPageSize + (k−1)·(kPageSize − kPageHeader),
    // so the buffer must hold that many bytes for every listed page.
    for (std::size_t k = 0; k < definition.pages.size(); ++k) {
        PageBuffer page{};
        if (k == 0) {
            std::copy(buffer.begin(), buffer.begin() + kPageSize, page.begin());
            from = kPageSize;
        } else {
            const PageBuffer old = file.read(definition.pages[k]);
            std::copy(old.begin(), old.begin() + kPageHeader, page.begin());
            std::copy(buffer.begin() + std::ptrdiff_t(from),
                      buffer.begin() + std::ptrdiff_t(from + kPageSize - kPageHeader),
                      page.begin() + kPageHeader);
            from += kPageSize - kPageHeader;
        }
        const bool last = k + 1 == definition.pages.size();
        // The next-page pointer is rewritten on every page, including the first whose header comes
        // from the buffer: it gets the new number of the following old page, or 0 on the last
        // page.
        putU32(page, kNextPageOffset, last ? 0 : renumbering.page(definition.pages[k + 1], where));
        // Each page is written at the new number of its old page.
        write(renumbering.page(definition.pages[k], where), page);
    }
}

} // namespace jet4::compaction
