/*
 * Checks the draft-76 frame parser against a table of inputs, each fed once whole and once a byte
 * at a time, so the same events must come out however the bytes are split. The cases cover text
 * frames from 0x00 to 0xFF, the 0xFF 0x00 close, length-prefixed frames that are skipped, frames
 * of other types skipped up to 0xFF, and the kLimit cap that ends parsing with TooLarge. After
 * Close or TooLarge nothing more is reported. A last test writes a frame with textFrame and reads
 * it back.
 */
#include "net/hixie76_frame_parser.h"

#include <gtest/gtest.h>

namespace net::hixie76 {

void PrintTo(const FrameEvent& e, std::ostream* os) {
    // The names are picked by the numeric value of the kind, so they must follow the order of
    // FrameEvent::Kind.
    static const char* const kinds[] = {"Text", "Close", "TooLarge"};
    *os << kinds[int(e.kind)] << "(" << e.payload.toStdString() << ")";
}
// Only kind and payload are compared; EXPECT_EQ on vectors of events applies this element by
// element.
bool operator==(const FrameEvent& a, const FrameEvent& b) {
    return a.kind == b.kind && a.payload == b.payload;
}

namespace {

// Small so the limit cases stay short: 16 payload bytes pass and 17 give TooLarge.
constexpr qsizetype kLimit = 16;

FrameEvent text(QByteArray payload) {
    return {FrameEvent::Kind::Text, std::move(payload)};
}
const FrameEvent kClose{FrameEvent::Kind::Close, {}};
const FrameEvent kTooLarge{FrameEvent::Kind::TooLarge, {}};

// Keeps the NUL bytes a plain string literal would cut at.
template <std::size_t N> QByteArray raw(const char (&literal)[N]) {
    // N counts the terminating NUL, so raw("\x00\xFF") keeps both bytes where a C string would
    // stop at the first.
    return QByteArray(literal, N - 1);
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

struct FrameCase {
    const char* name;
    QByteArray input;
    std::vector<FrameEvent> events;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<FrameCase> frameCases() {
    const QByteArray chinese = QStringLiteral("姓名").toUtf8();
    // In length_frame_skipped, 0x80 then 3 skips 'abc'. In two_group_length, 0x80 0x05 are two
    // length groups giving 0 * 128 + 5. A 0xFF followed by a non-zero byte is such a frame, not a
    // close. A length over the limit fails from its header, and groups that would overflow give
    // TooLarge instead of wrapping.
    return {
        {"single_text", raw("\x00hello\xFF"), {text("hello")}},
        {"two_frames", raw("\x00status\xFF\x00ReadCdr\xFF"), {text("status"), text("ReadCdr")}},
        {"empty_text", raw("\x00\xFF"), {text("")}},
        {"utf8_untouched", '\x00' + chinese + '\xFF', {text(chinese)}},
        {"incomplete_text_waits", raw("\x00hel"), {}},
        {"close", raw("\xFF\x00"), {kClose}},
        {"nothing_after_close", raw("\xFF\x00\x00late\xFF"), {kClose}},
        {"length_frame_skipped", bytes({0x80, 3, 'a', 'b', 'c', 0, 'o', 'k', 0xFF}), {text("ok")}},
        {"length_frame_with_0xff_inside",
         bytes({0x80, 2, 0xFF, 0x00, 0, 'o', 'k', 0xFF}),
         {text("ok")}},
        {"two_group_length", bytes({0x80, 0x80, 0x05}) + "abcde" + raw("\x00ok\xFF"), {text("ok")}},
        {"ff_with_length_is_not_close", bytes({0xFF, 2, 'a', 'b', 0, 'x', 0xFF}), {text("x")}},
        {"empty_length_frame", bytes({0x85, 0, 0, 'x', 0xFF}), {text("x")}},
        {"other_type_skipped_to_ff", raw("\x05junk\xFF\x00ok\xFF"), {text("ok")}},
        {"text_at_limit",
         '\x00' + QByteArray(kLimit, 'a') + '\xFF',
         {text(QByteArray(kLimit, 'a'))}},
        {"text_over_limit", '\x00' + QByteArray(kLimit + 1, 'a') + '\xFF', {kTooLarge}},
        {"unterminated_text_over_limit", '\x00' + QByteArray(kLimit + 1, 'a'), {kTooLarge}},
        {"nothing_after_too_large",
         '\x00' + QByteArray(kLimit + 1, 'a') + raw("\xFF\x00x\xFF"),
         {kTooLarge}},
        {"length_over_limit", bytes({0x80, int(kLimit) + 1}), {kTooLarge}},
        {"length_groups_would_overflow",
         bytes({0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
         {kTooLarge}},
        {"skipped_text_over_limit", '\x05' + QByteArray(kLimit + 1, 'a'), {kTooLarge}},
    };
}

class FrameParserCases : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameParserCases, WholeInput) {
    FrameParser parser(kLimit);
    std::vector<FrameEvent> events;
    parser.feed(GetParam().input, events);
    EXPECT_EQ(events, GetParam().events);
}

TEST_P(FrameParserCases, ByteByByte) {
    FrameParser parser(kLimit);
    std::vector<FrameEvent> events;
    // Single bytes make the parser resume at every position, for example between 0x80 and its
    // length byte.
    for (char c : GetParam().input)
        parser.feed(QByteArrayView(&c, 1), events);
    EXPECT_EQ(events, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameParserCases, testing::ValuesIn(frameCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameParser, TextFrameRoundTrips) {
    const QString message = QStringLiteral("{\"name\":\"张三\"}");
    const QByteArray frame = textFrame(message);
    EXPECT_EQ(frame.front(), '\x00');
    EXPECT_EQ(frame.back(), '\xFF');
    // The message is 17 bytes of UTF-8, one more than kLimit, so a larger limit is needed here.
    FrameParser parser(1024);
    std::vector<FrameEvent> events;
    parser.feed(frame, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(QString::fromUtf8(events[0].payload), message);
}

} // namespace
} // namespace net::hixie76
