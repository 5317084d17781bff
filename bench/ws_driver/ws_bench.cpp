// Drives WebSocket card services as run.mjs's Node.js client does, step for
// step, from a client whose own cost is close to tcp_round_trip's: one read
// and one write per round trip, so the figures show the services, not the
// client. Plain blocking sockets for one client, poll() for many.
//
//   ws_bench --target LABEL:PORT[:PID] [--target …] [--floor] [--rounds 10]
//            [--requests 2000] [--warmup 200] [--clients 100] [--idle 1000]
//            [--throughput 2000]
//   ws_bench --port P [--pid PID] [--label server] [options as above]
//
// Each service listens on 127.0.0.1:PORT; PID is its process, whose VmRSS
// gives the memory figures (null without it). --floor measures the raw TCP
// floor too (common/loopback_echo.h, as tcp_round_trip does) with the first
// service's frame sizes. The machine's speed drifts from second to second, so
// the round trips and the commands per second are measured in rounds that
// interleave the services (and the floor), each round in a rotated order; the
// idle memory is measured one service after the other.
//
// Prints {"targets":{"LABEL":{run.mjs's result object},…},"floor":{"status":
// {"medianUs","p99Us"},"read":{…}}} on standard output, "floor" only with
// --floor; with one service and no --floor, that service's object alone.
#include "loopback_echo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Longest any single step may take before the run is called stuck (run.mjs's STEP_MS).
constexpr std::chrono::milliseconds kStep{30000};
// No reply of a card service comes near this; a larger frame is an error.
constexpr std::uint64_t kMaxPayload = 1 << 20;
// A 101 answer is a few hundred bytes.
constexpr std::size_t kMaxHeadBytes = 8192;
// Connections opened at once, as run.mjs's openMany does.
constexpr std::size_t kBatch = 50;

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void failWith(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::exit(1);
}

[[noreturn]] void stuck(const char* what) {
    failWith("%s: no progress within %lld ms", what, static_cast<long long>(kStep.count()));
}

// xorshift64*: masks and keys need to be unpredictable to a page script, not
// to an attacker of this benchmark; getrandom() per frame would cost a system call.
class Random {
public:
    Random() {
        if (::getrandom(&state_, sizeof state_, 0) != sizeof state_) {
            fail("getrandom");
        }
        state_ |= 1;
    }
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }

private:
    std::uint64_t state_ = 0;
};

Random prng;

std::array<std::uint8_t, 20> sha1(std::string_view text) {
    std::array<std::uint32_t, 5> h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string message(text);
    message.push_back('\x80');
    while (message.size() % 64 != 56) {
        message.push_back('\0');
    }
    const std::uint64_t bits = std::uint64_t{text.size()} * 8;
    for (int shift = 56; shift >= 0; shift -= 8) {
        message.push_back(static_cast<char>(bits >> shift));
    }
    for (std::size_t chunk = 0; chunk < message.size(); chunk += 64) {
        std::array<std::uint32_t, 80> w{};
        for (std::size_t i = 0; i < 16; ++i) {
            for (std::size_t b = 0; b < 4; ++b) {
                w[i] = w[i] << 8 | static_cast<std::uint8_t>(message[chunk + 4 * i + b]);
            }
        }
        for (std::size_t i = 16; i < 80; ++i) {
            w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        }
        auto [a, b, c, d, e] = h;
        for (std::size_t i = 0; i < 80; ++i) {
            std::uint32_t f = 0;
            std::uint32_t k = 0;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t next = std::rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = std::rotl(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    for (std::size_t i = 0; i < 20; ++i) {
        digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = std::min<std::size_t>(3, size - i);
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (left > 1) {
            group |= std::uint32_t{data[i + 1]} << 8;
        }
        if (left > 2) {
            group |= data[i + 2];
        }
        for (std::size_t digit = 0; digit < 4; ++digit) {
            out.push_back(digit <= left ? kDigits[group >> (18 - 6 * digit) & 63] : '=');
        }
    }
    return out;
}

enum Opcode : std::uint8_t {
    kContinuation = 0x0,
    kText = 0x1,
    kBinary = 0x2,
    kClose = 0x8,
    kPing = 0x9,
    kPong = 0xA,
};

// The fields of a frame's header. A client's frame is masked (2 + 4 bytes of
// header for a short payload); a server's is not (2 bytes, 4 past 125 bytes
// of payload, 10 from 64 KiB).
struct FrameHeader {
    bool fin = true;
    std::uint8_t rsv = 0; // extension bits; none is negotiated
    std::uint8_t opcode = kText;
    bool masked = false;
    std::array<std::uint8_t, 4> mask{};
    std::uint64_t payloadBytes = 0;

    std::size_t lengthBytes() const {
        return payloadBytes < 126 ? 0 : payloadBytes < 65536 ? 2 : 8;
    }
    std::size_t size() const { return 2 + lengthBytes() + (masked ? 4 : 0); }
};

std::size_t encode(const FrameHeader& header, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>((header.fin ? 0x80 : 0) | header.rsv << 4 | header.opcode);
    const std::size_t lengthBytes = header.lengthBytes();
    const std::uint8_t shortLength = lengthBytes == 0
                                         ? static_cast<std::uint8_t>(header.payloadBytes)
                                     : lengthBytes == 2 ? 126
                                                        : 127;
    out[1] = static_cast<std::uint8_t>((header.masked ? 0x80 : 0) | shortLength);
    for (std::size_t i = 0; i < lengthBytes; ++i) {
        out[2 + i] = static_cast<std::uint8_t>(header.payloadBytes >> 8 * (lengthBytes - 1 - i));
    }
    if (header.masked) {
        std::memcpy(out + 2 + lengthBytes, header.mask.data(), 4);
    }
    return header.size();
}

// The header at the start of `bytes`; nullopt until all of it is there.
std::optional<FrameHeader> decode(std::string_view bytes) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    FrameHeader header;
    header.fin = (byte(0) & 0x80) != 0;
    header.rsv = (byte(0) >> 4) & 7;
    header.opcode = byte(0) & 0x0F;
    header.masked = (byte(1) & 0x80) != 0;
    const std::uint8_t shortLength = byte(1) & 0x7F;
    const std::size_t lengthBytes = shortLength < 126 ? 0 : shortLength == 126 ? 2 : 8;
    if (bytes.size() < 2 + lengthBytes) {
        return std::nullopt;
    }
    header.payloadBytes = shortLength;
    if (lengthBytes > 0) {
        header.payloadBytes = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) {
            header.payloadBytes = header.payloadBytes << 8 | byte(2 + i);
        }
    }
    if (header.masked) {
        if (bytes.size() < 2 + lengthBytes + 4) {
            return std::nullopt;
        }
        std::memcpy(header.mask.data(), bytes.data() + 2 + lengthBytes, 4);
    }
    return header;
}

// What a server may send on a connection with no extension: single-frame
// messages and control frames, unmasked, and nothing larger than any reply.
void checkServerFrame(const FrameHeader& header) {
    if (header.masked || header.rsv != 0) {
        failWith("the server sent a masked frame or one with extension bits");
    }
    if (header.payloadBytes > kMaxPayload) {
        failWith("the server sent a frame of %llu bytes (at most %llu expected)",
                 static_cast<unsigned long long>(header.payloadBytes),
                 static_cast<unsigned long long>(kMaxPayload));
    }
    switch (header.opcode) {
    case kText:
    case kBinary:
        if (!header.fin) {
            failWith("the server split a message into fragments");
        }
        return;
    case kClose:
    case kPing:
    case kPong:
        if (!header.fin || header.payloadBytes > 125) {
            failWith("the server sent a fragmented or long control frame");
        }
        return;
    default:
        failWith("the server sent a frame with opcode %u", header.opcode);
    }
}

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
    std::string accept;      // Sec-WebSocket-Accept expected while the handshake runs

    std::string_view pending() const { return {buffer.data() + begin, end - begin}; }
};

// A blocking read or write that waits a whole step fails with EAGAIN; connect() too.
void stepTimeouts(int fd) {
    const timeval limit{static_cast<time_t>(kStep.count() / 1000), 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        fail("setsockopt SO_RCVTIMEO/SO_SNDTIMEO");
    }
}

// False when the other side is gone.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            return false;
        }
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

// False when the other side is gone.
bool sendFrame(Connection& c, std::uint8_t opcode, std::string_view payload) {
    if (payload.size() > 125) {
        failWith("a client frame of %zu bytes: only short ones are sent", payload.size());
    }
    FrameHeader header;
    header.opcode = opcode;
    header.masked = true;
    header.payloadBytes = payload.size();
    const std::uint32_t mask = static_cast<std::uint32_t>(prng.next() >> 32);
    std::memcpy(header.mask.data(), &mask, 4);
    std::array<std::uint8_t, 6 + 125> frame{};
    const std::size_t headerSize = encode(header, frame.data());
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

// One read of whatever is there; false at the end of the stream. Room is made
// for a whole frame of the largest allowed size, no more.
bool receive(Connection& c, const char* what) {
    if (c.begin == c.end) {
        c.begin = c.end = 0;
    } else if (c.end == c.buffer.size() && c.begin > 0) {
        std::memmove(c.buffer.data(), c.buffer.data() + c.begin, c.end - c.begin);
        c.end -= c.begin;
        c.begin = 0;
    }
    if (c.end == c.buffer.size()) {
        if (c.buffer.size() >= kMaxPayload + kMaxHeadBytes) {
            failWith("%s: more than %zu bytes from the server without a whole frame", what,
                     c.buffer.size());
        }
        c.buffer.resize(std::min<std::size_t>(c.buffer.size() * 2, kMaxPayload + kMaxHeadBytes));
    }
    for (;;) {
        const ssize_t n = ::read(c.fd, c.buffer.data() + c.end, c.buffer.size() - c.end);
        if (n > 0) {
            c.end += static_cast<std::size_t>(n);
            return true;
        }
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

// The next whole frame in the buffer, taken out of it with its payload
// copied to `payload`; nullopt until all of it is there.
std::optional<FrameHeader> nextFrame(Connection& c, std::string& payload) {
    const std::optional<FrameHeader> header = decode(c.pending());
    if (!header) {
        return std::nullopt;
    }
    checkServerFrame(*header);
    if (c.end - c.begin < header->size() + header->payloadBytes) {
        return std::nullopt;
    }
    payload.assign(c.buffer.data() + c.begin + header->size(), header->payloadBytes);
    c.begin += header->size() + header->payloadBytes;
    return header;
}

// The status code and reason of a close frame, for the error message.
std::string closeReason(std::string_view payload) {
    if (payload.size() < 2) {
        return "no status code";
    }
    const unsigned code =
        static_cast<std::uint8_t>(payload[0]) << 8 | static_cast<std::uint8_t>(payload[1]);
    return "code " + std::to_string(code) + " \"" + std::string(payload.substr(2)) + "\"";
}

// Takes the next message if the buffer holds all of it; control frames on
// the way are answered as the Node.js client answers them.
bool takeMessage(Connection& c) {
    static std::string payload;
    while (const std::optional<FrameHeader> header = nextFrame(c, payload)) {
        switch (header->opcode) {
        case kText:
        case kBinary:
            ++c.replies;
            c.last.swap(payload);
            return true;
        case kPing:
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
        if (!takeMessage(c) && !receive(c, what)) {
            failWith("%s: the server closed the connection", what);
        }
    }
}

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
void awaitReplies(const std::vector<Connection*>& clients, const char* what) {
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

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) {
        return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch);
    });
    return out;
}

// The value of header `name` (lowercase) in a response head, trimmed.
std::optional<std::string_view> headerValue(std::string_view head, std::string_view name) {
    const std::string lower = lowercase(head);
    for (std::size_t at = lower.find("\r\n"); at != std::string::npos;
         at = lower.find("\r\n", at + 2)) {
        const std::size_t start = at + 2;
        if (lower.compare(start, name.size(), name) != 0 ||
            lower.compare(start + name.size(), 1, ":") != 0) {
            continue;
        }
        std::size_t from = start + name.size() + 1;
        std::size_t to = lower.find("\r\n", from);
        while (from < to && (head[from] == ' ' || head[from] == '\t')) {
            ++from;
        }
        while (to > from && (head[to - 1] == ' ' || head[to - 1] == '\t')) {
            --to;
        }
        return head.substr(from, to - from);
    }
    return std::nullopt;
}

// Connects and sends the upgrade request; nothing else goes out before the 101.
Connection startHandshake(std::uint16_t port) {
    Connection c;
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        fail("socket");
    }
    stepTimeouts(c.fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("connect");
    }
    loopback_echo::noDelay(c.fd);
    std::array<std::uint8_t, 16> nonce{};
    for (std::size_t i = 0; i < nonce.size(); i += 8) {
        const std::uint64_t bits = prng.next();
        std::memcpy(nonce.data() + i, &bits, 8);
    }
    const std::string key = base64(nonce.data(), nonce.size());
    const auto digest = sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    c.accept = base64(digest.data(), digest.size());
    const std::string request = "GET / HTTP/1.1\r\n"
                                "Host: 127.0.0.1:" +
                                std::to_string(port) +
                                "\r\n"
                                "Upgrade: websocket\r\n"
                                "Connection: Upgrade\r\n"
                                "Sec-WebSocket-Key: " +
                                key +
                                "\r\n"
                                "Sec-WebSocket-Version: 13\r\n"
                                "\r\n";
    if (!writeAll(c.fd, request.data(), request.size())) {
        failWith("connect: the server closed the connection before the upgrade request");
    }
    return c;
}

// True once the 101 is read and checked; what follows it stays in the buffer.
bool handshakeDone(Connection& c, bool ended) {
    if (c.accept.empty()) {
        return true;
    }
    const std::size_t length = c.pending().find("\r\n\r\n");
    if (length == std::string_view::npos) {
        if (ended) {
            failWith("connect: the server closed the connection during the handshake");
        }
        if (c.end - c.begin > kMaxHeadBytes) {
            failWith("connect: the upgrade answer is longer than %zu bytes", kMaxHeadBytes);
        }
        return false;
    }
    const std::string_view head = c.pending().substr(0, length + 2);
    if (!head.starts_with("HTTP/1.1 101 ")) {
        const std::string_view line = head.substr(0, head.find("\r\n"));
        failWith("connect: the server answered \"%.*s\"", static_cast<int>(line.size()),
                 line.data());
    }
    const std::optional<std::string_view> accept = headerValue(head, "sec-websocket-accept");
    if (!accept || *accept != c.accept) {
        failWith("connect: Sec-WebSocket-Accept is %s, %s was expected",
                 accept ? std::string(*accept).c_str() : "missing", c.accept.c_str());
    }
    c.begin += length + 4;
    c.accept.clear();
    return true;
}

std::vector<Connection*> pointers(std::vector<Connection>& clients) {
    std::vector<Connection*> out;
    out.reserve(clients.size());
    for (Connection& c : clients) {
        out.push_back(&c);
    }
    return out;
}

// Opened in batches that handshake at once, as run.mjs's openMany does.
std::vector<Connection> openMany(std::uint16_t port, std::size_t count) {
    std::vector<Connection> clients;
    clients.reserve(count);
    for (std::size_t first = 0; first < count; first += kBatch) {
        std::vector<Connection*> batch;
        for (std::size_t i = first; i < std::min(count, first + kBatch); ++i) {
            clients.push_back(startHandshake(port));
        }
        for (std::size_t i = first; i < clients.size(); ++i) {
            batch.push_back(&clients[i]);
        }
        if (!pollUntil(batch, handshakeDone, "connect")) {
            stuck("connect");
        }
    }
    return clients;
}

Connection openOne(std::uint16_t port) {
    std::vector<Connection> one = openMany(port, 1);
    return std::move(one.front());
}

// The closing handshake; a client whose server does not answer in time is
// cut off, as run.mjs terminates it.
void closeMany(const std::vector<Connection*>& clients) {
    for (Connection* c : clients) {
        sendFrame(*c, kClose, {});
    }
    const auto done = [](Connection& c, bool ended) {
        std::string payload;
        while (const std::optional<FrameHeader> header = nextFrame(c, payload)) {
            if (header->opcode == kClose) {
                return true;
            }
        }
        return ended;
    };
    if (!pollUntil(clients, done, "close")) {
        std::fprintf(stderr, "close: no closing handshake within %lld ms, cut off\n",
                     static_cast<long long>(kStep.count()));
    }
    for (Connection* c : clients) {
        ::close(c->fd);
        c->fd = -1;
    }
}

struct Spread {
    double medianUs;
    double p99Us;
};

// The same percentile rule as run.mjs's and tcp_round_trip's.
Spread spread(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double p) {
        const auto rank =
            static_cast<std::size_t>(p * static_cast<double>(micros.size()) + 0.999999);
        return micros[std::min(micros.size() - 1, rank > 0 ? rank - 1 : 0)];
    };
    return {at(0.5), at(0.99)};
}

// Appends the time of each of `count` round trips to `micros`.
void roundTrips(Connection& c, std::string_view command, std::size_t count,
                std::vector<double>& micros) {
    const std::string what = std::string(command) + " round trip";
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        sendText(c, command);
        awaitReply(c, c.replies + 1, what.c_str());
        const std::chrono::duration<double, std::micro> took = Clock::now() - start;
        micros.push_back(took.count());
    }
}

void warmUp(Connection& c, std::string_view command, std::size_t count) {
    std::vector<double> ignored;
    roundTrips(c, command, count, ignored);
}

// The same bytes over plain loopback TCP, as tcp_round_trip measures them.
void floorRoundTrips(loopback_echo::Echo& echo, std::size_t count, std::vector<double>& micros) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!loopback_echo::roundTrip(echo)) {
            failWith("floor: the echo server closed early");
        }
        const std::chrono::duration<double, std::micro> took = Clock::now() - start;
        micros.push_back(took.count());
    }
}

// Seconds `count` commands take when the sender issues the next one only
// once every client has the reply.
double commandSeconds(const std::vector<Connection*>& clients, std::string_view command,
                      std::size_t count) {
    const std::string what =
        std::string(command) + " to " + std::to_string(clients.size()) + " clients";
    std::vector<std::size_t> base;
    for (const Connection* c : clients) {
        base.push_back(c->replies);
    }
    const auto start = Clock::now();
    for (std::size_t i = 1; i <= count; ++i) {
        sendText(*clients[0], command);
        for (std::size_t k = 0; k < clients.size(); ++k) {
            clients[k]->want = base[k] + i;
        }
        awaitReplies(clients, what.c_str());
    }
    const std::chrono::duration<double> seconds = Clock::now() - start;
    return seconds.count();
}

// The machine's speed drifts by tens of percent from one second to the next,
// so the units being compared share every stretch of time: `count` steps each
// are split as evenly as they go over `rounds` rounds, and in round r the
// units take turns from unit r mod n on, so none always runs first or always
// right after the same neighbour. `share(unit, steps)` does one unit's turn.
template <typename Share>
void interleave(std::size_t units, std::size_t count, std::size_t rounds, Share share) {
    for (std::size_t round = 0; round < rounds; ++round) {
        const std::size_t steps = count / rounds + (round < count % rounds ? 1 : 0);
        for (std::size_t turn = 0; turn < units; ++turn) {
            share((round + turn) % units, steps);
        }
    }
}

struct FrameSizes {
    std::size_t request;
    std::size_t reply;

    bool operator==(const FrameSizes&) const = default;
};

// The bytes on the wire, as run.mjs's frameSizes counts them.
FrameSizes frameSizes(std::string_view command, const std::string& reply) {
    FrameHeader request;
    request.masked = true;
    request.payloadBytes = command.size();
    FrameHeader answer;
    answer.payloadBytes = reply.size();
    return {request.size() + command.size(), answer.size() + reply.size()};
}

// VmRSS of the service in KiB; nullopt without a process to look at.
std::optional<long> rssKiB(long pid) {
    if (pid == 0) {
        return std::nullopt;
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        fail(path.c_str());
    }
    std::array<char, 256> line{};
    long kib = -1;
    while (std::fgets(line.data(), line.size(), file) != nullptr) {
        if (std::sscanf(line.data(), "VmRSS: %ld kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(file);
    if (kib < 0) {
        failWith("%s has no VmRSS line", path.c_str());
    }
    return kib;
}

// Every idle connection plus the driver's own need a descriptor.
void raiseDescriptorLimit(std::size_t needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        failWith("%zu file descriptors are needed, the limit is %llu", needed,
                 static_cast<unsigned long long>(limit.rlim_cur));
    }
}

// One service under measurement and what was measured of it.
struct Target {
    std::string label;
    std::uint16_t port = 0;
    long pid = 0; // 0: no process to read the memory figures from
    Connection first;
    FrameSizes statusFrames{};
    FrameSizes readFrames{};
    std::optional<long> rssBefore;
    std::optional<long> rssAfter;
    std::vector<double> status; // round trips, µs
    std::vector<double> read;
    std::size_t cps1Commands = 0;
    double cps1Seconds = 0;
    std::size_t cpsManyCommands = 0;
    double cpsManySeconds = 0;
};

struct Options {
    std::vector<Target> targets;
    bool floor = false;
    std::size_t requests = 2000;
    std::size_t warmup = 200;
    std::size_t clients = 100;
    std::size_t idle = 1000;
    std::size_t throughput = 2000;
    std::size_t rounds = 10;
};

[[noreturn]] __attribute__((format(printf, 1, 2))) void usage(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::exit(2);
}

long number(const char* name, const char* text, long max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 0 || value > max) {
        usage("%s takes a number from 1 to %ld, not \"%s\"", name, max, text);
    }
    return value;
}

// Labels become JSON keys as they are: letters, digits and "_.-" need no escaping.
void checkLabel(const std::string& label) {
    const bool plain = !label.empty() && std::all_of(label.begin(), label.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               ch == '_' || ch == '.' || ch == '-';
    });
    if (!plain) {
        usage("label \"%s\": use letters, digits, '_', '.' and '-'", label.c_str());
    }
}

// LABEL:PORT[:PID]
Target targetArgument(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        usage("--target takes LABEL:PORT[:PID], not \"%s\"", text.c_str());
    }
    Target target;
    target.label = text.substr(0, colon);
    checkLabel(target.label);
    const std::size_t second = text.find(':', colon + 1);
    const std::string port = text.substr(colon + 1, second - colon - 1);
    target.port = static_cast<std::uint16_t>(number("--target's port", port.c_str(), 65535));
    if (second != std::string::npos) {
        const std::string pid = text.substr(second + 1);
        target.pid = number("--target's process id", pid.c_str(), 1L << 30);
    }
    return target;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    std::optional<std::uint16_t> port;
    long pid = 0;
    std::string label = "server";
    bool labelled = false;
    const std::pair<const char*, std::size_t*> counts[] = {
        {"--requests", &options.requests},     {"--warmup", &options.warmup},
        {"--clients", &options.clients},       {"--idle", &options.idle},
        {"--throughput", &options.throughput}, {"--rounds", &options.rounds},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--floor") {
            options.floor = true;
            continue;
        }
        if (i + 1 >= argc) {
            usage("%s: unknown option or missing value", argv[i]);
        }
        const char* value = argv[++i];
        const auto count = std::find_if(std::begin(counts), std::end(counts),
                                        [&](const auto& entry) { return name == entry.first; });
        if (count != std::end(counts)) {
            *count->second = static_cast<std::size_t>(number(argv[i - 1], value, 1 << 20));
        } else if (name == "--target") {
            options.targets.push_back(targetArgument(value));
        } else if (name == "--port") {
            port = static_cast<std::uint16_t>(number("--port", value, 65535));
        } else if (name == "--pid") {
            pid = number("--pid", value, 1L << 30);
        } else if (name == "--label") {
            label = value;
            checkLabel(label);
            labelled = true;
        } else {
            usage("%s: unknown option or missing value", argv[i - 1]);
        }
    }
    if (port) {
        if (!options.targets.empty()) {
            usage("--port names the one service; with --target, give every service as a target");
        }
        Target target;
        target.label = label;
        target.port = *port;
        target.pid = pid;
        options.targets.push_back(std::move(target));
    } else if (pid != 0 || labelled) {
        usage("--pid and --label go with --port");
    }
    if (options.targets.empty()) {
        usage("no service: give --port P or one --target LABEL:PORT[:PID] per service");
    }
    for (std::size_t i = 0; i < options.targets.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (options.targets[i].label == options.targets[k].label) {
                usage("two targets are labelled \"%s\"", options.targets[i].label.c_str());
            }
            // A service sends every reply to all its clients: one target's
            // commands would land in the other's replies.
            if (options.targets[i].port == options.targets[k].port) {
                usage("two targets are on port %u", options.targets[i].port);
            }
        }
    }
    return options;
}

void printOptional(const char* name, std::optional<double> value, int digits) {
    if (value) {
        std::printf("\"%s\":%.*f,", name, digits, *value);
    } else {
        std::printf("\"%s\":null,", name);
    }
}

void printFrames(const char* name, const FrameSizes& frames) {
    std::printf("\"%s\":{\"request\":%zu,\"reply\":%zu},", name, frames.request, frames.reply);
}

// run.mjs's result object for one service.
void printTarget(const Target& target, const Options& options) {
    const Spread status = spread(target.status);
    const Spread read = spread(target.read);
    std::printf("{");
    printOptional("rssBeforeKiB", target.rssBefore, 0);
    printOptional("rssAfterKiB", target.rssAfter, 0);
    printOptional(
        "perIdleKiB",
        target.rssBefore && target.rssAfter
            ? std::optional<double>(static_cast<double>(*target.rssAfter - *target.rssBefore) /
                                    static_cast<double>(options.idle))
            : std::nullopt,
        3);
    printFrames("statusFrames", target.statusFrames);
    printFrames("readFrames", target.readFrames);
    std::printf("\"statusMedianUs\":%.1f,\"statusP99Us\":%.1f,", status.medianUs, status.p99Us);
    std::printf("\"readMedianUs\":%.1f,\"readP99Us\":%.1f,", read.medianUs, read.p99Us);
    std::printf("\"cps1\":%.1f,\"cpsMany\":%.1f}",
                static_cast<double>(target.cps1Commands) / target.cps1Seconds,
                static_cast<double>(target.cpsManyCommands) / target.cpsManySeconds);
}

void printSpread(const char* name, const std::vector<double>& micros) {
    const Spread s = spread(micros);
    std::printf("\"%s\":{\"medianUs\":%.1f,\"p99Us\":%.1f}", name, s.medianUs, s.p99Us);
}

// Connects, warms both sides up before the idle baseline so lazily built
// state is counted there, and notes the frames the service sends.
void prepare(Target& target) {
    target.first = openOne(target.port);
    warmUp(target.first, "status", 50);
    target.statusFrames = frameSizes("status", target.first.last);
    warmUp(target.first, "ReadCdr", 50);
    // A misconfigured reader would answer "no card" and make the figures meaningless.
    if (!target.first.last.starts_with("{\"code\":\"2\"")) {
        failWith("%s: ReadCdr answered %s", target.label.c_str(), target.first.last.c_str());
    }
    target.readFrames = frameSizes("ReadCdr", target.first.last);
}

// Memory is not time-sensitive: one service after the other.
void measureIdleMemory(Target& target, std::size_t idle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    target.rssBefore = rssKiB(target.pid);
    std::vector<Connection> idlers = openMany(target.port, idle);
    // Prove every idle connection is fully accepted before reading the RSS.
    std::vector<Connection*> watchers = pointers(idlers);
    watchers.insert(watchers.begin(), &target.first);
    for (Connection* c : watchers) {
        c->want = c->replies + 1;
    }
    sendText(target.first, "status");
    awaitReplies(watchers, "status to idle clients");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    target.rssAfter = rssKiB(target.pid);
    closeMany(pointers(idlers));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// Round trips of `command` for every target and, with `floor`, for the same
// bytes over plain TCP, interleaved. Returns the floor's samples.
std::vector<double> interleavedRoundTrips(std::vector<Target>& targets,
                                          std::vector<double> Target::*samples,
                                          std::string_view command,
                                          const std::optional<FrameSizes>& floor,
                                          const Options& options) {
    std::optional<loopback_echo::Echo> echo;
    if (floor) {
        echo = loopback_echo::start(floor->request, floor->reply);
    }
    std::vector<double> floorSamples;
    for (Target& target : targets) {
        warmUp(target.first, command, options.warmup);
        (target.*samples).reserve(options.requests);
    }
    if (echo) {
        floorRoundTrips(*echo, options.warmup, floorSamples);
        floorSamples.clear();
        floorSamples.reserve(options.requests);
    }
    const std::size_t units = targets.size() + (echo ? 1 : 0);
    interleave(units, options.requests, options.rounds, [&](std::size_t unit, std::size_t steps) {
        if (unit < targets.size()) {
            roundTrips(targets[unit].first, command, steps, targets[unit].*samples);
        } else {
            floorRoundTrips(*echo, steps, floorSamples);
        }
    });
    if (echo) {
        loopback_echo::stop(*echo);
    }
    return floorSamples;
}

void warnIfFramesDiffer(const std::vector<Target>& targets) {
    const Target& reference = targets.front();
    for (const Target& other : targets) {
        for (const auto& [name, frames] : {std::pair{"status", &Target::statusFrames},
                                           std::pair{"ReadCdr", &Target::readFrames}}) {
            const FrameSizes& a = reference.*frames;
            const FrameSizes& b = other.*frames;
            if (a != b) {
                std::fprintf(stderr,
                             "warning: %s frames differ: %s sends %zu and gets %zu bytes, "
                             "%s sends %zu and gets %zu\n",
                             name, reference.label.c_str(), a.request, a.reply, other.label.c_str(),
                             b.request, b.reply);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options = parseOptions(argc, argv);
    std::vector<Target>& targets = options.targets;
    const std::size_t crowd = options.clients - 1;
    raiseDescriptorLimit(std::max(options.idle, crowd * targets.size()) + targets.size() + 16);
    // A server that goes away shows as a failed write, not as a signal.
    ::signal(SIGPIPE, SIG_IGN);

    for (Target& target : targets) {
        prepare(target);
    }
    // Services that answer with different bytes are not doing the same work.
    warnIfFramesDiffer(targets);
    for (Target& target : targets) {
        measureIdleMemory(target, options.idle);
    }

    // The floor carries the first service's bytes.
    const auto floorOf = [&](FrameSizes Target::*frames) {
        return options.floor ? std::optional<FrameSizes>(targets.front().*frames) : std::nullopt;
    };
    const std::vector<double> floorStatus = interleavedRoundTrips(
        targets, &Target::status, "status", floorOf(&Target::statusFrames), options);
    const std::vector<double> floorRead = interleavedRoundTrips(
        targets, &Target::read, "ReadCdr", floorOf(&Target::readFrames), options);

    interleave(targets.size(), options.throughput, options.rounds,
               [&](std::size_t unit, std::size_t steps) {
                   Target& target = targets[unit];
                   target.cps1Seconds += commandSeconds({&target.first}, "status", steps);
                   target.cps1Commands += steps;
               });
    // Every service carries its crowd through all the rounds, as each would alone.
    std::vector<std::vector<Connection>> crowds;
    std::vector<std::vector<Connection*>> everyone;
    crowds.reserve(targets.size());
    for (Target& target : targets) {
        crowds.push_back(openMany(target.port, crowd));
        everyone.push_back(pointers(crowds.back()));
        everyone.back().insert(everyone.back().begin(), &target.first);
    }
    interleave(targets.size(), std::max<std::size_t>(100, options.throughput / 4), options.rounds,
               [&](std::size_t unit, std::size_t steps) {
                   Target& target = targets[unit];
                   target.cpsManySeconds += commandSeconds(everyone[unit], "status", steps);
                   target.cpsManyCommands += steps;
               });
    for (std::size_t i = 0; i < targets.size(); ++i) {
        closeMany(pointers(crowds[i]));
        closeMany({&targets[i].first});
    }

    if (targets.size() == 1 && !options.floor) {
        printTarget(targets.front(), options);
        std::printf("\n");
        return 0;
    }
    std::printf("{\"targets\":{");
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::printf("%s\"%s\":", i == 0 ? "" : ",", targets[i].label.c_str());
        printTarget(targets[i], options);
    }
    std::printf("}");
    if (options.floor) {
        std::printf(",\"floor\":{");
        printSpread("status", floorStatus);
        std::printf(",");
        printSpread("read", floorRead);
        std::printf("}");
    }
    std::printf("}\n");
    return 0;
}
