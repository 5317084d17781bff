#pragma once

#include <QString>
#include <optional>

// Who a connecting client says it is, judged from the origin its WebSocket
// handshake states. Browsers always state the origin of the page that opens
// the socket and no page can change it; a program on the workstation may
// state anything, or nothing, and needs no permission anyway.
namespace core {

enum class OriginKind {
    Absent, // no origin stated: a local program, not a web page
    // Exactly "null": a page opened from a file, but also a sandboxed frame,
    // a data: URL or a page reached through some redirects, which any web
    // site can make. The user decides, as for Other.
    Null,
    Loopback, // http or https on localhost, 127.0.0.1 or [::1], any port
    Other,    // any other well-formed origin: the user decides
    Malformed // not an origin as browsers serialise one: refused, never asked
};

struct ClassifiedOrigin {
    OriginKind kind = OriginKind::Malformed;
    // Loopback and Other: scheme and host in lower case, the port only when
    // it is not the scheme's default. Null: "null". This is how the origin is
    // shown to the user and its key in the settings file. Empty for the other
    // kinds.
    QString normalized;
};

// `origin` is the header's value as sent (nullopt when there was none).
//
// Parsed strictly as scheme "://" host [":" port] and nothing else: no user
// information, path, query, fragment, blank or non-ASCII character; the host
// a DNS-style name, an IPv4 address or a bracketed IPv6 address; the port
// decimal without leading zeros, at most 65535. Only "file://" may have an
// empty host, which is how some older browser engines name file pages.
// Loopback means exactly the three host spellings above (letter case aside).
// Other spellings of a loopback address ("127.1", "[0:0:0:0:0:0:0:1]") never
// come from a browser, whose URL parser rewrites them, and "localhost." is a
// name of its own that a resolver may send elsewhere: all of them are treated
// like any other origin.
ClassifiedOrigin classifyOrigin(const std::optional<QString>& origin);

} // namespace core
