#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace jet4 {

// Jet 4 files are arrays of 4 KiB pages; page n starts at n * 4096.
inline constexpr std::size_t kPageSize = 4096;

using PageNumber = std::uint32_t;
using PageBuffer = std::array<std::uint8_t, kPageSize>;

// Page types, from byte 0 of a page. Whether a page is in use is not decided
// by its type: freed pages keep their old bytes.
enum class PageType : std::uint8_t {
    DatabaseDefinition = 0x00,
    Data = 0x01,
    TableDefinition = 0x02,
    IndexNode = 0x03,
    IndexLeaf = 0x04,
    UsageMap = 0x05,
};

// A 32-bit pointer to one row: the low byte is the row number on the page,
// the upper 24 bits the page number.
struct RowPointer {
    PageNumber page = 0;
    std::uint8_t row = 0;

    static RowPointer fromRaw(std::uint32_t raw) {
        return {raw >> 8, static_cast<std::uint8_t>(raw & 0xFF)};
    }
    std::uint32_t raw() const { return (page << 8) | row; }
    friend bool operator==(const RowPointer&, const RowPointer&) = default;
};

} // namespace jet4
