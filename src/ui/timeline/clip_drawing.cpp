#include "core/animation.h"
#include "ui/offline_mark.h"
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

QPainterPath clip_shape(const QRectF& box) {
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    return shape;
}

// The top LABEL_H pixels of the box, with the box's rounded top corners.
QPainterPath name_bar(const QRectF& box) {
    QPainterPath bar;
    const double r = std::min(6.0, std::min(box.width(), box.height()) / 2);
    bar.moveTo(box.left(), box.top() + LABEL_H);
    bar.lineTo(box.left(), box.top() + r);
    bar.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
    bar.lineTo(box.right() - r, box.top());
    bar.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
    bar.lineTo(box.right(), box.top() + LABEL_H);
    bar.closeSubpath();
    return bar;
}

void draw_outline(QPainter& p, const QPainterPath& shape, bool sel) {
    p.setBrush(Qt::NoBrush);
    QPen outline(black(60), 1);
    outline.setCosmetic(true);
    p.setPen(sel ? QPen(Qt::white, 2) : outline);
    p.drawPath(shape);
}

void draw_wedges(QPainter& p, const QRectF& box, double win, double wout) {
    const double top = box.top() + LABEL_H;
    const double bottom = box.bottom() - 1;
    const QPen ramp(white(215), 1.5);
    if (win >= 1) {
        const QPointF tri[] = {{box.left(), top}, {box.left() + win, top}, {box.left(), bottom}};
        p.setPen(Qt::NoPen);
        p.setBrush(white(40));
        p.drawPolygon(tri, 3);
        p.setPen(ramp);
        p.drawLine(QPointF(box.left(), bottom), QPointF(box.left() + win, top));
    }
    if (wout >= 1) {
        const QPointF tri[] = {{box.right(), top}, {box.right() - wout, top}, {box.right(), bottom}};
        p.setPen(Qt::NoPen);
        p.setBrush(white(40));
        p.drawPolygon(tri, 3);
        p.setPen(ramp);
        p.drawLine(QPointF(box.right() - wout, top), QPointF(box.right(), bottom));
    }
}

void draw_diamond(QPainter& p, double x, double cy, bool sel) {
    const double r = sel ? 7 : 6;
    const QPointF d[] = {{x, cy - r}, {x + r, cy}, {x, cy + r}, {x - r, cy}};
    p.setPen(QPen(black(220), 1.5));
    p.setBrush(QColor(sel ? QStringLiteral("#FFFFFF") : QStringLiteral("#FFCC00")));
    p.drawPolygon(d, 4);
}

// ---- sprites
//
// Clip boxes repeat the same few shapes (rounded ends, outline, fade wedges, keyframe diamonds) at
// sub-pixel positions. Each shape is drawn once per sixteenth of a device pixel, with the painter
// calls a box would use, and later boxes blit it: off by at most 1/32 pixel, at a fraction of the cost
// of filling antialiased paths.
constexpr int PHASES = 16;

enum Part { BODY_LEFT, BODY_MID, BODY_RIGHT, LINE_LEFT, LINE_RIGHT, FADE_IN, FADE_OUT, DIAMOND_PART };

// A device x split into its whole column and the nearest sixteenth within it (whole-pixel positions,
// the usual case at whole-number zooms, are then exact).
struct Phase {
    int col;
    int q;
};

Phase phase_of(double x) {
    const double col = std::floor(x);
    const int q = static_cast<int>(std::lround((x - col) * PHASES));
    return q == PHASES ? Phase{static_cast<int>(col) + 1, 0} : Phase{static_cast<int>(col), q};
}

double phase_offset(int q) {
    return static_cast<double>(q) / PHASES;
}

// Sprite sizes in device pixels at a whole-number pixel ratio.
struct SpriteGeometry {
    int dpr;
    int cap() const { return 6 * dpr + 1; } // columns a rounded end spans past its edge column
    int pad() const { return 2 * dpr; }     // columns the outline reaches outside the box
    int mid() const { return 64 * dpr; }    // width of the repeated middle piece
    int top() const { return 2 * dpr; }     // first row: the outline reaches a pixel above the box
    int rows() const { return (TRACK_H - 4) * dpr; }
    int diamond() const { return 9 * dpr; } // half extent of a keyframe diamond with its outline
};

quint64 sprite_key(int part, QRgb color, int phase, int extra) {
    return static_cast<quint64>(part) | static_cast<quint64>(phase) << 4 |
           static_cast<quint64>(static_cast<quint32>(extra) & 0xffffff) << 8 | static_cast<quint64>(color) << 32;
}

} // namespace

uint qHash(const TimelineCanvas::TileKey& k, uint seed) {
    return ::qHash(k.media_id, seed) ^ ::qHash(k.thumb) ^ static_cast<uint>(k.w * 7919 + k.h);
}

const QPixmap& TimelineCanvas::_tile(const QString& media_id, const QPixmap& thumb, const QSizeF& size) {
    // Scaled once per thumbnail and tile size, at the screen's pixel density, with the filmstrip's
    // 0.9 opacity baked in: drawing a tile is then a plain blit.
    const qreal dpr = devicePixelRatioF();
    const QSize px(std::max(1, static_cast<int>(std::ceil(size.width() * dpr))),
                   std::max(1, static_cast<int>(std::ceil(size.height() * dpr))));
    const TileKey key{media_id, thumb.cacheKey(), px.width(), px.height()};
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
    if (!_drag || !_drag->moved || _drag->zone != Zone::body || !_drag->group.isEmpty() || !_drag->plan)
        return std::nullopt;
    for (const PlannedStart& ps : *_drag->plan)
        if (ps.clip_id == clip.id)
            return ps.start;
    return std::nullopt;
}

const QImage& TimelineCanvas::_sprite(quint64 key, int part, QRgb color, int phase, int extra) {
    const SpriteGeometry g{_frame->dpr};
    if (_sprite_dpr != g.dpr) {
        _sprites.clear();
        _sprite_bytes = 0;
        _sprite_dpr = g.dpr;
    }
    auto it = _sprites.constFind(key);
    if (it != _sprites.constEnd())
        return *it;
    // Every sprite is drawn with the painter calls of a real box whose edge (or diamond centre) sits at
    // the phase's offset from the sprite's anchor column; the far side of that box lies off the sprite.
    const double off = phase_offset(phase);
    const bool sel = (extra & 1) != 0;
    const bool lined = (extra & 2) != 0;
    const double far = 1000.0;
    const QRectF left_box(0, 3, far, TRACK_H - 6);
    const QRectF right_box(-far, 3, far, TRACK_H - 6);
    QImage img;
    QPainter sp;
    // Chrome and wedges cover the rows from just above the box to just below it.
    auto begin = [&](int w, int anchor, const QRect& clip = {}) {
        img = QImage(w, g.rows(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        sp.begin(&img);
        sp.setRenderHint(QPainter::Antialiasing);
        if (!clip.isNull())
            sp.setClipRect(clip.translated(0, -g.top()));
        sp.translate(anchor + off, -g.top());
        sp.scale(g.dpr, g.dpr);
    };
    const QColor body = QColor::fromRgba(color);
    auto draw_body = [&](const QRectF& box) {
        sp.setPen(Qt::NoPen);
        sp.setBrush(body);
        sp.drawPath(clip_shape(box));
        sp.save();
        sp.setClipRect(box, Qt::IntersectClip);
        sp.fillPath(name_bar(box), black(70));
        sp.restore();
        if (lined)
            draw_outline(sp, clip_shape(box), sel);
    };
    switch (part) {
    case BODY_LEFT:
        begin(g.pad() + g.cap(), g.pad());
        draw_body(left_box);
        break;
    case BODY_RIGHT:
        begin(g.cap() + g.pad(), g.cap());
        draw_body(right_box);
        break;
    case BODY_MID:
        // Columns away from the ends are all alike, outline included: nothing drawn inside a box
        // reaches its top and bottom lines there.
        begin(g.mid(), 0);
        draw_body(QRectF(-far, 3, 2 * far, TRACK_H - 6));
        break;
    case LINE_LEFT:
        begin(g.pad() + g.cap(), g.pad());
        draw_outline(sp, clip_shape(left_box), sel);
        break;
    case LINE_RIGHT:
        begin(g.cap() + g.pad(), g.cap());
        draw_outline(sp, clip_shape(right_box), sel);
        break;
    case FADE_IN:
    case FADE_OUT: {
        // extra: the wedge width in sixteenths of a device pixel, and in its lowest bit where the box
        // clip cuts the ramp's end: for a fade in, whether that clip starts a column before the
        // anchor; for a fade out, whether it ends a column after it.
        const double w = (extra >> 1) / double(PHASES) / g.dpr;
        const int cut = extra & 1;
        const int span = static_cast<int>(std::ceil((extra >> 1) / double(PHASES))) + 2 * g.pad() + 2;
        const bool in = part == FADE_IN;
        const int anchor = in ? g.pad() : span - g.pad() - 1;
        const int top = 3 * g.dpr;
        const int height = (TRACK_H - 6) * g.dpr;
        begin(span, anchor, in ? QRect(anchor - cut, top, span, height) : QRect(0, top, anchor + cut, height));
        draw_wedges(sp, in ? left_box : right_box, in ? w : 0, in ? 0 : w);
        break;
    }
    case DIAMOND_PART: {
        const int e = g.diamond();
        img = QImage(2 * e + 1, 2 * e + 1, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        sp.begin(&img);
        sp.setRenderHint(QPainter::Antialiasing);
        sp.translate(e + off, e);
        sp.scale(g.dpr, g.dpr);
        draw_diamond(sp, 0, 0, sel);
        break;
    }
    }
    sp.end();
    img.setDevicePixelRatio(g.dpr);
    // Fade wedges differ with every zoom: the cache is bounded by size as well as by count.
    if (_sprites.size() > 4096 || _sprite_bytes > (16 << 20)) {
        _sprites.clear();
        _sprite_bytes = 0;
    }
    _sprite_bytes += img.sizeInBytes();
    return *_sprites.insert(key, img);
}

bool TimelineCanvas::_sprite_box(const Clip& clip, const QRectF& box) const {
    // Clips with parts that reach past the box edge or need the rounded clip stay on the general path.
    if (!_frame || clip.is_title() || project->track_hidden(clip.track) || project->track_locked(clip.track) ||
        is_active(clip.animation) || (clip.transition.is_object() && clip.transition.contains("type")))
        return false;
    const SpriteGeometry g{_frame->dpr};
    const int left = phase_of((box.left() - _frame->x0) * g.dpr).col;
    const int right = phase_of((box.right() - _frame->x0) * g.dpr).col;
    return left + g.cap() <= right - g.cap();
}

QString speed_badge(const Clip& clip) {
    QString text;
    if (clip.reverse)
        text += QStringLiteral("◀ ");
    if (std::abs(clip.speed - 1.0) > 1e-9)
        text += QString::number(clip.speed, 'g', 6) + QStringLiteral("×");
    return text.trimmed();
}

void TimelineCanvas::_draw_chrome(QPainter& p, const QRectF& box, const QColor& body, int flags) {
    // The two rounded ends and the straight middle between them, side by side without overlap; ends
    // outside the span being drawn are left out.
    const SpriteGeometry g{_frame->dpr};
    const double d = g.dpr;
    const Phase l = phase_of((box.left() - _frame->x0) * d);
    const Phase r = phase_of((box.right() - _frame->x0) * d);
    const int lo = static_cast<int>(std::floor((_frame->lo - _frame->x0) * d));
    const int hi = static_cast<int>(std::ceil((_frame->hi - _frame->x0) * d));
    const bool outline = flags & CHROME_OUTLINE;
    const QRgb rgba = outline ? 0 : body.rgba();
    const int sel = flags & CHROME_SELECTED ? 1 : 0;
    auto at = [&](int col) { return QPointF(_frame->x0 + col / d, _frame->y0 + g.top() / d); };
    if ((outline ? flags & CHROME_LINE_LEFT : flags & CHROME_BODY) && l.col + g.cap() > lo) {
        const int part = outline ? LINE_LEFT : BODY_LEFT;
        const int extra = sel | (!outline && flags & CHROME_LINE_LEFT ? 2 : 0);
        p.drawImage(at(l.col - g.pad()), _sprite(sprite_key(part, rgba, l.q, extra), part, rgba, l.q, extra));
    }
    if ((outline ? flags & CHROME_LINE_RIGHT : flags & CHROME_BODY) && r.col - g.cap() < hi) {
        const int part = outline ? LINE_RIGHT : BODY_RIGHT;
        const int extra = sel | (!outline && flags & CHROME_LINE_RIGHT ? 2 : 0);
        p.drawImage(at(r.col - g.cap()), _sprite(sprite_key(part, rgba, r.q, extra), part, rgba, r.q, extra));
    }
    if (outline)
        return;
    const QImage& mid = _sprite(sprite_key(BODY_MID, rgba, 0, sel | 2), BODY_MID, rgba, 0, sel | 2);
    const int from = std::max(l.col + g.cap(), lo);
    const int to = std::min(r.col - g.cap(), hi);
    for (int c = from; c < to; c += g.mid())
        p.drawImage(at(c), mid, QRect(0, 0, std::min(g.mid(), to - c), g.rows()));
}

void TimelineCanvas::_draw_filmstrip(QPainter& p, const QRectF& box, const QString& media_id, const QPixmap& thumb,
                                     bool cut) {
    const double th = box.height() - LABEL_H - 2;
    // Whole-pixel tiles on whole-pixel positions: fractional ones leave seams between tiles.
    const double tw = std::max(1.0, std::round(th * thumb.width() / std::max(1, thumb.height())));
    const double lo = _frame ? std::max(_frame->lo, static_cast<double>(HEADER_W)) : HEADER_W;
    const double hi = _frame ? _frame->hi : width();
    double x = std::round(box.left() + 4);
    if (tw > 1) {
        const double skip = std::floor((lo - tw - x) / tw);
        if (skip > 0)
            x += skip * tw;
    }
    const QPixmap& tile = _tile(media_id, thumb, QSizeF(tw, th));
    const double stop = std::min(box.right() - 2, hi + tw);
    const double y = std::round(box.top() + LABEL_H);
    // Without the box clip the last tile is cut where that clip would cut it: after the device pixel
    // the box's right edge falls in (the painter widens clip rectangles to whole pixels).
    const double d = _frame ? _frame->dpr : 1.0;
    const double edge = cut ? _frame->x0 + std::ceil((box.right() - _frame->x0) * d) / d : box.right() + tw;
    for (; x < stop; x += tw) {
        if (x + tw <= edge) {
            p.drawPixmap(QPointF(x, y), tile);
        } else if (x < edge) {
            p.drawPixmap(QPointF(x, y), tile, QRectF(0, 0, std::round((edge - x) * d), tile.height()));
        }
    }
}

void TimelineCanvas::_draw_fade_sprites(QPainter& p, const Clip& clip, const QRectF& box) {
    const Clip::Fades f = clip.fades();
    const double win = std::min(box.width(), f.fade_in * pps);
    const double wout = std::min(box.width(), f.fade_out * pps);
    const double d = _frame->dpr;
    const SpriteGeometry g{_frame->dpr};
    // A wedge that reaches the far edge would be cut there too, and a wide one (a long fade zoomed in)
    // would make a large sprite for every zoom: those are drawn directly.
    const double room = std::min(box.width() - 2 - 2.0 / d, 256.0);
    double direct_in = 0, direct_out = 0;
    if (win >= 1) {
        if (win < room) {
            const double x = (box.left() - _frame->x0) * d;
            const Phase l = phase_of(x);
            const int extra =
                static_cast<int>(std::lround(win * d * PHASES)) * 2 + (l.col - static_cast<int>(std::floor(x)));
            p.drawImage(QPointF(_frame->x0 + (l.col - g.pad()) / d, _frame->y0 + g.top() / d),
                        _sprite(sprite_key(FADE_IN, 0, l.q, extra), FADE_IN, 0, l.q, extra));
        } else {
            direct_in = win;
        }
    }
    if (wout >= 1) {
        if (wout < room) {
            const double x = (box.right() - _frame->x0) * d;
            const Phase r = phase_of(x);
            const int extra =
                static_cast<int>(std::lround(wout * d * PHASES)) * 2 + (static_cast<int>(std::ceil(x)) - r.col);
            const QImage& img = _sprite(sprite_key(FADE_OUT, 0, r.q, extra), FADE_OUT, 0, r.q, extra);
            const int span = static_cast<int>(img.width());
            p.drawImage(QPointF(_frame->x0 + (r.col - (span - g.pad() - 1)) / d, _frame->y0 + g.top() / d), img);
        } else {
            direct_out = wout;
        }
    }
    if (direct_in > 0 || direct_out > 0) {
        p.save();
        p.setClipRect(box, Qt::IntersectClip);
        draw_wedges(p, box, direct_in, direct_out);
        p.restore();
    }
}

void TimelineCanvas::_draw_keyframes(QPainter& p, const Clip& clip, const QRectF& box) {
    const double cy = box.center().y() + 6;
    // Diamonds are clipped to the box; from sprites, by cutting them at the columns that clip keeps.
    const bool sprites =
        _frame && std::abs((cy - _frame->y0) * _frame->dpr - std::round((cy - _frame->y0) * _frame->dpr)) < 1e-6;
    if (!sprites) {
        p.save();
        p.setClipRect(box, Qt::IntersectClip);
    }
    const double d = _frame ? _frame->dpr : 1.0;
    const int clip_lo = _frame ? static_cast<int>(std::floor((box.left() - _frame->x0) * d)) : 0;
    const int clip_hi = _frame ? static_cast<int>(std::ceil((box.right() - _frame->x0) * d)) : 0;
    for (const Keyframe& kf : clip.keyframes) {
        double t = kf.t;
        if (_kf_drag && _kf_drag->moved && _kf_drag->clip_id == clip.id && std::abs(kf.t - _kf_drag->t0) < 0.001)
            t = _kf_drag->t;
        const double x = box.left() + t * pps;
        if (x < box.left() - 8 || x > box.right() + 8)
            continue;
        const bool is_sel = sel_kf && sel_kf->clip_id == clip.id && std::abs(sel_kf->t - t) < 1e-4;
        if (!sprites) {
            draw_diamond(p, x, cy, is_sel);
            continue;
        }
        const SpriteGeometry g{_frame->dpr};
        const Phase ph = phase_of((x - _frame->x0) * d);
        const int e = g.diamond();
        const int from = std::max(ph.col - e, clip_lo);
        const int to = std::min(ph.col + e + 1, clip_hi);
        if (from >= to)
            continue;
        const QImage& img = _sprite(sprite_key(DIAMOND_PART, 0, ph.q, is_sel), DIAMOND_PART, 0, ph.q, is_sel);
        const int row = static_cast<int>(std::round((cy - _frame->y0) * d)) - e;
        p.drawImage(QPointF(_frame->x0 + from / d, _frame->y0 + row / d), img,
                    QRect(from - (ph.col - e), 0, to - from, img.height()));
    }
    if (!sprites)
        p.restore();
}

void TimelineCanvas::_draw_clip(QPainter& p, const Clip& clip) {
    QRectF box;
    double in_point = clip.in_point;
    const bool active = _drag && _drag->moved;
    if (active && _drag->clip_id == clip.id) {
        box = clip_rect(clip, _drag->start, _drag->duration, _drag->row);
        if (_drag->zone == Zone::slip)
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
    // Nothing of a clip lands more than a few pixels outside its box. Most clips of a long timeline are
    // out of view, so this comes before any lookup.
    if (box.right() < HEADER_W || box.left() > width())
        return;
    if (_frame && (box.right() + 4 < _frame->lo || box.left() - 4 > _frame->hi))
        return;
    const MediaItem* media = project->media_item(clip.media_id);
    if (!media)
        return;
    ++_clip_draws;
    const bool sel = selection.contains(clip.id);
    QColor body = kind_color(media->kind);
    body.setAlpha(sel ? 235 : 200);
    const auto thumb = thumbs.constFind(clip.media_id);
    const bool strip = media->kind != QLatin1String("audio") && thumb != thumbs.constEnd() && !thumb->isNull();
    const bool wave = media->kind == QLatin1String("audio") || media->kind == QLatin1String("video");

    if (_sprite_box(clip, box)) {
        // The same parts in the same order as below, without the box clip: none of them leaves the box
        // except the filmstrip's last tile and the diamonds, which are cut by hand. An end's outline
        // goes with its body sprite unless a fade wedge or the last tile lies under it.
        const Clip::Fades f = clip.fades();
        const bool wedge_in = std::min(box.width(), f.fade_in * pps) >= 1;
        const bool wedge_out = std::min(box.width(), f.fade_out * pps) >= 1;
        const int lines = (wedge_in ? CHROME_LINE_LEFT : 0) | (wedge_out || strip ? CHROME_LINE_RIGHT : 0);
        const int shared = sel ? CHROME_SELECTED : 0;
        _draw_chrome(p, box, body, shared | CHROME_BODY | ((CHROME_LINE_LEFT | CHROME_LINE_RIGHT) & ~lines));
        if (strip)
            _draw_filmstrip(p, box, clip.media_id, *thumb, true);
        if (wave)
            _draw_wave(p, clip, *media, box, in_point);
        _draw_name(p, clip, *media, box);
        if (wedge_in || wedge_out)
            _draw_fade_sprites(p, clip, box);
        if (lines)
            _draw_chrome(p, box, body, shared | CHROME_OUTLINE | lines);
    } else {
        const QPainterPath shape = clip_shape(box);
        p.setPen(Qt::NoPen);
        p.setBrush(body);
        p.drawPath(shape);

        // Inside parts are clipped to the box, not to the rounded shape: a path clip sends every later
        // blit down the slow span path, and what reaches a corner (the name bar, the veil) is drawn as a
        // rounded shape itself.
        p.save();
        p.setClipRect(box, Qt::IntersectClip);
        if (strip)
            _draw_filmstrip(p, box, clip.media_id, *thumb, false);
        if (wave)
            _draw_wave(p, clip, *media, box, in_point);
        if (clip.is_title())
            _draw_title(p, clip, box);
        p.fillPath(name_bar(box), black(70));
        _draw_name(p, clip, *media, box);
        if (clip.fade_in > 0.0 || clip.fade_out > 0.0)
            _draw_fades(p, clip, box);
        _draw_marks(p, clip, box, sel);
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
            // Lines on the box's own 9-pixel grid, so they do not crawl along the clip while it scrolls.
            const double first = box.left() + std::floor((left - box.left()) / 9) * 9 - h;
            for (double x = first; x < right; x += 9)
                p.drawLine(QPointF(x, box.bottom()), QPointF(x + h, box.top()));
        }
        p.restore();
        draw_outline(p, shape, sel);
    }

    if (offline.contains(clip.media_id))
        _draw_offline(p, box);

    if (!clip.keyframes.empty())
        _draw_keyframes(p, clip, box);

    // Slip readout.
    if (active && _drag->clip_id == clip.id && _drag->zone == Zone::slip) {
        const double change = _drag->in_point - _drag->in0;
        const QString text = QStringLiteral("Slip  in %1s  (%2%3s)")
                                 .arg(_drag->in_point, 0, 'f', 2)
                                 .arg(change >= 0 ? QStringLiteral("+") : QStringLiteral("-"))
                                 .arg(std::abs(change), 0, 'f', 2);
        p.setFont(font());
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

// Below the label bar: warning stripes that move with the clip, and the offline words on a dark pill.
void TimelineCanvas::_draw_offline(QPainter& p, const QRectF& box) {
    const QRectF band(box.left(), box.top() + LABEL_H, box.width(), box.height() - LABEL_H);
    if (band.width() < 2 || band.height() < 2)
        return;
    p.save();
    p.setClipPath(clip_shape(box), Qt::IntersectClip);
    draw_offline_stripes(p, band, box.left());
    p.restore();
    p.setFont(_small_font);
    const QFontMetrics m(_small_font);
    const double w = std::min(band.width() - 8, static_cast<double>(m.horizontalAdvance(OFFLINE_LABEL) + 14));
    if (w > 24) {
        const QRectF pill(band.center().x() - w / 2, band.center().y() - 8, w, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(OFFLINE_DARK);
        p.drawRoundedRect(pill, 8, 8);
        p.setPen(OFFLINE_AMBER);
        p.drawText(pill, Qt::AlignCenter, m.elidedText(OFFLINE_LABEL, Qt::ElideRight, static_cast<int>(w - 8)));
    }
    p.setFont(font());
}

void TimelineCanvas::_draw_title(QPainter& p, const Clip& clip, const QRectF& box) {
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

void TimelineCanvas::_draw_name(QPainter& p, const Clip& clip, const MediaItem& media, const QRectF& box) {
    // The label, with the retiming badge; the bar behind them is drawn by the caller. Inside a row the
    // small font stays set from clip to clip.
    if (!_frame || p.font() != _small_font)
        p.setFont(_small_font);
    const QString badge = clip.retimed() ? speed_badge(clip) : QString();
    const bool show_badge = !badge.isEmpty() && box.width() > 60;
    const double badge_w = show_badge ? QFontMetrics(_small_font).horizontalAdvance(badge) + 10 : 0;
    p.setPen(Qt::white);
    const int label_w = static_cast<int>(std::max(0.0, box.width() - 12 - badge_w));
    if (label_w > 4)
        _label(p, QRectF(box.left() + 6, box.top(), label_w, LABEL_H),
               clip.is_title() ? QStringLiteral("Title") : _media_name(media), false, label_w);
    if (show_badge) {
        const QRectF pill(box.right() - 2 - badge_w, box.top() + 1, badge_w, LABEL_H - 2);
        p.setPen(Qt::NoPen);
        p.setBrush(white(215));
        p.drawRoundedRect(pill, 6, 6);
        p.setPen(QColor(20, 20, 24));
        _label(p, pill, badge, true);
    }
    if (!_frame)
        p.setFont(font());
}

const QString& TimelineCanvas::_media_name(const MediaItem& media) {
    auto it = _names.constFind(media.path);
    if (it == _names.constEnd()) {
        if (_names.size() > 4096)
            _names.clear();
        it = _names.insert(media.path, media.name());
    }
    return *it;
}

void TimelineCanvas::_draw_marks(QPainter& p, const Clip& clip, const QRectF& box, bool sel) {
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
}

namespace {

// Source-over of premultiplied pixels, rounded as the painter rounds it.
inline QRgb byte_mul(QRgb x, uint a) {
    uint t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

} // namespace

void TimelineCanvas::_blit_bars(QPainter&, const QVector<QRectF>& bars, const QColor& color) {
    // Tall, narrow bars cost the painter one span per scanline each, so they are blended straight into
    // the (opaque) row picture, within the span being drawn. Rectangles snap to pixels as the
    // painter's unantialiased fill snaps them: each edge to the nearest device pixel.
    const double d = _frame->dpr;
    QImage& img = *_frame->picture;
    const QRect area(static_cast<int>(std::floor((_frame->lo - _frame->x0) * d)), 0, 0, img.height());
    const QRect span =
        QRect(area.left(), 0, static_cast<int>(std::ceil((_frame->hi - _frame->x0) * d)) - area.left(), img.height()) &
        img.rect();
    const QRgb value = qPremultiply(color.rgba());
    const uint keep = 255 - qAlpha(value);
    auto* bits = reinterpret_cast<QRgb*>(img.bits());
    const int stride = img.bytesPerLine() / 4;
    // Bars lie on the plain body almost everywhere: the last blend is reused for equal pixels.
    QRgb under = 0;
    QRgb blended = value;
    for (const QRectF& b : bars) {
        const int x1 = qRound((b.left() - _frame->x0) * d);
        const int y1 = qRound((b.top() - _frame->y0) * d);
        const QRect r =
            QRect(x1, y1, qRound((b.right() - _frame->x0) * d) - x1, qRound((b.bottom() - _frame->y0) * d) - y1) & span;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            QRgb* px = bits + y * stride + r.left();
            for (int x = 0; x < r.width(); ++x) {
                if (px[x] != under) {
                    under = px[x];
                    blended = value + byte_mul(under, keep);
                }
                px[x] = blended;
            }
        }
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
    // Slices outside the span being drawn would be clipped away.
    const double walk_first = _frame ? std::max(first, _frame->lo) : first;
    const double walk_last = _frame ? std::min(last, _frame->hi) : last;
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
    bars.reserve(std::max(0, static_cast<int>((walk_last - walk_first) / WAVE_STEP) + 2));
    // Slices stay on the box's own 2-pixel grid so scrolling does not make them shimmer.
    double k0 = std::max(0.0, std::floor((walk_first - box.left()) / WAVE_STEP));
    for (double x = box.left() + k0 * WAVE_STEP; x < walk_last; x += WAVE_STEP) {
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
    const QColor color = white(audio ? 165 : 150);
    if (_frame) {
        _blit_bars(p, bars, color);
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRects(bars);
    p.restore();
}

void TimelineCanvas::_draw_fades(QPainter& p, const Clip& clip, const QRectF& box) {
    const Clip::Fades f = clip.fades();
    draw_wedges(p, box, std::min(box.width(), f.fade_in * pps), std::min(box.width(), f.fade_out * pps));
}

} // namespace qv
