/*
 * Parses dotted version strings into lists of numbers and compares them part by part.
 * runningVersion returns the build's TAVREL_VERSION. isNewerVersion parses both sides with
 * parseVersion and treats a missing part as zero.
 */
#include "update/version.h"

#include <algorithm>

namespace update {

std::string_view runningVersion() {
    return TAVREL_VERSION;
}

// Accepts only digits and dots, with digits on both sides of each dot. "1.2" gives {1, 2}, while
// "", "1.", ".1", "1..2" and "1.a" give nothing. Each part must fit 32 bits. The check after every
// digit keeps the 64-bit accumulator far from overflow.
std::optional<std::vector<std::uint32_t>> parseVersion(std::string_view text) {
    std::vector<std::uint32_t> parts;
    std::uint64_t part = 0;
    bool digits = false;
    for (const char c : text) {
        if (c == '.') {
            if (!digits) {
                return std::nullopt;
            }
            parts.push_back(static_cast<std::uint32_t>(part));
            part = 0;
            digits = false;
        } else if (c >= '0' && c <= '9') {
            part = part * 10 + std::uint64_t(c - '0');
            if (part > UINT32_MAX) {
                return std::nullopt;
            }
            digits = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    parts.push_back(static_cast<std::uint32_t>(part));
    return parts;
}

// An unreadable candidate is never newer, but any readable candidate beats an unreadable running
// version. The shorter list is padded with zeros, so "1.2" equals "1.2.0" and "1.10" is newer than
// "1.9".
bool isNewerVersion(std::string_view candidate, std::string_view current) {
    const auto offered = parseVersion(candidate);
    if (!offered) {
        return false;
    }
    const auto running = parseVersion(current);
    if (!running) {
        return true;
    }
    const std::size_t length = std::max(offered->size(), running->size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t a = i < offered->size() ? (*offered)[i] : 0;
        const std::uint32_t b = i < running->size() ? (*running)[i] : 0;
        if (a != b) {
            return a > b;
        }
    }
    return false;
}

} // namespace update
