#pragma once

#include "format/row_reader.h"
#include "jet4/page_file.h"
#include "jet4/table_definition.h"

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace jet4 {

struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};
// Money: the stored integer is the amount times 10,000.
struct Currency {
    std::int64_t tenThousandths = 0;
    friend bool operator==(const Currency&, const Currency&) = default;
};
// Days since 1899-12-30; the fraction is the time of day.
struct DateTime {
    double days = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};
// The 16 bytes as stored: three little-endian fields, then 8 plain bytes.
struct Guid {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const Guid&, const Guid&) = default;
};
// A 128-bit magnitude (most significant 32-bit word first) with a sign and
// the column's scale.
struct Decimal {
    bool negative = false;
    std::array<std::uint32_t, 4> words{};
    std::uint8_t precision = 0;
    std::uint8_t scale = 0;
    friend bool operator==(const Decimal&, const Decimal&) = default;
};
using Bytes = std::vector<std::uint8_t>;

// One column value. Text and Memo give text; Binary, OLE and column types
// without a known meaning give their bytes.
using Value = std::variant<Null, bool, std::uint8_t, std::int16_t, std::int32_t, Currency, float,
                           double, DateTime, Bytes, std::u16string, Guid, Decimal>;

// Decodes one field cracked from a row of `column`; Memo and OLE values are
// read from their long-value pages. Throws CorruptDatabase naming the row.
Value decodeValue(const PageFile& file, const ColumnDefinition& column, const RowField& field);

} // namespace jet4
