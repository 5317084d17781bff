#pragma once

// The hash expected.tsv lists as csv_sha256_sorted: the export with its
// header line first and the data lines sorted, so it does not depend on the
// order the rows happen to be stored in.
#include <string>
#include <string_view>

namespace jet4_test {

std::string sortedCsvSha256(std::string_view csv);

} // namespace jet4_test
