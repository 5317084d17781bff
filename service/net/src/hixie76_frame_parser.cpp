/*
 * Encodes and decodes draft-76 WebSocket frames. textFrame wraps UTF-8 text between a type byte
 * and an end byte. FrameParser is a state machine that keeps its state, partial text and counters
 * between feed() calls, so a frame may be split across chunks at any byte. Each feed appends one
 * event per finished text frame, per close frame or per size violation. After a close or a failure
 * the parser stays Finished and ignores all further input.
 */
#include "net/hixie76_frame_parser.h"

#include <algorithm>
#include <utility>

namespace net::hixie76 {
namespace {
constexpr unsigned char kTextType = 0x00;
constexpr unsigned char kEnd = 0xFF;
} // namespace

QByteArray textFrame(const QString& text) {
    QByteArray frame = text.toUtf8();
    frame.prepend(char(kTextType));
    frame.append(char(kEnd));
    return frame;
}

FrameParser::FrameParser(qsizetype maxMessageBytes) : maxMessageBytes_(maxMessageBytes) {}

// Drops any partial text and stops the parser for good, so the caller sees exactly one TooLarge
// event.
void FrameParser::fail(std::vector<FrameEvent>& events) {
    state_ = State::Finished;
    text_ = QByteArray();
    events.push_back({FrameEvent::Kind::TooLarge, {}});
}

void FrameParser::feed(QByteArrayView bytes, std::vector<FrameEvent>& events) {
    qsizetype pos = 0;
    // Leaves the loop mid-chunk once Finished, so bytes after a close frame or a failure are never
    // looked at.
    while (pos < bytes.size() && state_ != State::Finished) {
        switch (state_) {
        case State::FrameType: {
            const auto type = static_cast<unsigned char>(bytes[pos++]);
            count_ = 0;
            length_ = 0;
            // A type byte with the high bit clear starts a frame that runs to the end byte, and
            // only kTextType frames are delivered. A type byte with the high bit set starts a
            // length-prefixed frame, which is always skipped; kEnd with a zero length is the
            // closing frame.
            if (type == kTextType) {
                state_ = State::Text;
            } else if (type & 0x80) {
                closeCandidate_ = type == kEnd;
                state_ = State::Length;
            } else {
                state_ = State::SkipText;
            }
            break;
        }
        case State::Text: {
            // Append the whole run up to the end byte at once, not byte by byte.
            const qsizetype end = bytes.indexOf(char(kEnd), pos);
            const qsizetype runEnd = end < 0 ? bytes.size() : end;
            // Example: with 10 bytes already held, a limit of 16 and a run of 7, 17 exceeds the
            // limit, so the frame fails before anything is appended.
            if (text_.size() + (runEnd - pos) > maxMessageBytes_) {
                fail(events);
                break;
            }
            text_.append(bytes.sliced(pos, runEnd - pos));
            pos = runEnd;
            if (end >= 0) {
                ++pos;
                // The exchange hands the payload to the event and leaves text_ empty for the next
                // frame.
                events.push_back({FrameEvent::Kind::Text, std::exchange(text_, QByteArray())});
                state_ = State::FrameType;
            }
            break;
        }
        case State::SkipText: {
            const qsizetype end = bytes.indexOf(char(kEnd), pos);
            const qsizetype runEnd = end < 0 ? bytes.size() : end;
            // Skipped frames are not stored, but their length is still held to the message limit.
            count_ += runEnd - pos;
            if (count_ > maxMessageBytes_) {
                fail(events);
                break;
            }
            pos = runEnd;
            if (end >= 0) {
                ++pos;
                state_ = State::FrameType;
            }
            break;
        }
        case State::Length: {
            const auto b = static_cast<unsigned char>(bytes[pos++]);
            // Each byte adds seven bits, most significant group first, and a set high bit means
            // another group follows. Example: 0x81 then 0x05 gives 1*128+5 = 133.
            length_ = length_ * 128 + (b & 0x7F);
            // Checked before the next group so the length cannot overflow.
            if (length_ > maxMessageBytes_) {
                fail(events);
                break;
            }
            if (b & 0x80)
                break;
            // A kEnd type byte whose length comes to zero is a close; any other zero-length frame
            // is simply finished.
            if (closeCandidate_ && length_ == 0) {
                state_ = State::Finished;
                events.push_back({FrameEvent::Kind::Close, {}});
            } else {
                state_ = length_ == 0 ? State::FrameType : State::SkipBytes;
            }
            break;
        }
        case State::SkipBytes: {
            // Skips as much of the remaining length as this chunk holds; the rest is skipped in
            // later feeds.
            const qsizetype take = std::min<qint64>(length_, bytes.size() - pos);
            length_ -= take;
            pos += take;
            if (length_ == 0)
                state_ = State::FrameType;
            break;
        }
        case State::Finished:
            break;
        }
    }
}

} // namespace net::hixie76
