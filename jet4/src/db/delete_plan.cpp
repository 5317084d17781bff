/*
 * Works out, for a delete of every row of one table, which rows of which tables go with it,
 * reading the database without changing it. DeletePlanner starts from the target marked all and
 * walks breadth first. For each enforced relationship that references a planned table, it collects
 * the index keys of that table's departing rows and finds the referring rows whose entries carry
 * those keys. It then either adds those rows to the referring table's plan or throws. TableFacts
 * caches the scans this needs, so a table reached again is not scanned again.
 */
#include "db/delete_plan.h"

#include "db/index_tree.h"
#include "db/relationships.h"
#include "db/table_scan.h"
#include "format/row_reader.h"
#include "jet4/errors.h"

#include <deque>
#include <functional>
#include <map>
#include <unordered_set>
#include <utility>

namespace jet4 {
namespace {

using Key = std::vector<std::uint8_t>;
using RowIds = std::unordered_set<std::uint32_t>;

// What the plan reads of each table, read once however often a cascade
// comes back to it.
class TableFacts {
public:
    explicit TableFacts(const PageFile& file) : file_(file) {}

    // Each entry of one real index, in index order, a leaf at a time: only
    // the keys that matter are kept.
    void forEachEntry(const TableDefinition& table, std::size_t real,
                      const std::function<void(const IndexEntry&)>& visit) const {
        // walkIndexTree checks the tree as it goes and throws CorruptDatabase on damage, possibly
        // after visit has already seen earlier leaves.
        walkIndexTree([&](PageNumber page) { return file_.read(page); },
                      table.realIndexes.at(real).rootPage, table.firstPage,
                      "index " + std::to_string(real) + " of " + table.name,
                      [&](IndexLeaf& leaf) {
                          for (const IndexEntry& entry : leaf.entries) {
                              visit(entry);
                          }
                      });
    }

    // The rows in which some column of a real index is NULL: such a row
    // refers to nothing, and nothing refers to it.
    const RowIds& rowsWithNullKey(const TableDefinition& table, std::size_t real) {
        // Cached per definition page and index number: the scan runs only the first time a pair is
        // asked for, and the returned reference stays valid because std::map does not move its
        // nodes.
        const auto [it, added] = nullKeys_.try_emplace({table.firstPage, real});
        RowIds& rows = it->second;
        if (added) {
            const RealIndex& index = table.realIndexes.at(real);
            scanTable(file_, table, [&](const ScannedRow& row) {
                const std::vector<RowField> fields = crackRow(table, row.bytes);
                for (const IndexColumn& key : index.columns) {
                    // Fields are paired with columns by position, while a key column is recognised
                    // by its column number; a row with several NULL key columns is still inserted
                    // once.
                    for (std::size_t i = 0; i < fields.size(); ++i) {
                        const ColumnDefinition& column = table.columns[i];
                        // A Boolean column is never counted as NULL here, whatever its presence
                        // flag says.
                        const bool boolean =
                            column.type == static_cast<std::uint8_t>(ColumnType::Boolean);
                        if (column.number == key.columnNumber && !boolean && !fields[i].present) {
                            rows.insert(row.id.raw());
                        }
                    }
                }
            });
        }
        return rows;
    }

    // Counts the rows a scan yields, once per table; follow compares planned row counts against it
    // to decide when a table goes whole.
    std::size_t liveRows(const TableDefinition& table) {
        const auto [it, added] = liveRows_.try_emplace(table.firstPage, 0);
        std::size_t& count = it->second;
        if (added) {
            scanTable(file_, table, [&count](const ScannedRow&) { ++count; });
        }
        return count;
    }

private:
    const PageFile& file_;
    std::map<std::pair<PageNumber, std::size_t>, RowIds> nullKeys_;
    std::map<PageNumber, std::size_t> liveRows_;
};

class DeletePlanner {
public:
    DeletePlanner(const PageFile& file, const TableDefinition& target,
                  const std::vector<TableDefinition>& tables)
        : file_(file), target_(target), tables_(tables), facts_(file) {}

    std::vector<TableRowsToDelete> run() {
        // Only the target starts with all set, and it is created first, so it leads the result.
        plan(target_).all = true;
        // A table is queued again each time follow adds rows to it, because its new rows may be
        // referred to in turn. The loop ends because each true return adds at least one row not
        // yet planned, and a table once marked all makes follow return false.
        std::deque<const TableDefinition*> pending{&target_};
        while (!pending.empty()) {
            const TableDefinition& table = *pending.front();
            pending.pop_front();
            for (const EnforcedRelationship& relationship :
                 relationshipsReferencing(file_, table, tables_)) {
                if (follow(relationship)) {
                    pending.push_back(relationship.referring);
                }
            }
        }
        std::vector<TableRowsToDelete> result;
        // The plans are moved out, so a planner gives its result only once.
        for (const PageNumber page : order_) {
            result.push_back(std::move(plans_.at(page)));
        }
        return result;
    }

private:
    // Returns the plan for a table, created on first use and keyed by its definition page; the
    // order of first creation becomes the order of the result.
    TableRowsToDelete& plan(const TableDefinition& table) {
        auto [it, added] = plans_.try_emplace(table.firstPage);
        if (added) {
            it->second.table = &table;
            order_.push_back(table.firstPage);
        }
        return it->second;
    }

    // Adds the rows that refer to rows planned for deletion through
    // `relationship`; true when there were new ones.
    bool follow(const EnforcedRelationship& relationship) {
        const TableDefinition& referenced = *relationship.referenced;
        const TableDefinition& referring = *relationship.referring;
        // The keys come from every planned row of the referenced table, not only the new ones;
        // rows already planned in the referring table are filtered out below, so repeats add
        // nothing.
        const std::set<Key> keys = deletedKeys(referenced, relationship.referencedIndex);
        if (keys.empty()) {
            return false;
        }
        const auto existing = plans_.find(referring.firstPage);
        // A referring table already going whole has nothing more to add.
        if (existing != plans_.end() && existing->second.all) {
            return false;
        }
        const RowIds& unkeyed = facts_.rowsWithNullKey(referring, relationship.referringIndex);
        std::set<std::uint32_t> rows;
        facts_.forEachEntry(referring, relationship.referringIndex, [&](const IndexEntry& entry) {
            const std::uint32_t id = entry.row.raw();
            const bool planned = existing != plans_.end() && existing->second.rows.contains(id);
            // A referring row with a NULL key column refers to nothing, even if its entry's bytes
            // equal a deleted key.
            if (!planned && !unkeyed.contains(id) && keys.contains(entry.key)) {
                rows.insert(id);
            }
        });
        if (rows.empty()) {
            return false;
        }
        // act runs only once matching rows exist, so a refusing relationship with no matching rows
        // does not stop the delete; when it throws, the plan is not yet changed.
        act(relationship);
        TableRowsToDelete& planned = plan(referring);
        planned.rows.merge(rows);
        // via keeps the first relationship that reached the table; the target keeps it empty.
        if (planned.via.empty() && &referring != &target_) {
            planned.via = relationship.name;
        }
        // Example: a referring table with 5 live rows, 3 already planned and 2 new ones reaches 5,
        // so it becomes all and its row set is emptied; later follows return early for it.
        if (planned.rows.size() >= facts_.liveRows(referring)) {
            planned.all = true;
            planned.rows.clear();
        }
        return true;
    }

    // The keys of the rows of `table` that go, as `real` indexes them.
    std::set<Key> deletedKeys(const TableDefinition& table, std::size_t real) {
        const TableRowsToDelete& planned = plans_.at(table.firstPage);
        const RowIds& unkeyed = facts_.rowsWithNullKey(table, real);
        std::set<Key> keys;
        facts_.forEachEntry(table, real, [&](const IndexEntry& entry) {
            const std::uint32_t id = entry.row.raw();
            // With all set every entry's row counts, so the keys are those of the whole table less
            // its NULL-keyed rows.
            if ((planned.all || planned.rows.contains(id)) && !unkeyed.contains(id)) {
                keys.insert(entry.key);
            }
        });
        return keys;
    }

    // Referring rows were found: the relationship decides whether they go
    // or the delete stops.
    void act(const EnforcedRelationship& relationship) const {
        const std::string rows = "the rows of " + relationship.referenced->name;
        // A relationship carrying a refusal text stops the delete whatever its onDelete says.
        if (!relationship.refusal.empty()) {
            throw Jet4Error(rows + " cannot be deleted: " + relationship.refusal +
                            "; nothing was changed");
        }
        switch (relationship.onDelete) {
        case OnDelete::Cascade:
            return;
        case OnDelete::Refuse:
            // Jet's own words for it.
            throw Jet4Error(rows + " cannot be deleted because table '" +
                            relationship.referring->name + "' includes related records (" +
                            "relationship " + relationship.name + "); nothing was changed");
        case OnDelete::SetToNull:
            throw Jet4Error(rows + " cannot be deleted: relationship " + relationship.name +
                            " sets the related fields of table '" + relationship.referring->name +
                            "' to NULL on a delete, which this engine does not do; nothing " +
                            "was changed");
        }
    }

    const PageFile& file_;
    const TableDefinition& target_;
    const std::vector<TableDefinition>& tables_;
    TableFacts facts_;
    // One plan per table, however many relationships reach it.
    std::map<PageNumber, TableRowsToDelete> plans_;
    // Definition pages in the order their plans were first created.
    std::vector<PageNumber> order_;
};

} // namespace

// A fresh planner per call, so no cache or plan outlives one delete.
std::vector<TableRowsToDelete> planDelete(const PageFile& file, const TableDefinition& target,
                                          const std::vector<TableDefinition>& tables) {
    return DeletePlanner(file, target, tables).run();
}

} // namespace jet4
