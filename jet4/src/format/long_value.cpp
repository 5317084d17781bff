/*
 * Reads Memo and OLE values from the 12-byte header at the start of their row field. parse splits
 * the header's first word into a length and one of three storage kinds. walkStoredPieces follows
 * that kind: the bytes after the header, one LVAL row, or a chain of LVAL rows. On the way it
 * checks that every pointer lands on a live row of a long-value data page, and it hands each piece
 * to a callback. walkLongValue, longValueRows and readLongValue are thin adapters over that single
 * walk, so all three make the same checks and see the pieces in the same order.
 */
#include "format/long_value.h"

#include "format/data_page.h"
#include "format/long_value_layout.h"
#include "jet4/errors.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

namespace jet4 {
namespace {

std::string describe(RowPointer at) {
    return "page " + std::to_string(at.page) + " row " + std::to_string(at.row);
}

// Always holds the page: optional only so that it is handed out without a
// copy of its bytes.
std::optional<DataPage> readLongValuePage(const PageFile& file, RowPointer at,
                                          const ByteView& from) {
    // Page 0 is refused along with pages past the end, and this happens before anything is read,
    // so a forged pointer never reaches the file read.
    if (at.page == 0 || at.page >= file.pageCount()) {
        throw CorruptDatabase(from.where() + ": its long value points at page " +
                              std::to_string(at.page) + ", outside the file");
    }
    std::optional<DataPage> page = DataPage::readIfDataPage(file, at.page);
    if (!page) {
        throw CorruptDatabase(from.where() + ": its long value points at page " +
                              std::to_string(at.page) + ", which is not a data page");
    }
    if (!page->isLongValuePage()) {
        throw CorruptDatabase(from.where() + ": its long value points at page " +
                              std::to_string(at.page) + ", which is not a long-value page");
    }
    // The optional returned here is always engaged, since every other outcome throws. Callers
    // dereference it without checking.
    return page;
}

// A deleted slot is the only state refused here. The row's bytes are whatever the slot spans, and
// each caller checks that length against the header.
ByteView liveRow(const DataPage& page, RowPointer at, const ByteView& from) {
    const RowSlot slot = page.slot(at.row);
    if (slot.isDeleted()) {
        throw CorruptDatabase(from.where() + ": its long value points at deleted " + describe(at));
    }
    return page.rowBytes(slot);
}

} // namespace

// The field is checked only for its 12 header bytes; any inline data after them is checked by
// walkStoredPieces.
LongValueHeader LongValueHeader::parse(const ByteView& field) {
    if (field.size() < longvalue::kHeaderSize) {
        throw CorruptDatabase(field.where() + ": a long value field of " +
                              std::to_string(field.size()) + " bytes is shorter than its header");
    }
    // One word holds both the flags and the length. The inline bit is tested first, so it wins
    // when both flag bits are set: 0xC0000005 reads as 5 bytes inline, and 0x40000005 as 5 bytes
    // in one LVAL row.
    const std::uint32_t word = field.u32(longvalue::kLengthAndFlags);
    LongValueHeader header;
    header.length = word & longvalue::kLengthMask;
    header.storage = (word & longvalue::kInline)      ? LongValueStorage::Inline
                     : (word & longvalue::kSingleRow) ? LongValueStorage::SingleRow
                                                      : LongValueStorage::Chain;
    // The pointer is decoded for every kind, even inline, where it is not used.
    header.first = RowPointer::fromRaw(field.u32(longvalue::kFirstRow));
    return header;
}

namespace {

// Each stored piece with the LVAL row it lies in (page 0 for bytes stored in
// the row itself).
using StoredPiece = std::function<void(RowPointer at, std::span<const std::uint8_t> bytes)>;

// Every path ends in a CorruptDatabase throw or in pieces whose lengths add up exactly to
// header.length.
void walkStoredPieces(const PageFile& file, const ByteView& field, const StoredPiece& piece) {
    const LongValueHeader header = LongValueHeader::parse(field);

    if (header.storage == LongValueStorage::Inline) {
        // Bytes stored inline beyond the claimed length are ignored, not reported.
        const std::size_t stored = field.size() - longvalue::kHeaderSize;
        if (header.length > stored) {
            throw CorruptDatabase(field.where() + ": its inline long value claims " +
                                  std::to_string(header.length) + " bytes but holds " +
                                  std::to_string(stored));
        }
        // An empty RowPointer carries page 0, which is how the adapters tell bytes from the row
        // itself apart from LVAL bytes.
        piece({}, field.sub(longvalue::kHeaderSize, header.length).bytes());
        return;
    }

    if (header.storage == LongValueStorage::SingleRow) {
        const std::optional<DataPage> page = readLongValuePage(file, header.first, field);
        const ByteView row = liveRow(*page, header.first, field);
        // A row longer than the claimed length is allowed and cut to it. Only a shorter row is
        // damage.
        if (header.length > row.size()) {
            throw CorruptDatabase(field.where() + ": its long value claims " +
                                  std::to_string(header.length) + " bytes but " +
                                  describe(header.first) + " holds " + std::to_string(row.size()));
        }
        piece(header.first, row.sub(0, header.length).bytes());
        return;
    }

    // Pointers are remembered by their raw value, so revisiting the same row ends the walk at
    // once. The walk can therefore take at most one step per distinct row, whatever the length
    // claims.
    std::set<std::uint32_t> visited;
    RowPointer at = header.first;
    std::size_t found = 0;
    // A zero length yields no pieces. When the length runs out, the last row's next pointer is
    // neither followed nor checked.
    while (found < header.length) {
        // A raw pointer of 0 marks the last row, so reaching it here means the chain stops short
        // of the claimed length.
        if (at.raw() == 0) {
            throw CorruptDatabase(field.where() + ": its long value chain ends after " +
                                  std::to_string(found) + " of " + std::to_string(header.length) +
                                  " bytes");
        }
        if (!visited.insert(at.raw()).second) {
            throw CorruptDatabase(field.where() + ": its long value chain loops back to " +
                                  describe(at));
        }
        const std::optional<DataPage> page = readLongValuePage(file, at, field);
        const ByteView row = liveRow(*page, at, field);
        if (row.size() < longvalue::kSegmentData) {
            throw CorruptDatabase(field.where() + ": long value segment at " + describe(at) +
                                  " is too short for its next pointer");
        }
        // Each row gives up its bytes after the 4-byte next pointer, cut to what is still owed.
        // For a 10000-byte value held in 4000-byte rows, the pieces are 3996, 3996 and 2008 bytes.
        const std::size_t take =
            std::min<std::size_t>(row.size() - longvalue::kSegmentData, header.length - found);
        piece(at, row.sub(longvalue::kSegmentData, take).bytes());
        found += take;
        // The next pointer is read from the same row only after its piece is handed on.
        at = RowPointer::fromRaw(row.u32(longvalue::kNextSegment));
    }
}

} // namespace

void walkLongValue(const PageFile& file, const ByteView& field, const LongValuePiece& piece) {
    // The row number is dropped here: public callers learn only the page of each piece.
    walkStoredPieces(file, field, [&piece](RowPointer at, std::span<const std::uint8_t> bytes) {
        piece(at.page, bytes);
    });
}

std::vector<RowPointer> longValueRows(const PageFile& file, const ByteView& field) {
    std::vector<RowPointer> rows;
    walkStoredPieces(file, field, [&rows](RowPointer at, std::span<const std::uint8_t>) {
        // Inline pieces report page 0 and are skipped, so a value stored in its own row yields no
        // rows.
        if (at.page != 0) {
            rows.push_back(at);
        }
    });
    return rows;
}

std::vector<std::uint8_t> readLongValue(const PageFile& file, const ByteView& field) {
    std::vector<std::uint8_t> value;
    // The vector grows piece by piece, never reserved from header.length, so a forged length costs
    // no more memory than the bytes actually found.
    walkLongValue(file, field, [&value](PageNumber, std::span<const std::uint8_t> bytes) {
        value.insert(value.end(), bytes.begin(), bytes.end());
    });
    return value;
}

} // namespace jet4
