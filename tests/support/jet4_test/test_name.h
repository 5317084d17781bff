#pragma once

// Test names built from fixture and table names, which hold characters a
// test name may not (dots, dashes); each of those becomes '_'.
#include <cctype>
#include <string>
#include <string_view>

namespace jet4_test {

inline std::string testName(std::string_view text) {
    std::string name(text);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

} // namespace jet4_test
