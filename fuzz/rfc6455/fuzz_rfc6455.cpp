// RFC 6455 frames come straight from the client after the handshake, and the
// handshake itself from any program that opens the port.
#include "fed_in_pieces.h"
#include "net/request_head.h"
#include "net/rfc6455_frame.h"
#include "net/rfc6455_handshake.h"

#include <QDateTime>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using net::rfc6455::FrameEvent;
using net::rfc6455::FrameParser;

namespace {

constexpr qsizetype kLimit = 64;
constexpr qsizetype kMaxControlPayload = 125;

bool sameEvent(const FrameEvent& a, const FrameEvent& b) {
    return a.kind == b.kind && a.payload == b.payload && a.code == b.code;
}

void checkEvent(const FrameEvent& e) {
    switch (e.kind) {
    case FrameEvent::Kind::Text:
        if (!net::rfc6455::isValidUtf8(e.payload))
            __builtin_trap();
        [[fallthrough]];
    case FrameEvent::Kind::Binary:
        if (e.payload.size() > kLimit)
            __builtin_trap();
        break;
    case FrameEvent::Kind::Ping:
    case FrameEvent::Kind::Pong:
        if (e.payload.size() > kMaxControlPayload)
            __builtin_trap();
        break;
    case FrameEvent::Kind::Close:
        if (e.payload.size() > kMaxControlPayload - 2 || !net::rfc6455::isValidUtf8(e.payload))
            __builtin_trap();
        break;
    case FrameEvent::Kind::Fail:
        if (!e.payload.isEmpty())
            __builtin_trap();
        break;
    }
}

void fuzzFrames(const std::uint8_t* data, std::size_t size) {
    const std::optional<fuzz::ChunkedStream> stream = fuzz::chunkedStream(data, size);
    if (!stream)
        return;
    const QByteArrayView input = stream->bytes;
    const fuzz::FedTwice<FrameParser, FrameEvent> run(*stream, kLimit);
    const FrameParser& whole = run.whole;
    const std::vector<FrameEvent>& wholeEvents = run.wholeEvents;
    const std::vector<FrameEvent>& pieceEvents = run.pieceEvents;

    // The same bytes must mean the same events, however they arrive, and
    // nothing may follow the end of the stream.
    if (wholeEvents.size() != pieceEvents.size() || whole.finished() != run.pieces.finished())
        __builtin_trap();
    for (std::size_t i = 0; i < wholeEvents.size(); ++i) {
        if (!sameEvent(wholeEvents[i], pieceEvents[i]))
            __builtin_trap();
        checkEvent(wholeEvents[i]);
        const bool ends = wholeEvents[i].kind == FrameEvent::Kind::Close ||
                          wholeEvents[i].kind == FrameEvent::Kind::Fail;
        if (ends != (i + 1 == wholeEvents.size() && whole.finished()))
            __builtin_trap();
    }
    // A reason of any length is cut to fit a control frame, never inside a
    // character.
    const QByteArray close = net::rfc6455::closeFrame(1000, input);
    if (close.size() > 2 + kMaxControlPayload ||
        (net::rfc6455::isValidUtf8(input) && !net::rfc6455::isValidUtf8(close.sliced(4))))
        __builtin_trap();
}

void fuzzHandshake(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const net::HeadParseResult result = net::parseRequestHead(input);
    if (result.status != net::HeadStatus::Complete)
        return;
    static const QDateTime now = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const net::rfc6455::HandshakeAnswer answer = net::rfc6455::answerHandshake(result.head, now);
    // A reply is one head: a CR or LF echoed from the request would let the
    // client split it.
    const qsizetype end = answer.reply.indexOf("\r\n\r\n");
    if (end < 0 || (answer.accepted && end + 4 != answer.reply.size()))
        __builtin_trap();
    if (answer.accepted && !answer.reply.startsWith("HTTP/1.1 101 "))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzFrames(data, size);
    fuzzHandshake(data, size);
    return 0;
}
