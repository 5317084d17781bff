#pragma once

#include "jet4/page.h"
#include "jet4/page_file.h"

#include <cstddef>
#include <string>
#include <vector>

namespace jet4 {

// One inconsistency found by the checker, located as precisely as known.
struct Finding {
    std::string table; // empty when the finding is not about one table
    PageNumber page = 0;
    int row = -1;     // -1 when not about one row
    std::string what; // a sentence: what was expected and what was found
    // Set on the last finding kept of a kind that had more: how many more
    // of its kind the check found and only counted.
    std::size_t moreOfThisKind = 0;
    // A value that compactDatabase computes afresh instead of copying (a
    // stale counter, a usage map it rebuilds), so compacting cures it.
    bool repairedByCompaction = false;

    // "table T, page P, row R: what" with the parts that are known, and a
    // word on compaction where it repairs the finding.
    std::string describe() const;
};

// Findings of one kind (one table, one sentence with other page, row or
// count numbers in it) kept in full; a damaged file can repeat one fault for
// every row, entry and page it has.
inline constexpr std::size_t kFindingsKeptPerKind = 100;

// The number of findings a check made, those kept and those only counted.
std::size_t countFindings(const std::vector<Finding>& findings);

// Checks a whole database: every page accounted for (owner, type, page
// maps), every row decodable, every long-value chain whole, every index
// holding exactly one entry per live row in key order, the global map
// marking exactly the unused pages free. Returns the findings in the order
// found, the first kFindingsKeptPerKind of each kind; empty means
// consistent. Time and memory grow with the file, not with what the damage
// multiplies. Throws only for a file that cannot be opened as Jet 4 at all
// (damage found on the way is a finding).
std::vector<Finding> checkDatabase(const PageFile& file);

// The pages that are neither in use by any object nor marked free in the
// global usage map, ascending. Access leaves such pages behind (long-value
// pages of values it replaced, pages it extended the file by and never
// used); they are not an inconsistency, but nothing refers to them, so a
// compaction may drop them. Throws CorruptDatabase when the database does
// not check clean: what is in use is then not known for certain.
std::vector<PageNumber> unreachablePages(const PageFile& file);

} // namespace jet4
