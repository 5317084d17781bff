#pragma once

// Fixture copies carrying what real files show after other writers and
// interrupted sessions: stale counters, junk in the global usage map, a
// global map whose window does not start at page 0. Made by patching a few
// bytes, never stored; the unit tests use them, and `jet4_craft_fixtures`
// writes them out for the comparison with the independent readers.
#include "jet4/page_file.h"
#include "jet4/table_definition.h"
#include "jet4_test/damaged_copy.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace jet4_test {

// The counters a table definition keeps and Jet updates lazily.
enum class Counter { RowCount, AutoNumber, IndexEntries, IndexDistinctKeys };

struct StaleCounter {
    std::string label;
    std::string fixture;
    std::string table;
    Counter counter = Counter::RowCount;
    std::size_t index = 0;   // real index, for the index counters
    std::uint32_t stale = 0; // the value written into the copy
    // What compaction must write where that is not simply the true value.
    std::optional<std::uint32_t> compacted;
    bool checkReports = false; // checkDatabase finds it in the copy
};
const std::vector<StaleCounter>& staleCounters();
// GoogleTest would print the cases as raw bytes, heap addresses included,
// into the names test discovery gives them.
void PrintTo(const StaleCounter& stale, std::ostream* out);

jet4::TableDefinition readTable(const jet4::PageFile& file, const std::string& name);
std::uint32_t storedCounter(const jet4::TableDefinition& table, Counter counter, std::size_t index);
// Writes the stale value into a copy of the case's fixture.
void makeStale(DamagedCopy& copy, const StaleCounter& stale);

// Sets or clears the bit of `page` in the usage map at `location` of the
// copy, inline or reference; `pristine` is the file the copy was made from.
void putMapBit(DamagedCopy& copy, const jet4::PageFile& pristine, jet4::RowPointer location,
               jet4::PageNumber page, bool set);

// Rewrites the copy's inline global usage map as a reference map with the
// same bits, on a bitmap page appended to the file; pointer 0 leads to it,
// the others are 0. Returns the new page.
jet4::PageNumber makeGlobalMapReference(DamagedCopy& copy);

// A reference-type global map with junk in pointer 1 (its range lies past
// the end of a small file), as other writers leave it.
struct JunkGlobalPointer {
    std::string label;
    std::string fixture;
    // The pointer's value; kOtherMapsBitmap stands for the bitmap page of
    // kvotable's owned-pages map.
    jet4::PageNumber page = 0;
};
inline constexpr jet4::PageNumber kOtherMapsBitmap = 0xFFFFFFFE;
const std::vector<JunkGlobalPointer>& junkGlobalPointers();
void PrintTo(const JunkGlobalPointer& junk, std::ostream* out);
void putJunkGlobalPointer(DamagedCopy& copy, const JunkGlobalPointer& junk);

// A global usage map that leaves pages of the file out, as another library
// writes it: an inline map whose window starts past page 0, or a reference
// map without the bitmap page for the file's range.
struct GlobalMapWindow {
    std::string label;
    std::string fixture;
    std::optional<jet4::PageNumber> inlineStart; // none: a reference map
};
const std::vector<GlobalMapWindow>& globalMapWindows();
void PrintTo(const GlobalMapWindow& window, std::ostream* out);
void narrowGlobalMap(DamagedCopy& copy, const GlobalMapWindow& window);

// A crafted database as it goes to a file.
struct CraftedFile {
    std::string name; // ends in .mdb
    std::string password;
    std::vector<std::uint8_t> bytes;
};
std::vector<CraftedFile> craftedFiles();

} // namespace jet4_test
