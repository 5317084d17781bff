#pragma once

namespace platform {

// Turns the requests to end the process that the system sends (SIGTERM,
// SIGINT, SIGHUP on POSIX) into a readable file descriptor, so an event loop
// can end in an orderly way instead of being killed mid-write.
// One instance per process; its destructor restores the default handling.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Becomes readable once a termination request arrived.
    int fileDescriptor() const { return readFd_; }
    // Consumes the pending notification.
    void acknowledge();

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

} // namespace platform
