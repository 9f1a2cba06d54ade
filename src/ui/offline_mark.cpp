/*
 * Tests whether an item's file is missing and paints the marks for it. offline_tile builds on
 * draw_offline_stripes, which restores the painter's state before returning.
 */
#include "ui/offline_mark.h"

#include <QFileInfo>
#include <QPainter>
#include <QPolygonF>

#include <cmath>

namespace qv {

namespace {

constexpr double STRIPE_PITCH = 12.0;

} // namespace

// Asks the file system on every call. A folder at that path also counts as offline, since isFile
// is false for it.
bool media_offline(const MediaItem& media) {
    return media.kind != TEXT_KIND && !QFileInfo(media.path).isFile();
}

void draw_offline_stripes(QPainter& p, const QRectF& band, double origin_x) {
    p.save();
    p.setClipRect(band, Qt::IntersectClip);
    p.fillRect(band, OFFLINE_DARK);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is 12 / 2.5 = 4.8 wide. Lines at 45 degrees lie about 8.5 apart, which leaves some
    // 3.7 of dark between them.
    p.setPen(QPen(OFFLINE_AMBER, STRIPE_PITCH / 2.5, Qt::SolidLine, Qt::FlatCap));
    const double h = band.height();
    // Starts up to one height left of the band because each line leans right by `h`. With left
    // 100, height 10 and origin 0, floor(90 / 12) = 7 gives 84.
    const double first = origin_x + std::floor((band.left() - h - origin_x) / STRIPE_PITCH) * STRIPE_PITCH;
    for (double x = first; x < band.right() + h; x += STRIPE_PITCH)
        p.drawLine(QPointF(x, band.bottom()), QPointF(x + h, band.top()));
    p.restore();
}

QPixmap offline_tile(const QPixmap& tile) {
    // Painting detaches this copy, so `tile` stays unchanged.
    QPixmap marked = tile;
    QPainter p(&marked);
    p.fillRect(marked.rect(), QColor(0, 0, 0, 110));
    const double band_h = 10.0;
    draw_offline_stripes(p, QRectF(0, marked.height() - band_h, marked.width(), band_h), 0.0);
    // An amber triangle holding an exclamation mark, centred over the stripes.
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(marked.width() / 2.0, (marked.height() - band_h) / 2.0 + 1);
    const QPolygonF sign(
        {QPointF(c.x(), c.y() - 13), QPointF(c.x() + 14, c.y() + 11), QPointF(c.x() - 14, c.y() + 11)});
    p.setPen(QPen(OFFLINE_DARK, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(OFFLINE_AMBER);
    p.drawPolygon(sign);
    p.setPen(QPen(OFFLINE_DARK, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x(), c.y() - 5), QPointF(c.x(), c.y() + 3));
    p.drawPoint(QPointF(c.x(), c.y() + 7.5));
    return marked;
}

} // namespace qv
