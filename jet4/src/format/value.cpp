/*
 * Turns one field's stored bytes into a typed Value chosen by the column's type code, and reads
 * the long-value pages for Memo and OLE fields. The two local helpers read a little-endian 64-bit
 * integer and copy raw bytes.
 */
#include "format/value.h"

#include "format/long_value.h"
#include "jet4/errors.h"
#include "jet4/text_encoding.h"

#include <bit>
#include <cstring>

namespace jet4 {
namespace {

std::uint64_t u64(const ByteView& bytes) {
    // Bytes 0..3 form the low 32 bits and bytes 4..7 the high 32 bits, so the 8 bytes are read as
    // one little-endian integer.
    return std::uint64_t(bytes.u32(0)) | (std::uint64_t(bytes.u32(4)) << 32);
}

Bytes copy(const ByteView& bytes) {
    return Bytes(bytes.bytes().begin(), bytes.bytes().end());
}

} // namespace

Value decodeValue(const PageFile& file, const ColumnDefinition& column, const RowField& field) {
    // Boolean is tested before the null check because the presence bit is the value itself: a
    // present field gives true, an absent one false, and never Null.
    if (column.type == static_cast<std::uint8_t>(ColumnType::Boolean)) {
        return field.present;
    }
    if (!field.present) {
        return Null{};
    }
    const ByteView& bytes = field.bytes;
    switch (static_cast<ColumnType>(column.type)) {
    case ColumnType::Byte:
        return bytes.u8(0);
    case ColumnType::Integer:
        return bytes.i16(0);
    case ColumnType::Long:
        return bytes.i32(0);
    case ColumnType::Currency:
        return Currency{static_cast<std::int64_t>(u64(bytes))};
    case ColumnType::Single:
        return std::bit_cast<float>(bytes.u32(0));
    case ColumnType::Double:
        return std::bit_cast<double>(u64(bytes));
    case ColumnType::DateTime:
        return DateTime{std::bit_cast<double>(u64(bytes))};
    case ColumnType::Text:
        return decodeJetText(bytes.bytes());
    case ColumnType::Memo:
        return decodeJetText(readLongValue(file, bytes));
    case ColumnType::Ole:
        return readLongValue(file, bytes);
    case ColumnType::Guid: {
        Guid guid;
        std::memcpy(guid.bytes.data(), bytes.sub(0, guid.bytes.size()).bytes().data(),
                    guid.bytes.size());
        return guid;
    }
    case ColumnType::Numeric: {
        Decimal decimal;
        // Only the top bit of byte 0 holds the sign. The four magnitude words follow from offset
        // 1, one u32 each. Precision and scale come from the column, not the field.
        decimal.negative = (bytes.u8(0) & 0x80) != 0;
        for (std::size_t i = 0; i < decimal.words.size(); ++i) {
            decimal.words[i] = bytes.u32(1 + 4 * i);
        }
        decimal.precision = column.precision;
        decimal.scale = column.scale;
        return decimal;
    }
    // Type codes not listed above, Binary among them, give a copy of their raw bytes.
    default:
        return copy(bytes);
    }
}

} // namespace jet4
