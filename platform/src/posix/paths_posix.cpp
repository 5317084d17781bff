/*
 * Finds the running program's file and folder through the /proc/self/exe link, and the user's
 * state and config folders from XDG variables with fallbacks under the home folder. Failing to
 * find a folder throws std::runtime_error instead of returning an empty path.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::filesystem::path programFile() {
    std::error_code ec;
    // This is a Linux link; where /proc is missing or unreadable the error code is set and the
    // call throws.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        throw std::runtime_error("cannot find the running program file: " + ec.message());
    }
    return exe;
}

std::filesystem::path programDirectory() {
    return programFile().parent_path();
}

namespace {

// An XDG folder variable when it holds an absolute path; the rules say to
// ignore any other value.
const char* absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

std::filesystem::path homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        // A HOME that is unset or relative falls back to the password entry of the real user id.
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        throw std::runtime_error("cannot find the user's home folder (HOME is not set)");
    }
    return home;
}

} // namespace

std::filesystem::path userStateDirectory() {
    if (const char* state = absoluteVariable("XDG_STATE_HOME")) {
        return state;
    }
    // With XDG_STATE_HOME unset or relative and HOME=/home/a, this gives /home/a/.local/state.
    return homeDirectory() / ".local" / "state";
}

std::filesystem::path userConfigDirectory() {
    if (const char* config = absoluteVariable("XDG_CONFIG_HOME")) {
        return config;
    }
    return homeDirectory() / ".config";
}

bool isWritableFolder(const std::filesystem::path& folder) {
    struct stat status {};
    // stat follows links, so a link to a folder counts. AT_EACCESS checks the effective ids, and
    // X_OK is needed with W_OK to create entries inside.
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace platform
