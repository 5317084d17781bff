#pragma once

#include <QString>
#include <optional>

// The udev rule that lets the user of the active session open the card
// reader, which the reader library opens as that user, and keeps the modem
// manager from probing the reader's serial port.
namespace admin {

struct UsbId {
    QString vendor;  // four hex digits, lower case
    QString product; // four hex digits, lower case
};

// "VVVV:PPPP", four hex digits each (either letter case), as lsusb shows them.
std::optional<UsbId> parseUsbId(const QString& text);

// The whole rules file for that reader.
QString readerRuleText(const UsbId& id);

} // namespace admin
