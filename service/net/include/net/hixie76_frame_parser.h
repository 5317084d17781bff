#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

namespace net::hixie76 {

// 0x00 <UTF-8> 0xFF. Text from this service never holds the byte 0xFF, which
// UTF-8 does not use.
QByteArray textFrame(const QString& text);

// Sent in answer to the client's closing handshake.
inline constexpr QByteArrayView kCloseFrame("\xFF\x00", 2);

struct FrameEvent {
    enum class Kind {
        Text,     // payload holds the message as sent, undecoded
        Close,    // the client's closing handshake
        TooLarge, // a message or skipped frame over the limit
    };
    Kind kind;
    QByteArray payload;
};

// Splits the draft-76 byte stream into messages, whatever the chunking of the
// bytes. Pure: no socket, so every path can be driven directly.
//
// 0x00 <text> 0xFF is a text message; 0xFF 0x00 closes; a type byte with its
// high bit set is followed by a length in 7-bit groups and that many bytes,
// which are skipped; any other type byte starts a frame that is skipped up to
// its 0xFF. After Close or TooLarge the rest of the input is ignored.
class FrameParser {
public:
    explicit FrameParser(qsizetype maxMessageBytes);

    void feed(QByteArrayView bytes, std::vector<FrameEvent>& events);

private:
    enum class State { FrameType, Text, SkipText, Length, SkipBytes, Finished };

    void fail(std::vector<FrameEvent>& events);

    qsizetype maxMessageBytes_;
    State state_ = State::FrameType;
    bool closeCandidate_ = false;
    qsizetype count_ = 0;
    qint64 length_ = 0;
    QByteArray text_;
};

} // namespace net::hixie76
