/*
 * Supplies the window's font and tray images with no resource file. songTiFont lists the SimSun
 * names first and a set of CJK families after them; trayImages paints three drum pictures into
 * 16-pixel pixmaps. The same drum routine draws every frame, which differ only in height, colour
 * and arrow.
 */
#include "dbtool/app/compress_look.h"

#include <QPainter>
#include <QPixmap>
#include <QStringList>

namespace dbtool {

namespace {

// These are tried in order after the SimSun names when none of those is installed.
const QStringList kCjkFallbacks = {
    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
    QStringLiteral("Noto Serif CJK SC"),   QStringLiteral("WenQuanYi Zen Hei"),
    QStringLiteral("AR PL UMing CN"),
};

// A database drum `height` units tall standing on the bottom of a 16-unit
// canvas, with an arrow pressing on it from above when `arrow` is set.
QIcon drum(double height, bool arrow, QColor body) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor edge = body.darker(170);
    // top is the drum's upper edge: 2 for height 13 and 7 for height 8. The busy frames therefore
    // shrink toward the fixed bottom ellipse at 11.5.
    const double top = 15.0 - height;
    p.setPen(QPen(edge, 1));
    p.setBrush(body);
    p.drawRect(QRectF(2.5, top + 1.5, 11, height - 3));
    p.drawEllipse(QRectF(2.5, 13.0 - 1.5, 11, 3));
    p.setPen(Qt::NoPen);
    // With no pen, this refills the body half a unit inside its outline, painting over the bottom
    // ellipse's upper arc so only its lower curve shows.
    p.drawRect(QRectF(3, top + 1.5, 10, height - 3));
    p.setPen(QPen(edge, 1));
    p.setBrush(body.lighter(140));
    p.drawEllipse(QRectF(2.5, top, 11, 3));
    if (arrow) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd0, 0x20, 0x20));
        const QPointF tip(8, top - 0.5);
        const QPointF points[] = {tip, {tip.x() - 3, tip.y() - 3}, {tip.x() + 3, tip.y() - 3}};
        p.drawPolygon(points, 3);
    }
    p.end();
    return QIcon(pixmap);
}

} // namespace

QFont songTiFont(int pixelSize) {
    QFont font;
    font.setFamilies(
        QStringList{QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun")} +
        kCjkFallbacks);
    font.setPixelSize(pixelSize);
    return font;
}

QList<QIcon> trayImages() {
    const QColor blue(0x3c, 0x78, 0xc8);
    const QColor busy(0x4c, 0x9a, 0x5a);
    return {drum(13, false, blue), drum(11, true, busy), drum(8, true, busy)};
}

} // namespace dbtool
