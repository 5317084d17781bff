/*
 * Turns SIGTERM, SIGINT and SIGHUP into a byte on a nonblocking, close-on-exec pipe. The handler
 * reaches the pipe's write end only through a file-level variable, and acknowledge empties the
 * read end. The constructor creates the pipe before installing the handler, and the destructor
 * restores default handling before detaching and closing the pipe.
 */
#include "platform/termination_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

// The signal handler can only reach a plain variable; it is set while the one
// TerminationSignals instance lives.
volatile sig_atomic_t notifyFd = -1;

void onSignal(int) {
    // write may change errno, and the interrupted code may be reading it.
    const int saved = errno;
    const char byte = 1;
    if (notifyFd >= 0) {
        [[maybe_unused]] auto n = write(notifyFd, &byte, 1);
    }
    errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

TerminationSignals::TerminationSignals() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create a signal pipe");
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    notifyFd = writeFd_;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals) {
        sigaction(sig, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    for (int sig : kSignals) {
        std::signal(sig, SIG_DFL);
    }
    // Cleared before the close, so a late signal never writes into a closed or reused descriptor.
    notifyFd = -1;
    close(readFd_);
    close(writeFd_);
}

void TerminationSignals::acknowledge() {
    char buffer[16];
    // The read end is nonblocking, so the loop ends as soon as the pipe is empty.
    while (read(readFd_, buffer, sizeof buffer) > 0) {
    }
}

} // namespace platform
