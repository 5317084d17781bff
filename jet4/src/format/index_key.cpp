/*
 * Appends key bytes for fixed-width numbers to one growing buffer, one column per call. Each value
 * column is a direction marker followed by the value's bytes, most significant byte first; a NULL
 * column is the marker alone. Integer widths go through addSigned, which flips the sign bit, and
 * floating widths through addFloating, which maps IEEE bits to unsigned order. Descending inverts
 * the value bytes in either case.
 */
#include "format/index_key.h"

#include <bit>
#include <cstddef>

namespace jet4 {

namespace {

constexpr std::uint8_t kAscendingValue = 0x7F;
// 0x00 is below 0x7F, so ascending puts NULL before every value; 0xFF is above 0x80, so descending
// puts NULL after them.
constexpr std::uint8_t kDescendingValue = 0x80;
constexpr std::uint8_t kAscendingNull = 0x00;
constexpr std::uint8_t kDescendingNull = 0xFF;

} // namespace

IndexKeyBuilder& IndexKeyBuilder::addNull(bool ascending) {
    bytes_.push_back(ascending ? kAscendingNull : kDescendingNull);
    return *this;
}

IndexKeyBuilder& IndexKeyBuilder::addByte(std::uint8_t value, bool ascending) {
    bytes_.push_back(ascending ? kAscendingValue : kDescendingValue);
    // A Byte column is unsigned, so it gets no sign flip; only descending inverts it.
    bytes_.push_back(ascending ? value : static_cast<std::uint8_t>(~value));
    return *this;
}

IndexKeyBuilder& IndexKeyBuilder::addInteger(std::int16_t value, bool ascending) {
    addSigned(static_cast<std::uint16_t>(value), 2, ascending);
    return *this;
}

IndexKeyBuilder& IndexKeyBuilder::addLong(std::int32_t value, bool ascending) {
    addSigned(static_cast<std::uint32_t>(value), 4, ascending);
    return *this;
}

IndexKeyBuilder& IndexKeyBuilder::addCurrency(std::int64_t value, bool ascending) {
    addSigned(static_cast<std::uint64_t>(value), 8, ascending);
    return *this;
}

IndexKeyBuilder& IndexKeyBuilder::addSingle(float value, bool ascending) {
    addFloating(std::bit_cast<std::uint32_t>(value), 4, ascending);
    return *this;
}

IndexKeyBuilder& IndexKeyBuilder::addDouble(double value, bool ascending) {
    addFloating(std::bit_cast<std::uint64_t>(value), 8, ascending);
    return *this;
}

// Two's complement with the sign bit flipped orders like unsigned numbers;
// descending inverts every value byte to reverse that order.
void IndexKeyBuilder::addSigned(std::uint64_t value, int width, bool ascending) {
    bytes_.push_back(ascending ? kAscendingValue : kDescendingValue);
    const int top = width * 8 - 1;
    // For example, Integer -1 is 0xFFFF and becomes 0x7FFF, while 1 becomes 0x8001, so -1 sorts
    // below 1.
    value ^= std::uint64_t(1) << top;
    if (!ascending) {
        // Inverting also sets the unused high bits of the 64-bit word, but the loop below emits
        // only the low width bytes.
        value = ~value;
    }
    for (int shift = top - 7; shift >= 0; shift -= 8) {
        bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// IEEE bits order like sign-magnitude numbers: flipping the sign bit of
// non-negative values and every bit of negative ones makes them order like
// unsigned numbers.
void IndexKeyBuilder::addFloating(std::uint64_t bits, int width, bool ascending) {
    bytes_.push_back(ascending ? kAscendingValue : kDescendingValue);
    const int top = width * 8 - 1;
    const std::uint64_t sign = std::uint64_t(1) << top;
    // For example, 1.0f is 0x3F800000 and becomes 0xBF800000, while -1.0f is 0xBF800000 and
    // becomes 0x407FFFFF, so -1.0f sorts below 1.0f.
    bits = (bits & sign) != 0 ? ~bits : bits ^ sign;
    if (!ascending) {
        bits = ~bits;
    }
    for (int shift = top - 7; shift >= 0; shift -= 8) {
        bytes_.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
}

} // namespace jet4
