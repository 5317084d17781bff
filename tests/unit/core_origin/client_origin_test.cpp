/*
 * Table-driven tests for core::classifyOrigin, which sorts an optional Origin header value into
 * Absent, Null, Loopback, Other or Malformed and gives its normalised form. Each case checks the
 * kind and the normalised text, and any non-empty normalised form is classified again and must
 * give the same kind and text. The suites group accepted loopback origins, the literal null
 * origin, look-alikes of loopback hosts that must stay Other, foreign sites, and inputs rejected
 * as malformed. A case that leaves `normalized` out expects an empty string, as Absent and
 * Malformed do.
 */
#include "case_label.h"
#include "core/client_origin.h"

#include <gtest/gtest.h>

// Strings as text in failure messages.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace core {

// Kinds by name in failure messages.
void PrintTo(OriginKind kind, std::ostream* out) {
    // Indexed by the enumerator's value, so the names must stay in the order OriginKind declares
    // them.
    constexpr const char* names[] = {"Absent", "Null", "Loopback", "Other", "Malformed"};
    *out << names[static_cast<int>(kind)];
}

} // namespace core

namespace {

using core::OriginKind;

// `origin` as std::nullopt means the request had no Origin header at all, which differs from an
// empty header (Malformed).
struct OriginCase {
    std::string label;
    std::optional<QString> origin;
    OriginKind kind;
    QString normalized = {};
};

// Prints only the label, so a failing parameter reads as its case name.
std::ostream& operator<<(std::ostream& out, const OriginCase& c) {
    return out << c.label;
}

class ClassifyOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(ClassifyOrigin, KindAndNormalisedForm) {
    const OriginCase& c = GetParam();
    const core::ClassifiedOrigin got = core::classifyOrigin(c.origin);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.normalized, c.normalized);
    // The normalised form is what the file stores and the user is shown: it
    // must read back as the very same origin.
    if (!got.normalized.isEmpty()) {
        const core::ClassifiedOrigin again = core::classifyOrigin(got.normalized);
        EXPECT_EQ(again.kind, got.kind);
        EXPECT_EQ(again.normalized, got.normalized);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Admitted, ClassifyOrigin, testing::Values(
    OriginCase{"NoHeader", std::nullopt, OriginKind::Absent},
    OriginCase{"Localhost", "http://localhost", OriginKind::Loopback, "http://localhost"},
    OriginCase{"LocalhostWithPort", "http://localhost:8080", OriginKind::Loopback,
               "http://localhost:8080"},
    OriginCase{"Ipv4Https", "https://127.0.0.1:9443", OriginKind::Loopback,
               "https://127.0.0.1:9443"},
    OriginCase{"Ipv6", "http://[::1]", OriginKind::Loopback, "http://[::1]"},
    OriginCase{"Ipv6WithPort", "https://[::1]:9001", OriginKind::Loopback, "https://[::1]:9001"},
    OriginCase{"UpperCase", "HTTP://LocalHost:9001", OriginKind::Loopback,
               "http://localhost:9001"},
    OriginCase{"DefaultPortDropped", "http://localhost:80", OriginKind::Loopback,
               "http://localhost"},
    OriginCase{"OtherSchemesDefaultIsAPort", "https://localhost:80", OriginKind::Loopback,
               "https://localhost:80"},
    OriginCase{"HighestPort", "http://127.0.0.1:65535", OriginKind::Loopback,
               "http://127.0.0.1:65535"}),
    ByLabel());

// Asked like any other origin: a file page, but also a sandboxed frame any
// site can embed.
INSTANTIATE_TEST_SUITE_P(NoOriginOfItsOwn, ClassifyOrigin, testing::Values(
    OriginCase{"Null", "null", OriginKind::Null, "null"}),
    ByLabel());

INSTANTIATE_TEST_SUITE_P(LookAlikes, ClassifyOrigin, testing::Values(
    OriginCase{"LocalhostAsSubdomain", "http://localhost.evil.com", OriginKind::Other,
               "http://localhost.evil.com"},
    OriginCase{"LoopbackIpAsSubdomain", "http://127.0.0.1.evil.com", OriginKind::Other,
               "http://127.0.0.1.evil.com"},
    OriginCase{"SuffixOfLocalhost", "http://evillocalhost", OriginKind::Other,
               "http://evillocalhost"},
    OriginCase{"TrailingDot", "http://localhost.", OriginKind::Other, "http://localhost."},
    OriginCase{"Ipv4TrailingDot", "http://127.0.0.1.", OriginKind::Other, "http://127.0.0.1."},
    OriginCase{"ShortIpv4", "http://127.1", OriginKind::Other, "http://127.1"},
    OriginCase{"OtherLoopbackIpv4", "http://127.0.0.2", OriginKind::Other, "http://127.0.0.2"},
    OriginCase{"Ipv6Uncompressed", "http://[0:0:0:0:0:0:0:1]", OriginKind::Other,
               "http://[0:0:0:0:0:0:0:1]"},
    OriginCase{"Ipv4MappedIpv6", "http://[::ffff:127.0.0.1]", OriginKind::Other,
               "http://[::ffff:127.0.0.1]"},
    OriginCase{"WebSocketScheme", "ws://localhost", OriginKind::Other, "ws://localhost"},
    OriginCase{"FileScheme", "file://localhost", OriginKind::Other, "file://localhost"},
    OriginCase{"FileWithoutHost", "file://", OriginKind::Other, "file://"},
    OriginCase{"ExtensionPage", "chrome-extension://abcdefghijklmnop", OriginKind::Other,
               "chrome-extension://abcdefghijklmnop"}),
    ByLabel());

// Case is folded in scheme and host, the https default port 443 is dropped while other ports stay,
// IPv6 hex is lowercased inside its brackets, and a punycode host is kept as written.
INSTANTIATE_TEST_SUITE_P(Foreign, ClassifyOrigin, testing::Values(
    OriginCase{"Https", "https://portal.example.com", OriginKind::Other,
               "https://portal.example.com"},
    OriginCase{"MixedCase", "HTTPS://Portal.Example.COM", OriginKind::Other,
               "https://portal.example.com"},
    OriginCase{"DefaultPortDropped", "https://portal.example.com:443", OriginKind::Other,
               "https://portal.example.com"},
    OriginCase{"OtherPortKept", "https://portal.example.com:8443", OriginKind::Other,
               "https://portal.example.com:8443"},
    OriginCase{"Ipv6Address", "http://[2001:DB8::1]:8080", OriginKind::Other,
               "http://[2001:db8::1]:8080"},
    OriginCase{"Punycode", "https://xn--fiqs8s.example", OriginKind::Other,
               "https://xn--fiqs8s.example"}),
    ByLabel());

INSTANTIATE_TEST_SUITE_P(Malformed, ClassifyOrigin, testing::Values(
    OriginCase{"Empty", "", OriginKind::Malformed},
    OriginCase{"NullInCapitals", "NULL", OriginKind::Malformed},
    OriginCase{"NullCapitalised", "Null", OriginKind::Malformed},
    OriginCase{"NullWithBlank", "null ", OriginKind::Malformed},
    OriginCase{"UserInfo", "http://user@localhost", OriginKind::Malformed},
    OriginCase{"UserInfoTwice", "http://user@localhost@evil.com", OriginKind::Malformed},
    OriginCase{"LocalhostAsUserInfo", "http://localhost@evil.com", OriginKind::Malformed},
    OriginCase{"Path", "http://localhost/", OriginKind::Malformed},
    OriginCase{"PathAfterPort", "http://localhost:9001/x", OriginKind::Malformed},
    OriginCase{"Query", "http://localhost?x", OriginKind::Malformed},
    OriginCase{"Fragment", "http://evil.com#.localhost", OriginKind::Malformed},
    OriginCase{"NoScheme", "localhost", OriginKind::Malformed},
    OriginCase{"SchemeRelative", "//localhost", OriginKind::Malformed},
    OriginCase{"OneSlash", "http:/localhost", OriginKind::Malformed},
    OriginCase{"SchemeStartsWithDigit", "1http://localhost", OriginKind::Malformed},
    OriginCase{"NoHost", "http://", OriginKind::Malformed},
    OriginCase{"PortWithoutHost", "http://:80", OriginKind::Malformed},
    OriginCase{"EmptyPort", "http://localhost:", OriginKind::Malformed},
    OriginCase{"PortTooLarge", "http://localhost:65536", OriginKind::Malformed},
    OriginCase{"PortLeadingZero", "http://localhost:080", OriginKind::Malformed},
    OriginCase{"PortSign", "http://localhost:+80", OriginKind::Malformed},
    OriginCase{"TwoPorts", "http://localhost:80:81", OriginKind::Malformed},
    OriginCase{"Ipv6Unbracketed", "http://::1", OriginKind::Malformed},
    OriginCase{"Ipv6Unclosed", "http://[::1", OriginKind::Malformed},
    OriginCase{"Ipv6TextAfter", "http://[::1]x", OriginKind::Malformed},
    OriginCase{"Ipv6ZoneId", "http://[fe80::1%25lo]", OriginKind::Malformed},
    OriginCase{"Ipv6EmptyBrackets", "http://[]", OriginKind::Malformed},
    OriginCase{"Blank", "http://local host", OriginKind::Malformed},
    OriginCase{"LeadingBlank", " http://localhost", OriginKind::Malformed},
    OriginCase{"EmptyLabel", "http://evil..com", OriginKind::Malformed},
    OriginCase{"NonAscii", QString::fromUtf8("http://例子.com"), OriginKind::Malformed},
    // What the hub hands over when a client sent Origin twice.
    OriginCase{"TwoOriginsCombined", "http://localhost, https://evil.com",
               OriginKind::Malformed},
    // Would end the key in the settings file early.
    OriginCase{"EqualsSign", "http://a=b", OriginKind::Malformed}),
    ByLabel());
// clang-format on

} // namespace
