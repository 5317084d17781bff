#pragma once

// Databases shaped to make a reader do as much work as the bytes allow,
// built by changing a copy of a fixture. They are made by the tests rather
// than stored, so their shape is written down here, next to what it attacks.
#include "jet4/page.h"
#include "jet4_test/damaged_copy.h"

#include <cstddef>
#include <string>

namespace jet4_test {

// Sets or clears the bit for `page` in the usage map at `location` of
// `copy`, inline or reference, as `fixture` (the copy's origin) lays it out.
void putMapBit(DamagedCopy& copy, const std::string& fixture, jet4::RowPointer location,
               jet4::PageNumber page, bool set);

// Appends `pages` data pages of table `table` to `copy` (made from
// `fixture`), listed in the table's page map and in use in the global map.
// Every slot of them is an overflow pointer to the next slot, page after
// page, and the last slot is the moved data of a copy of the table's first
// row: one chain of 255 * pages - 1 pointers. A reader that follows pointer
// after pointer walks the rest of the chain from every row. Returns the
// first appended page.
jet4::PageNumber appendOverflowChain(DamagedCopy& copy, const std::string& fixture,
                                     const std::u16string& table, std::size_t pages);

} // namespace jet4_test
