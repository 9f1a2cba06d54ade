#pragma once

#include "core/json.h"

#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>
#include <stdexcept>

class QImage;
class QPainter;

namespace qv {

// The title painter shared by the monitor and the export: one function lays out and paints a title
// record (a clip's "title" map) into any frame, with every size defined for a frame REFERENCE_HEIGHT
// pixels high, so a title looks the same at any frame size. Title text only ever becomes pixels here;
// it never reaches a filter graph. Interface thread only (fonts and painting).

constexpr int REFERENCE_HEIGHT = 1080;

// A title picture that could not be written; the message names the file.
class TitleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a title goes inside a frame, in the frame's own coordinates.
struct TitleLayout {
    QFont font;
    QRectF text_rect; // the box shrunk by the padding
    QRectF box_rect;
    int flags = 0; // Qt::TextWordWrap and the horizontal alignment
    int padding = 0;
    int pixel_size = 0;

    double corner_radius() const { return padding * 0.6; }
    double stroke_offset() const { return std::max(1.0, pixel_size * 0.05); }
};

// The layout, or absent when the text is empty or only white space (nothing to draw, no handles).
std::optional<TitleLayout> layout(const Json& title, const QRectF& frame);
// Paints one title into `frame`; `opacity` (clamped to 0..1) multiplies the painter's opacity.
void draw_title(QPainter& painter, const QRectF& frame, const Json& title, double opacity = 1.0);
// A transparent width x height picture of the title at full opacity.
QImage render_title_image(int width, int height, const Json& title);
// Writes that picture as PNG and returns the path; throws TitleError "Could not write {file name}".
QString render_title_png(const QString& path, int width, int height, const Json& title);

} // namespace qv
