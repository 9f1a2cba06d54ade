#include "core/animation.h"
#include "ui/theme.h"
#include "ui/timeline/timeline.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

QColor white(int alpha) {
    return QColor(255, 255, 255, alpha);
}

QColor black(int alpha) {
    return QColor(0, 0, 0, alpha);
}

// "◀ 2×", "0.5×", "◀": the retiming badge of a clip.
QString speed_badge(const Clip& clip) {
    QString text;
    if (clip.reverse)
        text += QStringLiteral("◀ ");
    if (std::abs(clip.speed - 1.0) > 1e-9)
        text += QString::number(clip.speed, 'g', 6) + QStringLiteral("×");
    return text.trimmed();
}

} // namespace

const QPixmap& TimelineCanvas::_tile(const QString& media_id, const QPixmap& thumb, const QSizeF& size) {
    // Scaled once per thumbnail and tile size, at the screen's pixel density, with the filmstrip's
    // 0.9 opacity baked in: drawing a tile is then a plain blit.
    const qreal dpr = devicePixelRatioF();
    const QSize px(std::max(1, static_cast<int>(std::ceil(size.width() * dpr))),
                   std::max(1, static_cast<int>(std::ceil(size.height() * dpr))));
    const QString key = media_id + '|' + QString::number(thumb.cacheKey()) + '|' + QString::number(px.width()) + 'x' +
                        QString::number(px.height());
    auto it = _tiles.find(key);
    if (it != _tiles.end())
        return *it;
    QPixmap tile(px);
    tile.fill(Qt::transparent);
    {
        QPainter tp(&tile);
        tp.setRenderHint(QPainter::SmoothPixmapTransform);
        tp.setOpacity(0.9);
        tp.drawPixmap(QRectF(0, 0, px.width(), px.height()), thumb, QRectF(thumb.rect()));
    }
    tile.setDevicePixelRatio(dpr);
    if (_tiles.size() > 512)
        _tiles.clear();
    return *_tiles.insert(key, tile);
}

double TimelineCanvas::_ripple_shift(const Clip& clip) const {
    if (!_drag || !_drag->moved || !_drag->ripple || clip.id == _drag->clip_id || clip.track != _drag->row0)
        return 0.0;
    return clip.start >= _drag->start0 + _drag->duration0 - TIME_EPS ? _drag->ripple_shift : 0.0;
}

std::optional<double> TimelineCanvas::_reorder_start(const Clip& clip) const {
    if (!_drag || !_drag->moved || _drag->zone != QLatin1String("body") || !_drag->group.isEmpty() || !_drag->plan)
        return std::nullopt;
    for (const PlannedStart& ps : *_drag->plan)
        if (ps.clip_id == clip.id)
            return ps.start;
    return std::nullopt;
}

void TimelineCanvas::_draw_clip(QPainter& p, const Clip& clip) {
    QRectF box;
    double in_point = clip.in_point;
    const bool active = _drag && _drag->moved;
    if (active && _drag->clip_id == clip.id) {
        box = clip_rect(clip, _drag->start, _drag->duration, _drag->row);
        if (_drag->zone == QLatin1String("slip"))
            in_point = _drag->in_point;
    } else if (active && _drag->group.contains(clip.id)) {
        box = clip_rect(clip, clip.start + _drag->delta);
    } else if (const std::optional<double> planned = _reorder_start(clip)) {
        box = clip_rect(clip, *planned);
    } else if (const double shift = _ripple_shift(clip); shift != 0.0) {
        box = clip_rect(clip, clip.start + shift);
    } else {
        box = clip_rect(clip);
    }
    const MediaItem* media = project->media_item(clip.media_id);
    if (!media || box.right() < HEADER_W || box.left() > width())
        return;
    const bool sel = selection.contains(clip.id);

    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    QColor body = kind_color(media->kind);
    body.setAlpha(sel ? 235 : 200);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawPath(shape);

    // Inside parts are clipped to the box, not to the rounded shape: a path clip sends every later
    // blit down the slow span path, and what reaches a corner (the name bar, the veil) is drawn as a
    // rounded shape itself.
    p.save();
    p.setClipRect(box, Qt::IntersectClip);

    // Filmstrip.
    const auto thumb = thumbs.constFind(clip.media_id);
    if (media->kind != QLatin1String("audio") && thumb != thumbs.constEnd() && !thumb->isNull()) {
        const double th = box.height() - LABEL_H - 2;
        // Whole-pixel tiles on whole-pixel positions: fractional ones leave seams between tiles.
        const double tw = std::max(1.0, std::round(th * thumb->width() / std::max(1, thumb->height())));
        double x = std::round(box.left() + 4);
        if (tw > 1) {
            const double skip = std::floor((HEADER_W - tw - x) / tw);
            if (skip > 0)
                x += skip * tw;
        }
        const QPixmap& tile = _tile(clip.media_id, *thumb, QSizeF(tw, th));
        const double stop = std::min(box.right() - 2, static_cast<double>(width()) + tw);
        for (; x < stop; x += tw)
            p.drawPixmap(QPointF(x, std::round(box.top() + LABEL_H)), tile);
    }

    if (media->kind == QLatin1String("audio") || media->kind == QLatin1String("video"))
        _draw_wave(p, clip, *media, box, in_point);

    if (clip.is_title()) {
        QString text;
        if (clip.title->is_object() && clip.title->contains("text") && (*clip.title)["text"].is_string())
            text = json_text((*clip.title)["text"]);
        text = text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
        if (text.isEmpty())
            text = QStringLiteral("(empty title)");
        QFont f = font();
        f.setBold(true);
        if (f.pointSizeF() > 0)
            f.setPointSizeF(f.pointSizeF() + 3);
        p.setFont(f);
        p.setPen(white(235));
        const QRectF area(box.left() + 8, box.top() + LABEL_H, box.width() - 16, box.height() - LABEL_H);
        p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(f).elidedText(text, Qt::ElideRight, static_cast<int>(box.width() - 16)));
        p.setFont(font());
    }

    // Name bar with the retiming badge.
    {
        QPainterPath bar;
        const double r = std::min(6.0, std::min(box.width(), box.height()) / 2);
        bar.moveTo(box.left(), box.top() + LABEL_H);
        bar.lineTo(box.left(), box.top() + r);
        bar.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
        bar.lineTo(box.right() - r, box.top());
        bar.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
        bar.lineTo(box.right(), box.top() + LABEL_H);
        bar.closeSubpath();
        p.fillPath(bar, black(70));
    }
    QFont small = font();
    small.setPointSizeF(theme::fs(8));
    p.setFont(small);
    const QFontMetrics fm(small);
    const QString badge = clip.retimed() ? speed_badge(clip) : QString();
    const bool show_badge = !badge.isEmpty() && box.width() > 60;
    const double badge_w = show_badge ? fm.horizontalAdvance(badge) + 10 : 0;
    const QString label = clip.is_title() ? QStringLiteral("Title") : media->name();
    p.setPen(Qt::white);
    const int label_w = static_cast<int>(std::max(0.0, box.width() - 12 - badge_w));
    if (label_w > 4)
        _label(p, QRectF(box.left() + 6, box.top(), label_w, LABEL_H), _elided(small, label, label_w));
    if (show_badge) {
        const QRectF pill(box.right() - 2 - badge_w, box.top() + 1, badge_w, LABEL_H - 2);
        p.setPen(Qt::NoPen);
        p.setBrush(white(215));
        p.drawRoundedRect(pill, 6, 6);
        p.setPen(QColor(20, 20, 24));
        _label(p, pill, badge, true);
    }
    p.setFont(font());

    if (clip.fade_in > 0.0 || clip.fade_out > 0.0)
        _draw_fades(p, clip, box);

    // Animation marks.
    if (is_active(clip.animation)) {
        const EdgeDurations d = durations(clip.animation, clip.duration);
        const double bottom = box.bottom() - 1;
        p.setPen(Qt::NoPen);
        p.setBrush(white(105));
        if (d.in > 0) {
            const double w = std::min(box.width(), d.in * pps);
            const QPointF tri[] = {{box.left(), bottom}, {box.left() + w, bottom}, {box.left(), bottom - 6}};
            p.drawPolygon(tri, 3);
        }
        if (d.out > 0) {
            const double w = std::min(box.width(), d.out * pps);
            const QPointF tri[] = {{box.right(), bottom}, {box.right() - w, bottom}, {box.right(), bottom - 6}};
            p.drawPolygon(tri, 3);
        }
        if (clip.animation.contains("combo"))
            p.drawRect(QRectF(box.left(), bottom - 3, box.width(), 3));
    }

    // Transition marks.
    if (clip.transition.is_object() && clip.transition.contains("type")) {
        const bool live = project->transition_prev(clip) != nullptr;
        const double overlap = project->transition_overlap(clip);
        p.setPen(Qt::NoPen);
        p.setBrush(white(live ? 120 : 45));
        p.drawRect(QRectF(box.left(), box.top() + LABEL_H, std::min(box.width(), overlap * pps), 3));
        const double cy = box.center().y() + 3;
        const double l = box.left();
        const QPointF left_tri[] = {{l, cy}, {l - 5, cy - 5}, {l - 5, cy + 5}};
        const QPointF right_tri[] = {{l, cy}, {l + 5, cy - 5}, {l + 5, cy + 5}};
        p.setPen(QPen(black(150), 1));
        p.setBrush(white(live ? 235 : 110));
        p.drawPolygon(left_tri, 3);
        p.drawPolygon(right_tri, 3);
        const double hx = std::min(box.right(), box.left() + overlap * pps);
        p.setPen(QPen(black(170), 1));
        p.setBrush(sel ? white(255) : white(170));
        p.drawRoundedRect(QRectF(hx - 3, box.top() + 8 - 5, 6, 10), 2, 2);
    }

    if (project->track_hidden(clip.track)) {
        QColor veil = theme::color(QStringLiteral("surface"));
        veil.setAlpha(165);
        p.fillPath(shape, veil);
    }
    if (project->track_locked(clip.track)) {
        p.setClipPath(shape, Qt::IntersectClip);
        p.setPen(QPen(white(38), 1.5));
        const double left = std::max(box.left(), static_cast<double>(HEADER_W));
        const double right = std::min(box.right(), static_cast<double>(width()));
        const double h = box.height();
        for (double x = left - h; x < right; x += 9)
            p.drawLine(QPointF(x, box.bottom()), QPointF(x + h, box.top()));
    }
    p.restore();

    // Outline.
    p.setBrush(Qt::NoBrush);
    QPen outline(black(60), 1);
    outline.setCosmetic(true);
    p.setPen(sel ? QPen(Qt::white, 2) : outline);
    p.drawPath(shape);

    // Keyframe diamonds.
    if (!clip.keyframes.empty()) {
        p.save();
        p.setClipRect(box, Qt::IntersectClip);
        const double cy = box.center().y() + 6;
        for (const Keyframe& kf : clip.keyframes) {
            double t = kf.t;
            if (_kf_drag && _kf_drag->moved && _kf_drag->clip_id == clip.id && std::abs(kf.t - _kf_drag->t0) < 0.001)
                t = _kf_drag->t;
            const double x = box.left() + t * pps;
            if (x < box.left() - 8 || x > box.right() + 8)
                continue;
            const bool is_sel = sel_kf && sel_kf->clip_id == clip.id && std::abs(sel_kf->t - t) < 1e-4;
            const double r = is_sel ? 7 : 6;
            const QPointF d[] = {{x, cy - r}, {x + r, cy}, {x, cy + r}, {x - r, cy}};
            p.setPen(QPen(black(220), 1.5));
            p.setBrush(QColor(is_sel ? QStringLiteral("#FFFFFF") : QStringLiteral("#FFCC00")));
            p.drawPolygon(d, 4);
        }
        p.restore();
    }

    // Slip readout.
    if (active && _drag->clip_id == clip.id && _drag->zone == QLatin1String("slip")) {
        const double change = _drag->in_point - _drag->in0;
        const QString text = QStringLiteral("Slip  in %1s  (%2%3s)")
                                 .arg(_drag->in_point, 0, 'f', 2)
                                 .arg(change >= 0 ? QStringLiteral("+") : QStringLiteral("-"))
                                 .arg(std::abs(change), 0, 'f', 2);
        const QFontMetrics m(font());
        const double w = std::min(box.width() - 8, static_cast<double>(m.horizontalAdvance(text) + 16));
        if (w > 30) {
            const QRectF pill(box.center().x() - w / 2, box.center().y() - 2, w, 18);
            p.setPen(Qt::NoPen);
            p.setBrush(black(170));
            p.drawRoundedRect(pill, 9, 9);
            p.setPen(Qt::white);
            p.drawText(pill, Qt::AlignCenter, m.elidedText(text, Qt::ElideRight, static_cast<int>(w - 8)));
        }
    }

    // Selection grips.
    if (sel && box.width() > 20) {
        p.setPen(Qt::NoPen);
        p.setBrush(white(200));
        const double cy = box.center().y();
        p.drawRoundedRect(QRectF(box.left() + 1.5, cy - 10, 3.5, 20), 1.7, 1.7);
        p.drawRoundedRect(QRectF(box.right() - 1.5 - 3.5, cy - 10, 3.5, 20), 1.7, 1.7);
    }
}

void TimelineCanvas::_draw_wave(QPainter& p, const Clip& clip, const MediaItem& media, const QRectF& box,
                                double in_point) {
    const bool audio = media.kind == QLatin1String("audio");
    QRectF band;
    if (audio) {
        band = QRectF(box.left(), box.top() + LABEL_H + 1, box.width(), box.height() - LABEL_H - 3);
    } else {
        const double h = std::min(18.0, std::max(0.0, box.height() - 34));
        band = QRectF(box.left(), box.bottom() - 2 - h, box.width(), h);
    }
    if (band.height() < 6 || box.width() < 3)
        return;
    const auto wave = waves.constFind(media.path);
    const bool loaded = wave != waves.constEnd() && wave->size() > 0;
    if (!loaded) {
        if (audio) {
            p.setPen(QPen(white(70), 1.5));
            const double y = band.center().y();
            p.drawLine(QPointF(box.left() + 3, y), QPointF(box.right() - 3, y));
        }
        return;
    }
    const double first = std::max(box.left(), static_cast<double>(HEADER_W));
    // The outermost slices would poke out of the rounded corners; bars stay 3 pixels in.
    const double last = std::min(box.right() - 3, static_cast<double>(width()));
    if (!audio)
        p.fillRect(QRectF(first, band.top(), last - first, band.height()), black(80));
    // Each bar is a 1.4-pixel-wide flat-capped stroke, drawn as the rectangle that stroke covers.
    const double bar_w = std::max(1.0, WAVE_STEP - 0.6);
    const double span_end = in_point + clip.duration * clip.speed;
    auto source = [&](double t) {
        t = std::clamp(t, 0.0, clip.duration);
        return clip.reverse ? span_end - t * clip.speed : in_point + t * clip.speed;
    };
    const double mid = band.center().y();
    const double half = band.height() / 2 - 1;
    // Bars are axis-aligned, so they are drawn in one batch without antialiasing.
    QVector<QRectF> bars;
    bars.reserve(static_cast<int>((last - first) / WAVE_STEP) + 2);
    // Slices stay on the box's own 2-pixel grid so scrolling does not make them shimmer.
    double k0 = std::max(0.0, std::floor((first - box.left()) / WAVE_STEP));
    for (double x = box.left() + std::max(k0, 1.0) * WAVE_STEP; x < last; x += WAVE_STEP) {
        const double ta = (x - box.left()) / pps;
        const double tb = (x + WAVE_STEP - box.left()) / pps;
        const double v = std::min(1.0, wave->peak(source(ta), source(tb)) * clip.volume *
                                           clip.fade_gain(std::clamp((ta + tb) / 2, 0.0, clip.duration)));
        const double cx = x + WAVE_STEP / 2;
        if (audio) {
            const double h = std::max(0.6, v * half);
            bars.append(QRectF(cx - bar_w / 2, mid - h, bar_w, 2 * h));
        } else {
            const double h = std::max(0.6, v * (band.height() - 1));
            bars.append(QRectF(cx - bar_w / 2, band.bottom() - h, bar_w, h));
        }
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(white(audio ? 165 : 150));
    p.drawRects(bars);
    p.restore();
}

void TimelineCanvas::_draw_fades(QPainter& p, const Clip& clip, const QRectF& box) {
    const Clip::Fades f = clip.fades();
    const double top = box.top() + LABEL_H;
    const double bottom = box.bottom() - 1;
    const QPen ramp(white(215), 1.5);
    const double win = std::min(box.width(), f.fade_in * pps);
    if (win >= 1) {
        const QPointF tri[] = {{box.left(), top}, {box.left() + win, top}, {box.left(), bottom}};
        p.setPen(Qt::NoPen);
        p.setBrush(white(40));
        p.drawPolygon(tri, 3);
        p.setPen(ramp);
        p.drawLine(QPointF(box.left(), bottom), QPointF(box.left() + win, top));
    }
    const double wout = std::min(box.width(), f.fade_out * pps);
    if (wout >= 1) {
        const QPointF tri[] = {{box.right(), top}, {box.right() - wout, top}, {box.right(), bottom}};
        p.setPen(Qt::NoPen);
        p.setBrush(white(40));
        p.drawPolygon(tri, 3);
        p.setPen(ramp);
        p.drawLine(QPointF(box.right() - wout, top), QPointF(box.right(), bottom));
    }
}

} // namespace qv
