#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <string_view>

namespace core {

// The card's base text record that the reader library fills: nine fixed-width
// fields in the ANSI code page, back to back, with no separators.
inline constexpr std::size_t kBaseMsgRecordSize = 192;

using BaseMsgRecord = std::array<unsigned char, kBaseMsgRecordSize>;

struct BaseMsgField {
    const char* key; // the field's key in the reply
    std::size_t offset;
    std::size_t width;
};

inline constexpr std::array<BaseMsgField, 9> kBaseMsgFields{{
    {"name", 0, 31},
    {"sex", 31, 3},
    {"folk", 34, 10},
    {"birthday", 44, 9},
    {"addr", 53, 71},
    {"id", 124, 19},
    {"issue", 143, 31},
    {"begin", 174, 9},
    {"end", 183, 9},
}};

// Converts one field: every byte of its full width from the ANSI code page
// (NUL bytes included, as U+0000), then strips characters up to U+0020 from
// both ends. Characters inside the text stay as they are.
QString convertBaseMsgField(std::string_view bytes);

// All nine fields in record order.
std::array<QString, 9> decodeBaseMsgRecord(const BaseMsgRecord& record);

} // namespace core
