#pragma once

#include <filesystem>
#include <string>

namespace jet4_test {

// What `mdbtool` printed (standard output and error together) and its exit
// status (-1 when it did not exit normally or could not be started).
struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs the build tree's mdbtool through the shell with `arguments` as they
// stand: quote file names with quoted().
ToolRun runMdbtool(const std::string& arguments);

std::string quoted(const std::filesystem::path& path);

} // namespace jet4_test
