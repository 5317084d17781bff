/*
 * Finds the enforced relationships whose referred side is one table and checks that each is
 * consistent enough to act on during a delete. relationshipsReferencing walks the table's
 * referenced-side foreign-key indexes and hands each one to a RelationshipReader. The reader finds
 * the referring table by its first page, pairs the index with that table's matching foreign-key
 * index, and compares the key columns of the two real indexes. The delete action comes from the
 * on-delete byte of both index definitions and must also agree with the grbit of any matching
 * MSysRelationships record. readRecords folds the rows of MSysRelationships, one per column pair,
 * into one record per relationship name. Any disagreement is reported in the relationship's
 * refusal text rather than thrown.
 */
#include "db/relationships.h"

#include "db/table_scan.h"
#include "format/row_reader.h"
#include "format/table_definition_layout.h"
#include "format/value.h"
#include "jet4/catalog.h"
#include "jet4/errors.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"

#include <algorithm>
#include <map>
#include <optional>

namespace jet4 {
namespace {

// A foreign-key index that puts its table on side `role`.
bool isForeignKey(const LogicalIndex& index, tdef::ForeignKeyRole role) {
    // Called with Referenced to pick the indexes of the table being deleted from, and with
    // Referring to check their counterparts in the other table; kind and role must both match.
    return index.indexType == std::uint8_t(tdef::IndexKind::ForeignKey) &&
           index.foreignKeyRole == std::uint8_t(role);
}

// MSysRelationships.grbit (DAO's RelationAttributeEnum).
constexpr std::uint32_t kNotEnforced = 0x00000002;
constexpr std::uint32_t kCascadeDelete = 0x00001000;
constexpr std::uint32_t kCascadeToNull = 0x00002000;

// One relationship as MSysRelationships records it: a row per column pair.
struct RelationshipRecord {
    // The szRelationship value; readRecords keys records by it, so every row with the same name
    // lands in one record.
    std::u16string name;
    std::u16string referring;  // szObject
    std::u16string referenced; // szReferencedObject
    std::uint32_t flags = 0;   // grbit
    // icolumn -> (szColumn, szReferencedColumn)
    std::map<std::int32_t, std::pair<std::u16string, std::u16string>> columns;
};

// Empty text for a value holding anything other than UTF-16 text.
std::u16string textOf(const Value& value) {
    const auto* text = std::get_if<std::u16string>(&value);
    return text ? *text : std::u16string();
}

// 0 for a value holding anything other than a 32-bit integer, so a row without a usable icolumn
// puts its pair at position 0, and a row without a usable grbit has no flags.
std::int32_t longOf(const Value& value) {
    const auto* number = std::get_if<std::int32_t>(&value);
    return number ? *number : 0;
}

// With no MSysRelationships table there are no records, and every relationship is then judged by
// its indexes alone.
std::vector<RelationshipRecord> readRecords(const PageFile& file) {
    const std::optional<TableEntry> entry = findTable(file, u"MSysRelationships");
    if (!entry) {
        return {};
    }
    const TableDefinition table =
        readTableDefinition(file, entry->definitionPage, "MSysRelationships");
    std::map<std::u16string, RelationshipRecord> byName;
    scanTable(file, table, [&](const ScannedRow& row) {
        const std::vector<RowField> fields = crackRow(table, row.bytes);
        // Values are keyed by column name; the loop pairs fields with table.columns by position.
        std::map<std::u16string, Value> values;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            values[table.columns[i].name] = decodeValue(file, table.columns[i], fields[i]);
        }
        // Rows sharing szRelationship fold into one record; each row overwrites the
        // per-relationship fields, so the last row scanned supplies them.
        RelationshipRecord& record = byName[textOf(values[u"szRelationship"])];
        record.name = textOf(values[u"szRelationship"]);
        record.referring = textOf(values[u"szObject"]);
        record.referenced = textOf(values[u"szReferencedObject"]);
        record.flags = static_cast<std::uint32_t>(longOf(values[u"grbit"]));
        // Pairs are keyed by icolumn, so the map keeps them in icolumn order, which is the order
        // recordOf matches against index column positions; a repeated icolumn keeps the last pair.
        record.columns[longOf(values[u"icolumn"])] = {textOf(values[u"szColumn"]),
                                                      textOf(values[u"szReferencedColumn"])};
    });
    std::vector<RelationshipRecord> records;
    // Records come out ordered by relationship name, so when several would match, recordOf finds
    // the one whose name sorts first.
    for (auto& [name, record] : byName) {
        records.push_back(std::move(record));
    }
    return records;
}

// Empty when no column carries that number; column and logicalIndex below give nullptr in the same
// case.
std::u16string columnName(const TableDefinition& table, std::uint16_t number) {
    for (const ColumnDefinition& column : table.columns) {
        if (column.number == number) {
            return column.name;
        }
    }
    return {};
}

const ColumnDefinition* column(const TableDefinition& table, std::uint16_t number) {
    for (const ColumnDefinition& candidate : table.columns) {
        if (candidate.number == number) {
            return &candidate;
        }
    }
    return nullptr;
}

const LogicalIndex* logicalIndex(const TableDefinition& table, std::uint32_t number) {
    for (const LogicalIndex& index : table.logicalIndexes) {
        if (index.number == number) {
            return &index;
        }
    }
    return nullptr;
}

// Maps the on-delete byte of a logical index definition; any other code gives nullopt, which
// decideAction turns into a refusal.
std::optional<OnDelete> actionOfIndex(std::uint8_t code) {
    switch (tdef::OnDeleteCode(code)) {
    case tdef::OnDeleteCode::Refuse:
        return OnDelete::Refuse;
    case tdef::OnDeleteCode::Cascade:
        return OnDelete::Cascade;
    case tdef::OnDeleteCode::SetToNull:
        return OnDelete::SetToNull;
    default:
        return std::nullopt;
    }
}

// The cascade-to-null bit wins over cascade delete when both are set; with neither bit, deletes
// are refused. kNotEnforced is not looked at here; decideAction tests it separately.
OnDelete actionOfFlags(std::uint32_t flags) {
    if ((flags & kCascadeToNull) != 0) {
        return OnDelete::SetToNull;
    }
    return (flags & kCascadeDelete) != 0 ? OnDelete::Cascade : OnDelete::Refuse;
}

// Wording for refusal messages; the trailing return covers a value outside the three enumerators.
std::string describe(OnDelete action) {
    switch (action) {
    case OnDelete::Refuse:
        return "no cascade";
    case OnDelete::Cascade:
        return "cascade delete";
    case OnDelete::SetToNull:
        return "cascade to NULL";
    }
    return "unknown";
}

// Judges the relationships of one referenced table (table_) against the catalog and the
// MSysRelationships records. The relationships it returns point at table_ and at elements of
// tables_, so both must outlive them.
class RelationshipReader {
public:
    RelationshipReader(const TableDefinition& table, const std::vector<TableDefinition>& tables,
                       std::vector<RelationshipRecord> records)
        : table_(table), tables_(tables), records_(std::move(records)) {}

    // Gives nullopt only when no catalog table has foreignKey.relatedTable as its first page;
    // every other outcome is a relationship, with refusal set when it cannot be acted on. The name
    // comes first from the referenced-side index, then from the referring index, then from a
    // matching record, so each message uses the best name found so far.
    std::optional<EnforcedRelationship> read(const LogicalIndex& foreignKey) {
        const auto other = std::find_if(tables_.begin(), tables_.end(), [&](const auto& t) {
            return t.firstPage == foreignKey.relatedTable;
        });
        if (other == tables_.end()) {
            return std::nullopt;
        }
        EnforcedRelationship relationship;
        relationship.referenced = &table_;
        relationship.referring = &*other;
        relationship.name = toUtf8(foreignKey.name);

        // A negative relatedIndex names no counterpart and is treated as damage below.
        const LogicalIndex* referring =
            foreignKey.relatedIndex < 0
                ? nullptr
                : logicalIndex(*other, static_cast<std::uint32_t>(foreignKey.relatedIndex));
        // The real-index bounds are checked here because keysComparable and recordOf index
        // realIndexes without checking.
        if (referring == nullptr || !isForeignKey(*referring, tdef::ForeignKeyRole::Referring) ||
            referring->relatedTable != table_.firstPage ||
            foreignKey.realIndex >= table_.realIndexes.size() ||
            referring->realIndex >= other->realIndexes.size()) {
            relationship.refusal = "the foreign key of " + table_.name + " that table " +
                                   other->name +
                                   " refers through has no matching index there; the database "
                                   "is damaged";
            return relationship;
        }
        relationship.name = toUtf8(referring->name);
        relationship.referencedIndex = foreignKey.realIndex;
        relationship.referringIndex = referring->realIndex;
        // keysComparable returns empty text on success; decideAction runs only then, and recordOf
        // relies on both key lists being equally long by that point.
        relationship.refusal = keysComparable(relationship);
        if (!relationship.refusal.empty()) {
            return relationship;
        }
        decideAction(relationship, foreignKey, *referring);
        return relationship;
    }

private:
    // Keys are matched by their index bytes, which is how Jet compares them
    // (text without regard to case, as its collation says); that needs the
    // same columns in the same order and direction on both sides.
    std::string keysComparable(const EnforcedRelationship& relationship) const {
        // Only column count, type and direction are compared, position by position; the column
        // names may differ. A column number that resolves to no column on either side makes the
        // keys differ.
        const RealIndex& referenced = table_.realIndexes[relationship.referencedIndex];
        const RealIndex& referring =
            relationship.referring->realIndexes[relationship.referringIndex];
        bool same = referenced.columns.size() == referring.columns.size();
        for (std::size_t i = 0; same && i < referenced.columns.size(); ++i) {
            const ColumnDefinition* a = column(table_, referenced.columns[i].columnNumber);
            const ColumnDefinition* b =
                column(*relationship.referring, referring.columns[i].columnNumber);
            same = a && b && a->type == b->type &&
                   referenced.columns[i].ascending == referring.columns[i].ascending;
        }
        if (same) {
            return {};
        }
        return "the keys of relationship " + relationship.name +
               " are indexed differently on its two sides, so related rows cannot be found";
    }

    // What a delete does: the two foreign-key indexes say it, and so does
    // the relationship's record; a file where they disagree is not acted on.
    void decideAction(EnforcedRelationship& relationship, const LogicalIndex& referencedKey,
                      const LogicalIndex& referringKey) const {
        const std::uint8_t referencedCode =
            table_.buffer.at(referencedKey.definitionOffset + tdef::logical_index::kOnDelete);
        const std::uint8_t referringCode = relationship.referring->buffer.at(
            referringKey.definitionOffset + tdef::logical_index::kOnDelete);
        // The referenced side's code is checked first, so an unknown code is reported as unknown
        // even when the referring side disagrees with it.
        const std::optional<OnDelete> action = actionOfIndex(referencedCode);
        if (!action) {
            relationship.refusal = "relationship " + relationship.name +
                                   " asks for delete action " + std::to_string(referencedCode) +
                                   ", which this engine does not know";
            return;
        }
        if (referringCode != referencedCode) {
            relationship.refusal = "the two tables of relationship " + relationship.name +
                                   " disagree on what a delete does; the database is damaged";
            return;
        }
        // Without a matching record, the index codes alone decide. With one, its name replaces the
        // index name, and a set kNotEnforced bit is refused even when the action bits agree. For
        // example, indexes saying Cascade pass with grbit 0x1000, but grbit 0x3000 reads as
        // SetToNull and is refused.
        if (const RelationshipRecord* record = recordOf(relationship)) {
            relationship.name = toUtf8(record->name);
            if ((record->flags & kNotEnforced) != 0 || actionOfFlags(record->flags) != *action) {
                relationship.refusal =
                    "MSysRelationships records relationship " + relationship.name + " with " +
                    ((record->flags & kNotEnforced) != 0 ? std::string("no enforcement")
                                                         : describe(actionOfFlags(record->flags))) +
                    " but its indexes with " + describe(*action) + "; the database is damaged";
                return;
            }
        }
        // Reached only when nothing was refused; a refused relationship keeps the default Refuse.
        relationship.onDelete = *action;
    }

    // The record of the same two tables over the same columns.
    const RelationshipRecord* recordOf(const EnforcedRelationship& relationship) const {
        // Matches on the referenced and referring table names and on the column pairs, not on
        // flags, so the flags can then be checked against the indexes. The count check uses only
        // the referring key, because keysComparable has already made the referenced key the same
        // length.
        const RealIndex& referenced = table_.realIndexes[relationship.referencedIndex];
        const RealIndex& referring =
            relationship.referring->realIndexes[relationship.referringIndex];
        for (const RelationshipRecord& record : records_) {
            if (!sameObjectName(record.referenced, fromUtf8(table_.name)) ||
                !sameObjectName(record.referring, fromUtf8(relationship.referring->name)) ||
                record.columns.size() != referring.columns.size()) {
                continue;
            }
            bool same = true;
            std::size_t i = 0;
            // Pairs are visited in icolumn order and set against index column i: szColumn must
            // name the referring column and szReferencedColumn the referenced one.
            for (const auto& [position, names] : record.columns) {
                same = same &&
                       sameObjectName(names.first, columnName(*relationship.referring,
                                                              referring.columns[i].columnNumber)) &&
                       sameObjectName(names.second,
                                      columnName(table_, referenced.columns[i].columnNumber));
                ++i;
            }
            if (same) {
                return &record;
            }
        }
        return nullptr;
    }

    // References into the caller's data; only the records are owned.
    const TableDefinition& table_;
    const std::vector<TableDefinition>& tables_;
    std::vector<RelationshipRecord> records_;
};

} // namespace

// Skips reading MSysRelationships entirely when the table has no referenced-side foreign key.
// Relationships come back in the order of the table's logical indexes.
std::vector<EnforcedRelationship>
relationshipsReferencing(const PageFile& file, const TableDefinition& table,
                         const std::vector<TableDefinition>& tables) {
    std::vector<EnforcedRelationship> relationships;
    bool anyForeignKey = false;
    for (const LogicalIndex& index : table.logicalIndexes) {
        anyForeignKey = anyForeignKey || isForeignKey(index, tdef::ForeignKeyRole::Referenced);
    }
    if (!anyForeignKey) {
        return relationships;
    }
    RelationshipReader reader(table, tables, readRecords(file));
    for (const LogicalIndex& index : table.logicalIndexes) {
        if (!isForeignKey(index, tdef::ForeignKeyRole::Referenced)) {
            continue;
        }
        if (std::optional<EnforcedRelationship> relationship = reader.read(index)) {
            relationships.push_back(std::move(*relationship));
        }
    }
    return relationships;
}

} // namespace jet4
