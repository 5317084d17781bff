#pragma once

// A fixture's bytes, changed in place by a test and written to a private
// folder, so a damaged database never touches the shipped one.
#include "jet4/page.h"
#include "test_files.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace jet4_test {

class DamagedCopy {
public:
    explicit DamagedCopy(const std::string& fixture);

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    // Little-endian writes at `offset` within `page`; outside the file throws.
    void putU8(jet4::PageNumber page, std::size_t offset, std::uint8_t value);
    void putU16(jet4::PageNumber page, std::size_t offset, std::uint16_t value);
    void putU32(jet4::PageNumber page, std::size_t offset, std::uint32_t value);
    std::uint8_t u8(jet4::PageNumber page, std::size_t offset) const;
    void putPage(jet4::PageNumber page, const jet4::PageBuffer& bytes);

    // Writes the bytes as they are now to a new file and returns its path;
    // earlier files stay as they were written.
    std::filesystem::path write();

private:
    std::vector<std::uint8_t> bytes_;
    test_files::ScratchDir dir_;
    int written_ = 0;
};

} // namespace jet4_test
