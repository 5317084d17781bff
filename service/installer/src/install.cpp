#include "installer/install.h"

#include "file_swap.h"
#include "platform/folder_lock.h"
#include "platform/port_listener.h"
#include "update/installed_version.h"
#include "update/staged_update.h"
#include "update/swap_recovery.h"
#include "update/update_info.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace installer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

// Puts the previous files back (when any were replaced) and starts them.
Result rollBack(const Options& options, const std::optional<update::SwapJournal>& journal) {
    if (journal) {
        bool changed = false;
        bool restored = update::undoSwap(options.programDirectory, *journal, options.log, changed);
        if (restored) {
            try {
                update::removeSwapJournal(options.programDirectory);
            } catch (const std::exception& error) {
                options.log(error.what());
                restored = false;
            }
        }
        options.log(restored ? "previous files restored"
                             : "previous files restored only in part; the next start of the "
                               "service or the installer tries again");
    }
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

    // Held until the new version has proved itself or the previous one is
    // back: a service started meanwhile (the new one included) must not take
    // our unfinished swap for an interrupted one.
    const platform::FolderLock lock(options.programDirectory);
    if (lock.state() == platform::FolderLock::State::HeldElsewhere) {
        options.log("another installation is under way in " + options.programDirectory.string() +
                    "; nothing replaced");
        return {Outcome::Refused, 0};
    }

    update::UpdateInfo info;
    try {
        if (lock.state() != platform::FolderLock::State::Acquired) {
            throw std::runtime_error("cannot lock " + options.programDirectory.string());
        }
        if (update::recoverInterruptedSwap(options.programDirectory, options.log).outcome ==
            update::SwapRecovery::Failed) {
            throw std::runtime_error("an earlier installation was left unfinished");
        }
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

    std::optional<update::SwapJournal> journal;
    try {
        swapFiles(options.programDirectory, info, options.afterRename, options.log, journal);
    } catch (const std::exception& error) {
        options.log(error.what());
        return rollBack(options, journal);
    }

    const pid_t child = startProgram(options);
    if (child == 0 || !waitUntilListening(options, child)) {
        if (child != 0) {
            stopChild(child);
        }
        return rollBack(options, journal);
    }
    options.log("version " + info.version + " installed and listening");
    try {
        update::recordInstalledVersion(options.programDirectory, info.version);
    } catch (const std::exception& error) {
        // The new version runs and stays; only a later replay of an older
        // update than this one is no longer refused by the record.
        options.log(std::string("cannot record the version installed: ") + error.what());
    }
    try {
        update::removeSwapJournal(options.programDirectory);
    } catch (const std::exception& error) {
        // All new files are in place: whoever finds the journal keeps them.
        options.log(error.what());
    }
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return {Outcome::Installed, child};
}

} // namespace installer
