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
// The service is shutting down.
inline constexpr quint16 kGoingAway = 1001;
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

// The same check over a text that arrives in pieces (the fragments of a
// message, the reads of one frame), failing at the first byte that no valid
// text could continue with.
class Utf8Validator {
public:
    // False once the bytes so far cannot be the start of valid UTF-8; after
    // that the validator stays failed.
    bool feed(QByteArrayView bytes);
    // The bytes so far end on a whole character (a text may end here).
    bool atCharacterBoundary() const { return valid_ && pending_ == 0; }

private:
    // Continuation bytes still owed, and the range the next one must fall
    // in: narrower than 80..BF right after E0, ED, F0 and F4, which is what
    // rules out overlong forms, surrogates and code points past U+10FFFF.
    quint8 pending_ = 0;
    quint8 low_ = 0x80;
    quint8 high_ = 0xBF;
    bool valid_ = true;
};

struct FrameEvent {
    enum class Kind {
        Text,   // payload: a whole message, unmasked, valid UTF-8
        Binary, // payload: a whole message, unmasked
        Ping,   // payload: the ping's data, to be echoed in a pong
        Pong,
        Close, // the client's closing handshake: code (kNoStatus if none)
               // and reason in payload
        Fail,  // the stream broke the protocol; code is what to close with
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
    enum class State { Header, Payload, Finished };

    // Each returns false once the parser has finished (closed or failed).
    bool headerByte(char byte, std::vector<FrameEvent>& events);
    bool payloadBytes(QByteArrayView bytes, std::vector<FrameEvent>& events);
    bool startFrame(std::vector<FrameEvent>& events);
    bool endFrame(std::vector<FrameEvent>& events);
    bool endClose(std::vector<FrameEvent>& events);
    void finish(FrameEvent event, std::vector<FrameEvent>& events);

    qsizetype maxMessageBytes_;
    State state_ = State::Header;

    // The frame being read. The header has at most 2 + 8 + 4 bytes.
    unsigned char header_[14] = {};
    int headerBytes_ = 0;
    int headerNeeded_ = 2;
    unsigned char opcode_ = 0;
    bool fin_ = false;
    quint64 payloadLeft_ = 0;
    unsigned char mask_[4] = {};
    unsigned maskIndex_ = 0;

    // A control frame's payload (at most 125 bytes), kept apart so that one
    // may arrive between the fragments of a message.
    QByteArray control_;
    // The message being assembled; messageOpcode_ is 0 when none is.
    QByteArray message_;
    unsigned char messageOpcode_ = 0;
    Utf8Validator utf8_;
};

} // namespace net::rfc6455
