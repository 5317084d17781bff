#pragma once

#include <QFont>
#include <QIcon>

namespace app {

// Fonts and images of the program's windows, all made here: no image files
// to ship, and every size drawn crisply rather than scaled.

// "宋体" at 12 pixels, for the main window. Linux desktops rarely have it,
// so CJK fonts that Debian ships follow in the family list.
QFont songTiFont();
// "微软雅黑" at 12 pixels, for the settings dialog, with the same fallbacks.
QFont yaHeiFont();

// The tray and window icon: an identity card, 16 and 32 pixels.
QIcon trayIcon();
// The settings dialog's save button: a diskette, 16 and 32 pixels.
QIcon saveIcon();

} // namespace app
