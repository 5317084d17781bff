#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

// The request head every connection starts with, whatever it turns into:
// a WebSocket of either kind or a plain HTTP request for the built-in page.
namespace net {

inline constexpr qsizetype kDefaultMaxHeadBytes = 8 * 1024;

struct HttpHeader {
    QByteArray name;
    QByteArray value;
};

class RequestHead {
public:
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<HttpHeader> headers;

    // The value of the first header of that name, compared without regard to
    // case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;

    // The target without its query string.
    QByteArray path() const;
    QByteArray host() const { return header("Host"); }
    QByteArray origin() const { return header("Origin"); }

    // The origin a WebSocket client states: its Origin header (RFC 6455 and
    // draft-76) or Sec-WebSocket-Origin (the drafts between them, which some
    // old browsers still speak). nullopt when it sends neither, so a header
    // present but empty stays distinguishable from none. Several such lines
    // are combined as HTTP combines repeated fields, with ", ": a value no
    // origin can have, so an ambiguous claim never passes for either part.
    std::optional<QByteArray> statedOrigin() const;
};

enum class HeadStatus {
    Incomplete, // no blank line yet and still within the limit: wait for more
    Complete,
    Malformed,
    TooLarge,
};

struct HeadParseResult {
    HeadStatus status = HeadStatus::Incomplete;
    RequestHead head;
    // Bytes taken by the head, the final CRLFCRLF included (Complete only).
    qsizetype length = 0;
};

// Looks at everything received so far (the caller peeks, the bytes stay in
// the socket). A head longer than maxHeadBytes, its blank line included, is
// TooLarge.
HeadParseResult parseRequestHead(QByteArrayView received,
                                 qsizetype maxHeadBytes = kDefaultMaxHeadBytes);

enum class RequestKind {
    Rfc6455Upgrade,
    Hixie76Upgrade,
    BrokenUpgrade, // asks for a WebSocket but lacks what either handshake needs
    PlainHttp,
};

RequestKind classifyRequest(const RequestHead& head);

} // namespace net
