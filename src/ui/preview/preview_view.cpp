/*
 * Paints the project at one moment and turns mouse gestures on its clips into signals, without
 * changing the project itself. Painting, hovering and pressing each call boxes() afresh, so what
 * can be grabbed follows the current project and time. A press records the starting values in
 * _drag, each move works out new values from that record and emits them, and the release clears it
 * and reports the finished gesture. Layer pictures arrive by clip id into one hash, which also
 * holds the trim edge picture under its own key.
 */
#include "ui/preview/preview_view.h"

#include "ui/preview/composite.h"
#include "ui/preview/placement.h"
#include "ui/theme.h"

#include "core/animation.h"
#include "core/project.h"
#include "ui/titles.h"

#include <QMouseEvent>
#include <QPainter>

#include <array>
#include <cmath>

#include <algorithm>

namespace qv {

PreviewView::PreviewView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("previewView"));
    setMinimumSize(200, 120);
    setMouseTracking(true); // the hover cursor
}

void PreviewView::set_aspect(int w, int h) {
    // Both bounds keep frame() usable: a height of 0 divides by 1, and a width of 0 gives 0.1
    // rather than an empty shape.
    _aspect = std::max(0.1, static_cast<double>(w) / std::max(1, h));
    update();
}

void PreviewView::set_time(double t) {
    _time = std::max(0.0, t);
    update();
}

void PreviewView::set_layer_image(const QString& clip_id, const QImage& image) {
    _images.insert(clip_id, image);
    update(frame());
}

// The trim edge picture sits in the same hash, so it is dropped too unless `keep` holds
// EDGE_LAYER.
void PreviewView::forget_layers(const QSet<QString>& keep) {
    bool dropped = false;
    for (auto it = _images.begin(); it != _images.end();) {
        if (keep.contains(it.key())) {
            ++it;
        } else {
            it = _images.erase(it);
            dropped = true;
        }
    }
    if (dropped)
        update(frame());
}

// _edge keeps its value, so while it is on the composite is painted until a new edge picture
// comes.
void PreviewView::clear_layers() {
    if (_images.isEmpty())
        return;
    _images.clear();
    update();
}

void PreviewView::show_edge(bool on) {
    if (on == _edge)
        return;
    _edge = on;
    // Without this, the next show_edge(true) would show the old edge at once instead of waiting
    // for its own picture.
    if (!on)
        _images.remove(EDGE_LAYER);
    update(frame());
}

QRect PreviewView::frame() const {
    return frame_rect(width(), height(), _aspect);
}

void PreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theme::color(QStringLiteral("canvas")));
    if (showing_edge()) {
        const QRect f = frame();
        painter.fillRect(f, Qt::black);
        const QImage& edge = _images.value(EDGE_LAYER);
        // The largest size of the picture's own shape that fits: 1440x1080 in a 960x540 frame
        // gives 720x540, with the black fill left visible at both sides.
        const QSize fitted = edge.size().scaled(f.size(), Qt::KeepAspectRatio);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(
            QRect(QPoint(f.center().x() - fitted.width() / 2, f.center().y() - fitted.height() / 2), fitted), edge);
        return; // no editing overlay: the picture is the source frame, not the composite
    } else if (_project)
        paint_composite(painter, frame(), *_project, _time, _images);
    else
        painter.fillRect(frame(), Qt::black);
    // The editing overlay, never part of the picture the export makes.
    const QRect f = frame();
    QPen guide(QColor(255, 80, 200, 200), 1, Qt::DashLine);
    painter.setPen(guide);
    // The guides are set by mouseMoveEvent when a position snaps, so a line means the clip is
    // exactly centred on that axis.
    if (_drag && _guide_x)
        painter.drawLine(f.center().x(), f.top(), f.center().x(), f.bottom());
    if (_drag && _guide_y)
        painter.drawLine(f.left(), f.center().y(), f.right(), f.center().y());
    const std::optional<QString> selected = selection_provider ? selection_provider() : std::nullopt;
    if (!selected || !_editable(*selected))
        return;
    for (const Box& box : boxes()) {
        if (box.clip_id != *selected)
            continue;
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(QColor(QStringLiteral("#4DA3FF")), 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.rect);
        painter.setPen(QPen(QColor(QStringLiteral("#4DA3FF")), 1));
        painter.setBrush(Qt::white);
        for (const QPointF& c :
             {box.rect.topLeft(), box.rect.topRight(), box.rect.bottomLeft(), box.rect.bottomRight()})
            painter.drawRect(QRectF(c.x() - HANDLE / 2.0, c.y() - HANDLE / 2.0, HANDLE, HANDLE));
    }
}

const Clip* PreviewView::_clip(const QString& id) const {
    return _project ? _project->clip(id) : nullptr;
}

// With no rule set, every clip may be edited.
bool PreviewView::_editable(const QString& id) const {
    return !editable_rule || editable_rule(id);
}

// Keeps the order of rendered_clips_at, on which _pick relies to find the front-most box. A title
// without a layout gets no box and so cannot be picked.
std::vector<PreviewView::Box> PreviewView::boxes() const {
    std::vector<Box> out;
    if (!_project)
        return out;
    const QRectF f = frame();
    for (const RenderedClip& rendered : _project->rendered_clips_at(_time)) {
        const Clip& clip = rendered.clip();
        if (clip.is_title()) {
            std::optional<TitleLayout> l = qv::layout(*clip.title, f);
            if (!l)
                continue;
            QRectF box = l->box_rect;
            // An animated title is drawn moved, turned and scaled about its box: the box follows it.
            if (is_active(clip.animation)) {
                const AnimationValues a =
                    values_at(clip.animation, clip.duration,
                              frame_time(std::max(0.0, _time - clip.start), _project->fps), _project->fps);
                const QPointF c = box.center();
                QTransform move;
                // Each QTransform call acts before the ones already there, so a point is first
                // brought to the origin, then scaled, turned and put back with the offset. dx and
                // dy are fractions of the frame: 0.1 in a 960 pixel frame moves the title 96
                // pixels.
                move.translate(c.x() + a.dx * f.width(), c.y() + a.dy * f.height());
                move.rotate(a.rotation);
                move.scale(a.scale, a.scale);
                move.translate(-c.x(), -c.y());
                // mapRect gives the upright rectangle around the turned one, so a 200x100 title
                // turned by 90 degrees gets a 100x200 box about the same centre.
                box = move.mapRect(box);
            }
            out.push_back({clip.id, true, box});
        } else {
            // The box comes from the clip, so a picture whose image is still decoding has one.
            const FitBox b = _project->fit_box(clip, std::max(0.0, _time - clip.start));
            // The fit box holds its centre and size as fractions of the frame. In a 960 pixel
            // frame, x 0.5 and width 0.5 give a left edge 240 pixels in and a box 480 pixels wide.
            out.push_back(
                {clip.id, false,
                 QRectF(f.left() + (b.x - b.width / 2) * f.width(), f.top() + (b.y - b.height / 2) * f.height(),
                        b.width * f.width(), b.height * f.height())});
        }
    }
    return out;
}

namespace {

// The order matters: _hover takes indexes 0 and 3 as one diagonal and 1 and 2 as the other when it
// picks the resize cursor.
std::array<QPointF, 4> corners(const QRectF& r) {
    return {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()};
}

} // namespace

std::optional<int> PreviewView::_handle_at(const std::vector<Box>& all, const QPointF& p) const {
    const std::optional<QString> selected = selection_provider ? selection_provider() : std::nullopt;
    if (!selected || !_editable(*selected))
        return std::nullopt;
    for (const Box& box : all) {
        if (box.clip_id != *selected)
            continue;
        const std::array<QPointF, 4> c = corners(box.rect);
        // The reach is 9 pixels each way from a corner, more than the drawn square. On a tiny box
        // where corners overlap, the lowest index wins.
        for (int i = 0; i < 4; ++i)
            if (std::fabs(p.x() - c[i].x()) <= HANDLE + 3 && std::fabs(p.y() - c[i].y()) <= HANDLE + 3)
                return i;
    }
    return std::nullopt;
}

// The result points into `all`, so the caller must keep that vector alive while using it. The 4
// pixel margin makes thin boxes easier to hit.
const PreviewView::Box* PreviewView::_pick(const std::vector<Box>& all, const QPointF& p) const {
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->rect.adjusted(-4, -4, 4, 4).contains(p))
            return _editable(it->clip_id) ? &*it : nullptr; // a locked layer in front blocks the rest
    return nullptr;
}

void PreviewView::_hover(const QPointF& p) {
    const std::vector<Box> all = boxes();
    if (const std::optional<int> corner = _handle_at(all, p))
        setCursor(*corner == 0 || *corner == 3 ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    else if (_pick(all, p))
        setCursor(Qt::SizeAllCursor);
    else
        unsetCursor();
}

void PreviewView::leaveEvent(QEvent* event) {
    // Qt keeps sending moves to the pressed widget when the pointer is outside it, so a drag goes
    // on and keeps its cursor.
    if (!_drag)
        unsetCursor();
    QWidget::leaveEvent(event);
}

void PreviewView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_project)
        return QWidget::mousePressEvent(event);
    const std::vector<Box> all = boxes();
    const QPointF p = event->localPos();
    const std::optional<QString> selected = selection_provider ? selection_provider() : std::nullopt;
    // Fills the values a drag starts from, and returns false when the project no longer has the
    // clip, in which case no drag begins.
    auto values_of = [&](const Box& box, Drag& d) {
        const Clip* clip = _clip(box.clip_id);
        if (!clip)
            return false;
        d.clip_id = box.clip_id;
        d.title = box.title;
        d.centre = box.rect.center();
        if (box.title) {
            d.x0 = json_double(clip->title->value("pos_x", Json(0.5))).value_or(0.5);
            d.y0 = json_double(clip->title->value("pos_y", Json(0.5))).value_or(0.5);
            d.size0 = json_double(clip->title->value("size", Json(96))).value_or(96);
        } else {
            // The same fit_box call as in boxes(), so the drag starts from the place where the
            // picture is shown.
            const FitBox b = _project->fit_box(*clip, std::max(0.0, _time - clip->start));
            d.x0 = b.x;
            d.y0 = b.y;
            d.size0 = clip->scale;
            // A scale given for this moment replaces the clip's own, so resizing starts from the
            // size on screen.
            for (const KeyframeValue& v : clip->props_at(std::max(0.0, _time - clip->start)))
                if (v.name == QLatin1String("scale"))
                    d.size0 = v.value;
        }
        return true;
    };
    // Handles are tried before bodies, so a press on a corner of the selected clip resizes it even
    // where another clip lies in front.
    if (_handle_at(all, p)) {
        for (const Box& box : all) {
            if (box.clip_id != *selected)
                continue;
            Drag d;
            if (!values_of(box, d))
                return;
            d.resize = true;
            d.start = p;
            // The distance divides every later one in mouseMoveEvent, so it is held at 4 or more;
            // a press at the centre of a tiny box would otherwise divide by zero.
            d.d0 = std::max(4.0, std::hypot(p.x() - d.centre.x(), p.y() - d.centre.y()));
            _drag = d;
            return;
        }
    }
    if (const Box* box = _pick(all, p)) {
        Drag d;
        if (!values_of(*box, d))
            return;
        d.start = p;
        // Emitted for pictures as well as titles, and before _drag is set, so the receivers run
        // before this drag begins.
        emit titlePicked(box->clip_id);
        _drag = d;
        setCursor(Qt::SizeAllCursor);
        return;
    }
    QWidget::mousePressEvent(event);
}

void PreviewView::mouseMoveEvent(QMouseEvent* event) {
    if (!_drag) {
        _hover(event->localPos());
        return QWidget::mouseMoveEvent(event);
    }
    const QPointF p = event->localPos();
    const QRect f = frame();
    QVariantMap values;
    if (_drag->resize) {
        // The size follows the pointer's distance from the centre at the press: pressed 100 pixels
        // away and now 150, the ratio is 1.5 and a title of size 96 becomes 144.
        const double ratio = std::hypot(p.x() - _drag->centre.x(), p.y() - _drag->centre.y()) / _drag->d0;
        if (_drag->title)
            values[QStringLiteral("size")] =
                static_cast<int>(std::lround(std::clamp(_drag->size0 * ratio, 8.0, 600.0)));
        else
            values[QStringLiteral("scale")] = std::round(std::clamp(_drag->size0 * ratio, 0.05, 10.0) * 10000) / 10000;
    } else {
        // Counted from the press and not from the last move, so rounding and snapping never add
        // up. In a 960 pixel frame, 96 pixels to the right take 0.25 to 0.35.
        double nx = _drag->x0 + (p.x() - _drag->start.x()) / std::max(1, f.width());
        double ny = _drag->y0 + (p.y() - _drag->start.y()) / std::max(1, f.height());
        _guide_x = _guide_y = false;
        // Within SNAP of the middle, about 11 pixels in a 960 pixel frame, the position becomes
        // exactly 0.5. Holding Alt turns this off for fine placing.
        if (!(event->modifiers() & Qt::AltModifier)) {
            if (std::fabs(nx - 0.5) <= SNAP) {
                nx = 0.5;
                _guide_x = true;
            }
            if (std::fabs(ny - 0.5) <= SNAP) {
                ny = 0.5;
                _guide_y = true;
            }
        }
        // A title's position stays within the frame, while a picture's centre may go half a frame
        // beyond each side.
        const double lo = _drag->title ? 0.0 : -0.5, hi = _drag->title ? 1.0 : 1.5;
        values[QStringLiteral("pos_x")] = std::round(std::clamp(nx, lo, hi) * 10000) / 10000;
        values[QStringLiteral("pos_y")] = std::round(std::clamp(ny, lo, hi) * 10000) / 10000;
    }
    _drag->changed = true;
    if (_drag->title)
        emit titleDragged(_drag->clip_id, values);
    else
        emit clipDragged(_drag->clip_id, values);
    update();
}

void PreviewView::mouseReleaseEvent(QMouseEvent* event) {
    if (!_drag)
        return QWidget::mouseReleaseEvent(event);
    // Copied before the reset, because the signal below still needs the values while its receivers
    // should already find the view without a drag.
    const Drag d = *_drag;
    _drag.reset();
    _guide_x = _guide_y = false;
    _hover(event->localPos());
    // A press and release without a move reports no gesture, so a plain click only picks the clip.
    if (d.changed)
        emit titleGestureDone(d.clip_id,
                              QStringLiteral("%1 %2").arg(d.resize ? "Resize" : "Move", d.title ? "Title" : "Clip"));
    update();
}

} // namespace qv
