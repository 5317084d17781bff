#pragma once

#include <QStringView>
#include <array>
#include <cstddef>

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

// One record's nine fields, in record order. Each is every byte of its full
// width converted from the ANSI code page (NUL bytes included, as U+0000),
// then stripped of characters up to U+0020 at both ends; characters inside
// stay as they are. The nine share one buffer inside the object, so reading a
// card allocates nothing per field; the views live as long as the object.
class DecodedBaseMsg {
public:
    explicit DecodedBaseMsg(const BaseMsgRecord& record);
    DecodedBaseMsg(const DecodedBaseMsg&) = delete;
    DecodedBaseMsg& operator=(const DecodedBaseMsg&) = delete;

    const std::array<QStringView, 9>& fields() const { return fields_; }

private:
    // No byte makes more than one UTF-16 unit.
    std::array<char16_t, kBaseMsgRecordSize> text_{};
    std::array<QStringView, 9> fields_{};
};

} // namespace core
