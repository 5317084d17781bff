#pragma once

#include "jet4/page.h"
#include "jet4/page_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace jet4 {

// One field of a page, for a person reading the page by hand.
struct PageField {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::string name;
    std::string value;
    // The field's bytes must not be shown (the database password, whose
    // stored bytes give it away as surely as its text).
    bool masked = false;
};

// A page decoded field by field after its type byte: header fields, and
// where the page has one, its row offset table or its definition's fixed
// fields. Nothing is left out silently; what cannot be decoded is said in a
// note.
struct PageDump {
    PageNumber page = 0;
    std::uint8_t type = 0;
    std::string kind; // "data page", "table definition", "unknown page type", …
    std::vector<std::string> notes;
    std::vector<PageField> fields;
    // The bytes the fields were read from: page 0 with its header region
    // unmasked and its password field zeroed, other pages as stored.
    PageBuffer bytes{};
};

// A table whose definition starts on `page`, as the catalog names it: lets a
// dump say whose rows a data page holds or whose definition a page continues.
struct DefinitionName {
    PageNumber page = 0;
    std::string name;
};

// Decodes page `page` of `file`. Damage is shown, not refused: a field that
// says something impossible gets a value saying so, and the row offset
// table is cut to what fits the page. Reads `page`, the page an owner field
// points at when `tables` does not name it, and for a definition page that
// `tables` does not start, the chains of `tables` (each page once) to find
// whose definition it continues. Throws CorruptDatabase when `page`
// lies beyond the file, NotJet4Database when page 0 is not a Jet 4 header,
// FileError when a read fails.
PageDump dumpPage(const PageFile& file, PageNumber page,
                  std::span<const DefinitionName> tables = {});

} // namespace jet4
