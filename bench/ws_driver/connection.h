// One client connection after its handshake: buffered reads, so one read per
// round trip suffices whatever the frames' split, masked sends, and waits
// over many connections with poll() that give up after one step's time.
#pragma once

#include "failure.h"
#include "frame.h"
#include "random_source.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <vector>

namespace ws_bench {

using Clock = std::chrono::steady_clock;

// Longest any single step may take before the run is called stuck (run.mjs's STEP_MS).
constexpr std::chrono::milliseconds kStep{30000};
// A 101 answer is a few hundred bytes.
constexpr std::size_t kMaxHeadBytes = 8192;

[[noreturn]] void stuck(const char* what);

// One client. Bytes read but not yet taken stay in `buffer` from `begin` to
// `end`: a read may end inside a frame or hold several.
struct Connection {
    int fd = -1;
    std::vector<char> buffer = std::vector<char>(4096);
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t replies = 0; // text messages received
    std::size_t want = 0;    // replies a wait for many clients waits for
    std::string last;        // the latest reply's payload
    std::string incoming; // the frame being taken; swapped with `last`, so no allocation per reply
    std::string accept;   // Sec-WebSocket-Accept expected while the handshake runs
    Random random;        // its handshake key and the masks of its frames

    std::string_view pending() const { return {buffer.data() + begin, end - begin}; }
};

// A blocking read or write that waits a whole step fails with EAGAIN; connect() too.
void stepTimeouts(int fd);

// False when the other side is gone.
bool writeAll(int fd, const char* data, std::size_t size);

// False when the other side is gone.
bool sendFrame(Connection& c, std::uint8_t opcode, std::string_view payload);

void sendText(Connection& c, std::string_view text);

// One read of whatever is there; false at the end of the stream. Room is made
// for a whole frame of the largest allowed size, no more.
bool receive(Connection& c, const char* what);

// The next whole frame in the buffer, taken out of it with its payload
// copied to `payload`; nullopt until all of it is there.
std::optional<FrameHeader> nextFrame(Connection& c, std::string& payload);

// Takes the next message if the buffer holds all of it; control frames on
// the way are answered as the Node.js client answers them.
bool takeMessage(Connection& c);

void awaitReply(Connection& c, std::size_t want, const char* what);

// Waits until `done` holds for every client, reading whichever has data.
// `done(c, ended)` is asked after each read; `ended` tells that the server
// closed. False when the step's time ran out first.
template <typename Done>
bool pollUntil(const std::vector<Connection*>& clients, Done done, const char* what) {
    std::vector<Connection*> waiting;
    std::vector<pollfd> fds;
    for (Connection* c : clients) {
        if (!done(*c, false)) {
            waiting.push_back(c);
            fds.push_back({c->fd, POLLIN, 0});
        }
    }
    const auto deadline = Clock::now() + kStep;
    while (!waiting.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready = left <= 0 ? 0 : ::poll(fds.data(), fds.size(), static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            fail("poll");
        }
        if (ready == 0) {
            return false;
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            bool finished = false;
            if (fds[i].revents != 0) {
                const bool ended = !receive(*waiting[i], what);
                finished = done(*waiting[i], ended);
            }
            if (!finished) {
                waiting[kept] = waiting[i];
                fds[kept] = {fds[i].fd, POLLIN, 0};
                ++kept;
            }
        }
        waiting.resize(kept);
        fds.resize(kept);
    }
    return true;
}

// Until every client has its `want`-th reply; one client reads blocking.
void awaitReplies(const std::vector<Connection*>& clients, const char* what);

std::vector<Connection*> pointers(std::vector<Connection>& clients);

// The closing handshake; a client whose server does not answer in time is
// cut off, as run.mjs terminates it.
void closeMany(const std::vector<Connection*>& clients);

} // namespace ws_bench
