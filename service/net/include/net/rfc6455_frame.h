#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <vector>

// RFC 6455 framing as the server side speaks it: frames from clients are
// masked, frames to them are not. No extension is ever agreed, so every RSV
// bit must be clear.
namespace net::rfc6455 {

// Status codes of a closing frame (RFC 6455, 7.4.1).
namespace close_code {
inline constexpr quint16 kNormal = 1000;
inline constexpr quint16 kProtocolError = 1002;
// Not sent on the wire: the closing frame carried no code.
inline constexpr quint16 kNoStatus = 1005;
inline constexpr quint16 kInvalidData = 1007;
inline constexpr quint16 kPolicyViolated = 1008;
inline constexpr quint16 kMessageTooBig = 1009;
} // namespace close_code

// A whole text message in one frame.
QByteArray textFrame(QByteArrayView utf8);
// A closing frame with a code and a reason, the reason cut (at a character
// boundary) to what a control frame may hold.
QByteArray closeFrame(quint16 code, QByteArrayView reasonUtf8 = {});
// A closing frame without a body, the answer to one that had none.
QByteArray emptyCloseFrame();
// The answer to a ping: its payload echoed.
QByteArray pongFrame(QByteArrayView payload);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(QByteArrayView bytes);

struct FrameEvent {
    enum class Kind {
        Text,   // payload: a whole message, unmasked, valid UTF-8
        Binary, // payload: a whole message, unmasked
        Ping,   // payload: the ping's data, to be echoed in a pong
        Pong,
        Close,  // the client's closing handshake: code (kNoStatus if none)
                // and reason in payload
        Fail,   // the stream broke the protocol; code is what to close with
                // (kProtocolError, kInvalidData or kMessageTooBig)
    };
    Kind kind;
    QByteArray payload;
    quint16 code = 0;
};

// Splits the client's byte stream into events, whatever the chunking of the
// bytes. Pure: no socket, so every path can be driven directly. What it keeps
// between calls is bounded by maxMessageBytes (a message being assembled)
// plus a frame header. After Close or Fail the rest of the input is ignored.
class FrameParser {
public:
    explicit FrameParser(qsizetype maxMessageBytes);

    void feed(QByteArrayView bytes, std::vector<FrameEvent>& events);
    bool finished() const;

private:
    // Left to the implementation.
};

} // namespace net::rfc6455
