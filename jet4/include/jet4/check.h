#pragma once

#include "jet4/page.h"
#include "jet4/page_file.h"

#include <string>
#include <vector>

namespace jet4 {

// One inconsistency found by the checker, located as precisely as known.
struct Finding {
    std::string table; // empty when the finding is not about one table
    PageNumber page = 0;
    int row = -1;     // -1 when not about one row
    std::string what; // a sentence: what was expected and what was found

    // "table T, page P, row R: what" with the parts that are known.
    std::string describe() const;
};

// Checks a whole database: every page accounted for (owner, type, page
// maps), every row decodable, every long-value chain whole, every index
// holding exactly one entry per live row in key order, the global map
// marking exactly the unused pages free. Returns the findings; empty means
// consistent. Throws only for a file that cannot be opened as Jet 4 at all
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
