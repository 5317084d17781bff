#pragma once

// SHA-256 as 64 lower-case hex digits, the form expected.tsv lists the
// fixtures' and their exports' hashes in.
#include <filesystem>
#include <string>
#include <string_view>

namespace jet4_test {

std::string sha256Hex(std::string_view data);
std::string fileSha256(const std::filesystem::path& file);

} // namespace jet4_test
