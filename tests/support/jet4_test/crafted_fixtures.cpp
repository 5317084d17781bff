/*
 * Builds the damaged Jet 4 databases the engine's tests share. Three kinds are made: stale
 * counters in a table definition, a global usage map turned into a reference map with a junk
 * bitmap pointer, and a global map with a shifted inline window or no bitmap. Each case list is a
 * static table of labelled rows that tests iterate and PrintTo names. Each patch reads layout from
 * a PageFile of the fixture, or of copy.write() when an earlier patch changed it, and writes bytes
 * into the DamagedCopy. craftedFiles applies every case to a fresh copy and adds the cascade
 * files.
 */
#include "jet4_test/crafted_fixtures.h"

#include "format/data_page.h"
#include "format/table_definition_layout.h"
#include "format/usage_map_layout.h"
#include "jet4/byte_view.h"
#include "jet4/catalog.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"
#include "jet4_test/cascade_fixtures.h"
#include "jet4_test/fixture_folder.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <stdexcept>

namespace jet4_test {
namespace {

// Row count and AutoNumber sit at fixed offsets in the definition. Index counters sit in that
// index's statistics block, and at() throws for an index number out of range.
std::size_t counterOffset(const jet4::TableDefinition& table, Counter counter, std::size_t index) {
    switch (counter) {
    case Counter::RowCount:
        return jet4::tdef::kRowCount;
    case Counter::AutoNumber:
        return jet4::tdef::kAutoNumber;
    case Counter::IndexEntries:
        return table.realIndexes.at(index).statisticsOffset + jet4::tdef::statistics::kEntryCount;
    case Counter::IndexDistinctKeys:
        return table.realIndexes.at(index).statisticsOffset + jet4::tdef::statistics::kDistinctKeys;
    }
    // Reached only for a value outside the listed enumerators.
    throw std::logic_error("no such counter");
}

} // namespace

// kvo_small: kvotable holds 163 rows with AutoNumbers up to 300, readingdate
// 91 rows; the counters of both indexes say 300 and 154 distinct keys.
const std::vector<StaleCounter>& staleCounters() {
    // Each row goes through makeStale on a fresh copy. For example, RowCountBelowTheRows writes
    // 100 into kvotable, which holds 163 rows.
    static const std::vector<StaleCounter> cases = {
        {"RowCountAboveTheRows",
         "kvo_small.mdb",
         "readingdate",
         Counter::RowCount,
         0,
         92,
         {},
         true},
        {"RowCountBelowTheRows", "kvo_small.mdb", "kvotable", Counter::RowCount, 0, 100, {}, true},
        {"RowCountOfASystemTable",
         "kvo_small.mdb",
         "MSysObjects",
         Counter::RowCount,
         0,
         1,
         {},
         false},
        {"AutoNumberBelowTheLargest", "kvo_small.mdb", "kvotable", Counter::AutoNumber, 0, 7, 300,
         true},
        {"AutoNumberAboveTheLargestStays", "kvo_small.mdb", "kvotable", Counter::AutoNumber, 0,
         1000, 1000, false},
        {"IndexEntriesStale", "kvo_small.mdb", "kvotable", Counter::IndexEntries, 0, 5, 163, false},
        {"IndexDistinctKeysStale", "kvo_small.mdb", "readingdate", Counter::IndexDistinctKeys, 1, 1,
         91, false},
    };
    return cases;
}

void PrintTo(const StaleCounter& stale, std::ostream* out) {
    *out << stale.label;
}

jet4::TableDefinition readTable(const jet4::PageFile& file, const std::string& name) {
    const jet4::TableEntry entry = jet4::requireTable(file, jet4::fromUtf8(name));
    return jet4::readTableDefinition(file, entry.definitionPage, name);
}

std::uint32_t storedCounter(const jet4::TableDefinition& table, Counter counter,
                            std::size_t index) {
    const std::size_t offset = counterOffset(table, counter, index);
    // Reads the counter from the definition's buffer at the same offset makeStale writes.
    return jet4::ByteView(table.buffer, "definition").u32(offset);
}

void makeStale(DamagedCopy& copy, const StaleCounter& stale) {
    const jet4::PageFile file(fixturePath(stale.fixture));
    const jet4::TableDefinition table = readTable(file, stale.table);
    const std::size_t offset = counterOffset(table, stale.counter, stale.index);
    // Only the definition's first page is patched, so a counter whose four bytes would reach past
    // kPageSize is refused.
    if (offset + 4 > jet4::kPageSize) {
        throw std::logic_error("the counter lies beyond the definition's first page");
    }
    copy.putU32(table.firstPage, offset, stale.stale);
}

// Sets or clears the bit for `page` in the usage map stored at `location`, reading the map from
// the pristine file. An inline map keeps its bitmap in the row after a start page, so with start
// 64, page 70 is bit 6 of the first bitmap byte. A reference map keeps one pointer per
// kPagesPerBitmapPage pages, and the bit is the page modulo that count.
void putMapBit(DamagedCopy& copy, const jet4::PageFile& pristine, jet4::RowPointer location,
               jet4::PageNumber page, bool set) {
    const jet4::DataPage holder = jet4::DataPage::read(pristine, location.page);
    const std::size_t row = holder.slot(location.row).start;
    const jet4::ByteView bytes = holder.view();
    jet4::PageNumber bitmapPage = location.page;
    std::size_t byte = 0;
    jet4::PageNumber bit = 0;
    namespace usagemap = jet4::usagemap;
    if (bytes.u8(row + usagemap::kKind) == std::uint8_t(jet4::UsageMapKind::Inline)) {
        bit = page - bytes.u32(row + usagemap::kInlineStart);
        byte = row + usagemap::kInlineBitmap + bit / 8;
    } else {
        bitmapPage = bytes.u32(row + usagemap::pointerOffset(page / usagemap::kPagesPerBitmapPage));
        bit = page % usagemap::kPagesPerBitmapPage;
        byte = usagemap::kBitmapPageBitmap + bit / 8;
    }
    const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
    const std::uint8_t old = copy.u8(bitmapPage, byte);
    copy.putU8(bitmapPage, byte, set ? old | mask : old & ~mask);
}

// Turns the inline global map into a reference map whose single bitmap page is appended to the
// file. The new page's number is the old page count, so a 159-page file gets page 159.
jet4::PageNumber makeGlobalMapReference(DamagedCopy& copy) {
    namespace usagemap = jet4::usagemap;
    constexpr jet4::RowPointer kGlobalMap = usagemap::kGlobalMap;
    std::vector<std::uint8_t>& bytes = copy.bytes();
    const auto page = static_cast<jet4::PageNumber>(bytes.size() / jet4::kPageSize);
    // One entry per existing page plus the new bitmap page, which stays marked used.
    std::vector<bool> free(page + 1, false);
    {
        // Free bits are read from the copy as patched so far. Only an inline map is converted.
        const std::filesystem::path before = copy.write();
        const jet4::PageFile file(before);
        const jet4::GlobalUsageMap global = jet4::readGlobalUsageMap(file);
        if (global.free.kind != jet4::UsageMapKind::Inline) {
            throw std::logic_error("the fixture's global map is a reference map already");
        }
        for (jet4::PageNumber p = 0; p < page; ++p) {
            free[p] = global.isFree(p);
        }
    }
    jet4::PageBuffer bitmap{};
    bitmap[usagemap::kBitmapPageType] = static_cast<std::uint8_t>(jet4::PageType::UsageMap);
    bitmap[usagemap::kBitmapPageMarker] = usagemap::kBitmapPageMarkerValue;
    for (jet4::PageNumber p = 0; p < usagemap::kPagesPerBitmapPage; ++p) {
        // Existing pages keep their free bit and the new page stays used. Every later page up to
        // the end of the first window is marked free.
        if (p > page || (p < page && free[p])) {
            bitmap[usagemap::kBitmapPageBitmap + p / 8] |= static_cast<std::uint8_t>(1u << (p % 8));
        }
    }
    // The copy grows by one zeroed page first, so that the new page number exists when putPage
    // writes it.
    bytes.resize(bytes.size() + jet4::kPageSize, 0);
    copy.putPage(page, bitmap);

    // The map's row is located again in the grown copy.
    const jet4::RowSlot slot =
        jet4::DataPage::read(jet4::PageFile(copy.write()), kGlobalMap.page).slot(kGlobalMap.row);
    // Writes the kind byte, then the pointer list: the first pointer names the new bitmap page,
    // and every later one is cleared.
    copy.putU8(kGlobalMap.page, slot.start, 1);
    for (std::size_t at = slot.start + 1; at + 4 <= slot.end; at += 4) {
        copy.putU32(kGlobalMap.page, at, at == slot.start + 1 ? page : 0);
    }
    return page;
}

const std::vector<JunkGlobalPointer>& junkGlobalPointers() {
    // kOtherMapsBitmap is a marker that putJunkGlobalPointer replaces with kvotable's first bitmap
    // page. The other values are written as given.
    static const std::vector<JunkGlobalPointer> cases = {
        {"BeyondTheFile", "kvo_small.mdb", 0xFFFFFF80},
        {"AtATableDefinition", "kvo_small.mdb", 2},
        {"AtAnotherMapsBitmap", "kvo_small.mdb", kOtherMapsBitmap},
    };
    return cases;
}

void PrintTo(const JunkGlobalPointer& junk, std::ostream* out) {
    *out << junk.label;
}

void putJunkGlobalPointer(DamagedCopy& copy, const JunkGlobalPointer& junk) {
    makeGlobalMapReference(copy);
    // Converts the map first, then writes the junk page into the second pointer position (start +
    // 5) of page 1's row 0, next to the pointer the conversion set.
    jet4::PageNumber page = junk.page;
    if (page == kOtherMapsBitmap) {
        const jet4::PageFile file(fixturePath(junk.fixture));
        const jet4::TableDefinition table = readTable(file, "kvotable");
        // Read from the pristine fixture. The conversion only appended a page, so kvotable's
        // bitmap page number is unchanged in the copy.
        page = jet4::readUsageMap(file, table.ownedPages, "kvotable").bitmapPages.at(0);
    }
    const jet4::DataPage holder = jet4::DataPage::read(jet4::PageFile(copy.write()), 1);
    copy.putU32(1, holder.slot(0).start + 1 + 4, page);
}

// kvo_small has 159 pages; kvotable's first data pages lie below 64.
// kvo_emptied_tables has 163.
const std::vector<GlobalMapWindow>& globalMapWindows() {
    // std::nullopt selects a reference map whose only pointer is then cleared.
    static const std::vector<GlobalMapWindow> cases = {
        {"InlineWindowFromPage64", "kvo_small.mdb", 64},
        {"ReferenceMapWithoutItsBitmap", "kvo_small.mdb", std::nullopt},
        // Pages 104 and 105, released but still listed by an index map, lie
        // below this window: nothing marks them free any more.
        {"EmptiedTablesWindowFromPage112", "kvo_emptied_tables.mdb", 112},
    };
    return cases;
}

void PrintTo(const GlobalMapWindow& window, std::ostream* out) {
    *out << window.label;
}

void narrowGlobalMap(DamagedCopy& copy, const GlobalMapWindow& window) {
    namespace usagemap = jet4::usagemap;
    constexpr jet4::RowPointer kGlobalMap = usagemap::kGlobalMap;
    // With no inline start, converts to a reference map and clears its first pointer, so the
    // window holding pages 0 onward has no bitmap.
    if (!window.inlineStart) {
        makeGlobalMapReference(copy);
        const jet4::RowSlot slot =
            jet4::DataPage::read(jet4::PageFile(copy.write()), kGlobalMap.page)
                .slot(kGlobalMap.row);
        copy.putU32(kGlobalMap.page, slot.start + 1, 0);
        return;
    }
    const jet4::PageFile file(copy.write());
    const jet4::GlobalUsageMap global = jet4::readGlobalUsageMap(file);
    const jet4::PageNumber start = *window.inlineStart;
    // The source map must be inline and start at page 0, and the new start must be a multiple of
    // 8. Then each new byte is built from eight whole old bits.
    if (global.free.kind != jet4::UsageMapKind::Inline || global.free.start != 0 ||
        start % 8 != 0) {
        throw std::logic_error("the window is moved on an inline map that starts at page 0");
    }
    const jet4::RowSlot slot = jet4::DataPage::read(file, kGlobalMap.page).slot(kGlobalMap.row);
    // The bitmap follows 5 header bytes: the kind, then the u32 start. A 25-byte row gives 160
    // bits, so with start 64 the window covers pages 64 to 223.
    const std::size_t bits = (slot.end - slot.start - 5) * 8;
    // Refused if the file's last page would fall past the window.
    if (start + bits < file.pageCount()) {
        throw std::logic_error("the moved window would leave the file's last pages out");
    }
    copy.putU32(kGlobalMap.page, slot.start + 1, start);
    // Each bit copies the old map's state for the shifted page. Pages below the new start drop out
    // of the map.
    for (std::size_t bit = 0; bit < bits; bit += 8) {
        std::uint8_t byte = 0;
        for (std::size_t b = 0; b < 8; ++b) {
            if (global.isFree(static_cast<jet4::PageNumber>(start + bit + b))) {
                byte |= static_cast<std::uint8_t>(1u << b);
            }
        }
        copy.putU8(kGlobalMap.page, slot.start + 5 + bit / 8, byte);
    }
}

// Names get stale-, junk- or window- prefixes and empty passwords. The cascade files come last.
std::vector<CraftedFile> craftedFiles() {
    std::vector<CraftedFile> files;
    for (const StaleCounter& stale : staleCounters()) {
        DamagedCopy copy(stale.fixture);
        makeStale(copy, stale);
        files.push_back({"stale-" + stale.label + ".mdb", "", copy.bytes()});
    }
    for (const JunkGlobalPointer& junk : junkGlobalPointers()) {
        DamagedCopy copy(junk.fixture);
        putJunkGlobalPointer(copy, junk);
        files.push_back({"junk-" + junk.label + ".mdb", "", copy.bytes()});
    }
    for (const GlobalMapWindow& window : globalMapWindows()) {
        DamagedCopy copy(window.fixture);
        narrowGlobalMap(copy, window);
        files.push_back({"window-" + window.label + ".mdb", "", copy.bytes()});
    }
    for (CraftedFile& file : cascadeFiles()) {
        files.push_back(std::move(file));
    }
    return files;
}

} // namespace jet4_test
