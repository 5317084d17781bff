/*
 * Reads the catalog table (MSysObjects) and answers which tables the database holds. listObjects
 * scans every catalog row into a CatalogObject, and listTables keeps the Table objects under the
 * Tables container and derives their definition pages. findTable and requireTable look a name up
 * among those tables with the case folding of sameObjectName.
 */
#include "jet4/catalog.h"

#include "db/table_scan.h"
#include "format/row_reader.h"
#include "format/value.h"
#include "jet4/errors.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"

namespace jet4 {
namespace {

constexpr std::int32_t kContainersParent = 0x0F000000;
// Set on the system tables' catalog rows.
constexpr std::uint32_t kSystemObjectFlags = 0x80000002;
constexpr PageNumber kPageNumberMask = 0x00FFFFFF;

// Columns are matched by folded name; a missing one throws, so later code can index fields
// directly.
std::size_t columnIndex(const TableDefinition& catalog, std::u16string_view name) {
    for (std::size_t i = 0; i < catalog.columns.size(); ++i) {
        if (sameObjectName(catalog.columns[i].name, name)) {
            return i;
        }
    }
    throw CorruptDatabase("the catalog (MSysObjects) has no column " + toUtf8(name));
}

// Returns the fallback whenever the Value holds an alternative other than T.
template <typename T> T valueOr(const Value& value, T fallback) {
    if (const T* stored = std::get_if<T>(&value)) {
        return *stored;
    }
    return fallback;
}

// Folds one UTF-16 unit for comparison only: ASCII, Latin-1 (except ×), Greek and basic Cyrillic
// capitals move up by 0x20, so 'A' (0x41) becomes 'a' (0x61); units outside these ranges are
// returned unchanged.
char16_t fold(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3AB) || (c >= 0x410 && c <= 0x42F)) {
        return static_cast<char16_t>(c + 0x20);
    }
    // U+0178 has its lower-case partner in Latin-1, at U+00FF.
    if (c == 0x178) {
        return 0xFF;
    }
    // Cyrillic capitals U+0400..U+040F map to U+0450..U+045F.
    if (c >= 0x400 && c <= 0x40F) {
        return static_cast<char16_t>(c + 0x50);
    }
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        // Latin Extended-A pairs its letters; the pairing flips parity at U+0139..U+0148
        // and U+0179..U+017E.
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // Example: U+0100 is even and outside the flipped ranges, so it is upper and folds to
        // U+0101; U+0139 is odd inside them and folds to U+013A.
        const bool upper = oddUpper ? (c % 2 == 1) : (c % 2 == 0);
        return upper ? static_cast<char16_t>(c + 1) : c;
    }
    return c;
}

} // namespace

bool sameObjectName(std::u16string_view a, std::u16string_view b) {
    // Folding maps one unit to one unit, so names of different length never match.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

std::vector<CatalogObject> listObjects(const PageFile& file) {
    const TableDefinition catalog = readTableDefinition(file, kCatalogPage, "MSysObjects");
    const std::size_t id = columnIndex(catalog, u"Id");
    const std::size_t parentId = columnIndex(catalog, u"ParentId");
    const std::size_t name = columnIndex(catalog, u"Name");
    const std::size_t type = columnIndex(catalog, u"Type");
    const std::size_t flags = columnIndex(catalog, u"Flags");

    std::vector<CatalogObject> objects;
    scanTable(file, catalog, [&](const ScannedRow& row) {
        const std::vector<RowField> fields = crackRow(catalog, row.bytes);
        auto value = [&](std::size_t column) {
            return decodeValue(file, catalog.columns[column], fields[column]);
        };
        CatalogObject object;
        object.id = valueOr<std::int32_t>(value(id), 0);
        object.parentId = valueOr<std::int32_t>(value(parentId), 0);
        object.name = valueOr<std::u16string>(value(name), {});
        object.type = valueOr<std::int16_t>(value(type), 0);
        object.flags = static_cast<std::uint32_t>(valueOr<std::int32_t>(value(flags), 0));
        objects.push_back(std::move(object));
    });
    return objects;
}

std::vector<TableEntry> listTables(const PageFile& file) {
    const std::vector<CatalogObject> objects = listObjects(file);
    std::optional<std::int32_t> tablesContainer;
    for (const CatalogObject& object : objects) {
        if (object.type == static_cast<std::int16_t>(ObjectType::Container) &&
            object.parentId == kContainersParent && object.name == u"Tables") {
            tablesContainer = object.id;
        }
    }
    std::vector<TableEntry> tables;
    for (const CatalogObject& object : objects) {
        if (object.type != static_cast<std::int16_t>(ObjectType::Table) ||
            (tablesContainer && object.parentId != *tablesContainer)) {
            continue;
        }
        TableEntry entry;
        entry.name = object.name;
        // Only the low 24 bits of the Id give the page: Id 0x01000123 yields page 0x123.
        entry.definitionPage = static_cast<PageNumber>(object.id) & kPageNumberMask;
        entry.type = object.type;
        entry.flags = object.flags;
        // Any bit of the flag mask marks the table as a system table.
        entry.isSystem = (object.flags & kSystemObjectFlags) != 0;
        tables.push_back(std::move(entry));
    }
    return tables;
}

std::optional<TableEntry> findTable(const PageFile& file, std::u16string_view name) {
    // The first table whose name folds equal wins.
    for (TableEntry& entry : listTables(file)) {
        if (sameObjectName(entry.name, name)) {
            return std::move(entry);
        }
    }
    return std::nullopt;
}

TableEntry requireTable(const PageFile& file, std::u16string_view name) {
    if (std::optional<TableEntry> entry = findTable(file, name)) {
        return std::move(*entry);
    }
    throw TableNotFound(toUtf8(name));
}

} // namespace jet4
