/*
 * Client side of the benchmark's WebSocket connections: sending short masked frames, buffering
 * what the server sends, splitting it into frames and waiting for a count of replies on one or
 * many connections. Reads and writes rely on the timeouts stepTimeouts sets, so a stall surfaces
 * as EAGAIN and ends the program through stuck. receive fills each Connection's buffer between
 * begin and end, nextFrame consumes whole frames from it, and takeMessage counts data frames into
 * replies. awaitReplies and closeMany hand waits on several connections to pollUntil with a
 * per-connection callback.
 */
#include "connection.h"

#include "random_source.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace ws_bench {

namespace {

// The status code and reason of a close frame, for the error message.
std::string closeReason(std::string_view payload) {
    if (payload.size() < 2) {
        return "no status code";
    }
    // The status is big-endian: bytes 0x03 0xE8 give code 1000.
    const unsigned code =
        static_cast<std::uint8_t>(payload[0]) << 8 | static_cast<std::uint8_t>(payload[1]);
    return "code " + std::to_string(code) + " \"" + std::string(payload.substr(2)) + "\"";
}

} // namespace

[[noreturn]] void stuck(const char* what) {
    failWith("%s: no progress within %lld ms", what, static_cast<long long>(kStep.count()));
}

void stepTimeouts(int fd) {
    // kStep counts milliseconds and is cut to whole seconds, so 5000 gives 5 s.
    const timeval limit{static_cast<time_t>(kStep.count() / 1000), 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        fail("setsockopt SO_RCVTIMEO/SO_SNDTIMEO");
    }
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The server going away is the caller's to judge; other errors end the program.
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            return false;
        }
        // The timeout set by stepTimeouts expired.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            stuck("write");
        }
        if (n <= 0) {
            fail("write");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendFrame(Connection& c, std::uint8_t opcode, std::string_view payload) {
    // With at most 125 bytes the length fits the 7-bit field, so the header is at most 2 bytes
    // plus the 4-byte mask, hence the 6 + 125 array.
    if (payload.size() > 125) {
        failWith("a client frame of %zu bytes: only short ones are sent", payload.size());
    }
    FrameHeader header;
    header.opcode = opcode;
    header.masked = true;
    header.payloadBytes = payload.size();
    const std::uint32_t mask = static_cast<std::uint32_t>(c.random.next() >> 32);
    std::memcpy(header.mask.data(), &mask, 4);
    std::array<std::uint8_t, 6 + 125> frame{};
    const std::size_t headerSize = encode(header, frame.data());
    // Client frames must be masked: each byte is XORed with mask byte i mod 4.
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame[headerSize + i] = static_cast<std::uint8_t>(payload[i]) ^ header.mask[i % 4];
    }
    return writeAll(c.fd, reinterpret_cast<const char*>(frame.data()), headerSize + payload.size());
}

void sendText(Connection& c, std::string_view text) {
    if (!sendFrame(c, kText, text)) {
        failWith("the server closed a connection before \"%.*s\" could be sent",
                 static_cast<int>(text.size()), text.data());
    }
}

bool receive(Connection& c, const char* what) {
    // Nothing unread: rewind both ends so the next read starts at the front.
    if (c.begin == c.end) {
        c.begin = c.end = 0;
    } else if (c.end == c.buffer.size() && c.begin > 0) {
        std::memmove(c.buffer.data(), c.buffer.data() + c.begin, c.end - c.begin);
        c.end -= c.begin;
        c.begin = 0;
    }
    // Still full: the unread part fills the buffer, so it doubles, up to the largest frame
    // allowed.
    if (c.end == c.buffer.size()) {
        if (c.buffer.size() >= kMaxPayload + kMaxHeadBytes) {
            failWith("%s: more than %zu bytes from the server without a whole frame", what,
                     c.buffer.size());
        }
        c.buffer.resize(std::min<std::size_t>(c.buffer.size() * 2, kMaxPayload + kMaxHeadBytes));
    }
    for (;;) {
        const ssize_t n = ::read(c.fd, c.buffer.data() + c.end, c.buffer.size() - c.end);
        // One read of any length is enough; the caller checks whether a frame is whole.
        if (n > 0) {
            c.end += static_cast<std::size_t>(n);
            return true;
        }
        // 0 is an orderly close; a reset is treated the same.
        if (n == 0 || errno == ECONNRESET) {
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            stuck(what);
        }
        if (errno != EINTR) {
            fail("read");
        }
    }
}

std::optional<FrameHeader> nextFrame(Connection& c, std::string& payload) {
    const std::optional<FrameHeader> header = decode(c.pending());
    if (!header) {
        return std::nullopt;
    }
    checkServerFrame(*header);
    // Header known but payload not all buffered: begin stays put until more arrives.
    if (c.end - c.begin < header->size() + header->payloadBytes) {
        return std::nullopt;
    }
    payload.assign(c.buffer.data() + c.begin + header->size(), header->payloadBytes);
    c.begin += header->size() + header->payloadBytes;
    return header;
}

bool takeMessage(Connection& c) {
    std::string& payload = c.incoming;
    // payload is c.incoming; swapping it into c.last keeps the message and recycles the old
    // buffer.
    while (const std::optional<FrameHeader> header = nextFrame(c, payload)) {
        switch (header->opcode) {
        case kText:
        case kBinary:
            ++c.replies;
            c.last.swap(payload);
            return true;
        case kPing:
            // The pong's result is ignored; a closed connection shows on the next read.
            sendFrame(c, kPong, payload);
            break;
        case kPong:
            break;
        case kClose:
            failWith("the server closed a connection: %s", closeReason(payload).c_str());
        }
    }
    return false;
}

void awaitReply(Connection& c, std::size_t want, const char* what) {
    while (c.replies < want) {
        // Buffered frames are drained first; only when none is whole does receive read more.
        if (!takeMessage(c) && !receive(c, what)) {
            failWith("%s: the server closed the connection", what);
        }
    }
}

void awaitReplies(const std::vector<Connection*>& clients, const char* what) {
    // One connection needs no poll: blocking reads with socket timeouts suffice.
    if (clients.size() == 1) {
        awaitReply(*clients[0], clients[0]->want, what);
        return;
    }
    const auto done = [what](Connection& c, bool ended) {
        while (c.replies < c.want && takeMessage(c)) {
        }
        if (c.replies < c.want && ended) {
            failWith("%s: the server closed a connection", what);
        }
        return c.replies >= c.want;
    };
    if (!pollUntil(clients, done, what)) {
        stuck(what);
    }
}

std::vector<Connection*> pointers(std::vector<Connection>& clients) {
    std::vector<Connection*> out;
    out.reserve(clients.size());
    for (Connection& c : clients) {
        out.push_back(&c);
    }
    return out;
}

void closeMany(const std::vector<Connection*>& clients) {
    for (Connection* c : clients) {
        // Send failures are ignored, as a server already gone counts as closed.
        sendFrame(*c, kClose, {});
    }
    // Done when the server's close frame arrives or the connection ends; other frames are dropped.
    const auto done = [](Connection& c, bool ended) {
        std::string payload;
        while (const std::optional<FrameHeader> header = nextFrame(c, payload)) {
            if (header->opcode == kClose) {
                return true;
            }
        }
        return ended;
    };
    // A missed handshake is only reported; the sockets are closed either way.
    if (!pollUntil(clients, done, "close")) {
        std::fprintf(stderr, "close: no closing handshake within %lld ms, cut off\n",
                     static_cast<long long>(kStep.count()));
    }
    for (Connection* c : clients) {
        ::close(c->fd);
        c->fd = -1;
    }
}

} // namespace ws_bench
