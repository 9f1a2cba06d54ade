#include "core/ffmpeg_tools/export_command.h"

#include "core/animation.h"
#include "core/ffmpeg_tools.h"
#include "core/process_runner.h"
#include "core/project.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

QStringList words(const char* text) {
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString join_filters(std::initializer_list<QStringList> lists) {
    QStringList all;
    for (const QStringList& list : lists)
        for (const QString& f : list)
            if (!f.isEmpty())
                all << f;
    return all.join(QLatin1Char(','));
}

const MediaItem* media_of_clip(const Project& project, const Clip& clip) {
    return project.media_item(clip.media_id);
}

QString clip_kind(const Project& project, const Clip& clip) {
    if (clip.is_title())
        return TEXT_KIND;
    const MediaItem* m = media_of_clip(project, clip);
    return m ? m->kind : QString();
}

bool is_still(const QString& kind) {
    return kind == QLatin1String("image") || kind == TEXT_KIND;
}

QStringList media_input(const QString& path) {
    QStringList args = input_args(path);
    if (args.isEmpty())
        throw FfmpegError(
            QStringLiteral("Cannot export %1: %2").arg(QFileInfo(path).fileName(), media_problem(path)).toStdString());
    return args;
}

QString ffmpeg_or_fail() {
    std::optional<QString> ffmpeg = ffmpeg_path();
    if (!ffmpeg)
        throw FfmpegError("ffmpeg not found");
    return *ffmpeg;
}

// One stretch of picture for the composite, and the overlay's position options ("x=…:y=…") when it is
// smaller than the frame; empty for a frame-sized stream laid at the origin. `opaque`: a frame-sized
// picture without transparency, which hides everything below it while it plays.
struct Layer {
    TimedPart part;
    QString position;
    bool opaque = false;
};

// A whole-frame video clip of a row (see Row), in its own time from its first frame at 0.
struct RowClip {
    int i = 0;
    QString vin;
    QStringList chain;  // the clip's picture up to its fitted, whole frame
    QStringList fade;   // its dissolve in over the clip before it; empty for a cut or the row's first clip
    double start = 0.0; // on the timeline
    double duration = 0.0;
    double hold = 0.0;     // the last frame held under the next clip's dissolve
    double dissolve = 0.0; // seconds of `fade`
};

// Whole-frame video clips of one layer that follow each other without a gap, each cut to or dissolving
// into the one before: one stream for the row instead of a full-frame overlay per clip, so that a frame
// no other clip covers leaves the row as the decoder gave it. The first clip's own line stands in the
// graph until a second clip joins.
struct Row {
    int track = 0;
    int line = 0; // the first clip's line in Graph::lines
    int part = 0; // the row's part in Graph::parts
    std::vector<RowClip> clips;
};

// The graph under construction: its lines, the overlay parts bottom first and the sound labels.
struct Graph {
    int W = 0;
    int H = 0;
    int fps = 30;
    GraphForm form = GraphForm::direct;
    QStringList inputs;
    QStringList lines;
    std::vector<Layer> parts;
    std::vector<Row> rows;
    QStringList sounds;
    QStringList warnings;
};

// One clip as the export sees it.
struct ExportClip {
    const Clip* clip; // the render copy
    QString kind;
    Roles roles;
    double hold = 0.0;
    bool inline_reverse = false;
    int i = 0;          // the clip's number in the graph's labels
    QStringList source; // its input arguments
    int input = 0;      // the input it reads
    QString vin;        // the labels its picture and sound chains start from
    QString ain;
};

// The input arguments of the clip's source window.
QStringList input_source(const Graph& g, const Project& project, const ExportClip& c, const ClipFiles& text_images,
                         const ClipFiles& reversed_media) {
    const Clip& clip = *c.clip;
    QStringList args;
    if (is_still(c.kind)) {
        QString source;
        if (c.kind == TEXT_KIND) {
            auto it = text_images.find(clip.id);
            if (it == text_images.end())
                throw FfmpegError("A title has not been rendered to an image for export.");
            source = *it;
        } else {
            source = media_of_clip(project, clip)->path;
        }
        if (clip.start > 0)
            args << QStringLiteral("-itsoffset") << _num(clip.start);
        args << QStringLiteral("-loop") << QStringLiteral("1") << QStringLiteral("-framerate") << QString::number(g.fps)
             << QStringLiteral("-t") << _num(clip.duration + c.hold) << media_input(source);
    } else if (clip.reverse && reversed_media.contains(clip.id)) {
        args << QStringLiteral("-t") << _num(clip.span()) << media_input(reversed_media.value(clip.id));
    } else {
        args << QStringLiteral("-ss") << _num(clip.in_point) << QStringLiteral("-t") << _num(clip.span())
             << media_input(media_of_clip(project, clip)->path);
    }
    return args;
}

// Whether two clips can read one decoded input: the same window of the same video, taken in step (the
// same start and speed), so that neither copy of the split stream waits on the other.
bool shares_input(const ExportClip& a, const ExportClip& b) {
    return a.kind == QLatin1String("video") && b.kind == a.kind && !a.inline_reverse && !b.inline_reverse &&
           a.source == b.source && std::fabs(a.clip->start - b.clip->start) < 1e-9 &&
           std::fabs(a.clip->speed - b.clip->speed) < 1e-9;
}

// Numbers the clips and their inputs; clips that can share an input read it once, through "split" and
// "asplit" lines whose outputs become their chains' starting labels.
void assign_inputs(Graph& g, std::vector<ExportClip>& clips) {
    std::vector<std::vector<size_t>> users; // per input, the clips reading it
    for (size_t k = 0; k < clips.size(); ++k) {
        ExportClip& c = clips[k];
        c.i = static_cast<int>(k);
        c.input = -1;
        if (g.form == GraphForm::direct)
            for (size_t n = 0; n < users.size() && c.input < 0; ++n)
                if (shares_input(clips[users[n].front()], c))
                    c.input = static_cast<int>(n);
        if (c.input < 0) {
            c.input = static_cast<int>(users.size());
            users.emplace_back();
            g.inputs << c.source;
        }
        users[static_cast<size_t>(c.input)].push_back(k);
    }
    for (size_t n = 0; n < users.size(); ++n) {
        QStringList video, audio;
        for (size_t k : users[n]) {
            ExportClip& c = clips[k];
            c.vin = QStringLiteral("%1:v").arg(n);
            c.ain = QStringLiteral("%1:a").arg(n);
            if (users[n].size() < 2)
                continue;
            if (c.roles.picture)
                video << (c.vin = QStringLiteral("i%1v%2").arg(n).arg(c.i));
            if (c.roles.sound)
                audio << (c.ain = QStringLiteral("i%1a%2").arg(n).arg(c.i));
        }
        auto split = [&](const char* filter, const QString& from, const QStringList& to) {
            if (to.size() == 1) {
                // One reader of this stream: it takes the input's own label.
                for (size_t k : users[n]) {
                    ExportClip& c = clips[k];
                    if (c.vin == to.front())
                        c.vin = from;
                    if (c.ain == to.front())
                        c.ain = from;
                }
            } else if (to.size() > 1) {
                g.lines << QStringLiteral("[%1]%2=%3[%4]")
                               .arg(from, QLatin1String(filter))
                               .arg(to.size())
                               .arg(to.join(QStringLiteral("][")));
            }
        };
        split("split", QStringLiteral("%1:v").arg(n), video);
        split("asplit", QStringLiteral("%1:a").arg(n), audio);
    }
}

// Reversal, retiming, frame rate and the held last frame: what every picture chain starts with.
QStringList picture_head(const Graph& g, const ExportClip& c) {
    const Clip& clip = *c.clip;
    QStringList head;
    if (c.inline_reverse)
        head << QStringLiteral("reverse");
    if (is_still(c.kind) && clip.start > 0)
        head.prepend(QStringLiteral("setpts=PTS-STARTPTS"));
    if (std::fabs(clip.speed - 1.0) > 1e-9 && !is_still(c.kind))
        head << QStringLiteral("setpts=(PTS-STARTPTS)/%1").arg(_n6(clip.speed));
    else if (!is_still(c.kind) && has_transform(&clip))
        // After a seek the first frame rarely sits at 0 (an in-point inside a source frame, B-frame
        // delay), and "fps" then starts its grid one frame later. A transformed picture is animated by
        // its own clock and placed on a canvas that starts at 0, so that clock must start at the
        // clip's first frame or the picture and its motion come one frame late.
        head << QStringLiteral("setpts=PTS-STARTPTS");
    head << QStringLiteral("fps=%1").arg(g.fps);
    if (c.hold > 0 && c.kind == QLatin1String("video"))
        head << QStringLiteral("tpad=stop_mode=clone:stop_duration=%1").arg(_n6(c.hold));
    return head;
}

// Pads the canvas-sized title picture so that its pivot becomes the centre of the picture.
QString pivot_pad(const Graph& g, QPoint p) {
    const int pw = 2 * std::max(p.x(), g.W - p.x()), ph = 2 * std::max(p.y(), g.H - p.y());
    return QStringLiteral("pad=%1:%2:%3:%4:color=black@0").arg(pw).arg(ph).arg(pw / 2 - p.x()).arg(ph / 2 - p.y());
}

QString timed_setpts(double start) {
    return QStringLiteral("setpts=PTS-STARTPTS+%1/TB").arg(_num(start));
}

// How a picture joins the composite.
enum class Route {
    canvas,     // RGBA on a full transparent canvas of its own: the reference graph, and every unusual picture
    frame,      // a video picture that fills the frame: kept in the decoder's YUV, with alpha only for its fades
    placed,     // an RGBA picture at a fixed position, laid straight onto the composite
    yuv_placed, // a plain video picture at a fixed, even position: YUV like `frame`, laid on like `placed`
};

// Whether the clip keeps the canvas's geometry: fitted, centred, unturned and without keyframes.
bool neutral_geometry(const Clip& clip) {
    return !has_keyframes(&clip) && std::fabs(clip.scale - 1) <= 0.001 && std::fabs(clip.pos_x - 0.5) <= 0.001 &&
           std::fabs(clip.pos_y - 0.5) <= 0.001 && std::fabs(clip.rotation) <= 0.001;
}

// Whether the media has exactly the canvas's shape, so that fitting it gives the whole frame.
bool canvas_shaped(const Graph& g, const MediaItem* m) {
    return m && m->width > 0 && m->height > 0 && qint64(m->width) * g.H == qint64(m->height) * g.W;
}

// Whether `_fit` turns the picture.
bool turned(const Clip& clip) {
    return _kf_expr(clip, QStringLiteral("rotation")) || std::fabs(clip.rotation) > 0.001;
}

// The size "scale={box}:force_original_aspect_ratio=decrease" gives a w×h picture (FFmpeg rescales each
// side to the nearest pixel).
QSize fitted_size(QSize box, qint64 w, qint64 h) {
    auto rescale = [](qint64 a, qint64 b, qint64 c) { return (a * b + c / 2) / c; };
    return {static_cast<int>(std::min<qint64>(box.width(), rescale(box.height(), w, h))),
            static_cast<int>(std::min<qint64>(box.height(), rescale(box.width(), h, w)))};
}

// Whether the placed picture's top left corner, where an RGBA overlay puts it (trunc(X - w/2)), falls on
// an even column and row, the only places a 4:2:0 overlay reaches.
bool even_place(const Graph& g, const Clip& clip, const MediaItem* m) {
    if (!m || m->width <= 0 || m->height <= 0)
        return false;
    const QSize size = fitted_size(fit_box(g.W, g.H, clip), m->width, m->height);
    const double x = _num(g.W * clip.pos_x).toDouble(), y = _num(g.H * clip.pos_y).toDouble();
    const long long left = static_cast<long long>(std::trunc(x - size.width() / 2.0));
    const long long top = static_cast<long long>(std::trunc(y - size.height() / 2.0));
    return left % 2 == 0 && top % 2 == 0;
}

// The pieces of a clip's picture that decide its route.
struct PictureTraits {
    bool backdrop = false;
    bool transformed = false;
    bool wipe = false;
    bool moves = false; // an animation offset or a keyframed position: the place changes per frame
    bool look = false;  // a colour look or an opacity filter (both work on RGBA)
};

Route picture_route(const Graph& g, const Project& project, const ExportClip& c, const AnimFilters& anim,
                    const PictureTraits& t) {
    const Clip& clip = *c.clip;
    if (g.form == GraphForm::reference || clip.is_title() || t.backdrop || t.wipe || t.moves || !anim.scale.isEmpty())
        return Route::canvas;
    const bool video = c.kind == QLatin1String("video");
    if (video && !t.look && anim.rotate.isEmpty() && neutral_geometry(clip) &&
        canvas_shaped(g, media_of_clip(project, clip)))
        return Route::frame;
    if (!t.transformed || (!video && c.kind != QLatin1String("image")))
        return Route::canvas;
    if (video && !t.look && anim.rotate.isEmpty() && !turned(clip) && even_place(g, clip, media_of_clip(project, clip)))
        return Route::yuv_placed;
    return Route::placed;
}

// A placed picture is laid in a transparent box of its own, which stands for the full transparent canvas
// of the reference graph: even sides at an even place, so that its conversion to 4:2:0 colour and its
// overlay give the canvas's pixels, and a margin of at least three pixels round the picture, where the
// converter's filter sees transparency as it does on the canvas. The picture sits in the box exactly
// where an RGBA overlay puts its left edge, trunc(X - w/2).
struct PlaceBox {
    int w = 0;
    int h = 0;
    QString x; // the centre's place on the canvas, as the reference graph writes it
    QString y;
};

// The turn in degrees that a picture keeps while it plays, when its chain turns it by one: the clip's
// own rotation or a constant keyframed one.
double fixed_turn(const Clip& clip) {
    const std::optional<QString> keyed = _kf_expr(clip, QStringLiteral("rotation"));
    return keyed ? keyed->toDouble() : clip.rotation;
}

PlaceBox place_box(const Graph& g, const Clip& clip, const QStringList& chain) {
    QSize size = fit_box(g.W, g.H, clip);
    auto turned_by = [&](const char* size_expr) {
        return std::any_of(chain.begin(), chain.end(), [&](const QString& f) {
            return f.startsWith(QLatin1String("rotate=")) && f.contains(QLatin1String(size_expr));
        });
    };
    if (turned_by("hypot(")) {
        // A turn that changes: the picture's diagonal in every direction.
        const int side = static_cast<int>(std::ceil(std::hypot(size.width(), size.height())));
        size = {side, side};
    } else if (turned_by("rotw(")) {
        // A fixed turn: FFmpeg's own bounds of the turned picture, with a pixel for its rounding.
        const double a = fixed_turn(clip) * M_PI / 180.0, c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
        size = {static_cast<int>(std::ceil(size.width() * c + size.height() * s)) + 1,
                static_cast<int>(std::ceil(size.width() * s + size.height() * c)) + 1};
    }
    auto even_with_margin = [](int side) { return (side + 8) / 2 * 2; };
    return {even_with_margin(size.width()), even_with_margin(size.height()), _num(g.W * clip.pos_x),
            _num(g.H * clip.pos_y)};
}

QString box_corner(const QString& centre, int side) {
    return QStringLiteral("2*floor((%1-%2)/2)").arg(centre).arg(side / 2);
}

QString place_pad(const PlaceBox& b) {
    return QStringLiteral("pad=w=%1:h=%2:x='trunc(%3-iw/2)-%4':y='trunc(%5-ih/2)-%6':color=black@0")
        .arg(b.w)
        .arg(b.h)
        .arg(b.x, box_corner(b.x, b.w), b.y, box_corner(b.y, b.h));
}

QString place_position(const PlaceBox& b) {
    return QStringLiteral("x='%1':y='%2'").arg(box_corner(b.x, b.w), box_corner(b.y, b.h));
}

// The seconds a clip's picture fades in and out (its animation's, or its incoming dissolve).
struct Fades {
    double in = 0.0;
    double out = 0.0;
};

bool on_frame(double seconds, int fps) {
    const double frames = seconds * fps;
    return std::fabs(frames - std::round(frames)) < 1e-6;
}

// The clip as a member of a row: a whole frame that may only fade in (its dissolve), with every time
// on a whole frame, so that the row's cuts fall where the composite's frames do.
std::optional<RowClip> row_clip(const Graph& g, const ExportClip& c, const QStringList& chain, const AnimFilters& anim,
                                Fades fades) {
    const Clip& clip = *c.clip;
    if (g.form != GraphForm::direct || fades.out > 0 || (fades.in > 0) != !anim.fade.isEmpty())
        return std::nullopt;
    for (double t : {clip.start, clip.duration, c.hold, fades.in})
        if (!on_frame(t, g.fps))
            return std::nullopt;
    return RowClip{c.i, c.vin, chain, anim.fade, clip.start, clip.duration, c.hold, fades.in};
}

// Adds the clip to the row that the last part is, when it starts where that row ends on the same layer
// and either cuts to it or dissolves in over exactly the last clip's held frames.
bool join_row(Graph& g, int track, const RowClip& m) {
    if (g.rows.empty() || g.rows.back().part + 1 != static_cast<int>(g.parts.size()))
        return false;
    Row& row = g.rows.back();
    const RowClip& last = row.clips.back();
    if (row.track != track || std::fabs(last.start + last.duration - m.start) > 1e-6 ||
        std::fabs(last.hold - m.dissolve) > 1e-6)
        return false;
    row.clips.push_back(m);
    g.parts.back().part.t1 = m.start + m.duration + m.hold;
    return true;
}

// The row as one stream labelled as its first clip's picture: each clip's own stretch, from the end of
// its dissolve to the end of its held frames, with the next clip's dissolve laid over the held frames,
// joined end to end and put at the row's start. Every clip is cut to its exact number of frames (a
// source that ends early holds its last frame, as the overlay it replaces would), so no clip after it
// moves.
QString row_lines(const Graph& g, const Project& project, const Row& row) {
    const QString pad =
        QStringLiteral("pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=%3").arg(g.W).arg(g.H).arg(bg_color_arg(project));
    QStringList lines;
    QString segments;
    for (size_t k = 0; k < row.clips.size(); ++k) {
        const RowClip& m = row.clips[k];
        const QString i = QString::number(m.i);
        QStringList own = m.chain;
        // Past the source's last frame its picture stays, up to the cut below.
        const auto fit = std::find_if(own.begin(), own.end(),
                                      [](const QString& f) { return f.startsWith(QLatin1String("scale=")); });
        own.insert(fit, QStringLiteral("tpad=stop_mode=clone:stop=-1"));
        own << pad << QStringLiteral("setpts=PTS-STARTPTS");
        QString stretch;
        const QString end = _num(m.duration + m.hold);
        if (m.fade.isEmpty()) {
            stretch = QStringLiteral("[%1]%2,trim=end=%3").arg(m.vin, join_filters({own}), end);
        } else {
            const RowClip& before = row.clips[k - 1];
            // In whole frames, exactly: after "fps" the chain counts in frames.
            const QString at_end_of_before = QStringLiteral("setpts=PTS+%1").arg(std::llround(before.duration * g.fps));
            lines << QStringLiteral("[%1]%2,split[jh%3][jr%3]").arg(m.vin, join_filters({own}), i);
            lines << QStringLiteral("[jh%1]%2[jd%1]")
                         .arg(i, join_filters({{QStringLiteral("trim=end=%1").arg(_num(m.dissolve)),
                                                QStringLiteral("format=yuva420p")},
                                               m.fade,
                                               {at_end_of_before}}));
            stretch = QStringLiteral("[jr%1]trim=start=%2:end=%3").arg(i, _num(m.dissolve), end);
        }
        if (k + 1 < row.clips.size() && !row.clips[k + 1].fade.isEmpty()) {
            lines << stretch + QStringLiteral("[jt%1]").arg(i);
            lines << QStringLiteral("[jt%1][jd%2]overlay=format=yuv420:eof_action=pass,setpts=PTS-STARTPTS[js%1]")
                         .arg(i)
                         .arg(row.clips[k + 1].i);
        } else {
            lines << stretch + QStringLiteral(",setpts=PTS-STARTPTS[js%1]").arg(i);
        }
        segments += QStringLiteral("[js%1]").arg(i);
    }
    lines << QStringLiteral("%1concat=n=%2:v=1:a=0,settb=1/%3,%4[v%5]")
                 .arg(segments)
                 .arg(row.clips.size())
                 .arg(g.fps)
                 .arg(timed_setpts(row.clips.front().start))
                 .arg(row.clips.front().i);
    return lines.join(QLatin1Char(';'));
}

// Puts each row of more than one clip in place of its first clip's line.
void join_rows(Graph& g, const Project& project) {
    for (const Row& row : g.rows)
        if (row.clips.size() > 1)
            g.lines[row.line] = row_lines(g, project, row);
}

void add_picture(Graph& g, const Project& project, const ExportClip& c) {
    const Clip& clip = *c.clip;
    const QString i = QString::number(c.i);
    const QStringList head = picture_head(g, c);
    PictureTraits traits;
    traits.backdrop = wants_backdrop(project, clip);
    traits.transformed = has_transform(&clip);
    std::optional<WipeSpec> wipe;
    Fades fades;
    if (has_animation(&clip))
        if (std::optional<ExpressionSet> e = expressions(clip.animation, clip.duration)) {
            wipe = e->wipe;
            traits.moves = e->dx != QLatin1String("0") || e->dy != QLatin1String("0");
            fades = {e->fade_in, e->fade_out};
        }
    traits.wipe = wipe.has_value();
    traits.moves = traits.moves || _kf_expr(clip, QStringLiteral("pos_x")) || _kf_expr(clip, QStringLiteral("pos_y"));
    const AnimFilters anim = _anim_filters(clip);
    const FilterChain look = color_filters(&clip, g.H);
    g.warnings << look.warnings;
    const std::optional<QString> opacity = _kf_opacity_filter(clip);
    traits.look = !look.filters.isEmpty() || opacity.has_value();
    const Route route = picture_route(g, project, c, anim, traits);
    const double end = clip.end() + c.hold;

    if (route == Route::frame || route == Route::yuv_placed) {
        QStringList chain = head + _fit(g.W, g.H, clip);
        chain.removeAll(QStringLiteral("format=rgba"));
        std::optional<RowClip> member;
        if (route == Route::frame)
            member = row_clip(g, c, chain, anim, fades);
        if (member && join_row(g, clip.track, *member))
            return;
        if (!anim.fade.isEmpty())
            chain << QStringLiteral("format=yuva420p") << anim.fade;
        const bool opaque = route == Route::frame && anim.fade.isEmpty();
        if (opaque)
            // Media whose probed size no longer matches its file still yields a whole frame, centred on
            // the background as the canvas would show it.
            chain << QStringLiteral("pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=%3")
                         .arg(g.W)
                         .arg(g.H)
                         .arg(bg_color_arg(project));
        chain << timed_setpts(clip.start);
        g.lines << QStringLiteral("[%1]%2[v%3]").arg(c.vin, join_filters({chain}), i);
        const QString position =
            route == Route::frame
                ? QString()
                : QStringLiteral("x='%1-w/2':y='%2-h/2'").arg(_num(g.W * clip.pos_x), _num(g.H * clip.pos_y));
        g.parts.push_back({{QStringLiteral("v") + i, clip.start, end}, position, opaque});
        if (member && opaque)
            g.rows.push_back(
                {clip.track, static_cast<int>(g.lines.size()) - 1, static_cast<int>(g.parts.size()) - 1, {*member}});
        return;
    }

    QStringList chain;
    if (traits.backdrop) {
        g.lines << QStringLiteral("[%1]%2,split[s%3a][s%3b]").arg(c.vin, head.join(QLatin1Char(',')), i);
        chain = _fit(g.W, g.H, clip);
    } else {
        chain = head + _fit(g.W, g.H, clip);
    }
    if (!traits.transformed)
        chain << QStringLiteral("pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=black@0").arg(g.W).arg(g.H);
    // The monitor turns and scales an animated title about the centre of its own box; the export does
    // the same by centring the pivot in the picture and placing the picture's centre back on it.
    std::optional<Clip> pivoted;
    if (clip.is_title() && traits.transformed) {
        const QPoint pivot = title_pivot(*clip.title, {g.W, g.H});
        if (2 * pivot.x() != g.W || 2 * pivot.y() != g.H)
            chain << pivot_pad(g, pivot);
        pivoted = clip;
        pivoted->pos_x = double(pivot.x()) / g.W;
        pivoted->pos_y = double(pivot.y()) / g.H;
    }
    chain << anim.rotate << look.filters;
    if (traits.backdrop) {
        const FilterChain plain = color_filters(&clip, g.H, false);
        g.lines << QStringLiteral("[s%1b]%2[b%1]")
                       .arg(i, join_filters({backdrop_filters(g.W, g.H), plain.filters, {timed_setpts(clip.start)}}));
        g.parts.push_back({{QStringLiteral("b") + i, clip.start, clip.end() + c.hold}, {}});
    }
    if (opacity)
        chain << *opacity;
    chain << anim.fade << anim.scale;
    if (route == Route::placed) {
        const PlaceBox box = place_box(g, clip, chain);
        chain << place_pad(box) << timed_setpts(clip.start);
        g.lines << QStringLiteral("[%1]%2[v%3]").arg(c.vin, join_filters({chain}), i);
        g.parts.push_back({{QStringLiteral("v") + i, clip.start, end}, place_position(box)});
        return;
    }
    if (traits.transformed) {
        g.lines << QStringLiteral("[%1]%2[t%3]").arg(c.vin, join_filters({chain}), i);
        g.lines << _place(QStringLiteral("t") + i, QStringLiteral("p") + i, g.W, g.H, pivoted ? *pivoted : clip, g.fps,
                          QStringLiteral("e") + i, QStringLiteral("black@0"), true);
        g.lines << QStringLiteral("[p%1]%2[v%1]").arg(i, timed_setpts(clip.start));
    } else {
        chain << timed_setpts(clip.start);
        const QString input = traits.backdrop ? QStringLiteral("s%1a").arg(i) : c.vin;
        g.lines << QStringLiteral("[%1]%2[v%3]").arg(input, join_filters({chain}), i);
    }
    if (wipe) {
        WipeLines w = _wipe_filters(c.i, clip, wipe->kind, wipe->seconds, g.W, g.H, g.fps, end);
        g.lines << w.lines;
        for (const TimedPart& part : w.parts)
            g.parts.push_back({part, {}});
    } else {
        g.parts.push_back({{QStringLiteral("v") + i, clip.start, end}, {}});
    }
}

void add_sound(Graph& g, const ExportClip& c) {
    const Clip& clip = *c.clip;
    const QString i = QString::number(c.i);
    const long long delay = std::llround(std::nearbyint(clip.start * 1000.0));
    SoundChainOptions options;
    options.reverse = c.inline_reverse;
    options.sample_rate = EXPORT_AUDIO_RATE;
    const FilterChain sound = sound_filters(clip, options);
    g.warnings << sound.warnings;
    const QString body = join_filters({sound.filters});
    if (has_filter(QStringLiteral("adelay"))) {
        g.lines << QStringLiteral("[%1]%2,adelay=%3|%3[a%4]").arg(c.ain, body).arg(delay).arg(i);
    } else if (delay <= 0) {
        g.lines << QStringLiteral("[%1]%2[a%3]").arg(c.ain, body, i);
    } else {
        const QString fmt = QStringLiteral("aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo");
        g.lines << QStringLiteral("[%1]%2,%3[ar%4]").arg(c.ain, body, fmt, i);
        g.lines << QStringLiteral("anullsrc=r=48000:cl=stereo:d=%1,%2[as%3]").arg(_num(delay / 1000.0), fmt, i);
        g.lines << QStringLiteral("[as%1][ar%1]concat=n=2:v=0:a=1[a%1]").arg(i);
    }
    g.sounds << QStringLiteral("a") + i;
}

// Whether the bottom layer is an opaque whole frame from the first frame to the last, so that it can
// stand for the background canvas, which it would hide anyway.
bool bottom_covers_all(const Graph& g, double total) {
    if (g.form != GraphForm::direct || g.parts.empty())
        return false;
    const Layer& bottom = g.parts.front();
    return bottom.opaque && bottom.part.t0 <= 1e-9 && bottom.part.t1 >= total - 1e-9;
}

// The canvas first, the layers over it bottom first, then the mix.
QString assemble(const Graph& g, const Project& project, double total) {
    QStringList lines;
    const bool covered = bottom_covers_all(g, total);
    if (!covered)
        lines << QStringLiteral("color=c=%1:s=%2x%3:r=%4:d=%5,format=yuv420p[base]")
                     .arg(bg_color_arg(project))
                     .arg(g.W)
                     .arg(g.H)
                     .arg(g.fps)
                     .arg(_num(total));
    lines << g.lines;
    QString previous = covered ? g.parts.front().part.label : QStringLiteral("base");
    for (size_t k = covered ? 1 : 0; k < g.parts.size(); ++k) {
        const TimedPart& p = g.parts[k].part;
        const QString out = QStringLiteral("o%1").arg(k);
        const QString& position = g.parts[k].position;
        const QString at = position.isEmpty() ? QString() : position + QLatin1Char(':');
        lines << QStringLiteral("[%1][%2]overlay=%3format=yuv420:enable='between(t,%4,%5)'[%6]")
                     .arg(previous, p.label, at, _num(p.t0), _num(p.t1), out);
        previous = out;
    }
    lines << QStringLiteral("[%1]format=yuv420p[vout]").arg(previous);
    if (g.sounds.size() == 1) {
        lines << QStringLiteral("[%1]anull[aout]").arg(g.sounds.front());
    } else if (g.sounds.size() > 1) {
        QString in;
        for (const QString& s : g.sounds)
            in += QStringLiteral("[%1]").arg(s);
        lines << QStringLiteral("%1amix=inputs=%2:normalize=0:duration=longest[aout]").arg(in).arg(g.sounds.size());
    }
    return lines.join(QLatin1Char(';'));
}

QStringList encoder_args(const ExportFormat& format, const QualityLevel& quality, const std::optional<QString>& gpu,
                         bool sound) {
    QStringList args;
    const QStringList gpu_args =
        gpu && QLatin1String(format.ext) == QLatin1String(".mp4") ? gpu_video_args(*gpu, quality.crf) : QStringList();
    if (!gpu_args.isEmpty()) {
        args << gpu_args;
    } else {
        QStringList video = format.video;
        const int preset = video.indexOf(QStringLiteral("-preset"));
        if (QLatin1String(quality.name) == QLatin1String("Draft (fastest)") &&
            video.contains(QStringLiteral("libx264")) && preset >= 0 && preset + 1 < video.size())
            video[preset + 1] = QStringLiteral("ultrafast");
        args << video;
        if (format.crf)
            args << QStringLiteral("-crf") << QString::number(quality.crf);
        else
            args << QStringLiteral("-qscale:v") << QString::fromLatin1(quality.qscale);
    }
    if (sound)
        args << format.audio;
    args << format.extra;
    return args;
}

} // namespace

const std::vector<ExportFormat> FORMATS = {
    {"MP4 (H.264 + AAC)", ".mp4", words("-c:v libx264 -preset veryfast -pix_fmt yuv420p"), words("-c:a aac -b:a 192k"),
     words("-movflags +faststart"), true, "mp4"},
    {"WebM (VP9 + Opus)",
     ".webm",
     words("-c:v libvpx-vp9 -b:v 0 -row-mt 1 -deadline good -cpu-used 4 -pix_fmt yuv420p"),
     words("-c:a libopus -b:a 160k"),
     {},
     true,
     "webm"},
    {"MOV (ProRes 422)",
     ".mov",
     words("-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le"),
     words("-c:a pcm_s16le"),
     {},
     false,
     "mov"},
};

const std::vector<QualityLevel> QUALITY = {
    {"High", 18, "4"}, {"Medium", 23, "6"}, {"Low", 28, "9"}, {"Draft (fastest)", 28, "9"}};

const ExportFormat* export_format(const QString& name) {
    for (const ExportFormat& f : FORMATS)
        if (name == QLatin1String(f.name))
            return &f;
    return nullptr;
}

const ExportFormat* export_format_for_ext(const QString& ext) {
    QString e = ext.toLower();
    if (!e.startsWith(QLatin1Char('.')))
        e.prepend(QLatin1Char('.'));
    for (const ExportFormat& f : FORMATS)
        if (e == QLatin1String(f.ext))
            return &f;
    return nullptr;
}

const QualityLevel* quality_level(const QString& name) {
    for (const QualityLevel& q : QUALITY)
        if (name == QLatin1String(q.name))
            return &q;
    return nullptr;
}

QString output_arg(const QString& path) {
    return QStringLiteral("file:") + QFileInfo(path).absoluteFilePath();
}

std::vector<const Clip*> reversed_clips(const Project& project) {
    std::vector<const Clip*> list;
    for (const auto& clip : project.clips) {
        const QString kind = clip_kind(project, *clip);
        if (!clip->reverse || (kind != QLatin1String("video") && kind != QLatin1String("audio")))
            continue;
        const Roles roles = _roles(project, *clip);
        if (roles.picture || roles.sound)
            list.push_back(clip.get());
    }
    return list;
}

ExportCommand build_export_command(const Project& project, const QString& out_path, const QString& fmt,
                                   const QString& quality, const ClipFiles& text_images,
                                   const ClipFiles& reversed_media, const std::optional<QString>& gpu, GraphForm form,
                                   const GraphPlace& graph_place) {
    const QString ffmpeg = ffmpeg_or_fail();
    const double total = project.duration();
    if (project.clips.empty() || total <= 0)
        throw FfmpegError("The timeline is empty.");
    const ExportFormat* format = export_format(fmt);
    const QualityLevel* level = quality_level(quality);
    if (!format)
        throw FfmpegError(QStringLiteral("Unknown export format: %1").arg(fmt).toStdString());
    if (!level)
        throw FfmpegError(QStringLiteral("Unknown export quality: %1").arg(quality).toStdString());

    Graph g;
    g.W = std::max(2, project.width / 2 * 2);
    g.H = std::max(2, project.height / 2 * 2);
    g.fps = std::max(1, project.fps);
    g.form = form;

    std::vector<const Clip*> order;
    for (const auto& clip : project.clips)
        order.push_back(clip.get());
    std::stable_sort(order.begin(), order.end(), [](const Clip* a, const Clip* b) {
        if (a->track != b->track)
            return a->track > b->track;
        return a->start < b->start;
    });
    std::vector<RenderedClip> rendered;
    rendered.reserve(order.size()); // the clips point into it
    std::vector<ExportClip> clips;
    for (const Clip* original : order) {
        ExportClip c;
        c.roles = _roles(project, *original);
        if (!c.roles.picture && !c.roles.sound)
            continue;
        c.kind = clip_kind(project, *original);
        if (c.roles.picture && (c.kind == QLatin1String("video") || c.kind == QLatin1String("image")))
            c.hold = project.hold_after(*original);
        rendered.push_back(project.render_clip(*original));
        c.clip = &rendered.back().clip();
        c.source = input_source(g, project, c, text_images, reversed_media);
        c.inline_reverse = c.clip->reverse && !reversed_media.contains(c.clip->id) && !is_still(c.kind);
        clips.push_back(std::move(c));
    }
    assign_inputs(g, clips);
    for (const ExportClip& c : clips) {
        if (c.roles.picture)
            add_picture(g, project, c);
        if (c.roles.sound)
            add_sound(g, c);
    }

    ExportCommand cmd;
    cmd.total = total;
    cmd.warnings = g.warnings;
    cmd.warnings.removeDuplicates();
    QStringList head;
    head << ffmpeg << QStringLiteral("-y") << QStringLiteral("-v") << QStringLiteral("error")
         << QStringLiteral("-nostdin") << g.inputs;
    QStringList tail;
    tail << QStringLiteral("-map") << QStringLiteral("[vout]");
    const bool sound = !g.sounds.isEmpty();
    if (sound)
        tail << QStringLiteral("-map") << QStringLiteral("[aout]");
    tail << encoder_args(*format, *level, gpu, sound);
    tail << QStringLiteral("-r") << QString::number(g.fps) << QStringLiteral("-t") << _num(total)
         << QStringLiteral("-progress") << QStringLiteral("pipe:1")
         << QStringLiteral("-nostats")
         // The container is the chosen format's, whatever the name says: a name like "frame%03d.png"
         // must not turn the export into one picture file per frame.
         << QStringLiteral("-f") << QLatin1String(format->muxer) << output_arg(out_path);
    join_rows(g, project);
    cmd.argv = head + _graph_args(assemble(g, project, total), head + tail, graph_place) + tail;
    if (!command_fits(cmd.argv, graph_place.limit))
        throw FfmpegError("The timeline needs a longer FFmpeg command than this system allows (" +
                          std::to_string(clips.size()) + " clips). Export it in parts.");
    return cmd;
}

} // namespace qv
