/*
 * Rebuilds every real index of every surveyed table in the new numbering. For each index the old
 * tree is read into a flat entry list, and each entry's row page is renumbered. When the index
 * leads with an Id column, its key is also rewritten through the table Ids. The entries are then
 * sorted, counted and encoded into fresh pages that go to the sink, and the result holds, per
 * table in survey order and per real index in definition order, the root, counts and page list
 * that writeDefinition stores.
 */
#include "compact_indexes.h"

#include "jet4/errors.h"
#include "jet4/index_key.h"
#include "jet4/index_tree.h"
#include "jet4/index_writer.h"

#include <algorithm>
#include <optional>

namespace jet4::compaction {
namespace {

constexpr std::uint8_t kAscendingValue = 0x7F;
constexpr std::uint8_t kDescendingValue = 0x80;
constexpr std::size_t kLongKeySize = 5;

std::string indexName(const TableDefinition& table, std::size_t index) {
    return "index " + std::to_string(index) + " of table " + table.name;
}

// Whether the index keys a column of Ids, which then must lead the key: the
// bytes of a later column cannot be found without decoding text keys.
bool keysIds(const SurveyedTable& table, const RealIndex& index, const std::string& name) {
    for (std::size_t position = 0; position < index.columns.size(); ++position) {
        for (const IdColumn& id : table.idColumns) {
            if (table.definition.columns[id.column].number !=
                index.columns[position].columnNumber) {
                continue;
            }
            if (position != 0) {
                throw Jet4Error(name + " has an object Id after other key columns; compacting "
                                       "such an index is not supported");
            }
            return true;
        }
    }
    return false;
}

// Rewrites a leading Long key part that holds a table Id.
void remapIdKey(std::vector<std::uint8_t>& key, const TableIds& ids) {
    // A key too short, or starting with neither flag byte, is left as it is.
    if (key.size() < kLongKeySize || (key[0] != kAscendingValue && key[0] != kDescendingValue)) {
        return; // NULL
    }
    const bool ascending = key[0] == kAscendingValue;
    // The four value bytes are big-endian, inverted for descending keys, with the sign bit
    // flipped: ascending 7F 80 00 00 01 gives bits 0x80000001 and value 1.
    std::uint32_t bits = 0;
    for (std::size_t i = 1; i < kLongKeySize; ++i) {
        bits = (bits << 8) | (ascending ? key[i] : static_cast<std::uint8_t>(~key[i]));
    }
    const auto value = static_cast<std::int32_t>(bits ^ 0x80000000u);
    const std::optional<std::int32_t> renumbered = ids.remap(value);
    // Ids that TableIds does not know keep their old bytes.
    if (!renumbered) {
        return;
    }
    const std::vector<std::uint8_t> encoded =
        IndexKeyBuilder().addLong(*renumbered, ascending).bytes();
    std::copy(encoded.begin(), encoded.end(), key.begin());
}

} // namespace

std::vector<std::vector<RebuiltIndex>> rebuildIndexes(const PageFile& file, const Survey& survey,
                                                      Renumbering& renumbering, const TableIds& ids,
                                                      const PageSink& write,
                                                      const std::function<void(double)>& progress) {
    std::vector<std::vector<RebuiltIndex>> rebuilt;
    for (std::size_t t = 0; t < survey.tables.size(); ++t) {
        const SurveyedTable& table = survey.tables[t];
        const TableDefinition& definition = table.definition;
        // The owner written into every index page is the table's definition page in the new
        // numbering.
        const PageNumber owner = renumbering.page(definition.firstPage, "the catalog");
        std::vector<RebuiltIndex>& indexes = rebuilt.emplace_back();
        for (std::size_t i = 0; i < definition.realIndexes.size(); ++i) {
            const RealIndex& index = definition.realIndexes[i];
            const std::string name = indexName(definition, i);
            const bool idKeys = keysIds(table, index, name);
            std::vector<IndexEntry> entries =
                readIndexTree([&](PageNumber p) { return file.read(p); }, index.rootPage,
                              definition.firstPage, name)
                    .entries();
            for (IndexEntry& entry : entries) {
                entry.row.page = renumbering.page(entry.row.page, name);
                if (idKeys) {
                    remapIdKey(entry.key, ids);
                }
            }
            // The renumbering keeps the order; sorting only guards against
            // sources whose order was already off.
            std::sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
                return compareIndexEntries(a, b) < 0;
            });
            RebuiltIndex result;
            result.entries = static_cast<std::uint32_t>(entries.size());
            for (std::size_t e = 0; e < entries.size(); ++e) {
                // Counts runs of equal keys in the sorted list: keys A, A, B give 2 distinct keys
                // for 3 entries, and an empty index gives 0.
                if (e == 0 || entries[e].key != entries[e - 1].key) {
                    ++result.distinctKeys;
                }
            }
            // The root is allocated before encodeIndex asks for any other page of this index and
            // is passed to it, so the definition can point at it.
            result.root = renumbering.allocate();
            for (EncodedIndexPage& page : encodeIndex(
                     entries, result.root, owner, [&renumbering] { return renumbering.allocate(); },
                     name)) {
                write(page.page, page.bytes);
                result.pages.push_back(page.page);
            }
            // The recorded list is sorted by page number; the pages were written in encodeIndex's
            // order.
            std::sort(result.pages.begin(), result.pages.end());
            indexes.push_back(std::move(result));
        }
        if (progress) {
            // Progress counts finished tables and reaches 1.0 after the last.
            progress(double(t + 1) / double(survey.tables.size()));
        }
    }
    return rebuilt;
}

} // namespace jet4::compaction
