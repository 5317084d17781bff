/*
 * Builds server frames and parses client frames for RFC 6455 WebSocket connections. Outgoing
 * frames are unmasked and use the shortest length encoding; close reasons and pong payloads are
 * cut to fit a control frame. FrameParser is fed bytes in any split, assembles each header a byte
 * at a time, unmasks payload into a message or control buffer, and pushes Text, Binary, Ping,
 * Pong, Close or Fail events onto the caller's vector. Text is checked as UTF-8 while it arrives,
 * the validator's state carrying across feeds. A Close or Fail event moves the parser to Finished,
 * after which it reads no more bytes.
 */
#include "net/rfc6455_frame.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <utility>

namespace net::rfc6455 {
namespace {

constexpr unsigned char kFinBit = 0x80;
constexpr unsigned char kRsvBits = 0x70;
constexpr unsigned char kOpcodeBits = 0x0F;
constexpr unsigned char kMaskBit = 0x80;
constexpr unsigned char kLengthBits = 0x7F;
constexpr unsigned char kLength16 = 126;
constexpr unsigned char kLength64 = 127;
constexpr int kMaskBytes = 4;

constexpr unsigned char kContinuation = 0x0;
constexpr unsigned char kText = 0x1;
constexpr unsigned char kBinary = 0x2;
constexpr unsigned char kClose = 0x8;
constexpr unsigned char kPing = 0x9;
constexpr unsigned char kPong = 0xA;

// A control payload holds at most 125 bytes; a close spends 2 on its code, leaving 123 for the
// reason.
constexpr qsizetype kMaxControlPayload = 125;
constexpr qsizetype kMaxCloseReason = kMaxControlPayload - 2;

bool isControl(unsigned char opcode) {
    // Opcodes 0x8 to 0xF are control frames.
    return (opcode & 0x08) != 0;
}

// The codes a peer may send: the defined ones that mean something on the
// wire, and the ranges left to libraries and applications.
bool isSendableCloseCode(quint16 code) {
    // 1004 to 1006, 1015, everything below 1000, 1016 to 2999 and everything above 4999 are left
    // out; a received close carrying one fails with a protocol error.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

QByteArray serverFrame(unsigned char firstByte, QByteArrayView head, QByteArrayView body = {}) {
    const qsizetype size = head.size() + body.size();
    QByteArray out;
    // At most ten bytes of header: the first byte, the length byte and up to eight length bytes;
    // server frames carry no mask.
    out.reserve(2 + 8 + size);
    out.append(char(firstByte));
    // Up to 125 fits in the length byte, up to 65535 follows 126 in two big-endian bytes, more
    // follows 127 in eight. E.g. a 300-byte text frame starts 0x81, 126, 0x01, 0x2C.
    if (size < kLength16) {
        out.append(char(size));
    } else if (size <= 0xFFFF) {
        char length[2];
        qToBigEndian(quint16(size), length);
        out.append(char(kLength16));
        out.append(length, sizeof length);
    } else {
        char length[8];
        qToBigEndian(quint64(size), length);
        out.append(char(kLength64));
        out.append(length, sizeof length);
    }
    out.append(head);
    out.append(body);
    return out;
}

// A Fail event carries no payload, only the code to close with.
FrameEvent failure(quint16 code) {
    return {FrameEvent::Kind::Fail, {}, code};
}

} // namespace

QByteArray textFrame(QByteArrayView utf8) {
    return serverFrame(kFinBit | kText, utf8);
}

QByteArray closeFrame(quint16 code, QByteArrayView reasonUtf8) {
    QByteArrayView reason = reasonUtf8;
    // E.g. a 130-byte reason keeps 123 bytes, or fewer when byte 123 continues a multi-byte
    // character, so that character is dropped whole.
    if (reason.size() > kMaxCloseReason) {
        // Back off over continuation bytes so no character is cut in two:
        // the client would fail the connection over the broken reason.
        qsizetype cut = kMaxCloseReason;
        while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80)
            --cut;
        reason = reason.first(cut);
    }
    char codeBytes[2];
    qToBigEndian(code, codeBytes);
    return serverFrame(kFinBit | kClose, QByteArrayView(codeBytes, 2), reason);
}

QByteArray emptyCloseFrame() {
    // 0x88 is FIN with the close opcode; length zero means no status code, the answer to a close
    // that carried none.
    return QByteArray("\x88\x00", 2);
}

QByteArray pongFrame(QByteArrayView payload) {
    // The payload is cut to 125 bytes so the pong stays a valid control frame.
    return serverFrame(kFinBit | kPong,
                       payload.first(std::min(payload.size(), kMaxControlPayload)));
}

// pending_ counts continuation bytes still owed by a character that may be split across calls, and
// low_ and high_ bound the next one. Once invalid, every later call returns false.
bool Utf8Validator::feed(QByteArrayView bytes) {
    if (!valid_)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        if (pending_ == 0) {
            // Messages are mostly ASCII: step over it eight bytes at a time.
            while (end - p >= 8) {
                quint64 word;
                std::memcpy(&word, p, sizeof word);
                // Any byte with its top bit set ends the fast path; that byte is then taken as a
                // lead below. memcpy avoids an unaligned read.
                if (word & 0x8080808080808080ull)
                    break;
                p += 8;
            }
            if (p == end)
                break;
            const unsigned char lead = *p++;
            // Continuation bytes normally lie in 0x80..0xBF; only the first after E0, ED, F0 or F4
            // is narrowed. E.g. E0 80 80 fails because after E0 the next byte must be at least
            // 0xA0.
            low_ = 0x80;
            high_ = 0xBF;
            if (lead < 0x80) {
                continue;
            } else if (lead >= 0xC2 && lead <= 0xDF) {
                pending_ = 1;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                pending_ = 2;
                if (lead == 0xE0)
                    low_ = 0xA0; // below: an overlong form
                else if (lead == 0xED)
                    high_ = 0x9F; // above: a surrogate
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                pending_ = 3;
                if (lead == 0xF0)
                    low_ = 0x90; // below: an overlong form
                else if (lead == 0xF4)
                    high_ = 0x8F; // above: past U+10FFFF
            } else {
                // A continuation byte with no lead, C0/C1 (always overlong)
                // or F5..FF (always past U+10FFFF).
                valid_ = false;
                return false;
            }
        } else {
            const unsigned char next = *p++;
            if (next < low_ || next > high_) {
                valid_ = false;
                return false;
            }
            --pending_;
            // Only the first continuation byte has a narrowed range; the rest take 0x80..0xBF.
            low_ = 0x80;
            high_ = 0xBF;
        }
    }
    // True even when a character is still open; whether input ended on a whole character is left
    // to atCharacterBoundary().
    return true;
}

bool isValidUtf8(QByteArrayView bytes) {
    Utf8Validator validator;
    return validator.feed(bytes) && validator.atCharacterBoundary();
}

FrameParser::FrameParser(qsizetype maxMessageBytes)
    : maxMessageBytes_(std::max<qsizetype>(maxMessageBytes, 0)) {}

bool FrameParser::finished() const {
    return state_ == State::Finished;
}

// Both buffers are released, and feed reads nothing more once the state is Finished.
void FrameParser::finish(FrameEvent event, std::vector<FrameEvent>& events) {
    state_ = State::Finished;
    message_ = QByteArray();
    control_ = QByteArray();
    events.push_back(std::move(event));
}

void FrameParser::feed(QByteArrayView bytes, std::vector<FrameEvent>& events) {
    qsizetype pos = 0;
    // Bytes after a close or failure are left unread.
    while (pos < bytes.size() && state_ != State::Finished) {
        if (state_ == State::Header) {
            // At most 14 bytes a frame: one at a time keeps the length and
            // mask fields simple to assemble across reads.
            if (!headerByte(bytes[pos++], events))
                return;
        } else {
            // No more than the frame's remaining payload is taken, so a following frame's header
            // in the same read is parsed as header.
            const qsizetype take = qsizetype(std::min(payloadLeft_, quint64(bytes.size() - pos)));
            if (!payloadBytes(bytes.sliced(pos, take), events))
                return;
            pos += take;
        }
    }
}

bool FrameParser::headerByte(char byte, std::vector<FrameEvent>& events) {
    // header_ holds up to 14 bytes: 2 fixed, up to 8 length, 4 mask. headerNeeded_ is reset to 2
    // after each frame, until the second byte tells the rest.
    header_[headerBytes_++] = static_cast<unsigned char>(byte);

    if (headerBytes_ == 2) {
        fin_ = (header_[0] & kFinBit) != 0;
        opcode_ = header_[0] & kOpcodeBits;
        const unsigned char length7 = header_[1] & kLengthBits;
        // Every client frame must be masked and use no reserved bits. A continuation needs a
        // message in progress, a text or binary frame needs none, and control frames, allowed
        // between fragments, must be final and at most 125 bytes; other opcodes fail.
        bool ok = (header_[0] & kRsvBits) == 0 && (header_[1] & kMaskBit) != 0;
        switch (opcode_) {
        case kContinuation:
            ok = ok && messageOpcode_ != 0;
            break;
        case kText:
        case kBinary:
            ok = ok && messageOpcode_ == 0;
            break;
        case kClose:
        case kPing:
        case kPong:
            ok = ok && fin_ && length7 <= kMaxControlPayload;
            break;
        default:
            ok = false;
            break;
        }
        if (!ok) {
            finish(failure(close_code::kProtocolError), events);
            return false;
        }
        // E.g. length 126 needs 2 + 2 + 4 = 8 header bytes, 127 needs 14, and 0..125 needs 6,
        // being the length itself.
        const int lengthBytes = length7 == kLength16 ? 2 : length7 == kLength64 ? 8 : 0;
        headerNeeded_ = 2 + lengthBytes + kMaskBytes;
        payloadLeft_ = length7;
    }

    // Reached just after the extended length, or at byte 2 when there is none.
    if (headerBytes_ == headerNeeded_ - kMaskBytes) {
        // The whole length is known: a message that would grow past the
        // limit fails here, before any of its payload is kept.
        if (headerNeeded_ == 2 + 2 + kMaskBytes) {
            payloadLeft_ = qFromBigEndian<quint16>(header_ + 2);
        } else if (headerNeeded_ == 2 + 8 + kMaskBytes) {
            payloadLeft_ = qFromBigEndian<quint64>(header_ + 2);
            // A 64-bit length with its top bit set fails.
            if (payloadLeft_ >> 63) {
                finish(failure(close_code::kProtocolError), events);
                return false;
            }
        }
        // A data frame's length adds to what the message holds: with a 1000-byte limit and 800
        // bytes kept, a 300-byte continuation fails as too big.
        if (!isControl(opcode_) &&
            quint64(message_.size()) + payloadLeft_ > quint64(maxMessageBytes_)) {
            finish(failure(close_code::kMessageTooBig), events);
            return false;
        }
    }

    if (headerBytes_ == headerNeeded_) {
        // The last four header bytes are the mask; the index restarts so the payload's first byte
        // uses mask_[0].
        std::memcpy(mask_, header_ + headerNeeded_ - kMaskBytes, kMaskBytes);
        maskIndex_ = 0;
        headerBytes_ = 0;
        headerNeeded_ = 2;
        return startFrame(events);
    }
    return true;
}

bool FrameParser::startFrame(std::vector<FrameEvent>& events) {
    // A text or binary frame starts a new message and a fresh UTF-8 check; continuations and
    // control frames leave both untouched.
    if (opcode_ == kText || opcode_ == kBinary) {
        messageOpcode_ = opcode_;
        utf8_ = Utf8Validator();
    }
    // An empty frame ends here, since no payload would ever reach payloadBytes.
    if (payloadLeft_ == 0)
        return endFrame(events);
    state_ = State::Payload;
    return true;
}

bool FrameParser::payloadBytes(QByteArrayView bytes, std::vector<FrameEvent>& events) {
    const bool control = isControl(opcode_);
    // Control payloads have their own buffer, so a ping between fragments never mixes into the
    // message.
    QByteArray& target = control ? control_ : message_;
    const qsizetype start = target.size();
    const qsizetype needed = start + bytes.size();
    if (needed > target.capacity()) {
        // Grow geometrically but never past the limit, so a message sent in
        // many small fragments is not copied over and over, and a whole
        // frame read at once costs exactly one allocation.
        const qsizetype cap = control ? kMaxControlPayload : maxMessageBytes_;
        // E.g. capacity 16 holding 10 bytes plus a 10-byte read with a 1000-byte limit: needed 20
        // exceeds 16, so min(1000, max(20, 32)) reserves 32.
        target.reserve(std::min(cap, std::max(needed, 2 * target.capacity())));
    }
    target.append(bytes);

    auto* data = reinterpret_cast<unsigned char*>(target.data()) + start;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        data[i] ^= mask_[(maskIndex_ + std::size_t(i)) & 3];
    maskIndex_ = (maskIndex_ + unsigned(bytes.size() & 3)) & 3;
    payloadLeft_ -= quint64(bytes.size());

    // Checked as it comes, so a broken text fails at its first bad byte.
    if (!control && messageOpcode_ == kText && !utf8_.feed(QByteArrayView(data, bytes.size()))) {
        finish(failure(close_code::kInvalidData), events);
        return false;
    }
    // Later feeds continue the payload while any is left; otherwise the frame ends now.
    return payloadLeft_ != 0 || endFrame(events);
}

bool FrameParser::endFrame(std::vector<FrameEvent>& events) {
    // The next byte belongs to a new header whichever event this frame produces.
    state_ = State::Header;
    if (opcode_ == kClose)
        return endClose(events);
    if (opcode_ == kPing || opcode_ == kPong) {
        events.push_back({opcode_ == kPing ? FrameEvent::Kind::Ping : FrameEvent::Kind::Pong,
                          std::exchange(control_, QByteArray())});
        return true;
    }
    // A non-final fragment stays in message_, with messageOpcode_ kept for its continuations.
    if (!fin_)
        return true;
    // A text message must not end mid-character: one ending in a lone lead byte such as 0xE2 fails
    // as invalid data.
    if (messageOpcode_ == kText && !utf8_.atCharacterBoundary()) {
        finish(failure(close_code::kInvalidData), events);
        return false;
    }
    const auto kind = messageOpcode_ == kText ? FrameEvent::Kind::Text : FrameEvent::Kind::Binary;
    // Clearing messageOpcode_ lets the next text or binary frame start a message.
    messageOpcode_ = 0;
    events.push_back({kind, std::exchange(message_, QByteArray())});
    return true;
}

bool FrameParser::endClose(std::vector<FrameEvent>& events) {
    const QByteArray body = std::exchange(control_, QByteArray());
    // An empty body gives Close with kNoStatus and one byte fails; otherwise the first two bytes
    // are the big-endian code and the rest must be valid UTF-8.
    if (body.isEmpty()) {
        finish({FrameEvent::Kind::Close, {}, close_code::kNoStatus}, events);
        return false;
    }
    if (body.size() < 2) {
        finish(failure(close_code::kProtocolError), events);
        return false;
    }
    const auto code = qFromBigEndian<quint16>(body.constData());
    if (!isSendableCloseCode(code)) {
        finish(failure(close_code::kProtocolError), events);
        return false;
    }
    QByteArray reason = body.sliced(2);
    if (!isValidUtf8(reason)) {
        finish(failure(close_code::kInvalidData), events);
        return false;
    }
    finish({FrameEvent::Kind::Close, std::move(reason), code}, events);
    // Every close path returns false after finish, so feed stops at once.
    return false;
}

} // namespace net::rfc6455
