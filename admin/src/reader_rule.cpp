/*
 * Builds the udev rule text from a template compiled into the program as a Qt resource, putting
 * the parsed USB vendor and product ids in place of its placeholders. parseUsbId checks and
 * lowercases the ids, readerRuleText loads the template and fills it, and fillReaderRule refuses a
 * template that lacks either placeholder.
 */
#include "admin/reader_rule.h"

#include <QFile>
#include <QRegularExpression>
#include <stdexcept>

namespace admin {
namespace {

const QString kVendorPlaceholder = QStringLiteral("@VENDOR_ID@");
const QString kProductPlaceholder = QStringLiteral("@PRODUCT_ID@");

} // namespace

std::optional<UsbId> parseUsbId(const QString& text) {
    // \A and \z anchor the whole string, so surrounding spaces, a trailing newline or longer ids
    // are refused; "0400:C35A" gives vendor "0400" and product "c35a".
    static const QRegularExpression pattern(
        QStringLiteral("\\A([0-9A-Fa-f]{4}):([0-9A-Fa-f]{4})\\z"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return UsbId{match.captured(1).toLower(), match.captured(2).toLower()};
}

QString readerRuleTemplate() {
    // A ":/" path names a Qt resource built into the binary, not a file on disk.
    QFile file(QStringLiteral(":/udev/60-tavrel-reader.rules.in"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the reader rule template is missing from this program");
    return QString::fromUtf8(file.readAll());
}

QString fillReaderRule(const QString& ruleTemplate, const UsbId& id) {
    // Without both placeholders the result would match every device of the
    // vendor, or a product of any vendor, or nothing at all.
    for (const QString& placeholder : {kVendorPlaceholder, kProductPlaceholder}) {
        if (!ruleTemplate.contains(placeholder))
            throw std::runtime_error(QStringLiteral("the reader rule template has no %1 to fill in")
                                         .arg(placeholder)
                                         .toStdString());
    }
    QString text = ruleTemplate;
    // Replaces every occurrence of each placeholder; the ids are hex digits only, so the vendor id
    // cannot bring in the product placeholder.
    text.replace(kVendorPlaceholder, id.vendor).replace(kProductPlaceholder, id.product);
    return text;
}

QString readerRuleText(const UsbId& id) {
    return fillReaderRule(readerRuleTemplate(), id);
}

} // namespace admin
