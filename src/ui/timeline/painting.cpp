/*
 * Paints the timeline in layers and caches what seldom changes. paintEvent rebuilds the pixmap
 * _static only when _dirty, _compose or its key of size, theme and pixel ratio calls for it, then
 * draws the recording, marquee, empty hint and playhead live on top. _render_static assembles
 * _static from smaller pictures, one per track row, one per drop strip and one for the header
 * column, each with its own test for being out of date. Text boxes are computed apart from the
 * drawing, so text_boxes can report them and ruler numbers can give way to marker names.
 */
#include "ui/theme.h"
#include "ui/timeline/timeline.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

constexpr double MARKER_FLAG = 5.0;     // half the width of a marker's flag in the ruler
constexpr double MARKER_NAME_DX = 6.0;  // a name starts this far right of its marker
constexpr double MARKER_NAME_BASE = 11; // baseline of the names in the ruler

QColor tok(const char* name) {
    return theme::color(QLatin1String(name));
}

QColor with_alpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

// An empty accent token falls back to a fixed colour, so markers, drop targets and the marquee
// still show.
QColor accent_or_default() {
    const QString value = theme::token(QStringLiteral("accent"));
    return value.isEmpty() ? QColor(QStringLiteral("#7c5cff")) : QColor(value);
}

// One-pixel pens drawn by the fast cosmetic stroker.
QPen cosmetic(const QColor& c, Qt::PenStyle style = Qt::SolidLine) {
    QPen pen(c, 1, style);
    pen.setCosmetic(true);
    return pen;
}

// The size goes through theme::fs, so text measured with this font matches what is drawn only if
// both sides pass the same points and weight: 10.5 for the empty hint, 8.5 bold for the playhead
// time.
QFont scaled_font(const QFont& base, double points, bool bold) {
    QFont f = base;
    f.setPointSizeF(theme::fs(points));
    f.setBold(bold);
    return f;
}

} // namespace

// Pictures are cached by name, colour with alpha, and size, so one icon in two tints takes two
// entries. The result refers into the cache and is meant for immediate drawing.
const QPixmap& TimelineCanvas::_icon(const QString& name, const QColor& color, int size) {
    const QString key = name + '|' + color.name(QColor::HexArgb) + '|' + QString::number(size);
    auto it = _icons.find(key);
    if (it == _icons.end())
        it = _icons.insert(key, theme::pixmap(name, color, size));
    return *it;
}

// The qualified ::qHash reaches Qt's overload for strings, which this function's own name would
// otherwise hide. A negative width wraps to a large unsigned value, which is well defined and
// serves as a hash like any other.
uint qHash(const TimelineCanvas::TextKey& k, uint seed) {
    return ::qHash(k.text, seed) ^ static_cast<uint>(k.width);
}

// Returns laid-out text from a two-level cache, first by font, then by text and width. The
// reference points into that cache, and a later call may clear it, so draw with it before asking
// for another.
const QStaticText& TimelineCanvas::_shaped(const QFont& font, const QString& text, int width) {
    // Keyed by the font itself: its hash is cheap, where its key text costs more than the drawing.
    auto per_font = _texts.find(font);
    if (per_font == _texts.end()) {
        // Both levels are bounded by dropping everything rather than by tracking age: a new font
        // arriving when more than 16 are held empties the whole cache, and a font's own table is
        // emptied the same way past 4096 texts.
        if (_texts.size() > 16)
            _texts.clear();
        per_font = _texts.insert(font, {});
    }
    const TextKey key{text, width};
    auto it = per_font->find(key);
    if (it == per_font->end()) {
        if (per_font->size() > 4096)
            per_font->clear();
        // A negative width means no limit. The width belongs to the key because the same name
        // elides differently in columns of different widths.
        const QString shown = width < 0 ? text : QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
        QStaticText st(shown);
        // Without this, Qt would guess the format, and a track name containing tags would be
        // rendered as rich text instead of literally.
        st.setTextFormat(Qt::PlainText);
        // Does the layout now for an untransformed painter, so that the first draw does not have
        // to.
        st.prepare(QTransform(), font);
        it = per_font->insert(key, st);
    }
    return *it;
}

// Draws with the painter's current font and pen, so callers set both first. Text is centred
// vertically in r in either mode; r does not clip it, only a width of zero or more shortens it.
void TimelineCanvas::_label(QPainter& p, const QRectF& r, const QString& text, bool centre, int width) {
    if (text.isEmpty())
        return;
    const QStaticText& st = _shaped(p.font(), text, width);
    // Eliding to a very small width can leave nothing to draw.
    if (st.text().isEmpty())
        return;
    const QSizeF size = st.size();
    const double x = centre ? r.center().x() - size.width() / 2 : r.left();
    p.drawStaticText(QPointF(x, r.center().y() - size.height() / 2), st);
}

// A marker's own colour wins only if Qt can parse it; an empty or unreadable one takes the accent.
QColor TimelineCanvas::_marker_color(const Marker& m) const {
    if (!m.color.isEmpty()) {
        const QColor c(m.color);
        if (c.isValid())
            return c;
    }
    return accent_or_default();
}

// Full-height strip that encloses whatever _draw_playhead paints for time t. Its three cases and
// its numbers mirror that method, so a change to the arrow, the head or the time pill there has to
// be repeated here.
QRect TimelineCanvas::playhead_band(double t) const {
    const double x = t2x(t);
    // Left of the view only an arrow is drawn, from HEADER_W + 6 to HEADER_W + 13; the strip runs
    // from HEADER_W - 10 to HEADER_W + 23 and so leaves a margin on both sides.
    if (x < HEADER_W)
        return QRect(HEADER_W - 10, 0, 6 + 7 + 20, height());
    if (x > width())
        return QRect(width() - 6 - 7 - 10, 0, 6 + 7 + 20, height());
    QFont f = scaled_font(font(), 8.5, true);
    const int pill =
        QFontMetrics(f).horizontalAdvance(format_tc(t, project && project->fps > 0 ? project->fps : 30)) + 14;
    // The pill stands 12 pixels from the line and flips to the left near the canvas edge, so the
    // strip reaches equally far both ways. Time text 50 pixels wide gives a pill of 64 and a reach
    // of 86, hence a strip 174 wide.
    const int reach = 12 + pill + 10;
    return QRect(static_cast<int>(std::floor(x)) - reach, 0, 2 * reach + 2, height());
}

// _dirty means everything is redrawn; _compose means the layers are put together again while rows
// that are still current keep their pictures. The live layers are painted each time, so moving the
// playhead does not by itself rebuild _static.
void TimelineCanvas::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    const QString key = QStringLiteral("%1x%2|%3|%4").arg(width()).arg(height()).arg(theme::current_name()).arg(dpr);
    // Row pictures hold theme colours and are drawn for one pixel ratio, so a changed key makes
    // them all stale, not just the composed pixmap.
    if (_dirty || key != _static_key) {
        for (RowCache& row : _rows)
            row.dirty = true;
    }
    if (_dirty || _compose || _static.isNull() || key != _static_key) {
        const QSize px(static_cast<int>(width() * dpr), static_cast<int>(height() * dpr));
        // QPixmap::size counts device pixels, so it is compared with px. The pixmap is reused
        // while the size holds; _render_static fills all of it first, so no old content shows
        // through.
        if (_static.size() != px)
            _static = QPixmap(px);
        _static.setDevicePixelRatio(dpr);
        QPainter sp(&_static);
        sp.setRenderHint(QPainter::Antialiasing);
        _render_static(sp);
        _static_key = key;
        // Cleared only after _render_static, because _blit_headers reads _dirty during that call
        // to decide whether to redraw the header column.
        _dirty = false;
        _compose = false;
        ++_static_renders;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, _static);
    p.setRenderHint(QPainter::Antialiasing);
    _draw_recording(p);
    if (_marquee) {
        const QColor c = accent_or_default();
        p.setPen(QPen(c, 1));
        p.setBrush(with_alpha(c, 40));
        // The two corners come in whatever order the pointer was dragged; normalizing gives a
        // rectangle of positive size.
        p.drawRect(QRectF(_marquee->a, _marquee->b).normalized());
    }
    if (const std::optional<TextBox> hint = _empty_hint()) {
        p.setPen(tok("muted"));
        p.setFont(scaled_font(font(), 10.5, false));
        p.drawText(hint->rect, Qt::AlignCenter, hint->text);
    }
    _draw_playhead(p);
}

// True for the clip being moved by its body, once the drag has really moved. Such a clip is left
// out of its row's picture and drawn over all rows. Drags by another zone keep the clip inside its
// row, so there the row itself has to be redrawn.
bool TimelineCanvas::_floats(const Clip& clip) const {
    return _drag && _drag->moved && _drag->zone == Zone::body && _drag->clip_id == clip.id;
}

// The cheap way to refresh after a change confined to some rows. Indices outside the cache are
// ignored, so callers may pass row numbers that name no track. The header column is not redrawn by
// this; a change to a track's name or switches needs _dirty.
void TimelineCanvas::_invalidate_rows(const std::vector<int>& rows) {
    for (int row : rows)
        if (row >= 0 && row < static_cast<int>(_rows.size()))
            _rows[static_cast<size_t>(row)].dirty = true;
    _compose = true;
    update();
}

// The exact comparison of doubles is intended: _render_row stores the very values it drew with, so
// any difference means the view has moved or zoomed since.
bool TimelineCanvas::_row_stale(int i) const {
    const RowCache& row = _rows[static_cast<size_t>(i)];
    return row.dirty || row.scroll != scroll || row.pps != pps;
}

namespace {

// Device pixels a row picture drawn at `old_scroll` can be shifted by to show `scroll`, when the step
// is a whole number of them and leaves part of the picture in view.
std::optional<int> row_shift(double old_scroll, double scroll, double pps, qreal dpr, int width) {
    // With a fractional ratio such as 1.5 no shift is offered and the row is drawn whole.
    if (dpr != std::round(dpr))
        return std::nullopt;
    // Positive moves the picture right. Scrolling from 4.0 to 4.5 at 50 pixels per second and a
    // ratio of 2 gives -50: the content moves 50 device pixels to the left.
    const double dx = (old_scroll - scroll) * pps * dpr;
    const double whole = std::round(dx);
    // The tolerance absorbs floating-point noise only. A step of half a pixel would blur or
    // misplace what is kept, and a step as wide as the picture leaves nothing to keep; both lead
    // to a full redraw.
    if (std::abs(dx - whole) > 1e-6 || std::abs(whole) >= width)
        return std::nullopt;
    return static_cast<int>(whole);
}

// Moves every line of `img` by dx pixels, leaving the uncovered columns as they were.
void shift_lines(QImage& img, int dx) {
    const int keep = img.width() - std::abs(dx);
    // Steps by stride rather than width, since image lines may be longer than their visible
    // pixels. Source and destination overlap within a line, which memmove allows and memcpy does
    // not.
    auto* bits = reinterpret_cast<QRgb*>(img.bits());
    const int stride = img.bytesPerLine() / 4;
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = bits + y * stride;
        if (dx > 0)
            std::memmove(line + dx, line, static_cast<size_t>(keep) * sizeof(QRgb));
        else
            std::memmove(line, line - dx, static_cast<size_t>(keep) * sizeof(QRgb));
    }
}

} // namespace

// Brings one row's picture up to date for the current scroll and zoom, by shifting it when
// possible and drawing it whole otherwise. clips must hold all the clips of the row, even when
// only a strip is drawn, since any of them may cross that strip.
void TimelineCanvas::_render_row(int i, const std::vector<const Clip*>& clips) {
    // A row is drawn at its own origin, so vertical scrolling only moves the finished pictures.
    const qreal dpr = devicePixelRatioF();
    const int w = std::max(1, width() - HEADER_W);
    RowCache& row = _rows[static_cast<size_t>(i)];
    const QSize px(static_cast<int>(w * dpr), static_cast<int>(TRACK_H * dpr));
    std::optional<int> shift;
    // Shifting is valid only for a picture whose content, zoom and size still hold. A zoom changes
    // the distances between clips, so no single offset could correct it.
    if (!row.dirty && row.pps == pps && row.picture.size() == px)
        shift = row_shift(row.scroll, scroll, pps, dpr, px.width());
    // Comes after the shift test: a new image has no content to move, and shift is empty whenever
    // this replaces the picture.
    if (row.picture.size() != px)
        row.picture = QImage(px, QImage::Format_RGB32);
    double lo = HEADER_W;
    double hi = HEADER_W + w;
    if (shift) {
        // A horizontal scroll step: what stays in view moves, and only the uncovered strip is drawn.
        shift_lines(row.picture, *shift);
        // The strip lies on the side the content moved away from. It is in logical pixels while
        // the shift is in device pixels, hence the division: a shift of -50 at a ratio of 2 leaves
        // the last 25 pixels, so lo becomes HEADER_W + w - 25.
        if (*shift > 0)
            hi = HEADER_W + *shift / dpr;
        else
            lo = HEADER_W + w + *shift / dpr;
    }
    row.picture.setDevicePixelRatio(dpr);
    // A shift of zero means the scroll changed by less than the tolerance; the picture already
    // fits, and only the stored scroll below needs updating.
    if (!shift || *shift != 0) {
        QPainter p(&row.picture);
        p.setRenderHint(QPainter::Antialiasing);
        // Lets _draw_row and the clip drawing use canvas coordinates, although the picture starts
        // at the row's own corner.
        p.translate(-HEADER_W, -track_y(i));
        // Protects the shifted part: clips that reach beyond the strip would otherwise be painted
        // a second time over pixels already there, which darkens translucent and smoothed edges.
        p.setClipRect(QRectF(lo, track_y(i), hi - lo, TRACK_H));
        _draw_row(p, i, clips, lo, hi);
    }
    row.dirty = false;
    row.scroll = scroll;
    row.pps = pps;
}

// Draws background, landing outline and clips between lo and hi, in canvas coordinates. The fill
// covers that whole span, which matters because the picture still holds old pixels there.
void TimelineCanvas::_draw_row(QPainter& p, int i, const std::vector<const Clip*>& clips, double lo, double hi) {
    const double top = track_y(i);
    p.fillRect(QRectF(lo, top, hi - lo, TRACK_H), tok(i % 2 == 0 ? "surface" : "panel"));
    p.fillRect(QRectF(lo, top + TRACK_H - 1, hi - lo, 1), tok("border"));
    // When a single clip is dragged by its body, a dashed outline on the row under it shows where
    // the plan would put it. The start comes from the plan, not the pointer, so it can differ from
    // where the floating clip is drawn.
    if (_drag && _drag->moved && _drag->zone == Zone::body && _drag->group.isEmpty() && _drag->plan &&
        _drag->row == i) {
        for (const PlannedStart& ps : *_drag->plan) {
            if (ps.clip_id != _drag->clip_id)
                continue;
            if (const Clip* c = project->clip(_drag->clip_id)) {
                const QColor a = accent_or_default();
                p.setBrush(with_alpha(a, 50));
                p.setPen(QPen(a, 1, Qt::DashLine));
                p.drawRoundedRect(clip_rect(*c, ps.start, _drag->duration, _drag->row), 6, 6);
            }
        }
    }
    const qreal dpr = devicePixelRatioF();
    // Describes the target picture to _draw_clip for the length of this loop, and only at whole
    // pixel ratios. It holds a pointer into _rows, so it is reset below before the floating clip
    // is drawn on another painter.
    if (dpr == std::round(dpr))
        _frame = RowFrame{static_cast<double>(HEADER_W),         top, static_cast<int>(dpr), lo, hi,
                          &_rows[static_cast<size_t>(i)].picture};
    for (const Clip* c : clips)
        _draw_clip(p, *c);
    _frame.reset();
    p.setFont(font());
}

// Layers go from back to front: strips, rows, floating clip, drop line, marker lines, headers,
// track drag, ruler. The order does the hiding: headers cover what runs in from the right, and the
// ruler covers what scrolls up under it.
void TimelineCanvas::_render_static(QPainter& p) {
    _small_font = font();
    _small_font.setPointSizeF(theme::fs(8));
    p.fillRect(rect(), tok("sunken"));
    if (!project)
        return;
    const QRectF body(0, RULER_H, width(), height() - RULER_H);
    const QRectF area(HEADER_W, RULER_H, width() - HEADER_W, height() - RULER_H);
    p.setClipRect(body);
    _draw_tracks_and_lanes(p);

    // Rows that a gesture did not touch keep their pictures; only the others draw their clips again.
    const int n = static_cast<int>(project->tracks.size());
    // A different number of tracks discards all row pictures, because they are matched to tracks
    // by index alone.
    if (static_cast<int>(_rows.size()) != n)
        _rows.assign(static_cast<size_t>(n), RowCache{});
    std::vector<std::vector<const Clip*>> per_row;
    bool any_dirty = false;
    for (int i = 0; i < n; ++i) {
        const double top = track_y(i);
        // This visibility test must stay the exact opposite of the skip in the drawing loop below.
        // per_row is sized only if a visible stale row was found here, and that loop indexes it
        // for every such row.
        if (top + TRACK_H >= RULER_H && top <= height() && _row_stale(i))
            any_dirty = true;
    }
    const Clip* floating = nullptr;
    if (any_dirty)
        per_row.resize(static_cast<size_t>(n));
    for (const auto& c : project->clips) {
        // The floating clip is skipped here, so it leaves a row only when that row is redrawn. A
        // picture made before the drag moved still contains it until its row is marked dirty.
        if (_floats(*c)) {
            floating = c.get();
            continue;
        }
        if (any_dirty && c->track >= 0 && c->track < n)
            per_row[static_cast<size_t>(c->track)].push_back(c.get());
    }
    p.setClipRect(area);
    for (int i = 0; i < n; ++i) {
        const double top = track_y(i);
        if (top + TRACK_H < RULER_H || top > height())
            continue;
        // Sorting clips into rows is skipped when nothing is stale, so per_row may be empty here;
        // only a stale row may read it.
        if (_row_stale(i))
            _render_row(i, per_row[static_cast<size_t>(i)]);
        p.drawImage(QPointF(HEADER_W, top), _rows[static_cast<size_t>(i)].picture);
    }
    if (floating)
        _draw_clip(p, *floating);

    // A row of -1 draws no line. The two strip codes have their own position and height, so they
    // must not go through track_y.
    if (_drop && _drop->row != -1) {
        const double x = t2x(_drop->t);
        const bool lane = _drop->row == NEW_TOP || _drop->row == NEW_BOTTOM;
        const double top = lane ? lane_y(_drop->row) : track_y(_drop->row);
        p.setPen(QPen(accent_or_default(), 2, Qt::DashLine));
        p.drawLine(QPointF(x, top), QPointF(x, top + (lane ? LANE_H : TRACK_H)));
    }

    p.setClipRect(body);
    _draw_markers(p);
    _blit_headers(p);
    _draw_track_drag(p);
    // The clip so far excludes the ruler band, so it is lifted before the ruler is drawn.
    p.setClipping(false);
    _draw_ruler(p);
}

void TimelineCanvas::_draw_tracks_and_lanes(QPainter& p) {
    const struct {
        int code;
        const char* text;
    } lanes[] = {{NEW_TOP, "Drop here for a new layer"}, {NEW_BOTTOM, "Drop here for a new audio track"}};
    const qreal dpr = devicePixelRatioF();
    for (const auto& lane : lanes) {
        const double top = lane_y(lane.code);
        if (top + LANE_H < RULER_H || top > height())
            continue;
        const bool target = _drop && _drop->row == lane.code;
        // A strip lies on the bare background and changes only with the width, the theme and the drop
        // target, so it is kept as a picture.
        Layer& layer = _lanes[lane.code == NEW_TOP ? 0 : 1];
        const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                                .arg(width())
                                .arg(dpr)
                                .arg(theme::current_name())
                                .arg(target)
                                .arg(top - std::floor(top));
        if (layer.key != key) {
            const int w = std::max(1, width() - HEADER_W);
            layer.picture = QPixmap(static_cast<int>(w * dpr), static_cast<int>(LANE_H * dpr));
            layer.picture.setDevicePixelRatio(dpr);
            QPainter lp(&layer.picture);
            lp.setRenderHint(QPainter::Antialiasing);
            lp.fillRect(QRectF(0, 0, w, LANE_H), tok("sunken"));
            // After this shift the strip is drawn with canvas coordinates, yet lands at the top
            // left of its own picture.
            lp.translate(-HEADER_W, -top);
            const QRectF r(HEADER_W + 6, top + 3, width() - HEADER_W - 12, LANE_H - 6);
            const QColor accent = accent_or_default();
            lp.setBrush(target ? QBrush(with_alpha(accent, 60)) : QBrush(Qt::NoBrush));
            lp.setPen(cosmetic(target ? accent : tok("faint"), Qt::DashLine));
            lp.drawRoundedRect(r, 6, 6);
            lp.setPen(target ? accent : tok("muted"));
            lp.setFont(font());
            _label(lp, r, QLatin1String(lane.text), true);
            layer.key = key;
        }
        p.drawPixmap(QPointF(HEADER_W, top), layer.picture);
    }
}

// Only the dashed lines over the rows; the flags and names belong to _draw_ruler. The 8-pixel
// margin matches the test used there, so a line and its flag come and go together.
void TimelineCanvas::_draw_markers(QPainter& p) {
    p.save();
    p.setClipRect(QRectF(HEADER_W, RULER_H, width() - HEADER_W, height() - RULER_H));
    for (const Marker& m : project->markers) {
        const double x = t2x(m.time);
        if (x < HEADER_W - 8 || x > width() + 8)
            continue;
        const bool sel = selected_marker && *selected_marker == m.id;
        QPen pen(with_alpha(_marker_color(m), sel ? 190 : 105), sel ? 1.5 : 1.0, Qt::DashLine);
        p.setPen(pen);
        p.drawLine(QPointF(x, RULER_H), QPointF(x, height()));
    }
    p.restore();
}

void TimelineCanvas::_blit_headers(QPainter& p) {
    // The header column changes with the project (after an invalidation), the vertical scroll, the
    // height and the theme, not with horizontal scrolling or clip drags: it is kept as a picture.
    const qreal dpr = devicePixelRatioF();
    // 17 significant digits tell any two doubles apart, so even the smallest vertical scroll gives
    // a new key.
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(height()).arg(dpr).arg(theme::current_name()).arg(vscroll, 0, 'g', 17);
    if (_dirty || _headers.key != key) {
        const int h = std::max(1, height() - RULER_H);
        // One pixel wider than the column, to hold the border line that _draw_headers puts at
        // HEADER_W.
        _headers.picture = QPixmap(static_cast<int>((HEADER_W + 1) * dpr), static_cast<int>(h * dpr));
        _headers.picture.setDevicePixelRatio(dpr);
        QPainter hp(&_headers.picture);
        hp.setRenderHint(QPainter::Antialiasing);
        // _draw_headers works in canvas coordinates, while the picture begins below the ruler.
        hp.translate(0, -RULER_H);
        hp.setFont(font());
        _draw_headers(hp);
        _headers.key = key;
    }
    p.drawPixmap(QPointF(0, RULER_H), _headers.picture);
}

void TimelineCanvas::_draw_headers(QPainter& p) {
    p.fillRect(QRectF(0, RULER_H, HEADER_W, height() - RULER_H), tok("panel"));
    p.fillRect(QRectF(HEADER_W, 0, 1, height()), tok("border"));
    const QColor accent = accent_or_default();
    p.setPen(accent);
    for (int code : {NEW_TOP, NEW_BOTTOM}) {
        const double top = lane_y(code);
        if (top + LANE_H < RULER_H || top > height())
            continue;
        _label(p, QRectF(10, top, HEADER_W - 14, LANE_H),
               code == NEW_TOP ? QStringLiteral("+ Layer") : QStringLiteral("+ Audio"));
    }
    QFont bold = font();
    bold.setBold(true);
    const int n = static_cast<int>(project->tracks.size());
    for (int i = 0; i < n; ++i) {
        const double top = track_y(i);
        if (top + TRACK_H < RULER_H || top > height())
            continue;
        const Track& t = project->tracks[static_cast<size_t>(i)];
        p.fillRect(QRectF(0, top + TRACK_H - 1, HEADER_W, 1), tok("border"));
        // A track without a type of its own is shown by its kind: audio stays audio, anything else
        // counts as video and so gets the film icon.
        const QString type = !t.type.isEmpty() ? t.type : (t.kind == QLatin1String("audio") ? "audio" : "video");
        p.fillRect(QRectF(0, top + 3, 3, TRACK_H - 6), kind_color(type));
        const QString icon = type == QLatin1String("image")   ? QStringLiteral("image")
                             : type == QLatin1String("text")  ? QStringLiteral("text")
                             : type == QLatin1String("audio") ? QStringLiteral("music")
                                                              : QStringLiteral("film");
        p.drawPixmap(QPointF(10, top + 3), _icon(icon, tok("muted"), 12));
        p.setFont(bold);
        p.setPen(tok("text"));
        // The text starts at 26 and may be HEADER_W - 32 wide, so a long name is elided 6 pixels
        // before the column ends.
        _label(p, QRectF(26, top + 2, HEADER_W - 30, 16), t.name, false, HEADER_W - 32);
        p.setFont(font());
        for (const QString& flag : switches_for(i)) {
            const bool on = flag == QLatin1String("hidden")   ? t.hidden
                            : flag == QLatin1String("locked") ? t.locked
                                                              : t.muted;
            // A mute switch that is off on a track without sound is drawn faint, as it would have
            // no effect. Once on, it keeps the accent, so the state stays visible.
            const bool dead = flag == QLatin1String("muted") && !on && !project->track_has_sound(i);
            const QRectF r = switch_rect(i, flag);
            if (on) {
                p.setPen(Qt::NoPen);
                p.setBrush(with_alpha(accent, 70));
                p.drawRoundedRect(r, 4, 4);
            }
            const SwitchUi& ui = switch_ui(flag);
            const QColor tint = on ? accent : dead ? tok("faint") : tok("muted");
            p.drawPixmap(r.topLeft() + QPointF(2, 2), _icon(on ? ui.icon_on : ui.icon_off, tint, 12));
        }
    }
}

void TimelineCanvas::_draw_track_drag(QPainter& p) {
    if (!_track_drag || !_track_drag->moved)
        return;
    const QColor accent = accent_or_default();
    const double source = track_y(_track_drag->source);
    if (source + TRACK_H >= RULER_H && source <= height())
        p.fillRect(QRectF(0, source, width(), TRACK_H), with_alpha(accent, 45));
    if (_track_drag->target != _track_drag->source) {
        const double top = track_y(_track_drag->target);
        // The line marks the side of the target row where the track will land. Moving from row 1
        // to row 3 puts it below row 3; moving from 3 to 1 puts it above row 1.
        const double y = _track_drag->target > _track_drag->source ? top + TRACK_H : top;
        p.fillRect(QRectF(0, y - 1.5, width(), 3), accent);
    }
}

void TimelineCanvas::_draw_ruler(QPainter& p) {
    p.fillRect(QRectF(0, 0, width(), RULER_H), tok("panel"));
    p.fillRect(QRectF(0, RULER_H, width(), 1), tok("border_strong"));
    const double step = ruler_step(pps);
    p.save();
    p.setClipRect(QRectF(HEADER_W, 0, width() - HEADER_W, RULER_H + 1));
    p.setFont(font());
    const QColor muted = tok("muted");
    const QColor faint = tok("faint");
    const QColor text = tok("text");
    // Labels come from shaped text placed so that its baseline lies where drawText would put it.
    const double ascent = QFontMetricsF(font()).ascent();
    // Starts at the last multiple of step at or before the scroll position: with a scroll of 7.3
    // and a step of 5 the first tick is at 5. That tick may be out of view while its number or its
    // small ticks are still in it. _ruler_numbers repeats this loop, so both must change together.
    for (double t = std::floor(scroll / step) * step; t2x(t) < width() + 40; t += step) {
        // Half a pixel in, a one-pixel line fills a single column at a ratio of 1 instead of
        // smearing over two.
        const double x = std::floor(t2x(t)) + 0.5;
        p.setPen(cosmetic(muted));
        p.drawLine(QPointF(x, RULER_H - 12), QPointF(x, RULER_H));
        p.setPen(cosmetic(faint));
        for (int k = 1; k < 5; ++k) {
            const double mx = std::floor(t2x(t + step * k / 5.0)) + 0.5;
            p.drawLine(QPointF(mx, RULER_H - 5), QPointF(mx, RULER_H));
        }
    }
    // The names are worked out before the numbers, because _ruler_numbers drops each number that a
    // name would touch.
    const std::vector<TextBox> names = _marker_names();
    p.setPen(text);
    for (const TextBox& number : _ruler_numbers(names))
        p.drawStaticText(QPointF(number.rect.left(), RULER_H - 14 - ascent), _shaped(font(), number.text));
    p.restore();
    for (const Marker& m : project->markers) {
        const double x = t2x(m.time);
        if (x < HEADER_W - 8 || x > width() + 8)
            continue;
        const bool sel = selected_marker && *selected_marker == m.id;
        const QColor c = with_alpha(_marker_color(m), sel ? 230 : 180);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const QPointF tri[] = {{x - 5, 0}, {x + 5, 0}, {x, 8}};
        p.drawPolygon(tri, 3);
        // The name's box starts just right of its marker: find the one drawn for this marker.
        for (const TextBox& name : names) {
            if (std::abs(name.rect.left() - (x + MARKER_NAME_DX)) < 0.01) {
                p.setPen(c);
                p.drawText(QPointF(name.rect.left(), MARKER_NAME_BASE), name.text);
                break;
            }
        }
    }
}

// Gives the boxes and elided texts of the marker names that have room. _draw_ruler finds a
// marker's name again by the left edge of its box, so that edge must stay at the marker's x plus
// MARKER_NAME_DX.
std::vector<TimelineCanvas::TextBox> TimelineCanvas::_marker_names() const {
    std::vector<TextBox> out;
    if (!project)
        return out;
    const QFontMetricsF fm(font());
    const auto& markers = project->markers; // in time order
    for (size_t i = 0; i < markers.size(); ++i) {
        const Marker& m = markers[i];
        const double x = t2x(m.time);
        if (m.label.isEmpty() || x < HEADER_W - 8 || x > width())
            continue;
        // Up to the next marker's flag (it sits in the same band), and the edge of the canvas.
        double right = width();
        for (size_t j = i + 1; j < markers.size(); ++j) {
            const double next = t2x(markers[j].time);
            // Markers within half a pixel of this one are passed over, since stopping at them
            // would leave no width at all. The first one beyond that is the nearest only because
            // the list is in time order.
            if (next > x + 0.5) {
                // Two markers at x 200 and 260, clear of the header, leave the first name from 206
                // to 253, which is 47 pixels.
                right = std::min(right, next - MARKER_FLAG - 2);
                break;
            }
        }
        const double left = std::max<double>(x + MARKER_NAME_DX, HEADER_W + 2);
        const QString text = fm.elidedText(m.label.left(24), Qt::ElideRight, right - left);
        // A lone ellipsis tells the reader nothing and would still push out a ruler number.
        if (text.isEmpty() || text == QStringLiteral("\u2026"))
            continue;
        out.push_back(
            {QRectF(x + MARKER_NAME_DX, MARKER_NAME_BASE - fm.ascent(), fm.horizontalAdvance(text), fm.height()),
             text});
    }
    return out;
}

std::vector<TimelineCanvas::TextBox> TimelineCanvas::_ruler_numbers(const std::vector<TextBox>& names) const {
    std::vector<TextBox> out;
    const double step = ruler_step(pps);
    const QFontMetricsF fm(font());
    for (double t = std::floor(scroll / step) * step; t2x(t) < width() + 40; t += step) {
        const double x = std::floor(t2x(t)) + 0.5;
        // Clamped so that a tick before the start is not labelled with a negative time.
        const QString label = label_time(std::max(0.0, t), step);
        const QRectF box(x + 4, RULER_H - 14 - fm.ascent(), fm.horizontalAdvance(label), fm.height());
        if (box.right() < HEADER_W || box.left() > width())
            continue;
        // A number a marker name would touch is left out: the name says more about that spot.
        const bool covered = std::any_of(names.begin(), names.end(), [&](const TextBox& name) {
            // Names are widened by 3 pixels on each side, so a number must keep that distance as
            // well as not overlap.
            return name.rect.adjusted(-3, 0, 3, 0).intersects(box);
        });
        if (!covered)
            out.push_back({box, label});
    }
    return out;
}

// Shown only for a project without clips. The font must be the one paintEvent sets for it, or the
// measured box would not fit the text.
std::optional<TimelineCanvas::TextBox> TimelineCanvas::_empty_hint() const {
    if (!project || !project->clips.empty())
        return std::nullopt;
    const QString hint = QStringLiteral("Drag media here, or press Ctrl+I to import");
    const QFontMetricsF fm(scaled_font(font(), 10.5, false));
    const double w = std::max(0.0, static_cast<double>(width() - HEADER_W - 24));
    const QString text = fm.elidedText(hint, Qt::ElideRight, w);
    // Over the rows between the two drop strips; below the lower strip when the rows are too low.
    const double rows_top = std::max<double>(lane_y(NEW_TOP) + LANE_H, RULER_H);
    const double rows_bottom = lane_y(NEW_BOTTOM);
    double top = rows_top, bottom = rows_bottom;
    // Needs the height of one text line plus 4 pixels. If neither the rows nor the space below the
    // lower strip offers that, there is no hint.
    if (bottom - top < fm.height() + 4) {
        top = lane_y(NEW_BOTTOM) + LANE_H;
        bottom = height();
    }
    if (bottom - top < fm.height() + 4 || text.isEmpty())
        return std::nullopt;
    const double tw = fm.horizontalAdvance(text);
    const double cx = (HEADER_W + width()) / 2.0, cy = (top + bottom) / 2.0;
    return TextBox{QRectF(cx - tw / 2, cy - fm.height() / 2, tw, fm.height()), text};
}

// Reports where _draw_tracks_and_lanes centres its texts, without drawing. The wording and the
// rectangle are repeated from there and have to be kept the same.
std::vector<TimelineCanvas::TextBox> TimelineCanvas::_lane_texts() const {
    std::vector<TextBox> out;
    const QFontMetricsF fm(font());
    for (const auto& lane : {std::make_pair(NEW_TOP, QStringLiteral("Drop here for a new layer")),
                             std::make_pair(NEW_BOTTOM, QStringLiteral("Drop here for a new audio track"))}) {
        const double top = lane_y(lane.first);
        if (top + LANE_H < RULER_H || top > height())
            continue;
        const QRectF r(HEADER_W + 6, top + 3, width() - HEADER_W - 12, LANE_H - 6);
        const double tw = std::min(fm.horizontalAdvance(lane.second), r.width());
        out.push_back(
            {QRectF(r.center().x() - tw / 2, r.center().y() - fm.height() / 2, tw, fm.height()), lane.second});
    }
    return out;
}

// Boxes of the ruler, strip and hint texts in canvas coordinates. out holds only the marker names
// when it is passed to _ruler_numbers; the other boxes are appended afterwards, so they do not
// displace any numbers.
std::vector<TimelineCanvas::TextBox> TimelineCanvas::text_boxes() const {
    std::vector<TextBox> out = _marker_names();
    const std::vector<TextBox> numbers = _ruler_numbers(out);
    out.insert(out.end(), numbers.begin(), numbers.end());
    const std::vector<TextBox> lanes = _lane_texts();
    out.insert(out.end(), lanes.begin(), lanes.end());
    if (const std::optional<TextBox> hint = _empty_hint())
        out.push_back(*hint);
    return out;
}

// Outside the view the playhead becomes an arrow at the edge it lies beyond; inside, it is a line
// with a head and a time pill. Any change of extent must be matched in playhead_band.
void TimelineCanvas::_draw_playhead(QPainter& p) {
    if (!project)
        return;
    const QColor c = theme::current_name() == QLatin1String("dark") ? QColor(QStringLiteral("#FFFFFF")) : tok("text");
    const double x = t2x(playhead);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    if (x < HEADER_W) {
        const QPointF tri[] = {{HEADER_W + 6.0, 13}, {HEADER_W + 13.0, 7}, {HEADER_W + 13.0, 19}};
        p.drawPolygon(tri, 3);
        return;
    }
    if (x > width()) {
        const double tip = width() - 6.0;
        const QPointF tri[] = {{tip, 13}, {tip - 7, 7}, {tip - 7, 19}};
        p.drawPolygon(tri, 3);
        return;
    }
    p.setPen(QPen(c, 1.5));
    p.drawLine(QPointF(x, 0), QPointF(x, height()));
    p.setPen(Qt::NoPen);
    const QPointF head[] = {{x - 7, 0}, {x + 7, 0}, {x + 7, 10}, {x, 18}, {x - 7, 10}};
    p.drawPolygon(head, 5);
    const QFont f = scaled_font(font(), 8.5, true);
    const QString text = format_tc(playhead, project->fps > 0 ? project->fps : 30);
    const double w = QFontMetrics(f).horizontalAdvance(text) + 14;
    double left = x + 12;
    // Near the right edge the pill moves to the other side of the line, keeping the same gap of 12
    // pixels.
    if (left + w > width())
        left = x - 12 - w;
    const QRectF pill(left, RULER_H + 5, w, 18);
    p.setBrush(accent_or_default());
    p.drawRoundedRect(pill, 9, 9);
    p.setPen(tok("on_accent"));
    p.setFont(f);
    p.drawText(pill, Qt::AlignCenter, text);
}

// Drawn on every paint instead of into _static, so a growing recording needs no rebuild of the
// cached layers. A recording whose track index no longer fits the project is not drawn.
void TimelineCanvas::_draw_recording(QPainter& p) {
    if (!rec || !project || rec->track < 0 || rec->track >= static_cast<int>(project->tracks.size()))
        return;
    p.save();
    p.setClipRect(QRectF(HEADER_W, RULER_H, width() - HEADER_W, height() - RULER_H));
    // At least 3 pixels wide, so a recording that has just begun can be seen.
    const QRectF box(t2x(rec->t0), track_y(rec->track) + 3, std::max(3.0, (rec->t1 - rec->t0) * pps), TRACK_H - 6);
    const QColor red(QStringLiteral("#E5484D"));
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    p.setPen(QPen(red, 1.5));
    p.setBrush(with_alpha(red, 150));
    p.drawPath(shape);
    // Intersecting keeps the earlier clip too; replacing it would let the bars run over the
    // headers while the start is scrolled out of view.
    p.setClipPath(shape, Qt::IntersectClip);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 215));
    // One pixel is left between bars: a step of 0.05 at 100 pixels per second spaces them 5 apart
    // and makes each 4 wide. When zoomed far out the width stays at 1.
    const double bar_w = std::max(1.0, rec->step * pps - 1);
    const double mid = box.center().y();
    for (size_t i = 0; i < rec->levels.size(); ++i) {
        const double x = t2x(rec->t0 + static_cast<double>(i) * rec->step);
        if (x + bar_w < HEADER_W || x > width())
            continue;
        const double half = std::max(1.0, rec->levels[i] * (box.height() - 10) / 2);
        p.drawRect(QRectF(x, mid - half, bar_w, 2 * half));
    }
    p.setPen(Qt::white);
    p.setFont(scaled_font(font(), 8.5, true));
    p.drawText(box.adjusted(8, 3, 0, 0), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("● REC  %1s").arg(rec->t1 - rec->t0, 0, 'f', 1));
    p.restore();
}

} // namespace qv
