#include "core/client_origin.h"

#include <QStringView>
#include <algorithm>
#include <array>

namespace core {
namespace {

// Long enough for every scheme in use; a DNS name is at most 253 characters;
// the longest IPv6 text form, with its brackets, is 47.
constexpr qsizetype kMaxSchemeLength = 32;
constexpr qsizetype kMaxHostLength = 253;
constexpr qsizetype kMaxIpv6LiteralLength = 47;

bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c) {
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isScheme(QStringView text) {
    if (text.isEmpty() || text.size() > kMaxSchemeLength || !isAsciiLetter(text.front()))
        return false;
    for (QChar c : text) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    return true;
}

// Labels of letters, digits, '-' and '_' joined by dots; one trailing dot is
// a spelling of its own (a browser keeps it), an empty label anywhere else is
// no host.
bool isNameOrIpv4(QStringView text) {
    if (text.isEmpty() || text.size() > kMaxHostLength || text.front() == u'.' ||
        text.contains(u".."))
        return false;
    for (QChar c : text) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'-' && c != u'_' && c != u'.')
            return false;
    }
    return true;
}

// "[" hex digits, colons and (for an embedded IPv4 address) dots "]". Zone
// identifiers ("%25eth0") are not part of an origin.
bool isIpv6Literal(QStringView text) {
    if (text.size() < 4 || text.size() > kMaxIpv6LiteralLength || text.front() != u'[' ||
        text.back() != u']')
        return false;
    const QStringView inner = text.sliced(1, text.size() - 2);
    if (!inner.contains(u':'))
        return false;
    for (QChar c : inner) {
        if (!isHexDigit(c) && c != u':' && c != u'.')
            return false;
    }
    return true;
}

// Decimal, 0 to 65535, without a sign or leading zeros.
std::optional<int> parsePort(QStringView text) {
    if (text.isEmpty() || text.size() > 5 || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > 65535)
        return std::nullopt;
    return value;
}

std::optional<int> defaultPort(const QString& scheme) {
    if (scheme == u"http" || scheme == u"ws")
        return 80;
    if (scheme == u"https" || scheme == u"wss")
        return 443;
    return std::nullopt;
}

bool isLoopback(const QString& scheme, const QString& host) {
    static const std::array<QStringView, 3> hosts = {u"localhost", u"127.0.0.1", u"[::1]"};
    return (scheme == u"http" || scheme == u"https") &&
           std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

} // namespace

ClassifiedOrigin classifyOrigin(const std::optional<QString>& origin) {
    if (!origin)
        return {OriginKind::Absent, {}};
    // Browsers write it in lower case; only that spelling is an origin.
    if (*origin == u"null")
        return {OriginKind::Null, *origin};

    const QStringView text(*origin);
    const qsizetype separator = text.indexOf(u"://");
    if (separator < 0 || !isScheme(text.first(separator)))
        return {};
    const QString scheme = text.first(separator).toString().toLower();
    const QStringView authority = text.sliced(separator + 3);

    // Split host and port; the colons of an IPv6 address sit inside brackets.
    qsizetype colon = authority.indexOf(u':');
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return {};
        colon = close + 1 < authority.size() ? close + 1 : -1;
        if (colon >= 0 && authority[colon] != u':')
            return {};
    }
    QStringView host = authority;
    std::optional<QStringView> portText;
    if (colon >= 0) {
        host = authority.first(colon);
        portText = authority.sliced(colon + 1);
    }

    if (host.isEmpty()) {
        if (scheme != u"file" || portText)
            return {};
    } else if (!(host.startsWith(u'[') ? isIpv6Literal(host) : isNameOrIpv4(host))) {
        return {};
    }

    const QString lowerHost = host.toString().toLower();
    QString normalized = scheme + QStringLiteral("://") + lowerHost;
    if (portText) {
        const std::optional<int> port = parsePort(*portText);
        if (!port)
            return {};
        if (port != defaultPort(scheme))
            normalized += u':' + QString::number(*port);
    }
    return {isLoopback(scheme, lowerHost) ? OriginKind::Loopback : OriginKind::Other,
            std::move(normalized)};
}

} // namespace core
