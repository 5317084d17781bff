#pragma once

#include <string>
#include <string_view>

namespace jet4_test {

// SHA-256 of `data` as 64 lower-case hex digits, to compare exports with
// the hashes listed next to the fixtures.
std::string sha256Hex(std::string_view data);

} // namespace jet4_test
