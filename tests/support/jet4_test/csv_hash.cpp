/*
 * Hashes a CSV export so that row order does not matter. The header line stays first, the
 * remaining lines are sorted bytewise, and everything is rejoined and hashed with SHA-256.
 */
#include "jet4_test/csv_hash.h"

#include "jet4_test/sha256.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace jet4_test {

std::string sortedCsvSha256(std::string_view csv) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(csv)};
    for (std::string line; std::getline(in, line);) {
        // Every line gets a newline back, so an export with or without a final newline hashes the
        // same.
        lines.push_back(line + "\n");
    }
    if (!lines.empty()) {
        std::sort(lines.begin() + 1, lines.end());
    }
    std::string joined;
    for (const std::string& line : lines) {
        joined += line;
    }
    return sha256Hex(joined);
}

} // namespace jet4_test
