/*
 * Paints a sound level as a horizontal bar that jumps up at once and sinks gradually. Feeding
 * keeps the larger of the new level and the decayed old one and asks for a repaint; painting reads
 * only that stored value.
 */
#include "ui/voiceover/level_meter.h"

#include "ui/theme.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qv {

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    setFixedHeight(14);
    setMinimumWidth(180);
}

void LevelMeter::feed(double level) {
    // Zeros fed after a full-scale peak give 0.82, then about 0.67, then 0.55.
    _level = std::max(std::clamp(level, 0.0, 1.0), _level * DECAY);
    update();
}

void LevelMeter::reset() {
    _level = 0.0;
    update();
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0, 0, -1, -1);
    p.setPen(QPen(theme::color(QStringLiteral("border_strong")), 1));
    p.setBrush(theme::color(QStringLiteral("sunken")));
    p.drawRoundedRect(frame, 4, 4);
    // The exponent lifts quiet levels so speech at a sensible gain fills a useful part of the bar.
    const int w = static_cast<int>((frame.width() - 2) * std::min(1.0, std::pow(_level, 0.6)));
    if (w <= 0)
        return;
    // The gradient spans the whole frame, not the filled part, so a colour stands for a fixed
    // position and a short bar stays near green.
    QLinearGradient gradient(frame.left(), 0, frame.right(), 0);
    gradient.setColorAt(0.0, QColor(QStringLiteral("#34D399")));
    gradient.setColorAt(0.7, QColor(QStringLiteral("#FBBF24")));
    gradient.setColorAt(1.0, QColor(QStringLiteral("#E5484D")));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(frame.left() + 1, frame.top() + 1, w, frame.height() - 2), 3, 3);
}

} // namespace qv
