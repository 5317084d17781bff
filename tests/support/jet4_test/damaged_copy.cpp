/*
 * Holds a fixture's whole file in memory so a test can patch it byte by byte and save snapshots of
 * it. Reads and writes go through bounds-checked vector access, so any position past the file
 * throws std::out_of_range. Wider values are split into little-endian bytes and written through
 * putU8. Each write() saves the current bytes under a new numbered name in the copy's own scratch
 * folder.
 */
#include "jet4_test/damaged_copy.h"

#include "jet4_test/fixture_folder.h"
#include "jet4_test/read_all.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace jet4_test {
namespace {

std::size_t byteIndex(jet4::PageNumber page, std::size_t offset) {
    // The offset is simply added, so an offset past one page reaches into the next; for example,
    // page 2 at offset 10 is byte 2 * kPageSize + 10.
    return std::size_t(page) * jet4::kPageSize + offset;
}

} // namespace

DamagedCopy::DamagedCopy(const std::string& fixture) {
    const std::string bytes = readAll(fixturePath(fixture));
    bytes_.assign(bytes.begin(), bytes.end());
}

void DamagedCopy::putU8(jet4::PageNumber page, std::size_t offset, std::uint8_t value) {
    bytes_.at(byteIndex(page, offset)) = value;
}
void DamagedCopy::putU16(jet4::PageNumber page, std::size_t offset, std::uint16_t value) {
    putU8(page, offset, static_cast<std::uint8_t>(value));
    putU8(page, offset + 1, static_cast<std::uint8_t>(value >> 8));
}
void DamagedCopy::putU32(jet4::PageNumber page, std::size_t offset, std::uint32_t value) {
    putU16(page, offset, static_cast<std::uint16_t>(value));
    putU16(page, offset + 2, static_cast<std::uint16_t>(value >> 16));
}
std::uint8_t DamagedCopy::u8(jet4::PageNumber page, std::size_t offset) const {
    return bytes_.at(byteIndex(page, offset));
}
void DamagedCopy::putPage(jet4::PageNumber page, const jet4::PageBuffer& bytes) {
    // The check uses the page's end rather than its start, so a page that lies partly past the
    // file is refused before std::copy writes anything.
    if (byteIndex(page, jet4::kPageSize) > bytes_.size()) {
        throw std::out_of_range("page " + std::to_string(page) + " is beyond the copy");
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + std::ptrdiff_t(byteIndex(page, 0)));
}

std::filesystem::path DamagedCopy::write() {
    // The counter numbers the names damaged-0.mdb, damaged-1.mdb and so on.
    const std::string name = "damaged-" + std::to_string(written_++) + ".mdb";
    return dir_.write(
        name, std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

} // namespace jet4_test
