/*
 * Writes one table as comma-separated text matching the export tool named in the comments below. A
 * header line of column names comes first, then one line per row in storage order, with columns
 * ordered by column number. Each field is converted by its type: text is quoted with doubled
 * quotes and backslash escapes, and binary data goes out as quoted upper-case hex. Numbers are
 * written in plain or fixed-point decimal, and dates go through a calendar routine and strftime.
 * Absent fields, and types without a conversion, leave the field empty between its commas.
 */
#include "jet4/csv_export.h"

#include "db/table_scan.h"
#include "format/long_value.h"
#include "format/long_value_layout.h"
#include "format/row_reader.h"
#include "format/value.h"
#include "jet4/text_encoding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <numeric>
#include <string>

namespace jet4 {
namespace {

// mdb-export converts text into a fixed buffer; longer text is cut there.
constexpr std::size_t kTextLimit = 200000 - 1;
// Its decimal conversion holds this many digits for Numeric values.
constexpr std::size_t kNumericDigits = 40;

// mdb-export's text conversion treats stored text as UCS-2: a surrogate
// cannot be converted and becomes '?', and the C string ends at U+0000.
std::string textForExport(std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text) {
        if (unit == 0) {
            break;
        }
        // before marks where this unit's bytes start, so a cut at the limit drops the whole
        // character and never leaves half of a UTF-8 sequence.
        const std::size_t before = out.size();
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.push_back('?');
        } else {
            out += toUtf8(std::u16string_view(&unit, 1));
        }
        // Example: with the output at kTextLimit − 1 bytes, a three-byte character would pass the
        // limit, so the output stays at kTextLimit − 1 bytes and the rest of the text is dropped.
        if (out.size() > kTextLimit) {
            out.resize(before);
            break;
        }
    }
    return out;
}

void writeQuoted(std::ostream& out, std::string_view text) {
    out.put('"');
    for (const char c : text) {
        // Quotes are doubled, and CR, LF, tab and backslash become two-character escapes, so every
        // field stays on one line.
        switch (c) {
        case '"':
            out << "\"\"";
            break;
        case '\r':
            out << "\\r";
            break;
        case '\n':
            out << "\\n";
            break;
        case '\t':
            out << "\\t";
            break;
        case '\\':
            out << "\\\\";
            break;
        default:
            out.put(c);
        }
    }
    out.put('"');
}

void writeHex(std::ostream& out, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.put('"');
    for (const std::uint8_t byte : bytes) {
        // Each byte becomes two upper-case digits, high nibble first: 0x0A gives "0A".
        out.put(kDigits[byte >> 4]);
        out.put(kDigits[byte & 0x0F]);
    }
    out.put('"');
}

std::string formatFloat(double value, int precision) {
    char buffer[64];
    // General format with the given number of significant digits, 8 for Single and 16 for Double;
    // trailing zeros are dropped, so 2.5 prints as 2.5.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    std::string text(buffer, result.ptr);
    // printf spells these "inf"/"nan" and signs NaN; to_chars agrees except
    // for the sign of NaN, which printf shows as "-nan".
    if (std::isnan(value) && std::signbit(value) && text == "nan") {
        text = "-nan";
    }
    return text;
}

// A magnitude in decimal digits printed with `scale` digits after the point
// the way mdb-export's fixed-width digit buffer (`width` digits) does: at
// least one digit before the point, never more than `width` digits.
std::string scaledDecimal(bool negative, std::string digits, std::size_t scale, std::size_t width) {
    // Example: 12345 ten-thousandths with scale 4 keeps digits 12345 and prints 1.2345, while 5 is
    // padded to 00005 and prints 0.0005; padding stops at width digits.
    const std::size_t shown = std::min(std::max(digits.size(), scale + 1), width);
    if (digits.size() < shown) {
        digits.insert(0, shown - digits.size(), '0');
    }
    // A scale above the digit count, which happens only when width caps the padding, leaves no
    // point.
    if (scale > 0 && scale <= digits.size()) {
        digits.insert(digits.size() - scale, 1, '.');
    }
    return negative ? "-" + digits : digits;
}

std::string currencyText(std::int64_t value) {
    const bool negative = value < 0;
    // Negating in unsigned arithmetic gives the magnitude even for the most negative int64.
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    return scaledDecimal(negative, std::to_string(magnitude), 4, 20);
}

std::string decimalText(const Decimal& value) {
    unsigned __int128 magnitude = 0;
    // Words are combined most significant first into 128 bits; digits come out least significant
    // first and are then reversed.
    for (const std::uint32_t word : value.words) {
        magnitude = (magnitude << 32) | word;
    }
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    std::reverse(digits.begin(), digits.end());
    return scaledDecimal(value.negative, digits, value.scale, kNumericDigits);
}

// mdbtools' own calendar arithmetic, rounding to the second (which can give
// hour 24); dates before 1899-12-30 or after about 4637 keep an all-zero
// struct tm.
std::string dateText(double days) {
    static constexpr int kStartOfMonth[2][13] = {
        {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
        {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
    std::tm t{};
    if (days >= 0.0 && days <= 1e6) {
        long day = static_cast<long>(days);
        // Example: days 1.5 gives day 1 and 43200 seconds, so 12:00:00.
        const long time = static_cast<long>((days - static_cast<double>(day)) * 86400.0 + 0.5);
        t.tm_hour = static_cast<int>(time / 3600);
        t.tm_min = static_cast<int>((time / 60) % 60);
        t.tm_sec = static_cast<int>(time % 60);
        day += 693593;
        t.tm_wday = static_cast<int>((day + 1) % 7);
        long year = 1;
        // Whole cycles of 400, 100, 4 and 1 years are peeled off in turn; the 100- and 1-year
        // steps are capped at 3 so the last day of a longer cycle stays in its final year.
        long q = day / 146097;
        year += 400 * q;
        day -= q * 146097;
        q = std::min(day / 36524, 3L);
        year += 100 * q;
        day -= q * 36524;
        q = day / 1461;
        year += 4 * q;
        day -= q * 1461;
        q = std::min(day / 365, 3L);
        year += q;
        day -= q * 365;
        const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        const int* start = kStartOfMonth[leap ? 1 : 0];
        // tm_mon stops at the first month whose following start exceeds day; the cap at 11 below
        // keeps the day-of-month lookup inside the table.
        for (t.tm_mon = 0; t.tm_mon < 12; ++t.tm_mon) {
            if (day < start[t.tm_mon + 1]) {
                break;
            }
        }
        t.tm_year = static_cast<int>(year - 1900);
        t.tm_mday = static_cast<int>(day - start[std::min(t.tm_mon, 11)] + 1);
        t.tm_yday = static_cast<int>(day);
        t.tm_isdst = -1;
    }
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &t);
    return std::string(buffer, length);
}

std::string guidText(const Guid& guid) {
    const auto& b = guid.bytes;
    char buffer[40];
    // The first three groups are stored little-endian and print byte-reversed; the last eight
    // bytes print in stored order.
    std::snprintf(buffer, sizeof buffer,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X%02X%02X}", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return buffer;
}

void writeText(std::ostream& out, std::u16string_view text) {
    const std::string utf8 = textForExport(text);
    // Empty text, including text cut to nothing by a leading U+0000, leaves the field empty rather
    // than writing "".
    if (!utf8.empty()) {
        writeQuoted(out, utf8);
    }
}

void writeField(std::ostream& out, const PageFile& file, const ColumnDefinition& column,
                const RowField& field) {
    const auto type = static_cast<ColumnType>(column.type);
    if (type == ColumnType::Boolean) {
        // A Boolean's value is its presence bit, so it prints 1 or 0 and is never empty.
        out.put(field.present ? '1' : '0');
        return;
    }
    if (!field.present) {
        return;
    }
    // A Memo whose reference is cut short reads as empty there.
    if (type == ColumnType::Memo && field.bytes.size() < longvalue::kHeaderSize) {
        return;
    }
    const Value value = decodeValue(file, column, field);
    switch (type) {
    case ColumnType::Byte:
        out << unsigned(std::get<std::uint8_t>(value));
        break;
    case ColumnType::Integer:
        out << std::get<std::int16_t>(value);
        break;
    case ColumnType::Long:
        out << std::get<std::int32_t>(value);
        break;
    case ColumnType::Currency:
        out << currencyText(std::get<Currency>(value).tenThousandths);
        break;
    case ColumnType::Single:
        out << formatFloat(std::get<float>(value), 8);
        break;
    case ColumnType::Double:
        out << formatFloat(std::get<double>(value), 16);
        break;
    case ColumnType::DateTime:
        writeQuoted(out, dateText(std::get<DateTime>(value).days));
        break;
    case ColumnType::Numeric:
        out << decimalText(std::get<Decimal>(value));
        break;
    case ColumnType::Text:
    case ColumnType::Memo:
        writeText(out, std::get<std::u16string>(value));
        break;
    case ColumnType::Ole:
        writeHex(out, std::get<Bytes>(value));
        break;
    case ColumnType::Binary: {
        // mdb-export handles Binary as a C string: it ends at the first zero byte.
        const Bytes& bytes = std::get<Bytes>(value);
        const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        if (end != bytes.begin()) {
            writeHex(out, std::span<const std::uint8_t>(bytes.data(), end - bytes.begin()));
        }
        break;
    }
    case ColumnType::Guid: {
        const std::string text = guidText(std::get<Guid>(value));
        // The braced GUID text itself is written as the hex of its characters.
        writeHex(out, std::span<const std::uint8_t>(
                          reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        break;
    }
    default:
        break; // mdb-export has no text for these types
    }
}

} // namespace

void exportCsv(const PageFile& file, const TableDefinition& table, std::ostream& out) {
    std::vector<std::size_t> order(table.columns.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable sort keeps definition order for columns that share a number.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return table.columns[a].number < table.columns[b].number;
    });

    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0) {
            out.put(',');
        }
        // Header names go through the same UCS-2 conversion but are written unquoted.
        out << textForExport(table.columns[order[i]].name);
    }
    out.put('\n');

    scanTable(
        file, table,
        [&](const ScannedRow& row) {
            const std::vector<RowField> fields = crackRow(table, row.bytes);
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (i > 0) {
                    out.put(',');
                }
                writeField(out, file, table.columns[order[i]], fields[order[i]]);
            }
            out.put('\n');
        },
        ScanOrder::ByStorage);
}

} // namespace jet4
