#pragma once

#include <QString>

namespace admin {

// Runs "udevadm control --reload", then "udevadm trigger" for USB devices and
// serial ports, so a changed rule applies to a reader already plugged in.
// Returns what went wrong, or an empty string.
QString reloadUdevRules();

} // namespace admin
