#pragma once

#include "ui/media_drag.h"

#include "core/project.h"
#include "core/waveform.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class QPainter;
class QScrollBar;
class QTimer;

namespace qv {

// ---- Layout constants (pixels) -----------------------------------------------------------------
constexpr int HEADER_W = 116;
constexpr int RULER_H = 26;
constexpr int TRACK_H = 36;
constexpr int LANE_H = 20;
constexpr int LABEL_H = 12;
constexpr int BTN = 16;
constexpr int BTN_GAP = 3;
constexpr int KF_HIT = 7;
constexpr double WAVE_STEP = 2.0;

// ---- Interaction constants -----------------------------------------------------------------------
constexpr int EDGE = 7;
constexpr int SNAP_PX = 9;
constexpr int EDGE_SCROLL_ZONE = 48;
constexpr double EDGE_SCROLL_MAX = 900.0;
constexpr int EDGE_TIMER_MS = 16;

// Clip body colour by media kind, and the header stripe colour by track type.
QColor kind_color(const QString& kind);

// The three track flags in switch-column order, and their icons and texts.
inline const QStringList SWITCHES = {QStringLiteral("hidden"), QStringLiteral("locked"), QStringLiteral("muted")};
struct SwitchUi {
    QString icon_off;
    QString icon_on;
    QString text_off;
    QString text_on;
};
const SwitchUi& switch_ui(const QString& flag);

// Seconds between labelled ruler ticks, increasing.
extern const std::vector<double> RULER_STEPS;

// HH:MM:SS:FF; the rate is truncated to a whole number and at least 1.
QString format_tc(double seconds, double fps);
// The first ruler step at least `min_px` wide on screen; 1800 when none is.
double ruler_step(double pps, double min_px = 80.0);
// A ruler label: "m:ss.s" for steps below a second, else "m:ss".
QString label_time(double t, double step);

// The selected keyframe diamond: a clip and a clip-local time.
struct KeyframeRef {
    QString clip_id;
    double t;
};

// A voiceover take being recorded, drawn over its track.
struct RecordingOverlay {
    int track;
    double t0;
    double t1;
    std::vector<double> levels;
    double step;
};

// The canvas's editing tools. Their names ("select", "ripple", "slip", "razor", "hand", "zoom") are
// what the window's tool buttons pass to `set_tool`.
enum class Tool { select, ripple, slip, razor, hand, zoom };
std::optional<Tool> tool_named(const QString& name);
QString tool_name(Tool tool);

// The part of a clip box a press lands on, which is also what a clip drag does: trim the left or right
// edge, move the body, or slip the source under it.
enum class Zone { left, right, body, slip };
// The clip edge a trimming zone works on.
inline Side zone_side(Zone zone) {
    return zone == Zone::left ? Side::Left : Side::Right;
}
// The side texts of the trim and ripple signals: "left" and "right".
QString side_name(Side side);
std::optional<Side> side_named(const QString& name);

// The retiming badge drawn on a clip's label bar: "◀ 2×", "0.5×", "◀"; empty for a plain clip.
QString speed_badge(const Clip& clip);

// What a press point hits among the clips; `zone` means nothing without a clip.
struct ClipHit {
    const Clip* clip = nullptr;
    Zone zone = Zone::body;
    bool on_edge() const { return clip && (zone == Zone::left || zone == Zone::right); }
};

struct TransitionHit {
    const Clip* clip = nullptr;
    double overlap = 0.0;
};

struct SwitchHit {
    int track;
    QString flag;
};

// The multi-track timeline view: ruler, track headers, rows, clips, markers and the playhead. It reads
// the project it is given on every paint and keeps no clip objects; clip gestures are previewed here
// and reported on release as one signal with plain values, and only marker drags, transition-handle
// drags and marker creation change the project directly (each reported). Interface thread only.
class TimelineCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TimelineCanvas(QWidget* parent = nullptr);
    ~TimelineCanvas() override;

    // ---- view state read and written by the main window
    Project* project = nullptr;
    QHash<QString, QPixmap> thumbs;
    QHash<QString, Waveform> waves;
    QSet<QString> offline; // media ids whose file is gone: their clips carry the offline mark
    double pps = 80.0;
    double scroll = 0.0;
    double vscroll = 0.0;
    double playhead = 0.0;
    std::optional<QString> selected;
    QSet<QString> selection;
    std::optional<KeyframeRef> sel_kf;
    std::optional<QString> selected_marker;
    Tool tool = Tool::select;
    bool snap_on = true;
    std::optional<RecordingOverlay> rec;

    // ---- geometry
    double t2x(double t) const { return HEADER_W + (t - scroll) * pps; }
    double x2t(double x) const { return (x - HEADER_W) / pps + scroll; }
    double track_y(int i) const { return RULER_H + LANE_H + i * TRACK_H - vscroll; }
    double lane_y(int code) const;
    double row_top(int row) const;
    double content_height() const;
    double view_height() const;
    int track_at(double y) const;
    std::optional<int> lane_at(double y) const;
    QRectF clip_rect(const Clip& clip, std::optional<double> start = std::nullopt,
                     std::optional<double> duration = std::nullopt, std::optional<int> row = std::nullopt) const;
    double view_seconds() const;
    double content_seconds() const;
    QRectF switch_rect(int i, const QString& flag) const;
    QStringList switches_for(int i) const;

    // ---- view operations
    void set_scroll(double s);
    void set_vscroll(double v);
    void ensure_track_visible(int i);
    void zoom_by(double factor, std::optional<double> anchor_x = std::nullopt);
    void fit();
    void set_playhead(double t, bool follow = false);
    void invalidate();
    // Takes the tool of that name (see `Tool`); an unknown name leaves the tool as it is.
    void set_tool(const QString& name);

    // ---- selection
    void select(const std::optional<QString>& id);
    QStringList selected_ids() const;
    void select_many(const QSet<QString>& ids, const std::optional<QString>& primary = std::nullopt);
    void toggle_select(const QString& id);
    void select_all();
    void set_project(Project* project);

    // ---- recording overlay
    void set_recording(int track, double t0, double t1, std::vector<double> levels = {}, double step = 0.05);
    void clear_recording();

    // ---- editing helpers
    std::optional<Marker> add_marker_at(std::optional<double> time = std::nullopt, const QString& label = {});
    double snap(double t, const QStringList& ignore = {}, const std::vector<double>& also = {}) const;
    ClipHit hit(const QPointF& p) const;
    std::optional<KeyframeRef> kf_hit(const QPointF& p) const;
    std::optional<QString> marker_hit(const QPointF& p, double tolerance = 9.0) const;
    TransitionHit transition_handle_hit(const QPointF& p, double tolerance = 8.0) const;
    std::optional<SwitchHit> switch_at(const QPointF& p) const;

    // How many times the static layer was rendered (clips are drawn only there).
    int static_render_count() const { return _static_renders; }
    // How many clip boxes were drawn (a horizontal scroll step draws only those in the uncovered strip).
    int clip_draw_count() const { return _clip_draws; }
    // The band a playhead at `t` draws in, with room to spare (what a playhead move repaints).
    QRect playhead_band(double t) const;

    // A text the canvas draws over its time area (ruler numbers, marker names, drop strips, the empty
    // project's hint) with the box it takes in widget pixels. No two of them overlap.
    struct TextBox {
        QRectF rect;
        QString text;
    };
    std::vector<TextBox> text_boxes() const;

signals:
    void playheadChanged(double seconds);
    void clipSelected(const std::optional<QString>& clip_id);
    void clipMoved(const QString& clip_id, int row, double start);
    void clipsMoved(const QStringList& clip_ids, double delta);
    void clipTrimmed(const QString& clip_id, const QString& side, double edge);
    void clipRippled(const QString& clip_id, const QString& side, double edge);
    void clipSlipped(const QString& clip_id, double in_point);
    void splitRequested(const QString& clip_id, double seconds);
    void mediaDropped(const QString& media_ids, int row, double seconds);
    void trackAddRequested(const QString& kind, int index);
    void trackRemoveRequested(int index);
    void trackMoveRequested(int index, int delta);
    void trackFlagToggled(int index, const QString& flag);
    void trackReordered(int source, int target);
    void keyframeSelected(const QString& clip_id, double t);
    void keyframeMoved(const QString& clip_id, double old_t, double new_t);
    void keyframeDeleteRequested(const QString& clip_id, double t);
    void markerSelected(const QString& marker_id);
    void markerMoved(const QString& marker_id, double seconds);
    void markerAdded(double seconds);
    void transitionChanged(const QString& clip_id, double overlap);
    void viewChanged();
    void statusMessage(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;

private:
    // ---- gesture records (at most one active)
    struct Pan {
        int screen_x;
        double scroll;
    };
    struct EmptyPress {
        int screen_x;
        double scroll;
        double x;
        bool moved;
    };
    struct Marquee {
        QPointF a;
        QPointF b;
        QSet<QString> base;
    };
    struct MarkerDrag {
        QString id;
        QPointF press;
        bool moved;
        double t;
    };
    struct TransitionDrag {
        QString clip_id;
        double overlap0;
        double overlap;
        QPointF press;
        bool moved;
    };
    struct KeyframeDrag {
        QString clip_id;
        double t0;
        double t;
        QPointF press;
        bool moved;
        bool locked;
    };
    struct ClipDrag {
        QString clip_id;
        Zone zone;
        double grab;
        double start0;
        double duration0;
        int row0;
        double start;
        double duration;
        int row;
        bool moved = false;
        QPointF press;
        bool ripple = false;
        double in0;
        double in_point;
        double t_press;
        double ripple_shift = 0.0;
        std::optional<std::vector<PlannedStart>> plan;
        QStringList group;
        double delta = 0.0;
        Range delta_limits{0.0, 0.0};
    };
    struct TrackDrag {
        int source;
        QPointF press;
        bool moved;
        int target;
    };
    struct DropIndicator {
        int row;
        double t;
    };

    // Where the row picture being drawn maps to device pixels, and the part of it being drawn: clip
    // parts come from sprites only where logical pixels land on whole device pixels.
    struct RowFrame {
        double x0; // logical x of device column 0
        double y0; // logical y of device row 0
        int dpr;
        double lo; // logical x span being drawn (all of the row, or the strip a scroll uncovered)
        double hi;
        QImage* picture; // the row picture itself, for parts set as pixels
    };
    struct TileKey {
        QString media_id;
        qint64 thumb;
        int w;
        int h;
        bool operator==(const TileKey& o) const {
            return thumb == o.thumb && w == o.w && h == o.h && media_id == o.media_id;
        }
    };
    struct TextKey {
        QString text;
        int width; // -1: not elided
        bool operator==(const TextKey& o) const { return width == o.width && text == o.text; }
    };
    friend uint qHash(const TileKey& k, uint seed);
    friend uint qHash(const TextKey& k, uint seed);

    // painting (painting.cpp, clip_drawing.cpp)
    void _render_static(QPainter& p);
    bool _row_stale(int i) const;
    void _render_row(int i, const std::vector<const Clip*>& clips);
    void _draw_row(QPainter& p, int i, const std::vector<const Clip*>& clips, double lo, double hi);
    bool _floats(const Clip& clip) const;
    // Re-composes the static layer, drawing the clips again only on the given rows.
    void _invalidate_rows(const std::vector<int>& rows);
    void _draw_tracks_and_lanes(QPainter& p);
    void _draw_headers(QPainter& p);
    void _blit_headers(QPainter& p);
    void _draw_track_drag(QPainter& p);
    void _draw_ruler(QPainter& p);
    // Marker names left to right, each cut short before the next marker; a name with no room is left out.
    std::vector<TextBox> _marker_names() const;
    // The ruler's numbers in view, without those a marker name covers.
    std::vector<TextBox> _ruler_numbers(const std::vector<TextBox>& names) const;
    std::optional<TextBox> _empty_hint() const;
    std::vector<TextBox> _lane_texts() const;
    void _draw_markers(QPainter& p);
    void _draw_playhead(QPainter& p);
    void _draw_recording(QPainter& p);
    void _draw_clip(QPainter& p, const Clip& clip);
    void _draw_wave(QPainter& p, const Clip& clip, const MediaItem& media, const QRectF& box, double in_point);
    void _draw_fades(QPainter& p, const Clip& clip, const QRectF& box);
    bool _sprite_box(const Clip& clip, const QRectF& box) const;
    // What _draw_chrome draws: the body with its name bar (and the outline of the ends flagged), or
    // only the outline of the ends flagged.
    enum ChromeFlags {
        CHROME_BODY = 1,
        CHROME_OUTLINE = 2,
        CHROME_LINE_LEFT = 4,
        CHROME_LINE_RIGHT = 8,
        CHROME_SELECTED = 16
    };
    void _draw_chrome(QPainter& p, const QRectF& box, const QColor& body, int flags);
    void _draw_filmstrip(QPainter& p, const QRectF& box, const QString& media_id, const QPixmap& thumb, bool cut);
    void _draw_fade_sprites(QPainter& p, const Clip& clip, const QRectF& box);
    void _draw_keyframes(QPainter& p, const Clip& clip, const QRectF& box);
    void _draw_title(QPainter& p, const Clip& clip, const QRectF& box);
    void _draw_name(QPainter& p, const Clip& clip, const MediaItem& media, const QRectF& box);
    const QString& _media_name(const MediaItem& media);
    void _draw_offline(QPainter& p, const QRectF& box);
    void _draw_marks(QPainter& p, const Clip& clip, const QRectF& box, bool sel);
    void _blit_bars(QPainter& p, const QVector<QRectF>& bars, const QColor& color);
    // The picture of one clip part at one sub-pixel phase for the row being drawn, made on first use.
    const QImage& _sprite(quint64 key, int part, QRgb color, int phase, int extra);
    double _ripple_shift(const Clip& clip) const;
    std::optional<double> _reorder_start(const Clip& clip) const;
    const QPixmap& _icon(const QString& name, const QColor& color, int size = 12);
    const QPixmap& _tile(const QString& media_id, const QPixmap& thumb, const QSizeF& size);
    // Draws one line of text in `r` (left or centre aligned, vertically centred) from shaped text kept
    // per font and string, elided at the right to `width` when that is given: the same names are drawn
    // on every repaint.
    void _label(QPainter& p, const QRectF& r, const QString& text, bool centre = false, int width = -1);
    const QStaticText& _shaped(const QFont& font, const QString& text, int width = -1);
    QColor _marker_color(const Marker& m) const;

    // editing (mouse_editing.cpp)
    void _seek(double x);
    void _locked_note(int track);
    void _edge_tick();
    void _vertical_autoscroll(double y);
    void _move_clip_drag(const QPointF& pos, Qt::KeyboardModifiers mods);
    void _hover(const QPointF& pos);
    void _restore_cursor();
    void _show_keyframe_menu(const KeyframeRef& kf, const QPoint& global);
    bool _drag_gesture_active() const;

    // headers and drops (drag_drop.cpp)
    void _header_press(const QPointF& pos);
    void _header_menu(const QPointF& pos, const QPoint& global);
    bool _track_drag_move(const QPointF& pos);
    bool _track_drag_release();
    std::optional<DropIndicator> _drop_target(const QPointF& pos, bool* locked_track) const;

    std::optional<Pan> _pan;
    std::optional<EmptyPress> _empty;
    bool _scrub = false;
    std::optional<Marquee> _marquee;
    std::optional<MarkerDrag> _marker_drag;
    std::optional<TransitionDrag> _trans_drag;
    std::optional<KeyframeDrag> _kf_drag;
    std::optional<ClipDrag> _drag;
    std::optional<TrackDrag> _track_drag;
    std::optional<DropIndicator> _drop;

    QTimer* _edge_timer = nullptr;
    bool _left_held = false;
    QPointF _last_pos;

    QHash<QString, QPixmap> _icons;
    QHash<TileKey, QPixmap> _tiles;
    QHash<QFont, QHash<TextKey, QStaticText>> _texts;
    QHash<quint64, QImage> _sprites;
    int _sprite_dpr = 0;
    qsizetype _sprite_bytes = 0;
    // Parts of the static layer kept as opaque pictures while their key holds.
    struct Layer {
        QPixmap picture;
        QString key;
    };
    Layer _lanes[2];
    Layer _headers;
    QHash<QString, QString> _names; // media path -> file name shown on its clips
    QFont _small_font;              // the clip label font, set for each static render
    std::optional<RowFrame> _frame;
    struct RowCache {
        QImage picture; // opaque, and written to directly where the painter is slow (waveform bars)
        bool dirty = true;
        // The view the picture shows: a horizontal scroll by whole pixels shifts it and draws only the
        // uncovered strip.
        double scroll = 0.0;
        double pps = 0.0;
    };
    std::vector<RowCache> _rows;
    bool _compose = false;
    QPixmap _static;
    QString _static_key;
    bool _dirty = true;
    int _static_renders = 0;
    int _clip_draws = 0;
};

// The canvas with a vertical scroll bar at its right and a horizontal one below, kept in step with
// the canvas's view. All timeline calls go to `canvas`.
class TimelineWidget : public QWidget {
    Q_OBJECT
public:
    explicit TimelineWidget(Project* project = nullptr, QWidget* parent = nullptr);

    TimelineCanvas* canvas;
    QScrollBar* hbar;
    QScrollBar* vbar;

private:
    void _sync();
};

} // namespace qv
