#pragma once

#include "jet4/page.h"
#include "jet4/page_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jet4 {

// MSysObjects always starts on this page.
inline constexpr PageNumber kCatalogPage = 2;

enum class ObjectType : std::int16_t {
    Table = 1,
    Database = 2,
    Container = 3,
    Query = 5,
    LinkedTable = 6,
    Relationship = 8,
};

// One row of MSysObjects.
struct CatalogObject {
    std::int32_t id = 0;
    std::int32_t parentId = 0;
    std::u16string name;
    std::int16_t type = 0; // an ObjectType code; others kept as found
    std::uint32_t flags = 0;
};

struct TableEntry {
    std::u16string name;
    PageNumber definitionPage = 0; // the object's Id: local tables live where their Id says
    std::int16_t type = 0;
    std::uint32_t flags = 0;
    bool isSystem = false;
};

// Every object of the catalog in stored order. Throws CorruptDatabase.
std::vector<CatalogObject> listObjects(const PageFile& file);

// The local tables, user and system, in catalog order.
std::vector<TableEntry> listTables(const PageFile& file);

// The local table called `name`, compared without regard to case as the
// database does; nothing when there is none.
std::optional<TableEntry> findTable(const PageFile& file, std::u16string_view name);
// As above, throwing TableNotFound.
TableEntry requireTable(const PageFile& file, std::u16string_view name);

// Case-insensitive equality of object names (Latin, Greek, Cyrillic letters).
bool sameObjectName(std::u16string_view a, std::u16string_view b);

} // namespace jet4
