/*
 * Tests the draft-76 handshake: reading each Sec-WebSocket-Key as a number, combining both numbers
 * with the eight body bytes into a 16-byte answer, and writing the 101 response with Origin and
 * Location. The draft's worked example is the fixture. Other tests drop Host, spoil a key or
 * shorten the body, and expect no answer.
 */
#include "net/hixie76_handshake.h"

#include <gtest/gtest.h>

namespace net::hixie76 {
namespace {

// The worked example of draft-hixie-thewebsocketprotocol-76.
constexpr QByteArrayView kKey1 = "4 @1  46546xW%0l 1 5";
constexpr QByteArrayView kKey2 = "12998 5 Y3 1  .P00";
constexpr QByteArrayView kBody = "^n:ds[4U";
constexpr QByteArrayView kAnswer = "8jKS'y:G*Co,Wxa-";

TEST(Hixie76Handshake, WorkedExampleGivesTheDraftsAnswer) {
    const auto answer = challengeResponse(kKey1, kKey2, kBody);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, kAnswer.toByteArray());
}

TEST(Hixie76Handshake, KeyNumbers) {
    struct Case {
        QByteArrayView key;
        // The expected numbers are the key's digits divided by its count of spaces. "1 0" gives 10
        // / 1 and "1  0" gives 10 / 2 = 5. There is no number when the division leaves a
        // remainder, when there are no spaces, or when the value does not fit 32 bits.
        std::optional<quint32> number;
    } const cases[] = {
        {kKey1, 829309203u},
        {kKey2, 259970620u},
        {"1 0", 10u},
        {"1  0", 5u},
        {"1   0", std::nullopt},   // 10 is not a multiple of 3
        {"1234567", std::nullopt}, // no spaces
        {"", std::nullopt},
        {"4294967295 ", 4294967295u},                     // largest 32-bit number
        {"4294967296 ", std::nullopt},                    // one more
        {" 4294967295 ", std::nullopt},                   // odd, two spaces
        {"99999999999999999999999999999 ", std::nullopt}, // would wrap 64 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyNumber(c.key), c.number) << c.key.toByteArray().constData();
}

TEST(Hixie76Handshake, RefusesBadKeysAndShortBody) {
    // Each call spoils one input: Key1 without spaces, Key2 whose digits leave a remainder, and a
    // body of seven bytes instead of eight.
    EXPECT_FALSE(challengeResponse("1234", kKey2, kBody));
    EXPECT_FALSE(challengeResponse(kKey1, "1   0", kBody));
    EXPECT_FALSE(challengeResponse(kKey1, kKey2, "1234567"));
}

RequestHead exampleHead() {
    RequestHead head;
    head.method = "GET";
    head.target = "/demo";
    head.version = "HTTP/1.1";
    // Index 1 is Sec-WebSocket-Key1; NoAnswerWithoutHostOrWithBadKey replaces its value by that
    // position.
    head.headers = {{"Host", "example.com"},
                    {"Sec-WebSocket-Key1", kKey1.toByteArray()},
                    {"Sec-WebSocket-Key2", kKey2.toByteArray()},
                    {"Origin", "http://example.com"}};
    return head;
}

TEST(Hixie76Handshake, ResponseHeadEchoesOriginHostAndPath) {
    EXPECT_EQ(handshakeResponse(exampleHead(), kBody),
              "HTTP/1.1 101 WebSocket Protocol Handshake\r\n"
              "Upgrade: WebSocket\r\n"
              "Connection: Upgrade\r\n"
              "Sec-WebSocket-Origin: http://example.com\r\n"
              "Sec-WebSocket-Location: ws://example.com/demo\r\n"
              "\r\n"
              "8jKS'y:G*Co,Wxa-");
}

TEST(Hixie76Handshake, ResponseEchoesProtocolWhenAsked) {
    RequestHead head = exampleHead();
    // The header is added in lower case yet echoed as Sec-WebSocket-Protocol, so the name lookup
    // ignores case.
    head.headers.append(HttpHeader{"sec-websocket-protocol", "sample"});
    EXPECT_TRUE(handshakeResponse(head, kBody).contains("\r\nSec-WebSocket-Protocol: sample\r\n"));
}

TEST(Hixie76Handshake, NoAnswerWithoutHostOrWithBadKey) {
    RequestHead noHost = exampleHead();
    // Removing Host alone is enough to get an empty result, with no partial response.
    noHost.headers.removeIf([](const HttpHeader& h) { return h.name == "Host"; });
    EXPECT_TRUE(handshakeResponse(noHost, kBody).isEmpty());

    RequestHead badKey = exampleHead();
    badKey.headers[1].value = "nospaces123";
    EXPECT_TRUE(handshakeResponse(badKey, kBody).isEmpty());
}

} // namespace
} // namespace net::hixie76
