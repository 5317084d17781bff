/*
 * Implements RunningCopies. The constructor copies the system's sleep into a scratch folder under
 * the chosen name. start spawns "sleep 600" from that copy, then polls /proc/<pid>/exe until it
 * shows the copy's file name. The destructor kills and reaps each child. uniqueProgramName appends
 * this process's id to a stem.
 */
#include "running_copies.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

RunningCopies::RunningCopies(std::string fileName) : fileName_(std::move(fileName)) {
    // Uses /usr/bin/sleep if it exists, otherwise /bin/sleep.
    const fs::path sleep = fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep";
    fs::copy_file(sleep, dir_.path() / fileName_);
    // owner_all gives the owner read, write and execute, so the copy can be run.
    fs::permissions(dir_.path() / fileName_, fs::perms::owner_all);
}

RunningCopies::~RunningCopies() {
    // SIGKILL followed by waitpid leaves no zombie that a later count could still see.
    for (const pid_t child : children_) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

void RunningCopies::start() {
    const std::string program = (dir_.path() / fileName_).string();
    // 600 seconds keeps each copy alive for the whole test. The argument is a writable array
    // because argv holds char pointers.
    char seconds[] = "600";
    char* const argv[] = {const_cast<char*>(program.c_str()), seconds, nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start " + program);
    }
    children_.push_back(child);
    // Until exec has happened, the child still shows this test's executable.
    const fs::path exe = "/proc/" + std::to_string(child) + "/exe";
    // Tries up to 500 times, ten milliseconds apart (about five seconds), then throws. A failed
    // read gives an empty path, which never matches.
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::error_code error;
        if (fs::read_symlink(exe, error).filename() == fileName_) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the copy of " + fileName_ + " did not start");
}

void RunningCopies::deleteProgramFile() {
    fs::remove(dir_.path() / fileName_);
}

std::string uniqueProgramName(const std::string& stem) {
    // For example, stem "limit-test" in process 1234 gives "limit-test-1234".
    return stem + "-" + std::to_string(::getpid());
}
