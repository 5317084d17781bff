#pragma once

// A whole file as bytes, for comparing files and damaging copies; an
// unreadable file throws rather than reading as empty, so a missing fixture
// is not mistaken for an empty one.
#include <filesystem>
#include <string>

namespace jet4_test {

std::string readAll(const std::filesystem::path& file);

} // namespace jet4_test
