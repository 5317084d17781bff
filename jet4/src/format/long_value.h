#pragma once

#include "jet4/byte_view.h"
#include "jet4/page.h"
#include "jet4/page_file.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace jet4 {

enum class LongValueStorage { Inline, SingleRow, Chain };

// The reference at the start of a Memo/OLE field.
struct LongValueHeader {
    std::uint32_t length = 0; // total bytes of the value
    LongValueStorage storage = LongValueStorage::Inline;
    RowPointer first; // the first LVAL row, unused when inline

    // Throws CorruptDatabase when `field` is shorter than a header.
    static LongValueHeader parse(const ByteView& field);
};

// The bytes of the long value whose row field is `field` (header plus any
// inline data): inline, one LVAL row, or a chain of LVAL rows. A chain that
// loops, ends early or leaves the LVAL pages is damage (CorruptDatabase
// naming `field.where()`). Memory grows with the bytes actually found, never
// with what the length field claims.
std::vector<std::uint8_t> readLongValue(const PageFile& file, const ByteView& field);

// Walks the value as readLongValue does, with the same checks, handing each
// stored piece to `piece` in order instead of gathering them: the LVAL page
// it lies on (0 for bytes stored in the row itself) and its bytes, valid
// during the call only. For callers that check a value without needing it.
using LongValuePiece = std::function<void(PageNumber page, std::span<const std::uint8_t> bytes)>;
void walkLongValue(const PageFile& file, const ByteView& field, const LongValuePiece& piece);

// The LVAL rows the value is stored in, in order, found with the same walk
// and checks; none for a value stored in the row itself. For removing a
// value together with its row.
std::vector<RowPointer> longValueRows(const PageFile& file, const ByteView& field);

} // namespace jet4
