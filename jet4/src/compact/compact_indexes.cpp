#include "compact/compact_indexes.h"

#include "db/index_tree.h"
#include "db/index_writer.h"
#include "format/index_key.h"
#include "jet4/errors.h"

#include <algorithm>
#include <optional>

namespace jet4::compaction {
namespace {

constexpr std::uint8_t kAscendingValue = 0x7F;
constexpr std::uint8_t kDescendingValue = 0x80;
constexpr std::size_t kLongKeySize = 5;

// What the entries of an index keyed by object Ids may take in memory while
// they are sorted again. Those indexes belong to system tables of a few
// hundred rows; a file claiming more is not one Access wrote.
constexpr std::size_t kMaxResortedBytes = 64 * 1024 * 1024;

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
    if (key.size() < kLongKeySize || (key[0] != kAscendingValue && key[0] != kDescendingValue)) {
        return; // NULL
    }
    const bool ascending = key[0] == kAscendingValue;
    std::uint32_t bits = 0;
    for (std::size_t i = 1; i < kLongKeySize; ++i) {
        bits = (bits << 8) | (ascending ? key[i] : static_cast<std::uint8_t>(~key[i]));
    }
    const auto value = static_cast<std::int32_t>(bits ^ 0x80000000u);
    const std::optional<std::int32_t> renumbered = ids.remap(value);
    if (!renumbered) {
        return;
    }
    const std::vector<std::uint8_t> encoded =
        IndexKeyBuilder().addLong(*renumbered, ascending).bytes();
    std::copy(encoded.begin(), encoded.end(), key.begin());
}

// Copies the entries of one index into a new tree, counting them and their
// distinct keys for `result`. They come leaf by leaf and go page by page: a
// tree can decode to far more than fits in memory. The renumbering keeps
// their order, except in an index keyed by object Ids, where Ids of tables
// move past Ids of no table (stale ones): those entries are gathered and
// sorted again.
void copyIndex(const PageFile& file, const TableDefinition& definition, const RealIndex& index,
               const std::string& name, bool idKeys, Renumbering& renumbering, const TableIds& ids,
               IndexTreeWriter& writer, RebuiltIndex& result) {
    const IndexPageSource source = [&](PageNumber p) { return file.read(p); };
    std::vector<std::uint8_t> lastKey;
    const auto add = [&](const IndexEntry& entry) {
        if (result.entries == 0 || entry.key != lastKey) {
            ++result.distinctKeys;
            lastKey.assign(entry.key.begin(), entry.key.end());
        }
        ++result.entries;
        writer.add(entry);
    };
    std::vector<IndexEntry> gathered;
    std::size_t gatheredBytes = 0;
    walkIndexTree(source, index.rootPage, definition.firstPage, name, [&](IndexLeaf& leaf) {
        for (IndexEntry& entry : leaf.entries) {
            entry.row.page = renumbering.page(entry.row.page, name);
            if (!idKeys) {
                add(entry);
                continue;
            }
            remapIdKey(entry.key, ids);
            gatheredBytes += sizeof(IndexEntry) + entry.key.size();
            if (gatheredBytes > kMaxResortedBytes) {
                throw Jet4Error(name + " holds more than " +
                                std::to_string(kMaxResortedBytes / (1024 * 1024)) +
                                " MiB of object Ids, far more than a catalog index has; such a "
                                "file is not compacted");
            }
            gathered.push_back(std::move(entry));
        }
    });
    std::sort(gathered.begin(), gathered.end(), [](const IndexEntry& a, const IndexEntry& b) {
        return compareIndexEntries(a, b) < 0;
    });
    for (const IndexEntry& entry : gathered) {
        add(entry);
    }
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
        const PageNumber owner = renumbering.page(definition.firstPage, "the catalog");
        std::vector<RebuiltIndex>& indexes = rebuilt.emplace_back();
        for (std::size_t i = 0; i < definition.realIndexes.size(); ++i) {
            const RealIndex& index = definition.realIndexes[i];
            const std::string name = indexName(definition, i);
            const bool idKeys = keysIds(table, index, name);
            RebuiltIndex result;
            result.root = renumbering.allocate();
            IndexTreeWriter writer(
                result.root, owner, [&renumbering] { return renumbering.allocate(); }, name,
                [&](EncodedIndexPage&& page) {
                    write(page.page, page.bytes);
                    result.pages.push_back(page.page);
                });
            copyIndex(file, definition, index, name, idKeys, renumbering, ids, writer, result);
            writer.finish();
            std::sort(result.pages.begin(), result.pages.end());
            indexes.push_back(std::move(result));
        }
        if (progress) {
            progress(double(t + 1) / double(survey.tables.size()));
        }
    }
    return rebuilt;
}

} // namespace jet4::compaction
