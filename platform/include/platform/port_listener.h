#pragma once

#include <cstdint>
#include <sys/types.h>

namespace platform {

// Who listens for TCP connections on a local port. A program started to
// serve a port has proved itself only when the port is served by it and by
// nobody else: any other listener there (another user's program, a leftover
// copy) could be the one clients reach.
enum class PortListener {
    None,    // no socket listens on the port
    Process, // every socket listening on the port, on any address, IPv4 or IPv6, is the process's
    Other,   // at least one listening socket is not the process's
    Unknown, // the system's socket table or the process's files could not be read
};

// `pid` is a process of the same user (its open files must be readable),
// typically a child of the caller.
PortListener whoListensOn(std::uint16_t port, pid_t pid);

} // namespace platform
