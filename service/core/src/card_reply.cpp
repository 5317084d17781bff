#include "core/card_reply.h"

#include "core/base_msg_record.h"

namespace core::reply {
namespace {

QString statusReply(QStringView code, QStringView status) {
    return QStringLiteral("{\"code\":\"%1\",\"status\":\"%2\"}").arg(code, status);
}

void appendEscape(QString& out, char16_t c) {
    switch (c) {
    case u'"':
        out += u"\\\"";
        break;
    case u'\\':
        out += u"\\\\";
        break;
    case u'\b':
        out += u"\\b";
        break;
    case u'\f':
        out += u"\\f";
        break;
    case u'\n':
        out += u"\\n";
        break;
    case u'\r':
        out += u"\\r";
        break;
    case u'\t':
        out += u"\\t";
        break;
    default:
        out += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
    }
}

} // namespace

// These never change: made once, then handed out as shared copies.
QString readerConnected() {
    static const QString reply = statusReply(u"4", u"成功连接身份证验证器");
    return reply;
}

QString noReader() {
    static const QString reply = statusReply(u"0", u"无身份证读卡器");
    return reply;
}

QString noCard() {
    static const QString reply = statusReply(u"1", u"读卡器上没有身份证");
    return reply;
}

QString cardRead(const std::array<QStringView, 9>& fields) {
    // Built in place: a reply is about 250 characters, and piecing it
    // together from temporaries cost an allocation per piece.
    QString json;
    json.reserve(256);
    json += u"{\"code\":\"2\",\"status\":\"Success\",\"studentid\":\"\"";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        json += u",\"";
        json += QLatin1StringView(kBaseMsgFields[i].key);
        json += u"\":\"";
        appendJsonEscaped(json, fields[i]);
        json += u'"';
    }
    json += u'}';
    return json;
}

QString jsonEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    appendJsonEscaped(out, text);
    return out;
}

void appendJsonEscaped(QString& out, QStringView text) {
    // Card texts seldom hold anything to escape: the runs between escapes
    // go in whole rather than a character at a time.
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\') {
            continue;
        }
        out += text.sliced(plainFrom, i - plainFrom);
        appendEscape(out, c);
        plainFrom = i + 1;
    }
    out += text.sliced(plainFrom);
}

} // namespace core::reply
