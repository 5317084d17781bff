/*
 * Rewrites each table's definition for the compacted file: a copy of the definition buffer gets
 * renumbered usage-map pointers, the rebuilt index roots and statistics, refreshed counters and
 * remapped foreign-key tables. The buffer is then cut back into its pages, each keeping the
 * continuation header it had and pointing on to the renumbered next page of the chain.
 */
#include "compact/compact_definition.h"

#include "format/table_definition_layout.h"
#include "jet4/byte_view.h"
#include "jet4/errors.h"

namespace jet4::compaction {
namespace {

// Each read and write goes through a `ByteView` naming the definition, which bounds-checks the
// offset.
class DefinitionEditor {
public:
    DefinitionEditor(std::vector<std::uint8_t>& buffer, const Renumbering& renumbering,
                     std::string name)
        : buffer_(buffer), renumbering_(renumbering), name_(std::move(name)) {}

    std::uint32_t get(std::size_t offset) const {
        return ByteView(buffer_, "the definition of " + name_).u32(offset);
    }
    void put(std::size_t offset, std::uint32_t value) {
        // The 4 bytes are checked before `putU32` writes them.
        ByteView(buffer_, "the definition of " + name_).need(offset, 4);
        putU32(buffer_, offset, value);
    }
    // A pg_row of a usage map; 0 stands for "none".
    void rowPointer(std::size_t offset) {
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
    // Example: a definition counter of 10 with 12 the largest value present becomes 12; with 8 the
    // largest, 10 stays.
    editor.put(tdef::kRowCount, table.liveRows);
    const auto last = static_cast<std::int32_t>(table.definition.autoNumber);
    if (table.largestAutoNumber && *table.largestAutoNumber > last) {
        editor.put(tdef::kAutoNumber, static_cast<std::uint32_t>(*table.largestAutoNumber));
    }
}

} // namespace

void writeDefinition(const PageFile& file, const SurveyedTable& table,
                     const Renumbering& renumbering, const TableIds& ids,
                     const std::vector<RebuiltIndex>& indexes, const PageSink& write) {
    const TableDefinition& definition = table.definition;
    // The copy is edited, so the surveyed definition is left as it was.
    std::vector<std::uint8_t> buffer = definition.buffer;
    DefinitionEditor editor(buffer, renumbering, definition.name);
    editor.rowPointer(tdef::kOwnedPagesMap);
    editor.rowPointer(tdef::kFreeSpacePagesMap);
    // Rebuilt index `i` pairs with real index `i`; `at` throws if fewer were rebuilt.
    for (std::size_t i = 0; i < definition.realIndexes.size(); ++i) {
        const RealIndex& index = definition.realIndexes[i];
        const std::size_t at = index.definitionOffset;
        editor.rowPointer(at + tdef::real_index::kUsageMap);
        editor.put(at + tdef::real_index::kRootPage, indexes.at(i).root);
        editor.put(index.statisticsOffset + tdef::statistics::kDistinctKeys,
                   indexes.at(i).distinctKeys);
        // Access keeps an entry count, other writers leave 0 there.
        if (index.entryCount != 0) {
            editor.put(index.statisticsOffset + tdef::statistics::kEntryCount,
                       indexes.at(i).entries);
        }
    }
    writeCounters(editor, table);
    for (const LogicalIndex& index : definition.logicalIndexes) {
        // A related table of 0 marks a logical index that is no foreign key.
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
        editor.put(index.definitionOffset + tdef::logical_index::kRelatedTable,
                   static_cast<std::uint32_t>(*related));
    }
    for (const LongValueColumnMaps& maps : definition.longValueMaps) {
        editor.rowPointer(maps.offset + tdef::long_value_maps::kOwnedPages);
        editor.rowPointer(maps.offset + tdef::long_value_maps::kFreeSpacePages);
    }

    // Each page gets back the part of the buffer it was read from; the
    // continuation headers come from the pages themselves.
    using Chain = tdef::DefinitionChain;
    const std::string where = "the definition of " + definition.name;
    for (std::size_t k = 0; k < definition.pages.size(); ++k) {
        PageBuffer page{};
        // The header size of chain page `k`; when it is 0 the whole page comes from the buffer.
        const std::size_t header = Chain::payloadStart(k);
        if (header > 0) {
            const PageBuffer old = file.read(definition.pages[k]);
            std::copy(old.begin(), old.begin() + std::ptrdiff_t(header), page.begin());
        }
        // Page `k` takes the page size minus its header from the buffer, starting at that page's
        // place in it.
        const auto from = buffer.begin() + std::ptrdiff_t(Chain::bufferStart(k));
        std::copy(from, from + std::ptrdiff_t(kPageSize - header),
                  page.begin() + std::ptrdiff_t(header));
        const bool last = k + 1 == definition.pages.size();
        // The last page ends the chain with 0; others point to the new number of the next page.
        putU32(page, tdef::kNextPage, last ? 0 : renumbering.page(definition.pages[k + 1], where));
        write(renumbering.page(definition.pages[k], where), page);
    }
}

} // namespace jet4::compaction
