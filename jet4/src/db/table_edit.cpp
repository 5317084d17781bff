/*
 * Writes counters into a table definition that may span a chain of pages, and reads the global
 * usage map so freed pages can be marked in it. That map is refused when it would be unsafe to
 * write, with a CorruptDatabase that names the table.
 */
#include "db/table_edit.h"

#include "jet4/errors.h"

#include <utility>
#include <vector>

namespace jet4 {
namespace {

// A buffer offset of the definition as a (page, offset) pair.
std::pair<PageNumber, std::size_t> locateInDefinition(const TableDefinition& table,
                                                      std::size_t offset) {
    // Index 0 is answered with firstPage without consulting pages; any other index must fall
    // within pages, or the definition is too short for the field.
    const auto [index, at] = tdef::DefinitionChain::locate(offset);
    if (index == 0) {
        return {table.firstPage, at};
    }
    if (index >= table.pages.size()) {
        throw CorruptDatabase("the definition of " + table.name + " is shorter than its fields");
    }
    return {table.pages[index], at};
}

} // namespace

void putDefinitionU32(PageOverlay& overlay, const TableDefinition& table, std::size_t offset,
                      std::uint32_t value) {
    // Bytes are written least significant first, so 0x01020304 becomes 04 03 02 01. Each byte is
    // located separately, so a value that straddles two pages of the chain lands on both. Reading
    // through the overlay keeps earlier edits to the same page.
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [page, at] = locateInDefinition(table, offset + i);
        PageBuffer bytes = overlay.read(page);
        bytes[at] = static_cast<std::uint8_t>(value >> (8 * i));
        overlay.write(page, bytes);
    }
}

GlobalUsageMap writableGlobalMap(const PageFile& file, const PageLedger& ledger,
                                 const std::string& table) {
    GlobalUsageMap global = readGlobalUsageMap(file);
    std::string junk;
    if (!global.ignored.empty()) {
        junk = global.ignored.front().describe();
    }
    const std::vector<PageNumber>& bitmaps = global.free.bitmapPages;
    // The loop stops at the first problem, because junk is then no longer empty. Ignored entries
    // are reported before any pointer is checked.
    for (std::size_t j = 0; j < bitmaps.size() && junk.empty(); ++j) {
        const PageNumber page = bitmaps[j];
        if (page == 0 || page >= ledger.pageCount()) {
            continue;
        }
        const PageUse use = ledger.use(page);
        // A bitmap page must be recorded as a map bitmap with no owning table; otherwise marking
        // freed pages would write into another object's page.
        if (use != PageUse::MapBitmap || !ledger.ownerOf(page).table.empty()) {
            junk = "pointer " + std::to_string(j) + " of the global usage map holds page " +
                   std::to_string(page) + ", the " + describeUse(use) + " of " +
                   ledger.ownerOf(page).name;
        }
    }
    if (!junk.empty()) {
        throw CorruptDatabase("the rows of " + table + " cannot be deleted: " + junk +
                              "; nothing was changed: compact the database first, which "
                              "rebuilds that map");
    }
    return global;
}

} // namespace jet4
