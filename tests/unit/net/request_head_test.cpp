/*
 * Tests parseRequestHead, which finds the head of an HTTP request in the bytes received so far and
 * reports it Complete, Incomplete, Malformed or TooLarge. It also tests classifyRequest, which
 * sorts a complete head into plain HTTP, an RFC 6455 upgrade, a draft-76 upgrade or a broken
 * upgrade. A table pairs inputs with status, method, path and kind. Further tests check that the
 * length leaves a following body, that every prefix is Incomplete, that the size limit includes
 * its edge, the header lookups, and how statedOrigin joins repeats.
 */
#include "net/request_head.h"

#include <gtest/gtest.h>

namespace net {
namespace {

// kind, method and path are read only for Complete heads, so the other cases leave them at their
// defaults.
struct HeadCase {
    const char* name;
    QByteArray input;
    HeadStatus status;
    RequestKind kind = RequestKind::PlainHttp;
    QByteArray method = {};

    void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }
    QByteArray path = {};
};

// The target carries a query, so path() must drop it while target keeps it.
const QByteArray kRfc6455 = "GET /chat?x=1 HTTP/1.1\r\n"
                            "Host: 127.0.0.1:9001\r\n"
                            "Upgrade: websocket\r\n"
                            "Connection: Upgrade\r\n"
                            "Origin: http://localhost\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n";

// Key2 comes before Key1, out of the usual order. The eight key bytes follow the blank line and
// are not part of the head.
const QByteArray kHixie76 = "GET /demo HTTP/1.1\r\n"
                            "Host: example.com\r\n"
                            "Connection: Upgrade\r\n"
                            "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
                            "Upgrade: WebSocket\r\n"
                            "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                            "Origin: http://example.com\r\n\r\n";

// A websocket Upgrade with Key and Version is Rfc6455Upgrade, and Key1 with Key2 make
// Hixie76Upgrade. A websocket Upgrade without keys, or sent by POST, is BrokenUpgrade, and another
// token such as h2c stays PlainHttp. Names and the token match in any case, and websocket may be
// one item of a list.
std::vector<HeadCase> headCases() {
    // Malformed cases cover a doubled space or a missing version on the request line, HTTP/2.0, a
    // space before the colon, folded lines, a bare LF and control bytes. A 9000-byte head is
    // TooLarge whether or not it has ended, so the size is judged before waiting for the blank
    // line. The explicit 15 keeps tls_hello's zero bytes.
    return {
        {"rfc6455_upgrade", kRfc6455, HeadStatus::Complete, RequestKind::Rfc6455Upgrade, "GET",
         "/chat"},
        {"hixie76_upgrade", kHixie76 + "^n:ds[4U", HeadStatus::Complete,
         RequestKind::Hixie76Upgrade, "GET", "/demo"},
        {"plain_get_root", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadStatus::Complete,
         RequestKind::PlainHttp, "GET", "/"},
        {"plain_get_other", "GET /x HTTP/1.0\r\n\r\n", HeadStatus::Complete, RequestKind::PlainHttp,
         "GET", "/x"},
        {"post", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", HeadStatus::Complete,
         RequestKind::PlainHttp, "POST", "/"},
        {"names_ignore_case",
         "GET / HTTP/1.1\r\nupgrade: WebSocket\r\nSEC-WEBSOCKET-KEY: abc\r\n"
         "sec-websocket-version: 13\r\n\r\n",
         HeadStatus::Complete, RequestKind::Rfc6455Upgrade, "GET", "/"},
        {"upgrade_list_token",
         "GET / HTTP/1.1\r\nUpgrade: foo, websocket\r\n"
         "Sec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n\r\n",
         HeadStatus::Complete, RequestKind::Rfc6455Upgrade, "GET", "/"},
        {"upgrade_without_keys", "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n",
         HeadStatus::Complete, RequestKind::BrokenUpgrade, "GET", "/"},
        {"upgrade_by_post",
         "POST / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n",
         HeadStatus::Complete, RequestKind::BrokenUpgrade, "POST", "/"},
        {"other_upgrade_is_plain", "GET / HTTP/1.1\r\nUpgrade: h2c\r\n\r\n", HeadStatus::Complete,
         RequestKind::PlainHttp, "GET", "/"},
        {"tls_hello", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),
         HeadStatus::Malformed},
        {"no_version", "GET /\r\n\r\n", HeadStatus::Malformed},
        {"bad_version", "GET / HTTP/2.0\r\n\r\n", HeadStatus::Malformed},
        {"double_space", "GET  / HTTP/1.1\r\n\r\n", HeadStatus::Malformed},
        {"space_before_colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", HeadStatus::Malformed},
        {"folded_line", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", HeadStatus::Malformed},
        {"bare_lf_in_header", "GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n", HeadStatus::Malformed},
        {"control_in_value", QByteArray("GET / HTTP/1.1\r\nHost: a\x01\r\n\r\n"),
         HeadStatus::Malformed},
        {"empty_head", "\r\n\r\n", HeadStatus::Malformed},
        {"incomplete", "GET / HTTP/1.1\r\nHost: a\r\n", HeadStatus::Incomplete},
        {"oversize_without_end", QByteArray(9000, 'a'), HeadStatus::TooLarge},
        {"oversize_complete", "GET / HTTP/1.1\r\nX-Long: " + QByteArray(9000, 'a') + "\r\n\r\n",
         HeadStatus::TooLarge},
    };
}

class RequestHeadCases : public testing::TestWithParam<HeadCase> {};

TEST_P(RequestHeadCases, ParsesAndClassifies) {
    const HeadCase& c = GetParam();
    const HeadParseResult result = parseRequestHead(c.input);
    ASSERT_EQ(result.status, c.status);
    // Heads that are not Complete carry nothing the test reads.
    if (c.status != HeadStatus::Complete)
        return;
    EXPECT_EQ(result.head.method, c.method);
    EXPECT_EQ(result.head.path(), c.path);
    EXPECT_EQ(classifyRequest(result.head), c.kind);
}

INSTANTIATE_TEST_SUITE_P(Table, RequestHeadCases, testing::ValuesIn(headCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RequestHead, LengthStopsAtBlankLineAndLeavesTheBody) {
    const QByteArray withBody = kHixie76 + "^n:ds[4U";
    const HeadParseResult result = parseRequestHead(withBody);
    ASSERT_EQ(result.status, HeadStatus::Complete);
    // length runs through the blank line's CRLF, so slicing there leaves exactly the eight body
    // bytes.
    EXPECT_EQ(result.length, kHixie76.size());
    EXPECT_EQ(withBody.sliced(result.length), "^n:ds[4U");
}

TEST(RequestHead, EveryShorterPrefixIsIncomplete) {
    // Bytes arrive in any split, the CRLFCRLF included.
    for (qsizetype n = 0; n < kRfc6455.size(); ++n)
        ASSERT_EQ(parseRequestHead(kRfc6455.first(n)).status, HeadStatus::Incomplete) << n;
    EXPECT_EQ(parseRequestHead(kRfc6455).status, HeadStatus::Complete);
}

TEST(RequestHead, HeadExactlyAtLimitIsAccepted) {
    const QByteArray head = "GET / HTTP/1.1\r\n\r\n";
    // The second argument is the limit. This head is 18 bytes, so a limit of 18 passes and 17
    // gives TooLarge.
    EXPECT_EQ(parseRequestHead(head, head.size()).status, HeadStatus::Complete);
    EXPECT_EQ(parseRequestHead(head, head.size() - 1).status, HeadStatus::TooLarge);
}

TEST(RequestHead, ExposesHeadersForLaterChecks) {
    const HeadParseResult result = parseRequestHead(kRfc6455);
    ASSERT_EQ(result.status, HeadStatus::Complete);
    EXPECT_EQ(result.head.origin(), "http://localhost");
    // host() keeps the port as sent.
    EXPECT_EQ(result.head.host(), "127.0.0.1:9001");
    // Asked for in lower case against Sec-WebSocket-Version, so the lookup ignores case.
    EXPECT_EQ(result.head.header("sec-websocket-version"), "13");
    EXPECT_FALSE(result.head.hasHeader("Cookie"));
    EXPECT_EQ(result.head.target, "/chat?x=1");
}

TEST(RequestHead, StatedOriginTellsMissingFromEmptyAndCombinesRepeats) {
    struct Case {
        const char* name;
        QByteArray headers;
        // nullopt when neither header is present, and an empty array when Origin is present but
        // empty.
        std::optional<QByteArray> stated;
    } const cases[] = {
        {"none", "", std::nullopt},
        {"empty", "Origin:\r\n", QByteArray("")},
        {"origin", "origin: https://a.example\r\n", QByteArray("https://a.example")},
        // Between draft-76 and RFC 6455 browsers sent this instead.
        {"sec_websocket_origin", "Sec-WebSocket-Origin: https://a.example\r\n",
         QByteArray("https://a.example")},
        {"repeated", "Origin: http://localhost\r\nOrigin: https://evil.example\r\n",
         QByteArray("http://localhost, https://evil.example")},
        {"both_names", "Sec-WebSocket-Origin: https://evil.example\r\nOrigin: http://localhost\r\n",
         QByteArray("https://evil.example, http://localhost")},
    };
    for (const Case& c : cases) {
        const HeadParseResult result =
            parseRequestHead("GET / HTTP/1.1\r\nHost: a\r\n" + c.headers + "\r\n");
        ASSERT_EQ(result.status, HeadStatus::Complete) << c.name;
        // Repeats under either name are joined with ", " in arrival order, so a second origin
        // stays visible instead of replacing the first.
        EXPECT_EQ(result.head.statedOrigin(), c.stated) << c.name;
    }
}

} // namespace
} // namespace net
