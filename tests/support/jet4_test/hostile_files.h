#pragma once

// Databases shaped to make a reader do as much work as the bytes allow,
// built by changing a copy of a fixture. They are made by the tests rather
// than stored, so their shape is written down here, next to what it attacks.
#include "jet4/page.h"
#include "jet4_test/damaged_copy.h"

#include <cstddef>
#include <string>
#include <vector>

namespace jet4_test {

// Sets or clears the bit for `page` in the usage map at `location` of
// `copy`, inline or reference, as `fixture` (the copy's origin) lays it out;
// a page the map has no bit for is left alone.
void putMapBit(DamagedCopy& copy, const std::string& fixture, jet4::RowPointer location,
               jet4::PageNumber page, bool set);
// The same for each of `pages`, reading the fixture once.
void putMapBits(DamagedCopy& copy, const std::string& fixture, jet4::RowPointer location,
                const std::vector<jet4::PageNumber>& pages, bool set);

// Appends `pages` data pages of table `table` to `copy` (made from
// `fixture`), listed in the table's page map and in use in the global map.
// Every slot of them is an overflow pointer to the next slot, page after
// page, and the last slot is the moved data of a copy of the table's first
// row: one chain of 255 * pages - 1 pointers. A reader that follows pointer
// after pointer walks the rest of the chain from every row. Returns the
// first appended page.
jet4::PageNumber appendOverflowChain(DamagedCopy& copy, const std::string& fixture,
                                     const std::u16string& table, std::size_t pages);

// Replaces the tree of real index `index` of table `table` by `leaves` new
// leaf pages appended to `copy` under new node pages (the root stays where
// it was). Each leaf is one prefix bomb: a first entry of `entryBytes`
// bytes, all of it but the last two bytes shared as the page's prefix, then
// as many two-byte entries as the page holds, each the same key with
// another row pointer. Stored in 3616 bytes, a leaf decodes to about
// entryBytes * (3616 - entryBytes) / 2 bytes: 1.6 MB at 1808. The entries
// are in order and the nodes copy them, so only the decoded size is wrong;
// the row pointers lead to slots of empty data pages of the table, appended
// first, so that the file holds together as far as a compaction looks
// before it checks its result. Returns the first leaf page.
jet4::PageNumber appendIndexPrefixBomb(DamagedCopy& copy, const std::string& fixture,
                                       const std::u16string& table, std::size_t index,
                                       std::size_t leaves, std::size_t entryBytes);

} // namespace jet4_test
