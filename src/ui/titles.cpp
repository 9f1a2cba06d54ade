/*
 * Places a title described by JSON inside a frame and paints it, onto a given painter or into a
 * transparent image that can be saved as PNG. The layout step turns the JSON into a font, text
 * flags and two rectangles, and paint_layout draws box, outline and text from them. The image
 * functions go through draw_title too, so every output shares one placement. Text size follows the
 * frame height, and settings that are missing take the defaults given at each lookup.
 */
#include "ui/titles.h"

#include "core/project.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// A JSON null counts as absent, so callers use their fallback for it. The pointer refers into
// title and holds only while title is unchanged.
const Json* field(const Json& title, const char* key) {
    if (!title.is_object())
        return nullptr;
    auto it = title.find(key);
    return it == title.end() || it->is_null() ? nullptr : &*it;
}

QString text_of(const Json& title, const char* key, const QString& fallback = {}) {
    const Json* value = field(title, key);
    return value ? json_text(*value) : fallback;
}

double number_of(const Json& title, const char* key, double fallback) {
    const Json* value = field(title, key);
    return value ? json_double(*value).value_or(fallback) : fallback;
}

bool flag_of(const Json& title, const char* key, bool fallback) {
    const Json* value = field(title, key);
    return value ? json_truthy(*value) : fallback;
}

// A text that QColor cannot parse takes the fallback, just as a missing one does.
QColor color_of(const Json& title, const char* key, const QColor& fallback) {
    QColor color(text_of(title, key).trimmed());
    return color.isValid() ? color : fallback;
}

} // namespace

std::optional<TitleLayout> layout(const Json& title, const QRectF& frame) {
    const QString text = text_of(title, "text");
    // The negated comparisons reject a NaN frame size along with zero and negative ones.
    if (text.trimmed().isEmpty() || !(frame.width() > 0.0) || !(frame.height() > 0.0))
        return std::nullopt;
    TitleLayout result;
    const double size = number_of(title, "size", 96.0);
    // The size is meant for a frame REFERENCE_HEIGHT high: 96 in a frame half that height becomes
    // 48 pixels. The upper bound keeps the cast to int in range.
    const double scaled = std::nearbyint(std::clamp(size * frame.height() / REFERENCE_HEIGHT, 0.0, 100000.0));
    result.pixel_size = std::max(6, static_cast<int>(scaled));

    // An empty or missing family leaves the application's font, which the theme chose; a family that is
    // not installed falls back through the font database to the nearest one that is.
    QFont font;
    const QString family = text_of(title, "font").trimmed();
    if (!family.isEmpty())
        font.setFamily(family);
    font.setPixelSize(result.pixel_size);
    font.setBold(flag_of(title, "bold", false));
    font.setItalic(flag_of(title, "italic", false));
    // Unhinted outlines scale with the pixel size, so the line breaks and the block's proportions at the
    // monitor's size are those of the exported picture.
    font.setHintingPreference(QFont::PreferNoHinting);
    result.font = font;

    // Truncated, not rounded: at 48 pixels, 16.8 gives a padding of 16.
    result.padding = flag_of(title, "box", false) ? static_cast<int>(result.pixel_size * 0.35) : 0;
    const QString align = text_of(title, "align", QStringLiteral("center"));
    const int horizontal = align == QLatin1String("left")    ? Qt::AlignLeft
                           : align == QLatin1String("right") ? Qt::AlignRight
                                                             : Qt::AlignHCenter;
    result.flags = Qt::TextWordWrap | horizontal;

    // The wrapping width leaves room for the padding: a frame 960 wide with padding 16 gives 883.2
    // - 32, cut to 851. The floor of 10 keeps it positive in a very narrow frame.
    const double max_width = std::max(10, static_cast<int>(frame.width() * 0.92 - 2 * result.padding));
    // The height of 100000 is only room to measure in; the width decides the line breaks.
    const QRectF measured = QFontMetricsF(font).boundingRect(QRectF(0, 0, max_width, 100000), result.flags, text);
    const double w = measured.width() + 2 * result.padding + 2;
    const double h = measured.height() + 2 * result.padding;

    const double cx = frame.left() + number_of(title, "pos_x", 0.5) * frame.width();
    const double cy = frame.top() + number_of(title, "pos_y", 0.5) * frame.height();
    // The position settings name the block's centre, and the box is then pushed back inside the
    // frame. A box wider than the frame starts at the frame's left edge and runs over on the
    // right; the top works the same way.
    const double left = std::min(std::max(cx - w / 2, frame.left()), std::max(frame.left(), frame.right() - w));
    const double top = std::min(std::max(cy - h / 2, frame.top()), std::max(frame.top(), frame.bottom() - h));
    result.box_rect = QRectF(left, top, w, h);
    result.text_rect = result.box_rect.adjusted(result.padding, result.padding, -result.padding, -result.padding);
    return result;
}

namespace {

void paint_layout(QPainter& painter, const TitleLayout& placed, const Json& title) {
    const QString text = text_of(title, "text");
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(placed.font);

    if (flag_of(title, "box", false)) {
        QColor box = color_of(title, "box_color", Qt::black);
        box.setAlphaF(std::clamp(number_of(title, "box_opacity", 0.55), 0.0, 1.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(box);
        painter.drawRoundedRect(placed.box_rect, placed.corner_radius(), placed.corner_radius());
    }
    if (flag_of(title, "stroke", false)) {
        const double r = placed.stroke_offset();
        painter.setPen(QColor(0, 0, 0));
        // Sixteen black copies, 22.5 degrees apart on a circle of radius r, form the outline; k =
        // 4, for example, shifts the text straight down by r. The coloured text has to come
        // afterwards to cover their middle.
        for (int k = 0; k < 16; ++k) {
            const double a = 2.0 * M_PI * k / 16.0;
            painter.drawText(placed.text_rect.translated(r * std::cos(a), r * std::sin(a)), placed.flags, text);
        }
    }
    painter.setPen(color_of(title, "color", Qt::white));
    painter.drawText(placed.text_rect, placed.flags, text);
}

} // namespace

void draw_title(QPainter& painter, const QRectF& frame, const Json& title, double opacity) {
    const std::optional<TitleLayout> placed = layout(title, frame);
    if (!placed)
        return;
    const double alpha = std::clamp(std::isfinite(opacity) ? opacity : 1.0, 0.0, 1.0);
    painter.save();
    painter.setOpacity(painter.opacity() * alpha);
    // This tests the product with the painter's earlier opacity, so an opaque title on a
    // half-transparent painter still takes the layer path below.
    if (painter.opacity() >= 0.999) {
        paint_layout(painter, *placed, title);
        painter.restore();
        return;
    }
    // A see-through title fades as one picture, the way the export fades its rendered image: painted
    // part by part, the sixteen stroke copies and the box would each take the opacity and pile up
    // darker than the exported title. The picture covers only the part of the title the device
    // shows, in device pixels: a huge or strongly scaled title costs no more than the frame.
    const int margin = static_cast<int>(std::ceil(placed->stroke_offset())) + 2;
    // The outline can reach past the box, above all when the padding is 0, so the area is widened
    // by the stroke offset plus 2.
    const QRectF area = placed->box_rect.adjusted(-margin, -margin, margin, margin);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QTransform to_device = painter.combinedTransform() * QTransform::fromScale(ratio, ratio);
    QRect visible = to_device.mapRect(area).toAlignedRect();
    if (painter.device())
        visible &= QRect(0, 0, static_cast<int>(std::ceil(painter.device()->width() * ratio)),
                         static_cast<int>(std::ceil(painter.device()->height() * ratio)));
    if (painter.hasClipping())
        visible &= to_device.mapRect(painter.clipBoundingRect()).toAlignedRect();
    if (visible.isEmpty()) {
        painter.restore();
        return;
    }
    QImage layer(visible.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter offscreen(&layer);
        // This is the painter's own mapping, shifted so that the visible corner falls on the
        // layer's pixel 0, 0. The offscreen painter stays at full opacity; the fade is applied
        // once, when the layer is drawn.
        offscreen.setTransform(to_device * QTransform::fromTranslate(-visible.left(), -visible.top()));
        paint_layout(offscreen, *placed, title);
    }
    layer.setDevicePixelRatio(ratio);
    // The layer is already in device pixels, so keeping the transform would apply it twice. With a
    // ratio of 2, device column 300 is drawn at logical 150 and lands on 300 again.
    painter.resetTransform();
    painter.drawImage(QPointF(visible.topLeft()) / ratio, layer);
    painter.restore();
}

QImage render_title_image(int width, int height, const Json& title) {
    // Sizes below 1 are raised to 1, because a QImage without pixels cannot be painted on.
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw_title(painter, QRectF(0, 0, image.width(), image.height()), title, 1.0);
    painter.end();
    return image;
}

QString render_title_png(const QString& path, int width, int height, const Json& title) {
    const QImage image = render_title_image(width, height, title);
    // A failed save throws with the file name alone, without its directory; on success the caller
    // gets its path back unchanged.
    if (!image.save(path, "PNG"))
        throw TitleError(QStringLiteral("Could not write %1").arg(QFileInfo(path).fileName()).toStdString());
    return path;
}

} // namespace qv
