/*
 * Opens client connections to a loopback port and completes the WebSocket upgrade on each.
 * startHandshake connects and writes the request with a random key, storing the accept value the
 * server must answer; pollUntil then feeds each read to handshakeDone, which waits for the blank
 * line ending the response head, checks the status line and the accept header, and leaves any
 * later bytes buffered. openMany does this in batches of kBatch, so at most that many upgrades are
 * in flight at once.
 */
#include "handshake.h"

#include "handshake_digest.h"
#include "loopback_echo.h"
#include "random_source.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ws_bench {

namespace {

// Connections opened at once, as run.mjs's openMany does.
constexpr std::size_t kBatch = 50;

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) {
        return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch);
    });
    return out;
}

// The value of header `name` (lowercase) in a response head, trimmed.
std::optional<std::string_view> headerValue(std::string_view head, std::string_view name) {
    // The head is lowercased once so header names match in any case; offsets in lower equal those
    // in head, so the value is cut from the original text.
    const std::string lower = lowercase(head);
    // Starting from the first CRLF skips the status line; every header line begins right after a
    // CRLF.
    for (std::size_t at = lower.find("\r\n"); at != std::string::npos;
         at = lower.find("\r\n", at + 2)) {
        const std::size_t start = at + 2;
        // The name must be followed at once by a colon, so a longer header name that merely starts
        // with it does not match.
        if (lower.compare(start, name.size(), name) != 0 ||
            lower.compare(start + name.size(), 1, ":") != 0) {
            continue;
        }
        std::size_t from = start + name.size() + 1;
        // Each header line, the last included, ends in CRLF, because handshakeDone passes the head
        // with the first CRLF of its blank line.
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
    // Two 64-bit draws fill the 16-byte nonce.
    for (std::size_t i = 0; i < nonce.size(); i += 8) {
        const std::uint64_t bits = c.random.next();
        std::memcpy(nonce.data() + i, &bits, 8);
    }
    const std::string key = base64(nonce.data(), nonce.size());
    // The expected value is kept for the check; while it is non-empty, the handshake counts as
    // unfinished.
    c.accept = acceptFor(key);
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
    // An empty accept means this connection finished its handshake already.
    if (c.accept.empty()) {
        return true;
    }
    const std::size_t length = c.pending().find("\r\n\r\n");
    if (length == std::string_view::npos) {
        if (ended) {
            failWith("connect: the server closed the connection during the handshake");
        }
        // A head longer than kMaxHeadBytes with no blank line yet ends the run rather than reading
        // on.
        if (c.end - c.begin > kMaxHeadBytes) {
            failWith("connect: the upgrade answer is longer than %zu bytes", kMaxHeadBytes);
        }
        return false;
    }
    const std::string_view head = c.pending().substr(0, length + 2);
    // The trailing space requires exactly status 101 followed by a reason phrase.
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
    // Skips the head and its blank line (length + 4), so the buffer now starts at the first frame,
    // if one arrived together with the 101.
    c.begin += length + 4;
    c.accept.clear();
    return true;
}

} // namespace

std::vector<Connection> openMany(std::uint16_t port, std::size_t count) {
    std::vector<Connection> clients;
    clients.reserve(count);
    // Batches of kBatch: a count of 120 opens 50, 50, then 20.
    for (std::size_t first = 0; first < count; first += kBatch) {
        std::vector<Connection*> batch;
        for (std::size_t i = first; i < std::min(count, first + kBatch); ++i) {
            clients.push_back(startHandshake(port));
        }
        // Only the connections of this batch, from index first on, are polled.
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
    // A count of 1 makes a single batch of one.
    std::vector<Connection> one = openMany(port, 1);
    return std::move(one.front());
}

} // namespace ws_bench
