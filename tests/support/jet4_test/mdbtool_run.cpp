/*
 * Runs the mdbtool binary from TAVREL_BIN_DIR through the shell and collects its output and exit
 * status; quoted() wraps a path in single quotes so it can be placed into the argument string.
 */
#include "jet4_test/mdbtool_run.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace jet4_test {

ToolRun runMdbtool(const std::string& arguments) {
    // Redirecting standard error with 2>&1 sends both streams into one pipe, so out holds them in
    // the order the tool wrote them.
    const std::string command = std::string(TAVREL_BIN_DIR) + "/mdbtool " + arguments + " 2>&1";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    // If the shell cannot be started, the run keeps its defaults of status -1 and empty output.
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        run.out.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    // A tool killed by a signal gives -1, like one that never started.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

} // namespace jet4_test
