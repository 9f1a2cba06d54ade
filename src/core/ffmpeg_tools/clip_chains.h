#pragma once

#include "core/audio_processing.h"
#include "core/filters.h"
#include "core/json.h"
#include "core/platform.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace qv {

struct Clip;
class Project;

// A clip's look, motion and sound as FFmpeg filter text: one small block per concern, which the export
// graph and the preview decoders assemble. Everything here is pure string building from the clip's
// numbers; the only processes started are one-time queries of the FFmpeg in use (its version, and
// whether "afade" has the "silence" and "unity" options). Every function may be called from any thread.
//
// Every value that enters filter text is a number written by `_num`/`_n6` (never "nan" or "inf"), an
// expression built here from numbers, or a fully escaped path: nothing a user typed can change a graph.

// Gaussian sigma at blur 1 on a 1080-pixel-high frame, unsharp amount at sharpen 1, and how far
// highlights and shadows move their curve points.
constexpr double BLUR_MAX_SIGMA = 20.0;
constexpr double SHARPEN_MAX = 2.0;
constexpr double TONE_SWING = 0.12;
// Longer graphs go through a file: many layers would pass the command-line limit of some systems.
constexpr int GRAPH_INLINE_LIMIT = 6000;
extern const QStringList GRADE_PROPS;

// A filter list (callers join it with ",") with the reasons a requested part is not in it (a missing
// LUT, a skipped audio filter), so the export and the panels can say so instead of silently changing
// the result.
struct FilterChain {
    QStringList filters;
    QStringList warnings;
};

// ---- number text

// Four (`_num`) or six (`_n6`) decimals, trailing zeros and point removed; "0" when nothing is left, so
// a tiny negative reads "-0". A value that is not finite is written "0": FFmpeg must never read "nan".
QString _num(double x);
QString _n6(double x);

// ---- canvas and backdrop

// "0x" and the canvas colour's six hex digits; black for anything that is not a "#rrggbb" colour.
QString bg_color_arg(const Project& project);
// Whether the clip gets a blurred, stretched copy of itself behind it (the monitor asks the same rule).
bool wants_backdrop(const Project& project, const Clip& clip);
QStringList backdrop_filters(int W, int H);

// ---- graph hand-over

// Where a graph that is not passed inline is written, and the room the command line has.
struct GraphPlace {
    QString folder; // the job's temporary folder, removed with the job; empty: the system's, until exit
    platform::CommandLimit limit = platform::command_limit();
};
// "-filter_complex" and the graph when the graph has at most GRAPH_INLINE_LIMIT characters and the
// whole command, `around` (the rest of it, program first) with these two arguments, fits
// `place.limit`. Otherwise the option that reads the graph from a new, private ".ffgraph" file (UTF-8)
// in `place.folder`, or in the system's temporary folder until the program exits: "-/filter_complex"
// from FFmpeg 7, "-filter_complex_script" before. Throws FfmpegError when the file cannot be written.
QStringList _graph_args(const QString& graph, const QStringList& around = {}, const GraphPlace& place = {});
// The major version of the FFmpeg in use, read once; 0 when unknown (development builds included).
int ffmpeg_major_version();
// The rule behind ffmpeg_major_version for the output of "ffmpeg -version".
int major_version_of(const QString& version_output);

// ---- colour look

// Changes whenever the clip's colour look changes; equal keys render the same colours.
struct GradeKey {
    std::vector<double> grade; // GRADE_PROPS, rounded to 3 decimals
    filters::FilterKey filter;
    std::vector<std::vector<double>> curves; // master, red, green, blue: x0, y0, x1, y1 ... rounded to 5 decimals

    bool operator==(const GradeKey& other) const;
    bool operator!=(const GradeKey& other) const { return !(*this == other); }
    bool operator<(const GradeKey& other) const;
};
GradeKey grade_key(const Clip& clip);

// The filter look or LUT, basic correction, white balance, tone, (with `spatial`) sharpen and blur, and
// the colour curves. `ref_h` is the height of the frame the chain runs on, so a small preview frame blurs
// as much, relative to its size, as the export. Empty (no warnings) for an absent clip.
FilterChain color_filters(const Clip* clip, int ref_h = 1080, bool spatial = true);

// ---- sound

// "atempo" steps that change the tempo by `speed` with the pitch kept; each step within 0.5..2. The
// speed is held within the model's 0.1..20 (anything else, and a value that is not a number, would
// otherwise never end or mean nothing).
QStringList _atempo_chain(double speed);

// How a fade that starts mid-ramp is written: "afade" with "silence"/"unity" (FFmpeg 6 and later), or
// an equal per-sample gain ramp built from "aeval" where "afade" lacks those options (FFmpeg 5.1).
enum class FadeForm { automatic, afade_options, gain_ramp };
// Whether this FFmpeg's "afade" has both options; asked once per process. True without FFmpeg.
bool afade_has_gain_options();

// Linear fades for sound already in timeline time, heard from `offset` seconds into the clip; the gain
// at every instant is the model's fade gain (`Clip::fade_gain`) for the effective fades given.
QStringList fade_filters(double fade_in, double fade_out, double duration, double offset = 0.0,
                         FadeForm form = FadeForm::automatic);

// Everything that shapes a clip's sound, in the order the export and the preview share: "areverse"
// (when asked), tempo, (`resample`: "aresample" and stereo), volume, audio processing, fades.
struct SoundChainOptions {
    bool reverse = false; // reverse the sound inline (no pre-rendered reversed file)
    double offset = 0.0;  // where in the clip the sound starts (the preview starts mid-clip)
    bool resample = true; // the export's base: bring the sound to `sample_rate` stereo after tempo
    int sample_rate = AUDIO_CHAIN_RATE;
    FilterAvailable available; // empty: has_filter of the FFmpeg in use
    FadeForm fade_form = FadeForm::automatic;
};
// With `resample` the sound leaving the chain is `sample_rate` Hz stereo whatever processing it carries.
FilterChain sound_filters(const Clip& clip, const SoundChainOptions& options = {});

// ---- keyframes, opacity and animation

bool has_keyframes(const Clip* clip);
// A keyframed property as an expression of `var`, linear between keyframes and held outside them (the
// model's `interpolate`), values multiplied by `mul`; absent when no keyframe carries `prop`.
std::optional<QString> _kf_expr(const Clip& clip, const QString& prop, double mul = 1.0,
                                const QString& var = QStringLiteral("t"));
// Whether an expression text is a plain number (a constant keyframed value).
bool is_constant_expr(const QString& expr);
std::optional<QString> _kf_opacity_filter(const Clip& clip);

bool has_animation(const Clip* clip);
bool has_transform(const Clip* clip);

// Applied by the caller in the order rotate, (grade and opacity), fade, scale: a per-frame "scale"
// changes the frame size, so it is always the last filter of a chain.
struct AnimFilters {
    QStringList rotate;
    QStringList fade;
    QStringList scale;
};
AnimFilters _anim_filters(const Clip& clip);

// The box `_fit` sizes the clip's picture into (before any turn): W×H times the clip's scale, or its
// largest keyframed scale.
QSize fit_box(int W, int H, const Clip& clip);
// Sizes (and turns) a picture to fit a W×H frame times the clip's scale; `flags` is appended to the
// first filter.
QStringList _fit(int W, int H, const Clip& clip, const QString& flags = {});
// Two graph lines that centre the sized picture [src] on the clip's position on a W×H canvas of
// colour `bg`, giving [dst]; `tag` names the canvas label "bg{tag}".
QStringList _place(const QString& src, const QString& dst, int W, int H, const Clip& clip, int fps, const QString& tag,
                   const QString& bg = QStringLiteral("black@0"), bool animate = false);

// ---- wipes

// A "geq" condition on the pixel centre that holds where a wipe of `kind` ("left", "right", "up",
// "down", anything else a circle) with progress expression `p` has revealed the picture.
QString _wipe_condition(const QString& kind, double W, double H, const QString& p);

// A stretch of a finished picture stream that the export overlays between two timeline times.
struct TimedPart {
    QString label;
    double t0 = 0.0;
    double t1 = 0.0;
};
struct WipeLines {
    QStringList lines;
    std::vector<TimedPart> parts; // head first
};
// A wipe-in on the frame-sized, timeline-timed stream "v{i}": only the wipe's own seconds go through
// the slow masking "geq"; the rest of the clip bypasses it.
WipeLines _wipe_filters(int i, const Clip& clip, const QString& kind, double seconds, int W, int H, int fps,
                        double end);

// ---- what a clip gives the export

struct Roles {
    bool picture = false;
    bool sound = false;
};
// A clip with neither role contributes nothing; the volume is not consulted.
Roles _roles(const Project& project, const Clip& clip);

// The animation record that a clip plays as in the export and on the monitor: its incoming transition
// (read from the clip's transition record) replaces its In or Combo animation, and its Out animation
// is dropped when the next clip transitions out of it.
Json render_animation(const Project& project, const Clip& clip);

} // namespace qv
