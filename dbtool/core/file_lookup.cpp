/*
 * Finds a file in a folder by name without regard to ASCII case: the exact spelling first,
 * otherwise the byte-wise smallest matching entry.
 */
#include "dbtool/core/file_lookup.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

namespace dbtool {

namespace {

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::filesystem::path findInFolder(const std::filesystem::path& folder, std::string_view name) {
    const std::filesystem::path exact = folder / std::string(name);
    std::error_code ec;
    // symlink_status does not follow a link, so a link under the exact name counts as found, while
    // a failed lookup falls through to the scan.
    if (std::filesystem::symlink_status(exact, ec).type() !=
            std::filesystem::file_type::not_found &&
        !ec) {
        return exact;
    }
    std::optional<std::string> best;
    std::filesystem::directory_iterator entries(folder, ec);
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        const std::string entryName = entries->path().filename().string();
        // The order is byte-wise: of "Kvo.mdb" and "KVO.mdb", "KVO.mdb" wins because 'V' sorts
        // before 'v'.
        if (sameNameIgnoringCase(entryName, name) && (!best || entryName < *best)) {
            best = entryName;
        }
    }
    return best ? folder / *best : exact;
}

} // namespace dbtool
