/*
 * Converts index pages between their stored bytes and a list of entries. Each entry is a key, a
 * big-endian row pointer and, on node pages, a child page. Decoding reads the header fields and
 * walks the bitmap, whose set bits mark where each entry ends. It checks every end and length
 * against the limits, then rebuilds the entries by putting the shared prefix back in front of each
 * one after the first. Encoding does the reverse: it drops the prefix from later entries and sets
 * a bitmap bit at each end. sharedPrefixLength chooses a prefix, and storedEntryBytes gives the
 * room a set of entries will take.
 */
#include "format/index_page.h"

#include "jet4/byte_view.h"
#include "jet4/errors.h"

#include <algorithm>
#include <string>

namespace jet4 {

namespace {

// A leaf entry ends in the row pointer (3-byte big-endian page, row byte); a
// node entry adds the 4-byte big-endian child page.
std::size_t pointerBytes(bool leaf) {
    return leaf ? indexpage::kRowPointerSize
                : indexpage::kRowPointerSize + indexpage::kChildPageSize;
}

// Bytes at the end of an entry that a shared prefix may never cover: the row
// byte, and on nodes the child page too. Including the page bytes of the row
// pointer is allowed; Access pages show it.
std::size_t unsharableTail(bool leaf) {
    constexpr std::size_t kRowByte = indexpage::kRowPointerSize - indexpage::kDataPageSize;
    return leaf ? kRowByte : kRowByte + indexpage::kChildPageSize;
}

} // namespace

std::vector<std::uint8_t> indexEntryBytes(const IndexEntry& entry, bool leaf) {
    std::vector<std::uint8_t> bytes;
    indexEntryBytesInto(entry, leaf, bytes);
    return bytes;
}

void indexEntryBytesInto(const IndexEntry& entry, bool leaf, std::vector<std::uint8_t>& bytes) {
    // Clearing the buffer first lets a caller reuse one buffer across many entries.
    bytes.clear();
    bytes.reserve(entry.key.size() + pointerBytes(leaf));
    bytes.insert(bytes.end(), entry.key.begin(), entry.key.end());
    // Only the low 24 bits of the page number are written, so a page number round-trips only if it
    // fits in 24 bits.
    bytes.push_back(static_cast<std::uint8_t>(entry.row.page >> 16));
    bytes.push_back(static_cast<std::uint8_t>(entry.row.page >> 8));
    bytes.push_back(static_cast<std::uint8_t>(entry.row.page));
    bytes.push_back(entry.row.row);
    if (!leaf) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(entry.child >> shift));
        }
    }
}

namespace {

// Fills `entry` from its whole stored form, reusing the key's storage.
void splitEntry(const std::vector<std::uint8_t>& full, bool leaf, IndexEntry& entry) {
    // decodeIndexPage has already checked that `full` holds at least the pointer bytes, so this
    // subtraction cannot wrap.
    const std::size_t keyLength = full.size() - pointerBytes(leaf);
    entry.key.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(keyLength));
    const std::uint8_t* pointer = full.data() + keyLength;
    entry.row.page = (PageNumber(pointer[0]) << 16) | (PageNumber(pointer[1]) << 8) | pointer[2];
    entry.row.row = pointer[3];
    if (!leaf) {
        entry.child = (PageNumber(pointer[4]) << 24) | (PageNumber(pointer[5]) << 16) |
                      (PageNumber(pointer[6]) << 8) | pointer[7];
    } else {
        entry.child = 0;
    }
}

bool bitmapBit(const ByteView& page, std::size_t bit) {
    // Bit n of the bitmap is bit n % 8 of byte n / 8, low bit first. For example, an entry ending
    // at byte 10 sets bit 2 of the second bitmap byte.
    return ((page.u8(indexpage::kBitmap + bit / 8) >> (bit % 8)) & 1) != 0;
}

} // namespace

std::strong_ordering compareIndexEntries(const IndexEntry& a, const IndexEntry& b) {
    // Keys compare byte by byte, and a key that is a prefix of another sorts first. Ties fall to
    // the page and then the row, so entries with equal keys are ordered by where their rows are.
    if (const auto byKey = std::lexicographical_compare_three_way(a.key.begin(), a.key.end(),
                                                                  b.key.begin(), b.key.end());
        byKey != 0) {
        return byKey;
    }
    if (const auto byPage = a.row.page <=> b.row.page; byPage != 0) {
        return byPage;
    }
    return a.row.row <=> b.row.row;
}

IndexPage decodeIndexPage(std::span<const std::uint8_t> bytes, PageNumber page) {
    IndexPage result;
    decodeIndexPage(bytes, page, result);
    return result;
}

void decodeIndexPage(std::span<const std::uint8_t> bytes, PageNumber page, IndexPage& result) {
    const ByteView view(bytes, "index page " + std::to_string(page));
    // The span must cover a whole page before any fixed offset below is read.
    view.need(0, kPageSize);

    const std::uint8_t type = view.u8(indexpage::kPageType);
    // The marker is 0x01 on every page Jet writes; anything else is not a
    // page of this kind, whatever its first byte says.
    const std::uint8_t marker = view.u8(indexpage::kMarker);
    if ((type != std::uint8_t(IndexPageKind::Leaf) && type != std::uint8_t(IndexPageKind::Node)) ||
        marker != indexpage::kMarkerValue) {
        throw CorruptDatabase(view.where() + " is not an index page (page type " +
                              std::to_string(type) + ", marker " + std::to_string(marker) + ")");
    }
    result.kind = IndexPageKind(type);
    result.freeSpace = view.u16(indexpage::kFreeSpace);
    result.owner = view.u32(indexpage::kOwner);
    // The unknown fields are kept so that encodeIndexPage can write them back unchanged.
    result.unknown8 = view.u32(indexpage::kUnknown8);
    result.prev = view.u32(indexpage::kPrevPage);
    result.next = view.u32(indexpage::kNextPage);
    result.tail = view.u32(indexpage::kTailPage);
    result.prefixLength = view.u16(indexpage::kPrefixLength);
    result.unknown26 = view.u8(indexpage::kUnknown26);
    const bool leaf = result.isLeaf();
    const std::size_t prefix = result.prefixLength;

    // Where each stored entry ends, and what the entries come to with the
    // prefix put back, before any of them is built.
    std::vector<std::uint16_t> ends;
    std::size_t start = 0;
    std::size_t decoded = 0;
    // Every bitmap bit is scanned, including bits past the entry area, so a stray bit there is
    // reported instead of ignored.
    for (std::size_t end = 0; end < indexpage::kBitmapBytes * 8; ++end) {
        if (!bitmapBit(view, end)) {
            continue;
        }
        if (end > indexpage::kEntryAreaSize) {
            throw CorruptDatabase(view.where() + ": its bitmap marks an entry ending at byte " +
                                  std::to_string(end) + ", beyond the entry area");
        }
        // Ends rise strictly as the scan goes on, so this can only happen for a bit set at byte 0.
        if (end == start) {
            throw CorruptDatabase(view.where() + ": its bitmap marks an empty entry at byte " +
                                  std::to_string(end));
        }
        const bool first = ends.empty();
        // The first entry is stored whole and supplies the prefix, so it must be at least as long
        // as the prefix.
        if (first && prefix > end) {
            throw CorruptDatabase(view.where() + ": its shared prefix (" + std::to_string(prefix) +
                                  " bytes) is longer than its first entry (" + std::to_string(end) +
                                  " bytes)");
        }
        // For example, with a 5-byte prefix a later entry stored in 4 bytes is 9 bytes once
        // rebuilt, while the first entry counts only its stored bytes.
        const std::size_t full = (first ? 0 : prefix) + (end - start);
        if (full < pointerBytes(leaf)) {
            throw CorruptDatabase(view.where() + ": entry " + std::to_string(ends.size()) +
                                  " has " + std::to_string(full) + " bytes, too few for its " +
                                  (leaf ? "row pointer" : "row pointer and child page"));
        }
        if (full > kMaxIndexEntryBytes) {
            throw CorruptDatabase(view.where() + ": entry " + std::to_string(ends.size()) +
                                  " has " + std::to_string(full) +
                                  " bytes, more than a Jet 4 index entry can have (" +
                                  std::to_string(kMaxIndexEntryBytes) + ")");
        }
        decoded += full;
        // A long prefix repeated over many short stored entries could make the decoded entries far
        // larger than the page. This running total stops that before any entry is allocated.
        if (decoded > kMaxDecodedIndexPageBytes) {
            throw CorruptDatabase(view.where() + ": its " + std::to_string(prefix) +
                                  "-byte shared prefix makes its entries longer than " +
                                  std::to_string(kMaxDecodedIndexPageBytes) +
                                  " bytes, far beyond anything Jet writes");
        }
        ends.push_back(static_cast<std::uint16_t>(end));
        start = end;
    }
    // The entries must end exactly where the free space begins. Entries ending at byte 100, for
    // example, must leave kEntryAreaSize - 100 free.
    if (result.freeSpace != indexpage::kEntryAreaSize - start) {
        throw CorruptDatabase(view.where() + ": its free space field says " +
                              std::to_string(result.freeSpace) + " bytes but its entries leave " +
                              std::to_string(indexpage::kEntryAreaSize - start));
    }

    result.entries.resize(ends.size());
    std::vector<std::uint8_t> full;
    start = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const auto stored = view.sub(indexpage::kEntryArea + start, ends[i] - start).bytes();
        if (i == 0) {
            full.assign(stored.begin(), stored.end());
        } else {
            // Cutting back to the prefix keeps the first entry's leading bytes, because `full`
            // holds either the first entry or a later one that begins with those same bytes.
            full.resize(prefix);
            full.insert(full.end(), stored.begin(), stored.end());
        }
        splitEntry(full, leaf, result.entries[i]);
        start = ends[i];
    }
}

std::size_t storedEntryBytes(std::span<const IndexEntry> entries, bool leaf,
                             std::size_t prefixLength) {
    // Each entry counts whole, and the prefix is then taken off for every entry after the first.
    // For example, three 10-byte leaf entries with a 4-byte prefix take 30 - 8 = 22 bytes. No
    // entries take 0 bytes. Whether the entries really share the prefix is not checked here.
    std::size_t total = 0;
    for (const IndexEntry& entry : entries) {
        total += entry.key.size() + pointerBytes(leaf);
    }
    if (!entries.empty()) {
        total -= (entries.size() - 1) * prefixLength;
    }
    return total;
}

std::size_t sharedPrefixLength(std::span<const IndexEntry> entries, bool leaf) {
    if (entries.size() < 2) {
        return 0;
    }
    const std::vector<std::uint8_t> first = indexEntryBytes(entries.front(), leaf);
    // The search starts from the first entry's length less its unsharable tail, narrows to the
    // common part with each later entry, and stops early once it reaches 0.
    std::size_t shared = first.size() - unsharableTail(leaf);
    std::vector<std::uint8_t> other;
    for (std::size_t i = 1; i < entries.size() && shared > 0; ++i) {
        indexEntryBytesInto(entries[i], leaf, other);
        // Limiting the length to the other entry's sharable part first keeps mismatch from reading
        // past the end of that entry.
        shared = std::min(shared, other.size() - unsharableTail(leaf));
        const auto mismatch =
            std::mismatch(first.begin(), first.begin() + std::ptrdiff_t(shared), other.begin());
        shared = std::size_t(mismatch.first - first.begin());
    }
    return shared;
}

PageBuffer encodeIndexPage(const IndexPage& page) {
    // This writes the page's own entries; the other overload writes a different set of entries
    // under the same header fields.
    return encodeIndexPage(page, page.entries);
}

PageBuffer encodeIndexPage(const IndexPage& page, std::span<const IndexEntry> entries) {
    // The page starts zeroed, so unused entry bytes and bitmap bits stay 0 and only the OR below
    // sets the entry ends.
    PageBuffer out{};
    const std::span<std::uint8_t> bytes(out);
    const bool leaf = page.isLeaf();
    const std::size_t prefix = page.prefixLength;
    out[indexpage::kPageType] = std::uint8_t(page.kind);
    out[indexpage::kMarker] = indexpage::kMarkerValue;
    putU32(bytes, indexpage::kOwner, page.owner);
    putU32(bytes, indexpage::kUnknown8, page.unknown8);
    putU32(bytes, indexpage::kPrevPage, page.prev);
    putU32(bytes, indexpage::kNextPage, page.next);
    putU32(bytes, indexpage::kTailPage, page.tail);
    putU16(bytes, indexpage::kPrefixLength, page.prefixLength);
    out[indexpage::kUnknown26] = page.unknown26;

    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> full;
    std::size_t used = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        indexEntryBytesInto(entries[i], leaf, full);
        std::size_t skip = 0;
        if (i == 0) {
            if (prefix > full.size()) {
                throw Jet4Error("cannot write an index page whose shared prefix (" +
                                std::to_string(prefix) + " bytes) exceeds its first entry");
            }
            first = full;
        } else {
            skip = prefix;
            // Each later entry must be longer than the prefix, so it stores at least one byte and
            // its end differs from the one before. The first entry may be exactly as long as the
            // prefix.
            if (full.size() <= prefix ||
                !std::equal(first.begin(), first.begin() + std::ptrdiff_t(prefix), full.begin())) {
                throw Jet4Error("cannot write index entry " + std::to_string(i) +
                                ": it does not share the page's " + std::to_string(prefix) +
                                "-byte prefix");
            }
        }
        const std::size_t stored = full.size() - skip;
        // `used` never exceeds kEntryAreaSize, so the room left never goes below zero.
        if (stored > indexpage::kEntryAreaSize - used) {
            throw Jet4Error("cannot write index entry " + std::to_string(i) +
                            ": the entries do not fit on one index page");
        }
        std::copy(full.begin() + std::ptrdiff_t(skip), full.end(),
                  out.begin() + std::ptrdiff_t(indexpage::kEntryArea + used));
        used += stored;
        // The bit marks the offset just past the entry, which is how decoding reads each set bit.
        // For example, used = 37 sets bit 5 of bitmap byte 4.
        out[indexpage::kBitmap + used / 8] |= std::uint8_t(1u << (used % 8));
    }
    // page.freeSpace is not used here. The field is worked out again from the bytes written, which
    // is the value decoding checks it against.
    putU16(bytes, indexpage::kFreeSpace,
           static_cast<std::uint16_t>(indexpage::kEntryAreaSize - used));
    return out;
}

} // namespace jet4
