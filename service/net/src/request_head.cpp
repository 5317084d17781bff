/*
 * Parses an HTTP/1.x request head from the bytes received so far and sorts it into a WebSocket
 * upgrade kind. parseRequestHead looks for the blank line within the first maxHeadBytes, then
 * checks the request line and each header line strictly, keeping names and values in the order
 * received; any bad line leaves the result Malformed. RequestHead's lookups compare header names
 * without case and return the first match, while statedOrigin joins every origin header.
 * classifyRequest then uses the parsed method and headers to tell RFC 6455, Hixie-76, broken
 * upgrades and plain HTTP apart.
 */
#include "net/request_head.h"

#include "header_tokens.h"

namespace net {
namespace {

constexpr QByteArrayView kLineEnd = "\r\n";
constexpr QByteArrayView kHeadEnd = "\r\n\r\n";

bool isTokenChar(char c) {
    // RFC 9110 tchar
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // Every other byte, including blanks, control characters and bytes from 0x80 up, is not a
    // token character.
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

// Header values and targets may hold any visible byte (UTF-8 included) and
// blanks, never control characters: they are echoed back in responses.
bool isFieldText(QByteArrayView text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The unsigned byte lets UTF-8 bytes from 0x80 up pass instead of reading as negative and
        // failing the 0x20 test.
        if ((byte < 0x20 && c != '\t') || byte == 0x7f)
            return false;
    }
    return true;
}

bool parseRequestLine(QByteArrayView line, RequestHead& head) {
    // Exactly two spaces split the line. firstSpace <= 0 rejects no space or an empty method, and
    // secondSpace <= firstSpace + 1 rejects no second space or an empty target. E.g. "GET /chat
    // HTTP/1.1" gives "GET", "/chat" and "HTTP/1.1".
    const qsizetype firstSpace = line.indexOf(' ');
    if (firstSpace <= 0)
        return false;
    const qsizetype secondSpace = line.indexOf(' ', firstSpace + 1);
    if (secondSpace <= firstSpace + 1)
        return false;
    const QByteArrayView method = line.first(firstSpace);
    const QByteArrayView target = line.sliced(firstSpace + 1, secondSpace - firstSpace - 1);
    const QByteArrayView version = line.sliced(secondSpace + 1);
    if (!isToken(method) || !isFieldText(target) || target.contains(' ') || target.contains('\t'))
        return false;
    // Only "HTTP/1." plus one digit, exactly eight bytes, passes: "HTTP/1.10" and "HTTP/2" fail.
    if (!version.startsWith("HTTP/1.") || version.size() != 8 || version[7] < '0' ||
        version[7] > '9')
        return false;
    head.method = method.toByteArray();
    head.target = target.toByteArray();
    head.version = version.toByteArray();
    return true;
}

bool parseHeaderLine(QByteArrayView line, RequestHead& head) {
    const qsizetype colon = line.indexOf(':');
    // No blank before the colon: a name with trailing space is how request
    // smuggling starts, and obsolete line folding begins with a blank.
    if (colon <= 0 || !isToken(line.first(colon)))
        return false;
    // Surrounding whitespace is dropped; an empty value is kept.
    const QByteArrayView value = line.sliced(colon + 1).trimmed();
    if (!isFieldText(value))
        return false;
    // Every header is kept in received order, duplicates included; the lookups below take the
    // first.
    head.headers.append({line.first(colon).toByteArray(), value.toByteArray()});
    return true;
}

} // namespace

bool containsTokenIgnoringCase(QByteArrayView list, QByteArrayView token) {
    // E.g. "keep-alive, Upgrade" contains "upgrade": each comma-separated item is trimmed and
    // compared without case.
    for (QByteArrayView item : QByteArray(list.toByteArray()).split(',')) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A missing header and an empty one both give an empty array; hasHeader tells them apart.
QByteArray RequestHead::header(QByteArrayView name) const {
    for (const HttpHeader& h : headers) {
        if (QByteArrayView(h.name).compare(name, Qt::CaseInsensitive) == 0)
            return h.value;
    }
    return {};
}

bool RequestHead::hasHeader(QByteArrayView name) const {
    for (const HttpHeader& h : headers) {
        if (QByteArrayView(h.name).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<QByteArray> RequestHead::statedOrigin() const {
    // Every Origin and Sec-WebSocket-Origin header is joined with ", " in order, so two stated
    // origins become one combined string; nullopt only when neither appears.
    std::optional<QByteArray> stated;
    for (const HttpHeader& h : headers) {
        const QByteArrayView name(h.name);
        if (name.compare("Origin", Qt::CaseInsensitive) != 0 &&
            name.compare("Sec-WebSocket-Origin", Qt::CaseInsensitive) != 0)
            continue;
        if (stated)
            *stated += ", " + h.value;
        else
            stated = h.value;
    }
    return stated;
}

QByteArray RequestHead::path() const {
    // E.g. "/status?x=1" gives "/status"; a target without '?' is returned whole.
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.first(query);
}

HeadParseResult parseRequestHead(QByteArrayView received, qsizetype maxHeadBytes) {
    HeadParseResult result;
    // Only the first maxHeadBytes are searched. Without the terminator the head is TooLarge once
    // received reaches the limit, else Incomplete until more bytes come.
    const QByteArrayView window = received.first(std::min(received.size(), maxHeadBytes));
    const qsizetype end = window.indexOf(kHeadEnd);
    if (end < 0) {
        result.status =
            received.size() >= maxHeadBytes ? HeadStatus::TooLarge : HeadStatus::Incomplete;
        return result;
    }

    // Malformed until every line passes, so each early return below reports it.
    result.status = HeadStatus::Malformed;
    const QByteArrayView text = window.first(end);
    qsizetype lineStart = 0;
    bool firstLine = true;
    // The last line has no CRLF inside text, so lineEnd falls back to text.size(). E.g. "GET /
    // HTTP/1.1\r\nHost: a" gives two lines; after the second, lineStart passes the size and the
    // loop ends. An empty text yields one empty request line and fails.
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(kLineEnd, lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QByteArrayView line = text.sliced(lineStart, lineEnd - lineStart);
        // A bare CR or LF inside a line would let two parsers disagree on
        // where a header ends.
        if (line.contains('\r') || line.contains('\n'))
            return result;
        const bool ok =
            firstLine ? parseRequestLine(line, result.head) : parseHeaderLine(line, result.head);
        if (!ok)
            return result;
        firstLine = false;
        lineStart = lineEnd + kLineEnd.size();
    }
    result.status = HeadStatus::Complete;
    // The length includes the terminator, so whatever followed the head starts at
    // received[length].
    result.length = end + kHeadEnd.size();
    return result;
}

RequestKind classifyRequest(const RequestHead& head) {
    // Upgrade may list several tokens; websocket in any case counts.
    const bool upgradeToWebSocket = containsTokenIgnoringCase(head.header("Upgrade"), "websocket");
    const bool rfc6455 = upgradeToWebSocket && head.hasHeader("Sec-WebSocket-Key") &&
                         head.hasHeader("Sec-WebSocket-Version");
    // Hixie-76 clients send "Upgrade: WebSocket" too, but the two keys are
    // what tell the draft apart.
    const bool hixie76 =
        head.hasHeader("Sec-WebSocket-Key1") && head.hasHeader("Sec-WebSocket-Key2");
    const bool anyUpgrade = upgradeToWebSocket || head.hasHeader("Sec-WebSocket-Key") ||
                            head.hasHeader("Sec-WebSocket-Key1") ||
                            head.hasHeader("Sec-WebSocket-Key2");
    // Any method but GET, or a request carrying both drafts' key sets, is never upgraded:
    // BrokenUpgrade if it shows any upgrade sign, else PlainHttp.
    if (head.method != "GET" || (rfc6455 && hixie76))
        return anyUpgrade ? RequestKind::BrokenUpgrade : RequestKind::PlainHttp;
    if (rfc6455)
        return RequestKind::Rfc6455Upgrade;
    if (hixie76)
        return RequestKind::Hixie76Upgrade;
    // Signs without a full set, e.g. Upgrade: websocket alone or Sec-WebSocket-Key without a
    // version, give BrokenUpgrade.
    return anyUpgrade ? RequestKind::BrokenUpgrade : RequestKind::PlainHttp;
}

} // namespace net
