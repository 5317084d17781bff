#include "platform/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace platform {

std::filesystem::path programFile() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        throw std::runtime_error("cannot find the running program file: " + ec.message());
    }
    return exe;
}

std::filesystem::path programDirectory() {
    return programFile().parent_path();
}

std::filesystem::path userStateDirectory() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return state;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        throw std::runtime_error("cannot find the user's home folder (HOME is not set)");
    }
    return std::filesystem::path(home) / ".local" / "state";
}

} // namespace platform
