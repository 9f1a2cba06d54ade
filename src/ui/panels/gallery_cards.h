#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QGridLayout;
class QToolButton;
class QWidget;

namespace qv {

// Pieces shared by the three galleries (filters, animations, transitions): the card button, the
// two-column card grid, fitting a picture to a card, and the painted scene that stands in when there
// is no picture. Interface thread only (the scene may be painted on any thread).

// The icon size of a card (16:9).
inline constexpr QSize CARD_SHOW(112, 63);

// A checkable card: the picture above the caption, the caption elided at the right to the icon
// width, `tip` (or else the caption) as tooltip, a pointing-hand cursor, expanding horizontally.
QToolButton* make_card(const QString& caption, const QString& tip, QWidget* parent);
// An empty two-column grid of equal columns, no margins, spacing 8, filled row by row.
QGridLayout* make_card_grid();
// Puts the card at position `index` of the grid.
void add_card(QGridLayout* grid, QToolButton* card, int index);

// `picture` scaled smoothly to cover `size` keeping its aspect, then cropped to exactly `size` around
// its centre (the excess halved, rounded down). A null picture gives a null image.
QImage cover_crop(const QImage& picture, QSize size);

// The painted landscape (sky, sun, three hills, two boxes and a ball) at `size`.
QImage sample_frame(QSize size = QSize(320, 180));

} // namespace qv
