/*
 * Drives a running hub over TCP with one HTTP request per case and checks the reply: the status
 * line, Connection: close, a Content-Length equal to the body's size, and a marker in the body.
 * The table covers the page at / for hosts taken as loopback, 421 for other hosts, a duplicate
 * Host, other paths and methods, bytes that are not HTTP, an oversize head and broken upgrades.
 * Two more tests read the page's framing and content-security headers and check that it is UTF-8
 * with no outside resources. startHub must run before hub is used.
 */
#include "test_clients.h"

namespace net::test {
namespace {

// mustContain is searched in the body only; an empty value matches any body.
struct HttpCase {
    const char* name;
    QByteArray request;
    QByteArray statusLine;
    QByteArray mustContain;
};

void PrintTo(const HttpCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpFront : public HubTest, public testing::WithParamInterface<HttpCase> {};

TEST_P(HttpFront, AnswersAndCloses) {
    startHub();
    const QByteArray answer = httpExchange(hub->port(), GetParam().request);
    // Requiring CRLF right after the status line stops a longer line with the same start from
    // matching.
    EXPECT_TRUE(answer.startsWith(GetParam().statusLine + "\r\n")) << answer.left(200).data();
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    ASSERT_GE(headEnd, 0);
    // headEnd + 2 keeps the last header's CRLF, so any header, the last one included, can be
    // matched as \r\nName: value\r\n.
    const QByteArray head = answer.first(headEnd + 2);
    EXPECT_TRUE(head.contains("\r\nConnection: close\r\n"));
    // The body is everything after the blank line, and its size must equal the stated
    // Content-Length, error replies included.
    const QByteArray body = answer.sliced(headEnd + 4);
    EXPECT_TRUE(head.contains("\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"));
    EXPECT_TRUE(body.contains(GetParam().mustContain));
}

// Loopback addresses with or without a port, bracketed IPv6 and localhost in any case get the
// page. Other names, names that merely begin with a loopback address, a trailing dot, port 99999,
// userinfo and a missing Host get 421. other_path has no Host yet expects 404, so that path is
// answered without the host check that page_without_host meets.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpFront,
    testing::Values(
        HttpCase{"page", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK",
                 "id=\"btn-readcdr\""},
        HttpCase{"page_with_query", "GET /?x=1 HTTP/1.1\r\nHost: localhost:9001\r\n\r\n",
                 "HTTP/1.1 200 OK", "id=\"field-name\""},
        HttpCase{"page_ipv6", "GET / HTTP/1.1\r\nHost: [::1]:9001\r\n\r\n", "HTTP/1.1 200 OK",
                 "btn-status"},
        HttpCase{"page_upper_case", "GET / HTTP/1.1\r\nHost: LocalHost\r\n\r\n", "HTTP/1.1 200 OK",
                 "btn-status"},
        // A site's name pointed at 127.0.0.1 reaches the socket too.
        HttpCase{"page_foreign_host", "GET / HTTP/1.1\r\nHost: portal.example.com\r\n\r\n",
                 "HTTP/1.1 421 Misdirected Request", "127.0.0.1"},
        HttpCase{"page_foreign_host_with_port",
                 "GET / HTTP/1.1\r\nHost: rebind.example:9001\r\n\r\n",
                 "HTTP/1.1 421 Misdirected Request", ""},
        HttpCase{"page_loopback_prefix", "GET / HTTP/1.1\r\nHost: 127.0.0.1.example.com\r\n\r\n",
                 "HTTP/1.1 421 Misdirected Request", ""},
        HttpCase{"page_trailing_dot", "GET / HTTP/1.1\r\nHost: localhost.\r\n\r\n",
                 "HTTP/1.1 421 Misdirected Request", ""},
        HttpCase{"page_bad_port", "GET / HTTP/1.1\r\nHost: localhost:99999\r\n\r\n",
                 "HTTP/1.1 421 Misdirected Request", ""},
        HttpCase{"page_userinfo", "GET / HTTP/1.1\r\nHost: localhost@evil.example\r\n\r\n",
                 "HTTP/1.1 421 Misdirected Request", ""},
        HttpCase{"page_without_host", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 421 Misdirected Request",
                 ""},
        HttpCase{"page_two_hosts",
                 "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: portal.example.com\r\n\r\n",
                 "HTTP/1.1 400 Bad Request", ""},
        HttpCase{"other_path", "GET /nope HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        HttpCase{"post", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                 "HTTP/1.1 405 Method Not Allowed", ""},
        HttpCase{"garbage", "\x16\x03\x01 hello\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        HttpCase{"oversize_head", "GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'x'),
                 "HTTP/1.1 400 Bad Request", ""},
        HttpCase{"upgrade_without_keys", "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n",
                 "HTTP/1.1 400 Bad Request", ""},
        HttpCase{"hixie_bad_key",
                 "GET / HTTP/1.1\r\nHost: a\r\nSec-WebSocket-Key1: 123\r\n"
                 "Sec-WebSocket-Key2: 1 0\r\n\r\n12345678",
                 "HTTP/1.1 400 Bad Request", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The page may run only its own script and talk only to the service, and
// no other page may frame it (a click lured onto its buttons would read a card).
TEST_F(HubTest, PageKeepsToItself) {
    startHub();
    const QByteArray answer =
        httpExchange(hub->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const QByteArray head = answer.first(answer.indexOf("\r\n\r\n") + 2);
    EXPECT_TRUE(head.contains("\r\nX-Frame-Options: DENY\r\n")) << head.data();
    const qsizetype at = head.indexOf("\r\nContent-Security-Policy: ");
    ASSERT_GE(at, 0) << head.data();
    // Starts after the CRLF before the name and stops at the next CRLF, so policy holds that one
    // header line, name included.
    const QByteArray policy = head.sliced(at + 2, head.indexOf("\r\n", at + 2) - at - 2);
    for (const char* part : {"default-src 'none'", "script-src 'sha256-", "connect-src 'self'",
                             "frame-ancestors 'none'"})
        EXPECT_TRUE(policy.contains(part)) << part << " in " << policy.data();
    // Any 'unsafe-' keyword would loosen the hash-only script rule checked above.
    EXPECT_FALSE(policy.contains("unsafe")) << policy.data();
}

TEST_F(HubTest, PageIsUtf8AndSelfContained) {
    startHub();
    const QByteArray answer =
        httpExchange(hub->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(answer.contains("\r\nContent-Type: text/html; charset=utf-8\r\n"));
    // Decoding as UTF-8 before matching checks that the labels arrive as their UTF-8 bytes, in
    // line with the charset header.
    const QString page = QString::fromUtf8(answer);
    for (const char* needle : {"btn-status", "btn-readcdr", "id=\"reply\"", "location.host"})
        EXPECT_TRUE(page.contains(QLatin1String(needle))) << needle;
    for (const QString& label :
         {QStringLiteral("姓名"), QStringLiteral("身份证号"), QStringLiteral("有效期止")})
        EXPECT_TRUE(page.contains(label)) << label.toStdString();
    // http: and https: both begin with http, so one check covers each in a double-quoted src or
    // href.
    EXPECT_FALSE(page.contains("src=\"http")) << "no outside resources";
    EXPECT_FALSE(page.contains("href=\"http")) << "no outside resources";
}

} // namespace
} // namespace net::test
