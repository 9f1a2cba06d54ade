#pragma once

#include <QString>

class QFrame;
class QToolButton;

namespace qv {

// `text` for a button, action or check box caption that must show every "&" as it stands ("B&W",
// "Teal&Orange") instead of taking it as a mnemonic marker.
QString literal_text(const QString& text);

// The small checkable, text-only button of the preset grids ("aeChip"). `text` is shown literally.
QToolButton* make_chip(const QString& text, const QString& tip = QString(), int height = 24);

// A thin vertical divider between toolbar button groups ("vsep", 1 x 18 pixels).
QFrame* vsep();

} // namespace qv
