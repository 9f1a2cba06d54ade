/*
 * Builds small widgets shared by the panels and toolbars, and escapes captions for Qt.
 */
#include "ui/docks.h"

#include <QFrame>
#include <QToolButton>

namespace qv {

QString literal_text(const QString& text) {
    // Qt draws a doubled ampersand as one, so "B&W" is passed on as "B&&W".
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QToolButton* make_chip(const QString& text, const QString& tip, int height) {
    // Created without a parent, so the caller has to put it in a layout or take ownership.
    auto* chip = new QToolButton();
    chip->setObjectName(QStringLiteral("aeChip"));
    chip->setText(literal_text(text));
    chip->setCheckable(true);
    chip->setToolButtonStyle(Qt::ToolButtonTextOnly);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setMinimumHeight(height);
    chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (!tip.isEmpty())
        chip->setToolTip(tip);
    return chip;
}

QFrame* vsep() {
    auto* line = new QFrame();
    line->setObjectName(QStringLiteral("vsep"));
    line->setFixedSize(1, 18);
    return line;
}

} // namespace qv
