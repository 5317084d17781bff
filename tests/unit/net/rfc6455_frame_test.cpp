/*
 * Tests the RFC 6455 frame parser, its UTF-8 validator and the frame writers. clientFrame builds
 * masked client frames in any length form, and parse feeds them to a fresh FrameParser in pieces
 * of a given size. Every table case must give the same events and the same finished() state for
 * each size in kChunkings. The table covers messages, fragments with control frames between them,
 * header faults, the per-message limit, UTF-8 in text and close reasons, and silence after a Close
 * or Fail. Separate tests cover each length form, unassigned opcodes, close codes, the validator
 * fed in two pieces and the exact bytes the writers produce.
 */
#include "net/rfc6455_frame.h"

#include <QtEndian>
#include <array>
#include <gtest/gtest.h>

namespace net::rfc6455 {

void PrintTo(const FrameEvent& e, std::ostream* os) {
    // Names must follow the order of FrameEvent::Kind.
    static const char* const kinds[] = {"Text", "Binary", "Ping", "Pong", "Close", "Fail"};
    *os << kinds[int(e.kind)] << "(";
    // Payloads over 40 bytes print as a size to keep failure output short.
    if (e.payload.size() > 40)
        *os << e.payload.size() << " bytes";
    else
        *os << e.payload.toHex(' ').toStdString();
    *os << ", code " << e.code << ")";
}
// The code is compared too, so Close 1000 and Close 1001 differ.
bool operator==(const FrameEvent& a, const FrameEvent& b) {
    return a.kind == b.kind && a.payload == b.payload && a.code == b.code;
}

namespace {

using Kind = FrameEvent::Kind;
using namespace close_code;

// Low enough to keep over-limit cases short; sampleText(kLimit) is the largest message that
// passes.
constexpr qsizetype kLimit = 64;

// Every byte above 0x7F in some position, so a mask applied at the wrong
// offset or not at all cannot go unseen.
constexpr std::array<unsigned char, 4> kMask = {0x9A, 0x3C, 0x01, 0xF7};

// In the first byte, FIN is the top bit, the three reserved bits sit below it and the opcode fills
// the low four, so kFin | kText is 0x81.
constexpr int kFin = 0x80, kRsv1 = 0x40, kRsv2 = 0x20, kRsv3 = 0x10;
constexpr int kCont = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;

enum class Length { Shortest, Bits16, Bits64 };

// A frame as a client sends it: masked, with the length in its shortest form
// unless told otherwise.
QByteArray clientFrame(int firstByte, QByteArrayView payload, Length form = Length::Shortest,
                       bool masked = true) {
    QByteArray out;
    out.append(char(firstByte));
    const int maskBit = masked ? 0x80 : 0;
    // Shortest with 126 or more bytes, and Bits16 with more than 0xFFFF, both fall through to the
    // next wider form, so Bits16 asks for at least 16 bits rather than exactly 16.
    if (form == Length::Shortest && payload.size() < 126) {
        // The mask bit is the top bit of the second byte, next to the 7-bit length.
        out.append(char(maskBit | int(payload.size())));
    } else if (form != Length::Bits64 && payload.size() <= 0xFFFF) {
        out.append(char(maskBit | 126));
        char length[2];
        // Lengths are written big-endian: a 300-byte payload gives 0x01 0x2C after the 126 marker.
        qToBigEndian(quint16(payload.size()), length);
        out.append(length, 2);
    } else {
        out.append(char(maskBit | 127));
        char length[8];
        qToBigEndian(quint64(payload.size()), length);
        out.append(length, 8);
    }
    // Unmasked frames carry no key, and the payload goes as is.
    if (!masked)
        return out + payload.toByteArray();
    out.append(reinterpret_cast<const char*>(kMask.data()), 4);
    // Byte i is XORed with key byte i % 4, so the fifth payload byte reuses the first key byte.
    for (qsizetype i = 0; i < payload.size(); ++i)
        out.append(char(payload[i] ^ kMask[i % 4]));
    return out;
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// The code goes big-endian before the reason: closeBody(1000) is 0x03 0xE8.
QByteArray closeBody(quint16 code, QByteArrayView reason = {}) {
    char be[2];
    qToBigEndian(code, be);
    return QByteArray(be, 2) + reason.toByteArray();
}

// A text of exactly n bytes, mostly ASCII with a two-byte character wherever
// it fits, so the payload is valid UTF-8 and not one repeated byte.
QByteArray sampleText(qsizetype n) {
    QByteArray out;
    out.reserve(n);
    // At each length that is 49 mod 50, a two-byte é is added if two bytes remain, so the length
    // stays exact. sampleText(50) is 50 letters, and sampleText(64) is 49 letters, é, then 13
    // letters.
    while (out.size() < n) {
        if (out.size() % 50 == 49 && n - out.size() >= 2)
            out += "\xC3\xA9"; // é
        else
            out += char('a' + out.size() % 26);
    }
    return out;
}

FrameEvent text(QByteArray payload) {
    return {Kind::Text, std::move(payload)};
}
FrameEvent binary(QByteArray payload) {
    return {Kind::Binary, std::move(payload)};
}
FrameEvent ping(QByteArray payload) {
    return {Kind::Ping, std::move(payload)};
}
FrameEvent pong(QByteArray payload) {
    return {Kind::Pong, std::move(payload)};
}
FrameEvent closed(quint16 code, QByteArray reason = {}) {
    return {Kind::Close, std::move(reason), code};
}
FrameEvent fail(quint16 code) {
    return {Kind::Fail, {}, code};
}

struct Result {
    std::vector<FrameEvent> events;
    bool finished = false;
};

// chunk 0 feeds the input whole.
Result parse(QByteArrayView input, qsizetype limit, qsizetype chunk = 0) {
    FrameParser parser(limit);
    Result result;
    // chunk 0 becomes the whole input, and at least 1, so the step is never zero.
    if (chunk == 0)
        chunk = std::max<qsizetype>(input.size(), 1);
    for (qsizetype pos = 0; pos < input.size(); pos += chunk)
        parser.feed(input.sliced(pos, std::min(chunk, input.size() - pos)), result.events);
    // finished is read after the last chunk, once every event has been reported.
    result.finished = parser.finished();
    return result;
}

// Whole, a byte at a time, and in chunks that fall across every field.
constexpr qsizetype kChunkings[] = {0, 1, 2, 3, 7, 13, 1000};

struct FrameCase {
    const char* name;
    QByteArray input;
    std::vector<FrameEvent> events;
    // Defaults to kLimit; zero_limit_takes_empty_messages sets it to 0.
    qsizetype limit = kLimit;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

// A case's events end with Close or Fail exactly when the parser must finish, and later bytes are
// ignored. Text is checked as it arrives: invalid_in_unfinished_frame stops at 6 + 3 bytes (two of
// header, four of mask, then 'ab' and the bad byte) yet fails with kInvalidData. Binary and ping
// payloads are not checked. An empty close reports kNoStatus, a one-byte close body is a protocol
// error, and a reason that is not UTF-8 is kInvalidData.
std::vector<FrameCase> frameCases() {
    // Exactly kLimit bytes. It passes whole and as fragments of 40 and 24, but slicing from 39
    // makes 40 + 25 = 65, which fails. The header_only variant stops six bytes into the second
    // frame, two of header and four of mask, so the total is judged before any of its payload.
    // over_limit_fails_before_payload stops after two bytes.
    const QByteArray atLimit = sampleText(kLimit);
    // character_split_across_fragments cuts these six bytes 1 + 3 + 2, splitting both characters
    // across frames, so the UTF-8 state must carry over between fragments.
    const QByteArray chinese = QStringLiteral("姓名").toUtf8(); // E5 A7 93 E5 90 8D
    // Appended after an ending frame in the last group of cases; it must never appear as an event.
    const QByteArray later = clientFrame(kFin | kText, "late");
    // Control frames between fragments are reported as they arrive, before the message they
    // interrupt: fragmented_with_pings gives ping, pong, ping, then 'Hello world'. Header faults
    // give kProtocolError: no mask, any reserved bit, a 64-bit length with its top bit set, a
    // control frame without FIN, a control frame over 125 bytes or with a 16-bit length, a
    // continuation with no message open, and a new data frame inside an open one.
    // huge_64_bit_length_fails_at_once gives kMessageTooBig right after its length field, before
    // any mask key.
    return {
        // Messages
        {"text", clientFrame(kFin | kText, "hello"), {text("hello")}},
        {"empty_text", clientFrame(kFin | kText, ""), {text("")}},
        {"two_texts",
         clientFrame(kFin | kText, "status") + clientFrame(kFin | kText, "ReadCdr"),
         {text("status"), text("ReadCdr")}},
        {"binary",
         clientFrame(kFin | kBinary, bytes({0, 0xFF, 0xC0})),
         {binary(bytes({0, 0xFF, 0xC0}))}},
        {"length_16_not_minimal", clientFrame(kFin | kText, "abc", Length::Bits16), {text("abc")}},
        {"length_64_not_minimal", clientFrame(kFin | kText, "abc", Length::Bits64), {text("abc")}},
        {"incomplete_frame_waits", clientFrame(kFin | kText, "hello").chopped(1), {}},
        {"header_only_waits", clientFrame(kFin | kText, "hello").first(5), {}},

        // Fragments, with control frames between them
        {"fragmented_with_pings",
         clientFrame(kText, "Hel") + clientFrame(kFin | kPing, "p1") + clientFrame(kCont, "lo ") +
             clientFrame(kFin | kPong, "x") + clientFrame(kFin | kPing, "") +
             clientFrame(kFin | kCont, "world"),
         {ping("p1"), pong("x"), ping(""), text("Hello world")}},
        {"fragmented_binary",
         clientFrame(kBinary, "ab") + clientFrame(kFin | kCont, "c"),
         {binary("abc")}},
        {"empty_fragments",
         clientFrame(kText, "") + clientFrame(kCont, "") + clientFrame(kFin | kCont, ""),
         {text("")}},
        {"character_split_across_fragments",
         clientFrame(kText, chinese.first(1)) + clientFrame(kCont, chinese.sliced(1, 3)) +
             clientFrame(kFin | kCont, chinese.sliced(4)),
         {text(chinese)}},
        {"message_after_fragmented_one",
         clientFrame(kText, "a") + clientFrame(kFin | kCont, "b") + clientFrame(kFin | kText, "c"),
         {text("ab"), text("c")}},
        {"ping_of_125",
         clientFrame(kFin | kPing, QByteArray(125, 'p')),
         {ping(QByteArray(125, 'p'))}},

        // Header faults
        {"unmasked",
         clientFrame(kFin | kText, "hi", Length::Shortest, false),
         {fail(kProtocolError)}},
        {"rsv1", clientFrame(kFin | kRsv1 | kText, "hi"), {fail(kProtocolError)}},
        {"rsv2", clientFrame(kFin | kRsv2 | kText, "hi"), {fail(kProtocolError)}},
        {"rsv3_on_ping", clientFrame(kFin | kRsv3 | kPing, ""), {fail(kProtocolError)}},
        {"length_64_top_bit",
         bytes({kFin | kText, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}),
         {fail(kProtocolError)}},
        {"ping_not_fin", clientFrame(kPing, "x"), {fail(kProtocolError)}},
        {"close_not_fin", clientFrame(kClose, ""), {fail(kProtocolError)}},
        {"ping_of_126", clientFrame(kFin | kPing, QByteArray(126, 'p')), {fail(kProtocolError)}},
        // The shortest form of 5 bytes would pass; 16 bits say "126 or more".
        {"pong_with_16_bit_length",
         clientFrame(kFin | kPong, "abcde", Length::Bits16),
         {fail(kProtocolError)}},
        {"continuation_without_message", clientFrame(kFin | kCont, "x"), {fail(kProtocolError)}},
        {"text_inside_text",
         clientFrame(kText, "a") + clientFrame(kFin | kText, "b"),
         {fail(kProtocolError)}},
        {"binary_inside_text",
         clientFrame(kText, "a") + clientFrame(kFin | kBinary, "b"),
         {fail(kProtocolError)}},
        {"ping_then_bad_frame",
         clientFrame(kFin | kPing, "p") + clientFrame(kFin | kCont, "x"),
         {ping("p"), fail(kProtocolError)}},

        // The limit, decided from the header
        {"text_at_limit", clientFrame(kFin | kText, atLimit), {text(atLimit)}},
        {"text_over_limit",
         clientFrame(kFin | kText, sampleText(kLimit + 1)),
         {fail(kMessageTooBig)}},
        {"over_limit_fails_before_payload",
         clientFrame(kFin | kText, sampleText(kLimit + 1)).first(2),
         {fail(kMessageTooBig)}},
        {"huge_64_bit_length_fails_at_once",
         bytes({kFin | kBinary, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         {fail(kMessageTooBig)}},
        {"binary_over_limit",
         clientFrame(kFin | kBinary, QByteArray(kLimit + 1, 'b')),
         {fail(kMessageTooBig)}},
        {"fragments_at_limit",
         clientFrame(kText, atLimit.first(40)) + clientFrame(kFin | kCont, atLimit.sliced(40)),
         {text(atLimit)}},
        {"fragments_over_limit",
         clientFrame(kText, atLimit.first(40)) + clientFrame(kFin | kCont, atLimit.sliced(39)),
         {fail(kMessageTooBig)}},
        {"fragments_over_limit_header_only",
         clientFrame(kText, atLimit.first(40)) +
             clientFrame(kFin | kCont, atLimit.sliced(39)).first(6),
         {fail(kMessageTooBig)}},
        {"limit_is_per_message",
         clientFrame(kFin | kText, atLimit) + clientFrame(kFin | kText, atLimit),
         {text(atLimit), text(atLimit)}},
        {"zero_limit_takes_empty_messages",
         clientFrame(kFin | kText, "") + clientFrame(kFin | kText, "a"),
         {text(""), fail(kMessageTooBig)},
         0},

        // Text that is not UTF-8
        {"invalid_utf8", clientFrame(kFin | kText, "ok\xC0\x80"), {fail(kInvalidData)}},
        {"truncated_at_message_end",
         clientFrame(kFin | kText, chinese.chopped(1)),
         {fail(kInvalidData)}},
        {"truncated_across_fragments",
         clientFrame(kText, chinese.first(4)) + clientFrame(kFin | kCont, "x"),
         {fail(kInvalidData)}},
        // Certain at the first fragment: no need to wait for the rest.
        {"invalid_in_unfinished_message", clientFrame(kText, "\xED\xA0\x80"), {fail(kInvalidData)}},
        {"invalid_in_unfinished_frame",
         clientFrame(kFin | kText, "ab\xFFxyz").first(6 + 3),
         {fail(kInvalidData)}},
        {"binary_is_not_checked", clientFrame(kFin | kBinary, "\xFF"), {binary("\xFF")}},
        {"ping_is_not_checked", clientFrame(kFin | kPing, "\xFF"), {ping("\xFF")}},

        // Closing frames
        {"close_empty", clientFrame(kFin | kClose, ""), {closed(kNoStatus)}},
        {"close_code_only", clientFrame(kFin | kClose, closeBody(1000)), {closed(1000)}},
        {"close_with_reason",
         clientFrame(kFin | kClose, closeBody(1001, "bye")),
         {closed(1001, "bye")}},
        {"close_utf8_reason",
         clientFrame(kFin | kClose, closeBody(4000, chinese)),
         {closed(4000, chinese)}},
        {"close_one_byte", clientFrame(kFin | kClose, "\x03"), {fail(kProtocolError)}},
        {"close_bad_reason",
         clientFrame(kFin | kClose, closeBody(1000, "\xC3")),
         {fail(kInvalidData)}},
        {"close_between_fragments",
         clientFrame(kText, "a") + clientFrame(kFin | kClose, closeBody(1000)),
         {closed(1000)}},

        // Nothing after the end
        {"nothing_after_close", clientFrame(kFin | kClose, "") + later, {closed(kNoStatus)}},
        {"nothing_after_header_fail",
         clientFrame(kFin | kText, "x", Length::Shortest, false) + later,
         {fail(kProtocolError)}},
        {"nothing_after_utf8_fail",
         clientFrame(kFin | kText, "\x80") + later,
         {fail(kInvalidData)}},
        {"nothing_after_limit_fail",
         clientFrame(kFin | kText, sampleText(kLimit + 1)) + later,
         {fail(kMessageTooBig)}},
        {"nothing_after_close_fail",
         clientFrame(kFin | kClose, closeBody(999)) + later,
         {fail(kProtocolError)}},
    };
}

class Rfc6455FrameCases : public testing::TestWithParam<FrameCase> {};

TEST_P(Rfc6455FrameCases, SameEventsHoweverChunked) {
    const FrameCase& c = GetParam();
    // finished() must be true exactly when the last expected event is Close or Fail, whatever the
    // chunk size.
    const bool ends = !c.events.empty() &&
                      (c.events.back().kind == Kind::Close || c.events.back().kind == Kind::Fail);
    for (qsizetype chunk : kChunkings) {
        const Result result = parse(c.input, c.limit, chunk);
        EXPECT_EQ(result.events, c.events) << "chunk " << chunk;
        EXPECT_EQ(result.finished, ends) << "chunk " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Rfc6455FrameCases, testing::ValuesIn(frameCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every length form at its edges, masked and reassembled the same way
// however the reads fall.
TEST(Rfc6455FrameParser, TextAtEveryLengthForm) {
    // 125 is the last 7-bit length. 126 and 127 equal the field's marker values and go in 16 bits.
    // 65535 is the last 16-bit length and 65536 the first 64-bit one.
    for (qsizetype length : {0, 1, 125, 126, 127, 65535, 65536}) {
        const QByteArray payload = sampleText(length);
        const QByteArray frame = clientFrame(kFin | kText, payload);
        for (qsizetype chunk : kChunkings) {
            // The limit is 65536, so the longest payload sits exactly at it.
            const Result result = parse(frame, 65536, chunk);
            ASSERT_EQ(result.events, std::vector<FrameEvent>{text(payload)})
                << "length " << length << ", chunk " << chunk;
        }
    }
}

TEST(Rfc6455FrameParser, OpcodesWithNoMeaningFail) {
    // These are the four-bit opcodes other than 0, 1, 2, 8, 9 and 0xA.
    for (int opcode : {3, 4, 5, 6, 7, 0xB, 0xC, 0xD, 0xE, 0xF}) {
        const Result result = parse(clientFrame(kFin | opcode, ""), kLimit);
        EXPECT_EQ(result.events, std::vector<FrameEvent>{fail(kProtocolError)}) << opcode;
    }
}

TEST(Rfc6455FrameParser, CloseCodes) {
    // Accepted codes in the table lie in 1000 to 1003, 1007 to 1014 and 3000 to 4999, and each
    // range is probed on both sides of its edges.
    struct Case {
        quint16 code;
        bool accepted;
    } const cases[] = {
        {999, false},  {1000, true}, {1003, true}, {1004, false}, {1005, false},
        {1006, false}, {1007, true}, {1014, true}, {1015, false}, {1016, false},
        {2999, false}, {3000, true}, {4999, true}, {5000, false}, {0xFFFF, false},
    };
    for (const Case& c : cases) {
        // Every close carries the reason "r", so an accepted one must report it along with the
        // code.
        const Result result = parse(clientFrame(kFin | kClose, closeBody(c.code, "r")), kLimit);
        const auto expected = c.accepted ? closed(c.code, "r") : fail(kProtocolError);
        EXPECT_EQ(result.events, std::vector<FrameEvent>{expected}) << c.code;
    }
}

TEST(Rfc6455FrameParser, InputAfterTheEndIsIgnored) {
    FrameParser parser(kLimit);
    std::vector<FrameEvent> events;
    parser.feed(clientFrame(kFin | kClose, ""), events);
    ASSERT_TRUE(parser.finished());
    // A complete frame, a ping and 100 bytes of 0xFF after the close all pass without events.
    parser.feed(clientFrame(kFin | kText, "late") + clientFrame(kFin | kPing, ""), events);
    parser.feed(QByteArray(100, '\xFF'), events);
    EXPECT_EQ(events, std::vector<FrameEvent>{closed(kNoStatus)});
}

TEST(Rfc6455Utf8, Validity) {
    // The invalid cases are named for what they break: overlong forms and their edges, the first
    // and last surrogate, a value past the top, bytes that never start a character, truncations,
    // and a lead byte followed by ASCII.
    struct Case {
        const char* name;
        QByteArray text;
        bool valid;
    } const cases[] = {
        {"empty", "", true},
        {"ascii", "hello", true},
        {"two_bytes", "\xC2\x80\xDF\xBF", true},
        {"three_bytes", "\xE0\xA0\x80\xEF\xBF\xBF", true},
        {"below_surrogates", "\xED\x9F\xBF", true},
        {"after_surrogates", "\xEE\x80\x80", true},
        {"four_bytes", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
        {"nul", QByteArray("a\0b", 3), true},
        {"overlong_2", "\xC0\x80", false},
        {"overlong_2_c1", "\xC1\xBF", false},
        {"overlong_3", "\xE0\x80\x80", false},
        {"overlong_3_edge", "\xE0\x9F\xBF", false},
        {"overlong_4", "\xF0\x80\x80\x80", false},
        {"overlong_4_edge", "\xF0\x8F\xBF\xBF", false},
        {"surrogate_first", "\xED\xA0\x80", false},
        {"surrogate_last", "\xED\xBF\xBF", false},
        {"past_10ffff", "\xF4\x90\x80\x80", false},
        {"f5", "\xF5\x80\x80\x80", false},
        {"ff", "\xFF", false},
        {"lone_continuation", "a\x80", false},
        {"truncated_2", "a\xC3", false},
        {"truncated_3", "\xE5\xA7", false},
        {"truncated_4", "\xF0\x90\x80", false},
        {"ascii_after_lead", "\xC3z", false},
        // Past the eight-byte ASCII stride, so its tail is checked too.
        {"bad_byte_after_long_ascii", "abcdefghijklmnop\x80", false},
        {"good_after_long_ascii", "abcdefghijklmnop\xC3\xA9", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.name;
        // Cut anywhere, the pieces must say the same as the whole.
        for (qsizetype cut = 0; cut <= c.text.size(); ++cut) {
            Utf8Validator validator;
            // The && skips the second feed once the first piece fails.
            const bool fed = validator.feed(QByteArrayView(c.text).first(cut)) &&
                             validator.feed(QByteArrayView(c.text).sliced(cut));
            // A piece may end mid-character, so validity needs every feed to pass and the
            // validator to end on a character boundary. The cut at 0 feeds an empty first piece.
            EXPECT_EQ(fed && validator.atCharacterBoundary(), c.valid) << c.name << " cut " << cut;
        }
    }
}

TEST(Rfc6455Utf8, FailedValidatorStaysFailed) {
    Utf8Validator validator;
    EXPECT_FALSE(validator.feed("\xFF"));
    // The failure is kept: valid ASCII fed afterwards does not clear it.
    EXPECT_FALSE(validator.feed("a"));
    EXPECT_FALSE(validator.atCharacterBoundary());
}

// Server frames are unmasked, with first byte 0x81 for FIN and text. 126 bytes take the 16-bit
// form 0 126, and 65536 take the 64-bit form 0 0 0 0 0 1 0 0.
TEST(Rfc6455Writers, TextFrameLengthForms) {
    struct Case {
        qsizetype length;
        QByteArray header;
    } const cases[] = {
        {0, bytes({0x81, 0})},
        {125, bytes({0x81, 125})},
        {126, bytes({0x81, 126, 0, 126})},
        {65535, bytes({0x81, 126, 0xFF, 0xFF})},
        {65536, bytes({0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0})},
    };
    for (const Case& c : cases) {
        const QByteArray payload = sampleText(c.length);
        EXPECT_EQ(textFrame(payload), c.header + payload) << c.length;
    }
}

TEST(Rfc6455Writers, ControlFrames) {
    EXPECT_EQ(emptyCloseFrame(), bytes({0x88, 0}));
    EXPECT_EQ(closeFrame(1000), bytes({0x88, 2, 0x03, 0xE8}));
    EXPECT_EQ(closeFrame(kMessageTooBig, "big"), bytes({0x88, 5, 0x03, 0xF1, 'b', 'i', 'g'}));
    EXPECT_EQ(pongFrame("hi"), bytes({0x8A, 2, 'h', 'i'}));
    EXPECT_EQ(pongFrame(""), bytes({0x8A, 0}));
    // A 200-byte pong payload is cut to 125, the most a control frame may carry.
    EXPECT_EQ(pongFrame(QByteArray(200, 'p')), bytes({0x8A, 125}) + QByteArray(125, 'p'));
}

TEST(Rfc6455Writers, CloseReasonCutAtCharacterBoundary) {
    const QByteArray e = "\xC3\xA9";             // 2 bytes
    const QByteArray name = "\xE5\xA7\x93";      // 3 bytes
    const QByteArray emoji = "\xF0\x9F\x98\x80"; // 4 bytes
    struct Case {
        QByteArray reason;
        // A close payload holds at most 125 bytes, two of them for the code, which leaves 123 for
        // the reason, and the cut falls back to the last whole character. 122 'a' plus é would
        // need 124, so é is dropped and 122 kept. 121 'a' plus a three-byte character also needs
        // 124, so 121 are kept. 119 'a', a four-byte character and "tail" keep exactly 123.
        qsizetype kept;
    } const cases[] = {
        {QByteArray(123, 'a'), 123},
        {QByteArray(124, 'a'), 123},
        {QByteArray(121, 'a') + e, 123},
        {QByteArray(122, 'a') + e, 122},
        {QByteArray(120, 'a') + name, 123},
        {QByteArray(121, 'a') + name, 121},
        {QByteArray(122, 'a') + name, 122},
        {QByteArray(120, 'a') + emoji, 120},
        {QByteArray(119, 'a') + emoji + "tail", 123},
    };
    for (const Case& c : cases) {
        const QByteArray frame = closeFrame(1000, c.reason);
        ASSERT_EQ(frame.size(), 2 + 2 + c.kept) << c.reason.size();
        // The second byte is the unmasked length: the two code bytes plus the kept reason.
        EXPECT_EQ(quint8(frame[1]), 2 + c.kept);
        EXPECT_EQ(frame.sliced(4), c.reason.first(c.kept));
        // However the reason is cut, no partial character is left.
        EXPECT_TRUE(isValidUtf8(frame.sliced(4)));
    }
}

} // namespace
} // namespace net::rfc6455
