#pragma once

// Copies of jackcess-indexTestV2000, whose relationships cascade deletes,
// shaped so that a cascade reaches only some rows of a table: a referring
// row whose foreign key is NULL refers to nothing and stays. Made by
// patching a few bytes, never stored; the unit tests use them, and
// `jet4_craft_fixtures` writes them out for the comparison with the
// independent readers.
#include "jet4/page_file.h"
#include "jet4_test/crafted_fixtures.h"
#include "jet4_test/damaged_copy.h"

#include <cstdint>
#include <string>
#include <vector>

namespace jet4_test {

inline constexpr char kCascadeFixture[] = "jackcess-indexTestV2000.mdb";

// Makes `column` NULL in the row of `table` whose Long column `keyColumn`
// holds `key`, and moves that row's entries in the indexes on `column` to
// where a NULL key sorts, so that the file checks clean. Handles indexes on
// that one column whose tree is a single leaf, as in the fixture.
void makeNull(DamagedCopy& copy, const jet4::PageFile& pristine, const std::string& table,
              const std::u16string& column, const std::u16string& keyColumn, std::int32_t key);

// Clears the system flags of the catalog row of `table`, so that a
// statement may name it.
void makeUserTable(DamagedCopy& copy, const jet4::PageFile& pristine, const std::string& table);

// On a copy of kCascadeFixture. Table1 refers to Table2 (cascading deletes)
// and to Table3 (not cascading); here the row of Table1 with id 0 comes to
// refer to no row of Table2.
void makePartialCascade(DamagedCopy& copy);

// On a copy of kCascadeFixture. The navigation-pane tables: categories, the
// groups in them and the objects in the groups, cascading from one to the
// next; here the categories become a user table, and the group with Id
// `keptGroup` comes to belong to no category.
void makeTransitiveCascade(DamagedCopy& copy, std::int32_t keptGroup);

std::vector<CraftedFile> cascadeFiles();

} // namespace jet4_test
