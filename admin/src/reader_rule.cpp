#include "admin/reader_rule.h"

#include <QRegularExpression>

namespace admin {

std::optional<UsbId> parseUsbId(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("\\A([0-9A-Fa-f]{4}):([0-9A-Fa-f]{4})\\z"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return UsbId{match.captured(1).toLower(), match.captured(2).toLower()};
}

QString readerRuleText(const UsbId& id) {
    const QString match = QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\"")
                              .arg(id.vendor, id.product);
    // "uaccess" hands the device to the user of the active session (the
    // seat rules that act on the tag run later, from 73-seat-late.rules).
    // ModemManager otherwise sends AT commands to every new serial port,
    // which can upset the reader and hold the port while the library wants
    // it.
    return QStringLiteral(
               "# Written by tavrel-admin reader-rule: the card reader %1:%2 belongs to the\n"
               "# user of the active session, and the modem manager leaves its serial port "
               "alone.\n"
               "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", %3, TAG+=\"uaccess\", "
               "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"
               "SUBSYSTEM==\"tty\", %3, TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n")
        .arg(id.vendor, id.product, match);
}

} // namespace admin
