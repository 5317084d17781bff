#pragma once

#include <QFont>
#include <QIcon>
#include <QList>

namespace dbtool {

// "宋体" at `pixelSize` pixels. Linux desktops rarely have it, so the CJK
// fonts Debian ships follow in the family list (WenQuanYi Micro Hei is the
// one the install script brings).
QFont songTiFont(int pixelSize);

// The tray icon's images, 16 × 16, drawn here so there is no image file to
// ship: index 0 is the resting icon (a database drum), 1 and 2 the frames
// shown in turn while an operation runs (the drum being pressed together).
QList<QIcon> trayImages();

} // namespace dbtool
