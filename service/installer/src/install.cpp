#include "installer/install.h"

#include "platform/port_listener.h"
#include "update/installed_version.h"
#include "update/staged_update.h"
#include "update/update_info.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace installer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct SwappedFile {
    std::string name;
    bool hadPrevious = false;
};

std::string errnoText() {
    return std::strerror(errno);
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The mode of the file it replaces, so a program stays executable and a
// library keeps its permissions; a new program file gets 0755.
void giveMode(const fs::path& staged, const fs::path& target) {
    // stat, not lstat: a library installed as a link to a versioned file has
    // the mode of that file, not the link's 0777. Never more than its owner
    // may write, and never set-id.
    struct stat previous {};
    mode_t mode = 0755;
    if (::stat(target.c_str(), &previous) == 0) {
        mode = previous.st_mode & 0777 & ~mode_t(S_IWGRP | S_IWOTH);
    }
    if (::chmod(staged.c_str(), mode) != 0) {
        throw std::runtime_error("cannot set the mode of " + staged.string() + ": " + errnoText());
    }
}

// Moves the previous files back; files the update added go. Every step is
// tried even when one fails, so as much as possible is restored.
bool restore(const Options& options, const fs::path& backup,
             const std::vector<SwappedFile>& swapped) {
    bool complete = true;
    for (auto it = swapped.rbegin(); it != swapped.rend(); ++it) {
        const auto target = options.programDirectory / it->name;
        if (it->hadPrevious) {
            if (::rename((backup / it->name).c_str(), target.c_str()) != 0) {
                options.log("cannot restore " + it->name + ": " + errnoText());
                complete = false;
            }
        } else if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
            options.log("cannot remove the added " + it->name + ": " + errnoText());
            complete = false;
        }
    }
    syncFolder(options.programDirectory);
    return complete;
}

pid_t startProgram(const Options& options) {
    const auto program = options.programDirectory / options.programName;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the service outlives the installer and is not
    // hit by signals meant for whoever started the installer.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        options.log("cannot start " + path + ": " + std::strerror(error));
        return 0;
    }
    options.log("started " + path + " as process " + std::to_string(pid));
    return pid;
}

// Waits until our child serves the port: every socket listening there is one
// of its open files. Something else listening there (another program, a copy
// started by hand) is no proof that the new version works, since clients may
// reach that one instead. False when the child ends first or the time runs out.
bool waitUntilListening(const Options& options, pid_t child) {
    const auto deadline = Clock::now() + options.listenTimeout;
    platform::PortListener seen = platform::PortListener::None;
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            options.log("the started program ended before it listened");
            return false;
        }
        seen = platform::whoListensOn(options.port, child);
        if (seen == platform::PortListener::Process) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    const std::string port = std::to_string(options.port);
    switch (seen) {
    case platform::PortListener::Other:
        options.log("another process listens on port " + port +
                    "; the started program did not take it over in time");
        break;
    case platform::PortListener::Unknown:
        options.log("cannot tell which process listens on port " + port +
                    " (the system's socket table or the program's files are unreadable)");
        break;
    default:
        options.log("the started program did not listen on port " + port + " in time");
        break;
    }
    return false;
}

void stopChild(pid_t child) {
    ::kill(child, SIGTERM);
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        if (::waitpid(child, nullptr, WNOHANG) != 0) {
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// Waits for the service that started us to end; false when it still runs
// when the time is up.
bool waitForOldService(const Options& options) {
    const auto deadline = Clock::now() + options.exitTimeout;
    while (!processEnded(options.waitForPid)) {
        if (Clock::now() >= deadline) {
            options.log("process " + std::to_string(options.waitForPid) + " did not end");
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    options.log("process " + std::to_string(options.waitForPid) + " has ended");
    return true;
}

// The update is not taken. The service that handed it over is on its way
// out; once it is gone, the same files are started again.
Result refuse(const Options& options) {
    Result result{Outcome::Refused, 0};
    if (options.waitForPid > 0 && waitForOldService(options)) {
        result.startedPid = startProgram(options);
        if (result.startedPid != 0 && waitUntilListening(options, result.startedPid)) {
            options.log("the unchanged version listens again");
        }
    }
    return result;
}

Result rollBack(const Options& options, const fs::path& backup,
                const std::vector<SwappedFile>& swapped) {
    options.log(restore(options, backup, swapped) ? "previous files restored"
                                                  : "previous files restored only in part");
    Result result{Outcome::RolledBack, startProgram(options)};
    if (result.startedPid != 0 && waitUntilListening(options, result.startedPid)) {
        options.log("the previous version listens again");
    }
    return result;
}

} // namespace

bool processEnded(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    // "pid (name) S ...": the state follows the last ')'.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

Result install(const Options& options) {
    const fs::path staging = options.programDirectory / update::kStagingFolderName;
    const fs::path backup = options.programDirectory / update::kBackupFolderName;

    update::UpdateInfo info;
    try {
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(staging, error))) {
            throw std::runtime_error(staging.string() + " is missing or not a folder");
        }
        std::string problem;
        const auto floor =
            update::versionToExceed(options.programDirectory, options.runningVersion, &problem);
        if (!floor) {
            throw std::runtime_error(problem);
        }
        info = update::verifyStagedUpdate(staging, options.key, *floor);
    } catch (const std::exception& error) {
        options.log(std::string("update refused, nothing replaced: ") + error.what());
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return refuse(options);
    }
    options.log("update to version " + info.version + " checked (" +
                std::to_string(info.files.size()) + " files)");

    if (options.waitForPid > 0 && !waitForOldService(options)) {
        options.log("nothing replaced");
        return {Outcome::Refused, 0};
    }

    std::vector<SwappedFile> swapped;
    try {
        std::error_code ignored;
        fs::remove_all(backup, ignored);
        fs::create_directory(backup);
        fs::permissions(backup, fs::perms::owner_all);
        for (const update::UpdateFile& file : info.files) {
            const auto staged = staging / file.name;
            const auto target = options.programDirectory / file.name;
            giveMode(staged, target);
            SwappedFile entry{file.name, false};
            // The previous file stays where it is until the new one replaces
            // it in one rename: a hard link keeps it in the backup folder.
            if (::link(target.c_str(), (backup / file.name).c_str()) == 0) {
                entry.hadPrevious = true;
            } else if (errno != ENOENT) {
                throw std::runtime_error("cannot keep the previous " + file.name + ": " +
                                         errnoText());
            }
            if (::rename(staged.c_str(), target.c_str()) != 0) {
                const std::string why = errnoText();
                if (entry.hadPrevious) {
                    ::unlink((backup / file.name).c_str());
                }
                throw std::runtime_error("cannot put " + file.name + " in place: " + why);
            }
            swapped.push_back(entry);
            options.log("replaced " + file.name);
        }
        syncFolder(backup);
        syncFolder(options.programDirectory);
    } catch (const std::exception& error) {
        options.log(error.what());
        return rollBack(options, backup, swapped);
    }

    const pid_t child = startProgram(options);
    if (child == 0 || !waitUntilListening(options, child)) {
        if (child != 0) {
            stopChild(child);
        }
        return rollBack(options, backup, swapped);
    }
    options.log("version " + info.version + " installed and listening");
    try {
        update::recordInstalledVersion(options.programDirectory, info.version);
    } catch (const std::exception& error) {
        // The new version runs and stays; only a later replay of an older
        // update than this one is no longer refused by the record.
        options.log(std::string("cannot record the version installed: ") + error.what());
    }
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return {Outcome::Installed, child};
}

} // namespace installer
