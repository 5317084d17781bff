#pragma once

#include "format/index_page_layout.h"
#include "jet4/page.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jet4 {

// The longest entry (key and pointers) Jet 4 can store: the first entry of a
// page is stored whole, so an entry must fit the entry area by itself
// (format notes 8.1 and 8.3; Jackcess refuses longer ones the same way). A
// key is that much less its pointers: 3612 bytes on a leaf, 3608 on a node,
// which copies it with a child page.
inline constexpr std::size_t kMaxIndexEntryBytes = indexpage::kEntryAreaSize;

// The most the entries of one page may take once their shared prefix is put
// back: 1 MiB. Jet shares a prefix only to fit a full page; a page of
// entries that all repeat one long text key (Jet indexes 255 characters, a
// few hundred key bytes) with other row pointers decodes to a few hundred
// KB. A forged page whose prefix is half the page, shared by nine hundred
// two-byte entries, decodes to 1.6 MB, and a few MB of such pages to
// gigabytes. Pages written here stay within it too.
inline constexpr std::size_t kMaxDecodedIndexPageBytes = 1024 * 1024;

// One entry of an index page. On a leaf `row` is the table row the key
// belongs to. On a node page the key and `row` are a copy of the last entry
// below `child`, so that a search can decide which child to descend into.
struct IndexEntry {
    std::vector<std::uint8_t> key;
    RowPointer row;
    PageNumber child = 0; // node entries only

    friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// The order Jet keeps entries in: unsigned byte order of the key (a shorter
// key that is a prefix of a longer one sorts first), ties broken by the row
// pointer, page then row. This equals the byte order of the stored
// key ‖ page (big-endian) ‖ row whenever no key is a proper prefix of another
// of the same index, which the key encoding guarantees for real keys.
std::strong_ordering compareIndexEntries(const IndexEntry& a, const IndexEntry& b);

enum class IndexPageKind : std::uint8_t {
    Node = 0x03,
    Leaf = 0x04,
};

// An index page with its entries decompressed.
struct IndexPage {
    IndexPageKind kind = IndexPageKind::Leaf;
    PageNumber owner = 0; // TDEF page of the table
    PageNumber prev = 0;  // neighbours on the same level, 0 for none
    PageNumber next = 0;
    PageNumber tail = 0; // node pages: right-most child, which has no entry
    std::uint16_t prefixLength = 0;
    std::uint16_t freeSpace = 0;
    // Bytes 8..11 and 26 have no known meaning; kept so that a page can be
    // written back the way it was found.
    std::uint32_t unknown8 = 0;
    std::uint8_t unknown26 = 0;
    std::vector<IndexEntry> entries;

    bool isLeaf() const { return kind == IndexPageKind::Leaf; }
};

// Decodes the index page `bytes` (one whole page) read from page `page`.
// Throws CorruptDatabase naming the page when it is not an index page, when
// its bitmap marks entries outside the entry area, an entry is too short for
// its pointers or longer than kMaxIndexEntryBytes, the prefix is longer than
// the first entry allows, the entries would decode to more than
// kMaxDecodedIndexPageBytes, or the free-space field disagrees with the
// bitmap. Nothing is decoded before the sizes are known to be sane.
IndexPage decodeIndexPage(std::span<const std::uint8_t> bytes, PageNumber page);
// The same into `into`, whose entries' storage is reused: a walk decodes
// page after page, and an allocation per entry would cost more than the
// decoding. `into` is unspecified after a throw.
void decodeIndexPage(std::span<const std::uint8_t> bytes, PageNumber page, IndexPage& into);

// The whole stored form of an entry: key, row pointer (3-byte big-endian
// page, then the row byte) and on node pages the 4-byte big-endian child.
std::vector<std::uint8_t> indexEntryBytes(const IndexEntry& entry, bool leaf);
// The same into `out`, whose capacity is reused: pages are packed entry by
// entry, and an allocation each would cost more than the packing.
void indexEntryBytesInto(const IndexEntry& entry, bool leaf, std::vector<std::uint8_t>& out);

// Bytes that `entries` take in the entry area when every entry after the
// first is stored without its first `prefixLength` bytes.
std::size_t storedEntryBytes(std::span<const IndexEntry> entries, bool leaf,
                             std::size_t prefixLength);

// The longest prefix that all `entries` share in their stored form and that
// leaves the row byte (and on nodes the child page) of every entry stored.
std::size_t sharedPrefixLength(std::span<const IndexEntry> entries, bool leaf);

// The page image of `page`: header, bitmap and entries with
// `page.prefixLength` bytes of shared prefix; freeSpace is recomputed and the
// rest of the page is zero. Throws Jet4Error when the entries do not share
// that prefix or do not fit.
PageBuffer encodeIndexPage(const IndexPage& page);
// The same with the entries given apart from the page; `page.entries` is
// not used.
PageBuffer encodeIndexPage(const IndexPage& page, std::span<const IndexEntry> entries);

} // namespace jet4
