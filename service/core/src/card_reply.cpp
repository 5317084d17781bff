#include "core/card_reply.h"

#include "core/base_msg_record.h"

namespace core::reply {
namespace {

QString statusReply(QStringView code, QStringView status) {
    return QStringLiteral("{\"code\":\"%1\",\"status\":\"%2\"}").arg(code, status);
}

} // namespace

QString readerConnected() {
    return statusReply(u"4", u"成功连接身份证验证器");
}

QString noReader() {
    return statusReply(u"0", u"无身份证读卡器");
}

QString noCard() {
    return statusReply(u"1", u"读卡器上没有身份证");
}

QString cardRead(const std::array<QString, 9>& fields) {
    QString json = QStringLiteral("{\"code\":\"2\",\"status\":\"Success\",\"studentid\":\"\"");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        json += QStringLiteral(",\"") + QLatin1String(kBaseMsgFields[i].key) +
                QStringLiteral("\":\"") + jsonEscaped(fields[i]) + QLatin1Char('"');
    }
    json += QLatin1Char('}');
    return json;
}

QString jsonEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20) {
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    return out;
}

} // namespace core::reply
