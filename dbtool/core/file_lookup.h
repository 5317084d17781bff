#pragma once

#include <filesystem>
#include <string_view>

namespace dbtool {

// The databases were made for a file system that ignores letter case, and
// the tool's own code spells one file several ways ("kvo.mdb", "KVO.mdb",
// "Kvo.mdb"). On a file system that tells them apart, the entry of `folder`
// whose name equals `name` without regard to ASCII letter case is the one
// meant: the exact spelling when it exists, else the first other spelling
// in name order (so the choice does not depend on the directory's order).
// When no spelling exists, the path with `name` as given, which is where a
// new file is then created.
std::filesystem::path findInFolder(const std::filesystem::path& folder, std::string_view name);

// Whether two file names are equal without regard to ASCII letter case.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

} // namespace dbtool
