/*
 * Builds the card buttons and two-column grids of the galleries and prepares the pictures that go
 * on them. A gallery makes a grid, creates cards and places them by a running index, while
 * cover_crop and sample_frame supply images of an exact size. The functions keep no state between
 * calls.
 */
#include "ui/panels/gallery_cards.h"

#include <QGridLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QRadialGradient>
#include <QToolButton>

#include <cmath>

namespace qv {

// The caption is elided before its ampersands are doubled, so the width is measured on the text as
// displayed and a doubled pair cannot be cut in half.
QToolButton* make_card(const QString& caption, const QString& tip, QWidget* parent) {
    auto* card = new QToolButton(parent);
    card->setObjectName(QStringLiteral("filterCard"));
    card->setCheckable(true);
    card->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    card->setIconSize(CARD_SHOW);
    // A button reads "&" as a shortcut mark: doubled, the caption shows as written ("B&W").
    card->setText(card->fontMetrics()
                      .elidedText(caption, Qt::ElideRight, CARD_SHOW.width())
                      .replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Falling back to the full caption keeps a name readable when the card shows it shortened.
    card->setToolTip(tip.isEmpty() ? caption : tip);
    card->setCursor(Qt::PointingHandCursor);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return card;
}

// The grid has no parent yet; the caller must add it to a layout, which then owns it.
QGridLayout* make_card_grid() {
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return grid;
}

void add_card(QGridLayout* grid, QToolButton* card, int index) {
    // Index 0 is the top left and 1 the top right; index 5 goes to row 2, column 1.
    grid->addWidget(card, index / 2, index % 2);
}

QImage cover_crop(const QImage& picture, QSize size) {
    if (picture.isNull() || size.isEmpty())
        return {};
    // Expanding makes one side fit and the other too long. A 1000 x 1000 picture for 224 x 126
    // becomes 224 x 224, so y is 49 and the middle 126 rows are kept.
    const QImage scaled = picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const int x = (scaled.width() - size.width()) / 2;
    const int y = (scaled.height() - size.height()) / 2;
    return scaled.copy(x, y, size.width(), size.height());
}

QImage sample_frame(QSize size) {
    const double w = size.width(), h = size.height();
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    // The gradient ends at 70 % of the height; below that its last colour simply continues behind
    // the hills.
    QLinearGradient sky(0, 0, 0, h * 0.7);
    sky.setColorAt(0.0, QColor(QStringLiteral("#3f7fd6")));
    sky.setColorAt(1.0, QColor(QStringLiteral("#f4c58a")));
    painter.fillRect(QRectF(0, 0, w, h), sky);

    const QPointF sun_centre(0.72 * w, 0.42 * h);
    const double sun_radius = 0.22 * h;
    QRadialGradient sun(sun_centre, sun_radius);
    sun.setColorAt(0.0, QColor(QStringLiteral("#fff4c2")));
    // Zero alpha at the rim lets the sun fade into the sky instead of ending in a hard edge.
    sun.setColorAt(1.0, QColor(255, 220, 120, 0));
    painter.setBrush(sun);
    painter.drawEllipse(sun_centre, sun_radius, sun_radius);

    struct Hill {
        const char* colour;
        double base;
        double amplitude;
    };
    // Drawn from back to front: each hill has a lower base line than the one before and covers its
    // foot.
    for (const Hill& hill : {Hill{"#6b4a8a", 0.62, 0.10}, Hill{"#2f7d4f", 0.74, 0.08}, Hill{"#1f5a3a", 0.88, 0.05}}) {
        QPolygonF outline;
        outline << QPointF(0, h);
        // 41 points trace the crest, and the two bottom corners close the shape. Adding the base
        // to the angle shifts the wave, so the three crests do not line up. At height 180 the
        // first hill stays within 18 pixels of y = 111.6.
        for (int i = 0; i <= 40; ++i)
            outline << QPointF(w * i / 40.0,
                               h * hill.base - h * hill.amplitude * std::sin(6.0 * i / 40.0 + 9.0 * hill.base));
        outline << QPointF(w, h);
        painter.setBrush(QColor(QLatin1String(hill.colour)));
        painter.drawPolygon(outline);
    }

    // Takes fractions of the picture and cuts to whole pixels: at 320 x 180 a 0.12 by 0.12 box is
    // 38 x 21.
    auto box = [w, h](double x, double y, double bw, double bh) {
        return QRect(static_cast<int>(x * w), static_cast<int>(y * h), static_cast<int>(bw * w),
                     static_cast<int>(bh * h));
    };
    painter.fillRect(box(0.10, 0.70, 0.12, 0.12), QColor(QStringLiteral("#d9453d")));
    painter.fillRect(box(0.26, 0.74, 0.10, 0.10), QColor(QStringLiteral("#2f6fe0")));
    painter.setBrush(QColor(QStringLiteral("#f2c9a0")));
    // Both radii come from the height, so the ball stays round whatever the aspect of the picture.
    painter.drawEllipse(QPointF(0.46 * w, 0.80 * h), 0.07 * h, 0.07 * h);
    return frame;
}

} // namespace qv
