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

// The rules template the package also installs in the program folder,
// built into this program so that both say the same.
QString readerRuleTemplate();

// `ruleTemplate` with the ids in place of its @VENDOR_ID@ and @PRODUCT_ID@;
// throws std::runtime_error, naming what is missing, when it lacks either.
QString fillReaderRule(const QString& ruleTemplate, const UsbId& id);

// The whole rules file for that reader: the template, filled in.
QString readerRuleText(const UsbId& id);

} // namespace admin
