#include "desktop_look.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace app {

namespace {

// Debian's CJK fonts, in the order we prefer them: WenQuanYi Micro Hei is the
// one the install script brings (small, covers GB2312 and more); Noto CJK
// is used where a desktop already has it.
const QStringList kCjkFallbacks = {
    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
    QStringLiteral("Noto Serif CJK SC"),   QStringLiteral("WenQuanYi Zen Hei"),
    QStringLiteral("AR PL UMing CN"),
};

QFont cjkFont(QStringList preferred) {
    QFont font;
    font.setFamilies(preferred + kCjkFallbacks);
    font.setPixelSize(12);
    return font;
}

// Draws `paint` on a 16-unit canvas at each of the icon's sizes.
QIcon drawnIcon(const std::function<void(QPainter&)>& paint) {
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 16.0, size / 16.0);
        paint(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QFont songTiFont() {
    return cjkFont({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun")});
}

QFont yaHeiFont() {
    return cjkFont({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei")});
}

QIcon trayIcon() {
    return drawnIcon([](QPainter& p) {
        // Card body.
        p.setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 1));
        p.setBrush(QColor(0x4a, 0x90, 0xd9));
        p.drawRoundedRect(QRectF(0.5, 2.5, 15, 11), 2, 2);
        // Photo: head and shoulders.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(2.5, 4.5, 5, 7), 1, 1);
        p.setBrush(QColor(0x1f, 0x4e, 0x8c));
        p.drawEllipse(QRectF(3.8, 5.3, 2.4, 2.4));
        QPainterPath shoulders;
        shoulders.moveTo(3.2, 11.5);
        shoulders.cubicTo(3.2, 8.4, 6.8, 8.4, 6.8, 11.5);
        p.drawPath(shoulders);
        // Text lines.
        p.setBrush(Qt::white);
        for (double y : {5.0, 7.5, 10.0}) {
            p.drawRect(QRectF(9, y, y < 9 ? 5 : 3.5, 1.2));
        }
    });
}

QIcon saveIcon() {
    return drawnIcon([](QPainter& p) {
        // Diskette body with a cut corner.
        QPainterPath body;
        body.moveTo(1.5, 1.5);
        body.lineTo(12.5, 1.5);
        body.lineTo(14.5, 3.5);
        body.lineTo(14.5, 14.5);
        body.lineTo(1.5, 14.5);
        body.closeSubpath();
        p.setPen(QPen(QColor(0x1d, 0x3f, 0x6e), 1));
        p.setBrush(QColor(0x3c, 0x6e, 0xb4));
        p.drawPath(body);
        // Shutter.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd8, 0xdd, 0xe4));
        p.drawRect(QRectF(4, 2, 7, 4.5));
        p.setBrush(QColor(0x3c, 0x6e, 0xb4));
        p.drawRect(QRectF(8.5, 2.7, 1.6, 3));
        // Label.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3.5, 8.5, 9, 5.5));
        p.setBrush(QColor(0xa0, 0xb0, 0xc8));
        p.drawRect(QRectF(4.5, 10, 7, 0.8));
        p.drawRect(QRectF(4.5, 12, 7, 0.8));
    });
}

} // namespace app
