#pragma once

#include "update/signing_keys.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

// The installer's work, apart from its command line so the tests drive it on
// a scratch folder: finish or undo a swap an earlier run left unfinished,
// check the staged update again, wait for the old service to end, swap the
// files, start the new service and see it listen; if anything of that fails,
// put the previous files back and start those. The program folder is locked
// throughout (platform::FolderLock).
namespace installer {

struct Options {
    std::filesystem::path programDirectory;
    update::PublicKey key;
    // The version of the service that started the installer (it says so on
    // the command line). Nothing that is not greater than it, and than the
    // highest version ever installed in the folder, is installed.
    std::string runningVersion;
    // The service that started the installer; 0 when there is none to wait
    // for. When the update is refused, this service is started again once it
    // has ended, so the user is not left without one.
    pid_t waitForPid = 0;
    std::chrono::milliseconds exitTimeout{30000};
    // How long the new service has to listen on `port`, all listeners there
    // being its own.
    std::chrono::milliseconds listenTimeout{30000};
    std::uint16_t port = 9001;
    // The program started after the swap, a plain name in the program folder.
    std::string programName = "Tavrel";
    std::function<void(const std::string&)> log = [](const std::string&) {};
    // Called once the swap journal is on disk (0) and after each file is put
    // in place (1, 2, ...): where the tests stop the installer as a crash
    // would.
    std::function<void(std::size_t renamed)> afterRename;
};

enum class Outcome {
    Installed,  // new files in place, the new service listens
    Refused,    // nothing was replaced (bad or old update, or the old service did not end)
    RolledBack, // the swap or the new service failed; previous files back and started
};

struct Result {
    Outcome outcome = Outcome::Refused;
    // The service started in the end (new or previous); 0 when none.
    pid_t startedPid = 0;
};

Result install(const Options& options);

// Whether `pid` has ended (a zombie counts as ended: it no longer runs).
bool processEnded(pid_t pid);

} // namespace installer
