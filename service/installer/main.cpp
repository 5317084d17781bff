// tavrel-installer: puts a downloaded update in place. Started by the service
// once every file of the update lies checked in the staging folder, it checks
// them again with its own key, against the service's version and the highest
// version installed, waits for the service to end, swaps the files, and
// starts the new service; a new service that does not listen is replaced by
// the previous one again.
//
//   tavrel-installer --pid PID --version VERSION
//
// PID and VERSION are the service's own: the installer may be older than the
// service it replaces (an update need not carry a new installer), so its own
// version says nothing about what runs.
//
// The program folder is the installer's own: it is never told where to
// install, so it cannot be pointed at another folder.
#include "installer/install.h"
#include "update/publisher_key.h"
#include "update/version.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>

namespace {

std::optional<long> numberFrom(const char* text, long low, long high) {
    if (text == nullptr) {
        return std::nullopt;
    }
    long value = 0;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

} // namespace

int main(int argc, char* argv[]) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::cerr << "tavrel-installer: cannot find its own folder\n";
        return 1;
    }
    const auto folder = self.parent_path();
    // Close-on-exec ("e"): the service started later must not hold the log open.
    std::FILE* logFile = std::fopen((folder / "tavrel-installer.log").c_str(), "ae");
    const auto log = [logFile](const std::string& line) {
        char stamp[32] = "";
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::cerr << "tavrel-installer: " << line << '\n';
        if (logFile != nullptr) {
            std::fprintf(logFile, "%s %s\n", stamp, line.c_str());
            std::fflush(logFile);
        }
    };

    std::optional<long> pid;
    std::string runningVersion;
    if (argc == 5 && std::strcmp(argv[1], "--pid") == 0 && std::strcmp(argv[3], "--version") == 0) {
        pid = numberFrom(argv[2], 1, 0x7FFFFFFF);
        runningVersion = argv[4];
    }
    if (!pid || !update::parseVersion(runningVersion)) {
        std::cerr << "usage: tavrel-installer --pid PID --version VERSION\n";
        return 2;
    }

    const update::PublisherKey key = update::publisherKey(folder);
    if (!key.key) {
        log(key.problem);
        return 1;
    }
    installer::Options options;
    options.programDirectory = folder;
    options.key = *key.key;
    options.runningVersion = runningVersion;
    options.waitForPid = static_cast<pid_t>(*pid);
    options.port = 9001;
    if (const char* port = std::getenv("TAVREL_PORT"); port != nullptr && *port != '\0') {
        const auto value = numberFrom(port, 1, 65535);
        if (!value) {
            log("TAVREL_PORT is not a port number; nothing replaced");
            return 1;
        }
        options.port = static_cast<std::uint16_t>(*value);
    }
    // Tests shorten the wait for the new service.
    if (const auto ms = numberFrom(std::getenv("TAVREL_INSTALL_LISTEN_TIMEOUT_MS"), 1, 600000)) {
        options.listenTimeout = std::chrono::milliseconds(*ms);
    }
    options.log = log;
    // Tests stop the installer half-way, as a crash would, to see the next
    // start put the folder right.
    if (const auto step = numberFrom(std::getenv("TAVREL_INSTALL_CRASH_AFTER_RENAMES"), 0, 1000)) {
        options.afterRename = [step](std::size_t renamed) {
            if (renamed == static_cast<std::size_t>(*step)) {
                std::raise(SIGKILL);
            }
        };
    }

    const installer::Result result = installer::install(options);
    switch (result.outcome) {
    case installer::Outcome::Installed:
        return 0;
    case installer::Outcome::Refused:
        return 1;
    case installer::Outcome::RolledBack:
        return 3;
    }
    return 1;
}
