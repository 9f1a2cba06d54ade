#pragma once

#include "core/project.h"

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace qv {

// How media whose file is gone is marked, alike on the timeline and in the media bin: amber warning
// stripes and the words OFFLINE_LABEL. The colours are the same in both themes, as warning signs are.
inline const QColor OFFLINE_AMBER(0xF5, 0xA5, 0x24);
inline const QColor OFFLINE_DARK(0x1A, 0x14, 0x08);
inline const QString OFFLINE_LABEL = QStringLiteral("Media offline");
inline const QString OFFLINE_NOTE = QStringLiteral("Media offline: the file is not where the project expects it.");

// Whether an imported item's file is gone (titles have no file and are never offline).
bool media_offline(const MediaItem& media);

// Fills `band` with diagonal amber-and-dark stripes. The stripes sit on a grid that starts at
// `origin_x`, so a band that scrolls with its clip carries its stripes along instead of crawling.
void draw_offline_stripes(QPainter& p, const QRectF& band, double origin_x);

// `tile` dimmed, with warning stripes along its bottom and a warning sign in the middle.
QPixmap offline_tile(const QPixmap& tile);

} // namespace qv
