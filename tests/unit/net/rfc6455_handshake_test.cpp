/*
 * Tests the server side of the WebSocket opening handshake: acceptKey against the RFC example, and
 * answerHandshake, which takes a parsed RequestHead and a current time and returns whether it
 * accepted along with the exact reply bytes. Each test copies exampleHead, changes one thing with
 * setHeader or removeHeader, and compares the whole reply with acceptedReply or with one of the
 * two refusal texts. The time is passed in rather than read from a clock, so the Date header is
 * fixed and replies can be compared byte for byte.
 */
#include "net/rfc6455_handshake.h"

#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>

namespace net::rfc6455 {
namespace {

// The worked example of RFC 6455, 1.3.
constexpr QByteArrayView kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// The same value is written out in the Sec-WebSocket-Accept line of acceptedReply, so both must
// change together.
constexpr QByteArrayView kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// The general refusal. Content-Length 13 counts the body "Bad request." as 12 characters plus the
// trailing newline.
constexpr QByteArrayView kBadRequest = "HTTP/1.1 400 Bad Request\r\n"
                                       "Content-Type: text/plain; charset=utf-8\r\n"
                                       "Content-Length: 13\r\n"
                                       "Cache-Control: no-store\r\n"
                                       "Connection: close\r\n"
                                       "\r\n"
                                       "Bad request.\n";
// The refusal used when only the version is wrong. It names the one version taken and has no body.
constexpr QByteArrayView kWrongVersion = "HTTP/1.1 400 Bad Request\r\n"
                                         "Sec-WebSocket-Version: 13\r\n"
                                         "\r\n";

// A fixed instant given in another zone, so the Date header shows it is
// turned to UTC: 21:56:39 UTC.
QDateTime fixedNow() {
    return QDateTime(QDate(2026, 12, 13), QTime(23, 56, 39), QTimeZone(2 * 3600));
}

// A request that answerHandshake accepts as it stands. It has exactly one header of each name, so
// any single edit below is the only thing that differs.
RequestHead exampleHead() {
    RequestHead head;
    head.method = "GET";
    head.target = "/chat";
    head.version = "HTTP/1.1";
    head.headers = {{"Host", "127.0.0.1:8088"},       {"Upgrade", "websocket"},
                    {"Connection", "Upgrade"},        {"Sec-WebSocket-Key", kKey.toByteArray()},
                    {"Origin", "http://example.com"}, {"Sec-WebSocket-Version", "13"}};
    return head;
}

// The full expected 101 reply. Only the Access-Control-Allow-Origin value varies between tests,
// and the Date line is the UTC form of fixedNow.
QByteArray acceptedReply(QByteArrayView origin) {
    return "HTTP/1.1 101 Switching Protocols\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
           "Server: Tavrel\r\n"
           "Access-Control-Allow-Credentials: false\r\n"
           "Access-Control-Allow-Methods: GET\r\n"
           "Access-Control-Allow-Headers: content-type\r\n"
           "Access-Control-Allow-Origin: " +
           origin.toByteArray() +
           "\r\n"
           "Date: Sun, 13 Dec 2026 21:56:39 GMT\r\n"
           "\r\n";
}

// Rewrites every header whose name matches exactly, case included. It adds nothing when the name
// is absent, so an empty value here means the header is still present but blank.
void setHeader(RequestHead& head, QByteArrayView name, QByteArray value) {
    for (HttpHeader& h : head.headers)
        if (h.name == name)
            h.value = value;
}

// Drops all headers of that name, not just the first.
void removeHeader(RequestHead& head, QByteArrayView name) {
    head.headers.removeIf([&](const HttpHeader& h) { return h.name == name; });
}

TEST(Rfc6455Handshake, AcceptKeyOfTheRfcExample) {
    EXPECT_EQ(acceptKey(kKey), kAccept.toByteArray());
}

TEST(Rfc6455Handshake, AcceptedReplyBytes) {
    const HandshakeAnswer answer = answerHandshake(exampleHead(), fixedNow());
    EXPECT_TRUE(answer.accepted);
    EXPECT_EQ(answer.reply, acceptedReply("http://example.com"));
}

// A missing Origin and an empty one must both be answered with the wildcard. The flag is printed
// on failure to tell the two runs apart.
TEST(Rfc6455Handshake, AnyOriginWithoutOne) {
    for (bool present : {false, true}) {
        RequestHead head = exampleHead();
        if (present)
            setHeader(head, "Origin", "");
        else
            removeHeader(head, "Origin");
        const HandshakeAnswer answer = answerHandshake(head, fixedNow());
        EXPECT_TRUE(answer.accepted);
        EXPECT_EQ(answer.reply, acceptedReply("*")) << present;
    }
}

// The second Origin is appended after the first, so the reply must echo the earlier one.
TEST(Rfc6455Handshake, FirstOriginIsEchoed) {
    RequestHead head = exampleHead();
    head.headers.append(HttpHeader{"Origin", "http://other.example"});
    EXPECT_EQ(answerHandshake(head, fixedNow()).reply, acceptedReply("http://example.com"));
}

// Each edit is applied alone and must still give the very same accepted bytes. The index is
// printed to tell which edit failed.
TEST(Rfc6455Handshake, TolerantForms) {
    const std::function<void(RequestHead&)> edits[] = {
        [](RequestHead& h) { h.version = "HTTP/1.2"; },
        [](RequestHead& h) { setHeader(h, "Upgrade", "WebSocket"); },
        [](RequestHead& h) { setHeader(h, "Upgrade", "h2c, websocket"); },
        [](RequestHead& h) { setHeader(h, "Connection", "keep-alive, Upgrade"); },
        [](RequestHead& h) { setHeader(h, "Connection", "upgrade"); },
        [](RequestHead& h) {
            // Removing and re-appending moves the key to the end of the list under a lower-case
            // name. Lookup must ignore both case and position.
            removeHeader(h, "Sec-WebSocket-Key");
            h.headers.append(HttpHeader{"sec-websocket-key", kKey.toByteArray()});
        },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        RequestHead head = exampleHead();
        edits[i](head);
        const HandshakeAnswer answer = answerHandshake(head, fixedNow());
        EXPECT_TRUE(answer.accepted) << i;
        EXPECT_EQ(answer.reply, acceptedReply("http://example.com")) << i;
    }
}

// Each case's name is printed on failure. The version-related cases expect kWrongVersion, and
// every other case expects kBadRequest.
TEST(Rfc6455Handshake, Refusals) {
    struct Case {
        const char* name;
        std::function<void(RequestHead&)> edit;
        QByteArrayView reply;
    } const cases[] = {
        {"http_1_0", [](RequestHead& h) { h.version = "HTTP/1.0"; }, kBadRequest},
        {"no_host", [](RequestHead& h) { removeHeader(h, "Host"); }, kBadRequest},
        {"empty_host", [](RequestHead& h) { setHeader(h, "Host", ""); }, kBadRequest},
        {"no_upgrade", [](RequestHead& h) { removeHeader(h, "Upgrade"); }, kBadRequest},
        {"upgrade_other", [](RequestHead& h) { setHeader(h, "Upgrade", "websockets"); },
         kBadRequest},
        {"no_connection", [](RequestHead& h) { removeHeader(h, "Connection"); }, kBadRequest},
        {"connection_keep_alive", [](RequestHead& h) { setHeader(h, "Connection", "keep-alive"); },
         kBadRequest},
        {"connection_upgrade_as_substring",
         [](RequestHead& h) { setHeader(h, "Connection", "Upgraded"); }, kBadRequest},
        {"no_key", [](RequestHead& h) { removeHeader(h, "Sec-WebSocket-Key"); }, kBadRequest},
        {"two_keys",
         [](RequestHead& h) {
             // A second, identical key still counts as two keys and is refused.
             h.headers.append(HttpHeader{"Sec-WebSocket-Key", kKey.toByteArray()});
         },
         kBadRequest},
        {"key_not_base64",
         [](RequestHead& h) { setHeader(h, "Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25j*Q=="); },
         kBadRequest},
        {"key_of_15_bytes",
         [](RequestHead& h) { setHeader(h, "Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25j"); },
         kBadRequest},
        {"key_of_17_bytes",
         [](RequestHead& h) { setHeader(h, "Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZTE="); },
         kBadRequest},
        {"empty_key", [](RequestHead& h) { setHeader(h, "Sec-WebSocket-Key", ""); }, kBadRequest},
        {"version_8", [](RequestHead& h) { setHeader(h, "Sec-WebSocket-Version", "8"); },
         kWrongVersion},
        {"version_13_with_more",
         [](RequestHead& h) { setHeader(h, "Sec-WebSocket-Version", "13, 8"); }, kWrongVersion},
        {"version_twice",
         [](RequestHead& h) {
             // A repeated version header, even with the right value, gets the wrong-version reply
             // rather than the general one.
             h.headers.append(HttpHeader{"Sec-WebSocket-Version", "13"});
         },
         kWrongVersion},
        {"no_version", [](RequestHead& h) { removeHeader(h, "Sec-WebSocket-Version"); },
         kWrongVersion},
        // Anything else wrong outweighs the version.
        {"version_8_and_no_host",
         [](RequestHead& h) {
             // Both faults are applied together, so the expected general refusal shows that its
             // checks take precedence over the version check.
             setHeader(h, "Sec-WebSocket-Version", "8");
             removeHeader(h, "Host");
         },
         kBadRequest},
    };
    for (const Case& c : cases) {
        RequestHead head = exampleHead();
        c.edit(head);
        const HandshakeAnswer answer = answerHandshake(head, fixedNow());
        EXPECT_FALSE(answer.accepted) << c.name;
        EXPECT_EQ(answer.reply, c.reply.toByteArray()) << c.name;
    }
}

} // namespace
} // namespace net::rfc6455
