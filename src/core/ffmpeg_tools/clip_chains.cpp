// Clip filter chains: the clip's numbers written as FFmpeg filter text, one block per concern.
#include "core/ffmpeg_tools/clip_chains.h"

#include "core/animation.h"
#include "core/color_curves.h"
#include "core/ffmpeg_tools.h"
#include "core/process_runner.h"
#include "core/project.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>

namespace qv {

// The order is part of the colour key: grade_key pushes one number per name in this order, and
// GradeKey compares the numbers by position.
const QStringList GRADE_PROPS = {
    QStringLiteral("brightness"),  QStringLiteral("contrast"), QStringLiteral("saturation"),
    QStringLiteral("temperature"), QStringLiteral("tint"),     QStringLiteral("highlights"),
    QStringLiteral("shadows"),     QStringLiteral("sharpen"),  QStringLiteral("blur")};

namespace {

// Both the fixed and the keyframed rotation in _fit turn degrees into radians with this value, so
// the two paths write the same angle for the same number.
constexpr double PI_APPROX = 3.14159265;
constexpr double DEG_TO_RAD = PI_APPROX / 180.0;

const QString SCALE = QStringLiteral("scale");
const QString ROTATION = QStringLiteral("rotation");
const QString OPACITY = QStringLiteral("opacity");

// Works for any range, not just 0 to 1. NaN would pass through std::clamp unchanged and end up in
// filter text, so a value that is not finite becomes 0, which lies inside each range used here.
double clamp_unit(double v, double lo, double hi) {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : 0.0;
}

// Python's repr of a double: the shortest digits that read back as the same value, in fixed notation
// for decimal exponents -4..15 and in scientific notation ("3.4906585e-05") otherwise.
QString shortest_text(double value) {
    if (!std::isfinite(value))
        return QStringLiteral("0");
    char buffer[64];
    // Without a precision argument to_chars gives the shortest digits that read back exactly. The
    // code below takes digits and exponent apart and lays them out again: 120 arrives as
    // "1.2e+02", that is digits "12" and exponent 2.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string sci(buffer, result.ptr);
    const size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    const int exponent = std::stoi(sci.substr(e + 1));
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    std::string text;
    if (exponent < -4 || exponent >= 16) {
        text = digits.substr(0, 1);
        if (digits.size() > 1)
            text += '.' + digits.substr(1);
        char exp_text[16];
        std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        text += exp_text;
    } else if (exponent < 0) {
        // The zeros between the point and the first digit number one less than the exponent's
        // size: 0.0034 has digits "34" and exponent -3, so two zeros give "0.0034".
        text = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        // Counts the digits before the point. Digits "12" with exponent 2 need three, so a zero is
        // added for "120.0"; digits "125" with exponent 0 need one, which gives "1.25".
        const size_t whole = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= whole)
            text = digits + std::string(whole - digits.size(), '0') + ".0";
        else
            text = digits.substr(0, whole) + '.' + digits.substr(whole);
    }
    return QString::fromStdString((negative ? "-" : "") + text);
}

int round_half_even(double v) {
    if (!std::isfinite(v))
        return 0;
    return static_cast<int>(std::nearbyint(std::clamp(v, -1e9, 1e9)));
}

const MediaItem* media_of(const Project& project, const Clip& clip) {
    return project.media_item(clip.media_id);
}

// A clip whose media item is gone gives an empty kind, which is_picture_kind answers with no.
// Titles are decided first, so their media id is not looked up.
QString kind_of(const Project& project, const Clip& clip) {
    if (clip.is_title())
        return TEXT_KIND;
    const MediaItem* m = media_of(project, clip);
    return m ? m->kind : QString();
}

bool is_picture_kind(const QString& kind) {
    return kind == QLatin1String("video") || kind == QLatin1String("image");
}

// Keyframed motion (position, scale, rotation) belongs to pictures: a title's own size and position
// are drawn into its image, so the export must not move it by keyframes the monitor does not apply.
bool moves_by_keyframes(const Clip& clip) {
    return !clip.is_title();
}

// Halving, truncating and doubling gives even sizes of at least 2: a width of 500 at 0.33 is 165
// and becomes 164. "eval=frame" works the size out again for each frame, so `s` may depend on t.
// The quotes keep the commas inside max() from ending the filter.
QString scale_filter(const QString& s) {
    return QStringLiteral("scale=w='max(2,trunc(iw*(%1)/2)*2)':h='max(2,trunc(ih*(%1)/2)*2)':eval=frame:flags=bilinear")
        .arg(s);
}

// ---- FFmpeg facts asked once per process

std::mutex& facts_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Empty means not asked yet; 0 means asked without a readable number. Use the reference only while
// holding facts_mutex.
std::optional<int>& cached_major() {
    static std::optional<int> value;
    return value;
}

std::optional<bool>& cached_afade_options() {
    static std::optional<bool> value;
    return value;
}

// Graph files of no job live until the program exits; QTemporaryFile makes every one private to the user.
std::vector<std::unique_ptr<QTemporaryFile>>& graph_files() {
    // The list owns its files through pointers because a QTemporaryFile can be neither copied nor
    // moved, and destroying one deletes its file.
    static std::vector<std::unique_ptr<QTemporaryFile>> files;
    return files;
}

} // namespace

// ---- number text

QString _num(double x) {
    // Infinity and NaN are written as "0", since their text would not be a usable number in a
    // filter argument.
    return std::isfinite(x) ? decimal_text(x, 4) : QStringLiteral("0");
}

QString _n6(double x) {
    return std::isfinite(x) ? decimal_text(x, 6) : QStringLiteral("0");
}

// ---- canvas and backdrop

QString bg_color_arg(const Project& project) {
    // Only "#" and six hex digits are accepted, and "#1a2B3c" becomes "0x1a2B3c". Other text falls
    // back to black.
    static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    const QString color = hex.match(project.bg_color).hasMatch() ? project.bg_color : QStringLiteral("#000000");
    return QStringLiteral("0x") + color.mid(1);
}

bool wants_backdrop(const Project& project, const Clip& clip) {
    // The backdrop fills the bars beside an untouched picture. Once a clip is moved, scaled,
    // turned, keyframed or animated, it gets none.
    if (project.bg_mode != QLatin1String("blur") || clip.is_title() || has_transform(&clip))
        return false;
    const MediaItem* media = media_of(project, clip);
    if (!media || !is_picture_kind(media->kind))
        return false;
    // Nearly equal shapes leave no bars to fill: 1920x1080 media on a 1280x720 canvas differs by
    // 0, while 4:3 media there differs by about 0.44. With an unknown media size the test is
    // skipped and the backdrop stays possible. The checks for zero also guard the divisions.
    if (media->width > 0 && media->height > 0 && project.height > 0 &&
        std::fabs(double(media->width) / media->height - double(project.width) / project.height) < 0.01)
        return false;
    return project.main_picture_track() == clip.track;
}

QStringList backdrop_filters(int W, int H) {
    // The blur runs at an eighth of the canvas, which costs far less, and the later upscale
    // softens it further. Integer division then multiplication keeps the sides even: 1080 / 8 is
    // 135 and becomes 134.
    const int sw = std::max(2, (W / 8) / 2 * 2);
    const int sh = std::max(2, (H / 8) / 2 * 2);
    // "boxblur" refuses a radius above half the smaller side of a plane, and the chroma planes of
    // 4:2:0 video are half size: a canvas below about 96 pixels would fail the whole graph.
    const int radius = std::min(3, std::min(sw, sh) / 4);
    // "increase" makes the picture cover the small box, so the crop has enough to cut on both
    // sides. The second scale ignores the aspect ratio and lands exactly on W by H.
    return {QStringLiteral("scale=%1:%2:force_original_aspect_ratio=increase").arg(sw).arg(sh),
            QStringLiteral("crop=%1:%2").arg(sw).arg(sh),
            QStringLiteral("boxblur=luma_radius=%1:luma_power=2").arg(radius),
            QStringLiteral("scale=%1:%2:flags=bilinear").arg(W).arg(H),
            QStringLiteral("setsar=1"),
            QStringLiteral("format=rgba")};
}

// ---- graph hand-over

int major_version_of(const QString& version_output) {
    // The version is the third word of "ffmpeg version n4.4.1 ...". The leading "n" is stripped
    // and the text cut at the first dot and dash, which gives 4. "N-100001-gabc" leaves an empty
    // word and so gives 0, meaning unknown.
    const QStringList words = version_output.simplified().split(' ', Qt::SkipEmptyParts);
    if (words.size() < 3)
        return 0;
    QString word = words[2];
    while (word.startsWith('n') || word.startsWith('N'))
        word.remove(0, 1);
    word = word.section('.', 0, 0).section('-', 0, 0);
    bool ok = false;
    const int major = word.toInt(&ok);
    return ok ? major : 0;
}

int ffmpeg_major_version() {
    // The lock is held while FFmpeg is asked, so a second caller waits for the answer instead of
    // starting its own run. A failed run is stored as 0 and not tried again in this process.
    std::lock_guard<std::mutex> lock(facts_mutex());
    if (!cached_major()) {
        int major = 0;
        if (const FfmpegVersion version = ffmpeg_version(); version.ran)
            major = major_version_of(QString::fromUtf8(version.output));
        cached_major() = major;
    }
    return *cached_major();
}

// Returns two arguments, an option and its value: the graph itself when it is short enough,
// otherwise the path of a file holding it. Throws FfmpegError when that file cannot be written.
QStringList _graph_args(const QString& graph, const QStringList& around, const GraphPlace& place) {
    QStringList inline_args{QStringLiteral("-filter_complex"), graph};
    // Two limits apply: the graph's own length, and the length of the whole command with the
    // arguments around it. A short graph can still be too much beside many inputs.
    if (graph.size() <= GRAPH_INLINE_LIMIT && command_fits(around + inline_args, place.limit))
        return inline_args;
    const QString folder = place.folder.isEmpty() ? QDir::tempPath() : place.folder;
    auto file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("quorvel-graph-XXXXXX.ffgraph")));
    // A job's file goes with its folder; one of the system's folder lives until the program exits.
    file->setAutoRemove(place.folder.isEmpty());
    const QByteArray bytes = graph.toUtf8();
    // A short write counts as a failure too, and the flush brings out errors that buffering would
    // hide, so FFmpeg is not handed a truncated graph.
    if (!file->open() || file->write(bytes) != bytes.size() || !file->flush())
        throw FfmpegError("Could not write the filter graph file: " + file->errorString().toStdString());
    const QString path = file->fileName();
    // Closing does not delete the file; it only releases it before FFmpeg opens it by name.
    file->close();
    // FFmpeg 7 reads the value of an option from a file when a slash precedes its name. Older
    // versions, and an unknown version (0), get the dedicated script option.
    const QString option =
        ffmpeg_major_version() >= 7 ? QStringLiteral("-/filter_complex") : QStringLiteral("-filter_complex_script");
    // Without this hand-over the QTemporaryFile would be destroyed on return and delete its file
    // before FFmpeg could read it. The lock is taken only here because ffmpeg_major_version above
    // needs the same one.
    if (place.folder.isEmpty()) {
        std::lock_guard<std::mutex> lock(facts_mutex());
        graph_files().push_back(std::move(file));
    }
    return {option, path};
}

// ---- colour look

bool GradeKey::operator==(const GradeKey& other) const {
    return grade == other.grade && filter == other.filter && curves == other.curves;
}

// Compares field by field and agrees with operator==, so keys can serve in ordered containers. The
// numbers are finite because grade_key replaces NaN, which would otherwise break the ordering.
bool GradeKey::operator<(const GradeKey& other) const {
    if (grade != other.grade)
        return grade < other.grade;
    if (filter != other.filter)
        return filter < other.filter;
    return curves < other.curves;
}

GradeKey grade_key(const Clip& clip) {
    // Rounding gives looks that differ only by noise the same key: with scale 1e3, 0.12345 and
    // 0.1231 both become 0.123. Values that are not finite become 0.
    auto round_to = [](double v, double scale) { return std::isfinite(v) ? std::round(v * scale) / scale : 0.0; };
    GradeKey key;
    key.grade.reserve(GRADE_PROPS.size());
    for (const QString& name : GRADE_PROPS)
        key.grade.push_back(round_to(clip.look(name).value_or(0.0), 1e3));
    key.filter = filters::key(clip.filter);
    const ColorCurves curves = ColorCurves::from_dict(clip.color_curves);
    // Gives one list per channel in CHANNELS order, each flattened as x, y, x, y, so a channel
    // without points still keeps its place.
    for (const QString& channel : CHANNELS) {
        std::vector<double> points;
        for (const CurvePoint& p : curves.curve(channel)) {
            points.push_back(round_to(p.x, 1e5));
            points.push_back(round_to(p.y, 1e5));
        }
        key.curves.push_back(std::move(points));
    }
    return key;
}

// Builds the chain in a fixed order: look, basic levels, white balance, tone, sharpen and blur,
// then the user's curves. Each step works on the result of the one before, so reordering changes
// the picture. Settings within 0.001 of neutral add no filter, and a null clip gives an empty
// chain.
FilterChain color_filters(const Clip* clip, int ref_h, bool spatial) {
    FilterChain chain;
    if (!clip)
        return chain;
    filters::LookFilters look = filters::chain(clip->filter);
    chain.filters = look.filters;
    chain.warnings = look.warnings;

    const double b = clip->brightness, c = clip->contrast, s = clip->saturation;
    // The model keeps any number a file holds; "eq" refuses values outside its ranges and would fail
    // the whole export, so they are held at its ends (the panel's ranges lie well inside them).
    if (std::fabs(b) > 0.001 || std::fabs(c - 1) > 0.001 || std::fabs(s - 1) > 0.001)
        chain.filters << QStringLiteral("eq=brightness=%1:contrast=%2:saturation=%3")
                             .arg(_num(clamp_unit(b, -1, 1)), _num(clamp_unit(c, -1000, 1000)),
                                  _num(clamp_unit(s, 0, 3)));

    // Temperature trades red against blue, and tint trades green against both. Temperature 1 with
    // tint 0 gives red 1.25, green 1, blue 0.75; tint 1 alone gives 1.06, 0.75, 1.06.
    const double t = clamp_unit(clip->temperature, -1, 1), g = clamp_unit(clip->tint, -1, 1);
    if (std::fabs(t) > 0.001 || std::fabs(g) > 0.001)
        chain.filters << QStringLiteral("colorchannelmixer=rr=%1:gg=%2:bb=%3")
                             .arg(_num(1 + 0.25 * t + 0.06 * g), _num(1 - 0.25 * g), _num(1 - 0.25 * t + 0.06 * g));

    // Shadows move only the point at a quarter and highlights only the one at three quarters.
    // Black, middle grey and white stay fixed, so the two controls hardly affect each other.
    const double hi = clamp_unit(clip->highlights, -1, 1), sh = clamp_unit(clip->shadows, -1, 1);
    if (std::fabs(hi) > 0.001 || std::fabs(sh) > 0.001)
        chain.filters << QStringLiteral("curves=all='0/0 0.25/%1 0.5/0.5 0.75/%2 1/1'")
                             .arg(_num(0.25 + TONE_SWING * sh), _num(0.75 + TONE_SWING * hi));

    // Sharpen and blur depend on neighbouring pixels, unlike the other steps here, so a caller can
    // leave them out.
    if (spatial) {
        const double sp = clamp_unit(clip->sharpen, 0, 1);
        if (sp > 0.001)
            chain.filters << QStringLiteral("unsharp=5:5:%1:5:5:0").arg(_num(SHARPEN_MAX * sp));
        const double bl = clamp_unit(clip->blur, 0, 1);
        if (bl > 0.001) {
            // The strength is defined for a height of 1080 and scaled to the picture at hand, so
            // 540 lines get half the sigma and look equally soft. The floor of 0.1 keeps a tiny
            // blur from becoming a sigma near zero.
            const double sigma = std::max(0.1, BLUR_MAX_SIGMA * bl * std::max(1, ref_h) / 1080.0);
            chain.filters << QStringLiteral("gblur=sigma=%1").arg(_num(sigma));
        }
    }

    if (!clip->color_curves.empty())
        if (std::optional<QString> curves = ffmpeg_curves_filter(ColorCurves::from_dict(clip->color_curves)))
            chain.filters << *curves;
    return chain;
}

// ---- sound

QStringList _atempo_chain(double speed) {
    double s = std::isfinite(speed) ? std::clamp(speed, MIN_SPEED, MAX_SPEED) : 1.0;
    QStringList chain;
    // One atempo step is kept between 0.5 and 2, the range that every FFmpeg version accepts, and
    // larger changes are split into a product: 5 becomes 2, 2 and 1.25, and 0.2 becomes 0.5, 0.5
    // and 0.8. The small tolerance stops rounding noise from adding a step.
    while (s > 2.000000001) {
        chain << QStringLiteral("atempo=2");
        s /= 2;
    }
    while (s < 0.499999999) {
        chain << QStringLiteral("atempo=0.5");
        s *= 2;
    }
    if (std::fabs(s - 1) > 0.000001)
        chain << QStringLiteral("atempo=") + _n6(s);
    return chain;
}

// Asks FFmpeg's own help for afade whether it lists both gain options, and keeps the answer for
// the process. The lock is held during the run, which may take up to the time-out, so other users
// of facts_mutex wait.
bool afade_has_gain_options() {
    std::lock_guard<std::mutex> lock(facts_mutex());
    if (!cached_afade_options()) {
        // Stays true when no FFmpeg is found, as there is no build to ask.
        bool has = true;
        if (std::optional<QString> program = ffmpeg_path()) {
            RunOptions options;
            options.timeout_ms = 60000;
            ProcessResult result = ProcessRunner::run(
                *program, {QStringLiteral("-hide_banner"), QStringLiteral("-h"), QStringLiteral("filter=afade")},
                options);
            // A build that cannot say gets the gain ramp, which every FFmpeg runs.
            const QString help = QString::fromUtf8(result.out);
            // The multiline option lets "^" match at each line, so only a line that starts with
            // the option's name counts, not a mention inside a description.
            static const QRegularExpression silence(QStringLiteral("^\\s+silence\\s"),
                                                    QRegularExpression::MultilineOption);
            static const QRegularExpression unity(QStringLiteral("^\\s+unity\\s"), QRegularExpression::MultilineOption);
            has = result.ok() && silence.match(help).hasMatch() && unity.match(help).hasMatch();
        }
        cached_afade_options() = has;
    }
    return *cached_afade_options();
}

namespace {

// A linear gain applied per sample; `gain` is an expression of the stream time t. "aeval" keeps the
// channel layout and rate ("c=same" reuses the one expression for every channel).
QString gain_ramp(const QString& gain) {
    return QStringLiteral("aeval=exprs='val(ch)*%1':c=same").arg(gain);
}

} // namespace

QStringList fade_filters(double fade_in, double fade_out, double duration, double offset, FadeForm form) {
    // `offset` is how far into the clip the stream starts, so stream time 0 is clip time `off`.
    // Fades are given in clip time and must be shifted by it.
    const double off = std::isfinite(offset) ? std::max(0.0, offset) : 0.0;
    // Asked only for a fade entered part-way: FFmpeg is run to find out, which a plain start must not wait for.
    const auto options = [form] {
        return form == FadeForm::afade_options || (form == FadeForm::automatic && afade_has_gain_options());
    };
    QStringList list;
    // A fade-in already over at the offset is left out. Otherwise it resumes at the gain it had
    // reached: with a fade of 2 s and offset 0.5, afade runs for 1.5 s from gain 0.25, and the
    // ramp form computes (t+0.5)/2.
    if (fade_in > 0.001 && off < fade_in - 0.001) {
        if (off <= 0.001)
            list << QStringLiteral("afade=t=in:st=0:d=%1").arg(_n6(fade_in));
        else if (options())
            list << QStringLiteral("afade=t=in:st=0:d=%1:silence=%2").arg(_n6(fade_in - off), _n6(off / fade_in));
        else
            list << gain_ramp(QStringLiteral("clip((t+%1)/%2,0,1)").arg(_n6(off), _n6(fade_in)));
    }
    if (fade_out > 0.001 && off < duration - 0.001) {
        const double start = duration - fade_out;
        // The stream starts inside the fade-out: with duration 10, fade 2 and offset 9, 1 s is
        // left and the gain starts at 0.5. A fade longer than the clip also lands here, because
        // its start is negative: duration 1 with fade 2 starts at 0.5 even at offset 0.
        if (off >= start) {
            const double left = duration - off;
            if (options())
                list << QStringLiteral("afade=t=out:st=0:d=%1:unity=%2")
                            .arg(_n6(left), _n6(std::min(1.0, left / fade_out)));
            else
                list << gain_ramp(QStringLiteral("clip((%1-t)/%2,0,1)").arg(_n6(left), _n6(fade_out)));
        } else {
            // Moves the start into stream time: a fade-out starting at 8 s in the clip begins at 5
            // s when the stream enters at 3 s.
            list << QStringLiteral("afade=t=out:st=%1:d=%2").arg(_n6(start - off), _n6(fade_out));
        }
    }
    return list;
}

FilterChain sound_filters(const Clip& clip, const SoundChainOptions& options) {
    FilterChain chain;
    // Reversal and speed come first because the fades at the end are measured in played time: the
    // fade-in must fall on what is heard first, and its length must not be stretched by the tempo
    // change.
    if (options.reverse)
        chain.filters << QStringLiteral("areverse");
    chain.filters << _atempo_chain(clip.speed);
    const int rate = options.sample_rate > 0 ? options.sample_rate : AUDIO_CHAIN_RATE;
    if (options.resample)
        chain.filters << QStringLiteral("aresample=%1").arg(rate) << QStringLiteral("aformat=channel_layouts=stereo");
    chain.filters << QStringLiteral("volume=") + _num(clip.volume);
    // A caller may supply its own answer on which filters exist; otherwise has_filter asks the
    // FFmpeg in use.
    const FilterAvailable available = options.available ? options.available : FilterAvailable(has_filter);
    AudioFilters processing = audio_filters_for_clip(clip, available, rate);
    chain.filters << processing.filters;
    chain.warnings << processing.warnings;
    const Clip::Fades fades = clip.fades();
    chain.filters << fade_filters(fades.fade_in, fades.fade_out, clip.duration, options.offset, options.fade_form);
    return chain;
}

// ---- keyframes, opacity and animation

bool has_keyframes(const Clip* clip) {
    return clip && !clip->keyframes.empty();
}

// Turns one property's keyframes into an expression of `var`: the first value before the first
// key, straight lines between keys, and the last value afterwards. Returns nothing when no
// keyframe sets the property, and a plain number when all values are equal, which callers detect
// with is_constant_expr.
std::optional<QString> _kf_expr(const Clip& clip, const QString& prop, double mul, const QString& var) {
    struct Point {
        double t;
        double v;
    };
    std::vector<Point> points;
    for (const Keyframe& k : clip.keyframes)
        if (std::optional<double> v = k.value(prop))
            points.push_back({k.t, *v * mul});
    if (points.empty())
        return std::nullopt;
    // The stable sort keeps keys at the same time in their stored order, so two of them make a
    // jump from the earlier value to the later one.
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.t < b.t; });
    const bool constant =
        std::all_of(points.begin(), points.end(), [&](const Point& p) { return std::fabs(p.v - points[0].v) <= 1e-9; });
    if (constant)
        return _n6(points[0].v);
    // Built from the last key backwards, each segment wrapping the rest as its "else" branch. Keys
    // (0, 0) and (2, 1) give if(lte(t,0),0,if(lte(t,2),0+1*(t-0)/2,1)) with shortened numbers,
    // which is 0.5 at t = 1. The minimum of 0.0001 prevents a division by zero for keys at the
    // same time.
    QString expr = _n6(points.back().v);
    for (size_t k = points.size() - 1; k-- > 0;) {
        const Point& a = points[k];
        const Point& b = points[k + 1];
        expr = QStringLiteral("if(lte(%1,%2),(%3+(%4)*(%1-%5)/%6),%7)")
                   .arg(var, _n6(b.t), _n6(a.v), _n6(b.v - a.v), _n6(a.t), _n6(std::max(0.0001, b.t - a.t)), expr);
    }
    return QStringLiteral("if(lte(%1,%2),%3,%4)").arg(var, _n6(points[0].t), _n6(points[0].v), expr);
}

// _kf_expr returns either a bare number or text starting with "if(", so parsing as a number tells
// the two apart.
bool is_constant_expr(const QString& expr) {
    bool ok = false;
    expr.toDouble(&ok);
    return ok;
}

// Keyframes override the clip's fixed opacity, for titles too. Changing opacity needs geq, which
// evaluates every pixel and names the time T in upper case; a constant uses the much cheaper
// mixer. At 0.999 and above no filter is needed.
std::optional<QString> _kf_opacity_filter(const Clip& clip) {
    const std::optional<QString> e = _kf_expr(clip, OPACITY, 1.0, QStringLiteral("T"));
    double value = clip.opacity;
    if (e) {
        if (!is_constant_expr(*e))
            return QStringLiteral("format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='alpha(X,Y)*min(1,max(0,%1))'")
                .arg(*e);
        value = e->toDouble();
    }
    value = clamp_unit(value, 0, 1);
    if (value < 0.999)
        return QStringLiteral("colorchannelmixer=aa=") + _num(value);
    return std::nullopt;
}

bool has_animation(const Clip* clip) {
    return clip && !clip->animation.empty() && is_active(clip->animation);
}

// The order of the tests matters: an animation counts for titles as well, while a title's
// keyframes and own placement do not. For other clips the presence of keyframes is enough, even if
// they only set the opacity.
bool has_transform(const Clip* clip) {
    if (!clip)
        return false;
    if (has_animation(clip))
        return true;
    if (clip->is_title())
        return false;
    if (has_keyframes(clip))
        return true;
    return std::fabs(clip->scale - 1) > 0.001 || std::fabs(clip->pos_x - 0.5) > 0.001 ||
           std::fabs(clip->pos_y - 0.5) > 0.001 || std::fabs(clip->rotation) > 0.001;
}

AnimFilters _anim_filters(const Clip& clip) {
    AnimFilters result;
    std::optional<ExpressionSet> e;
    if (has_animation(&clip))
        e = expressions(clip.animation, clip.duration);
    if (moves_by_keyframes(clip)) {
        const std::optional<QString> zoom = _kf_expr(clip, SCALE);
        if (zoom && !is_constant_expr(*zoom)) {
            // fit_box has already sized the picture for the largest scale, so the expression must
            // be relative to it. Keyframes from 1 to 2 give a box at 2 and a factor running from
            // 0.5 to 1, which only ever shrinks the fitted picture.
            const QString r = QStringLiteral("(%1)/%2").arg(*zoom, _n6(std::max(0.001, clip.max_scale())));
            const QString s = e && e->scale != QLatin1String("1") ? QStringLiteral("(%1)*(%2)").arg(r, e->scale) : r;
            result.scale << scale_filter(s);
            // The animation's scale is now part of the filter above; resetting it to "1" keeps the
            // last test below from applying it a second time.
            if (e)
                e->scale = QStringLiteral("1");
        }
    }
    if (!e)
        return result;
    // The output is as wide and high as the picture's diagonal, so no corner is cut at any angle
    // and the frame size does not change while it turns. The new area is transparent.
    if (e->rotation != QLatin1String("0"))
        result.rotate
            << QStringLiteral("rotate='(%1)*PI/180':ow='hypot(iw,ih)':oh='hypot(iw,ih)':c=black@0").arg(e->rotation);
    if (e->fade_in > 0)
        result.fade << QStringLiteral("fade=t=in:st=0:d=%1:alpha=1").arg(_num(e->fade_in));
    // The fade ends with the clip: a 5 s clip with a fade of 0.5 s starts it at 4.5. "alpha=1"
    // fades to transparent instead of black.
    if (e->fade_out > 0)
        result.fade << QStringLiteral("fade=t=out:st=%1:d=%2:alpha=1")
                           .arg(_num(std::max(0.0, clip.duration - e->fade_out)), _num(e->fade_out));
    if (e->scale != QLatin1String("1"))
        result.scale << scale_filter(e->scale);
    return result;
}

// Gives the box the picture is fitted into. A constant keyframed scale replaces the clip's own,
// and a changing one takes the maximum, which _anim_filters then scales down per frame. At least 2
// pixels remain on each side.
QSize fit_box(int W, int H, const Clip& clip) {
    double s = has_transform(&clip) ? clip.scale : 1.0;
    const bool keyframed = moves_by_keyframes(clip);
    if (keyframed) {
        if (const std::optional<QString> zoom = _kf_expr(clip, SCALE))
            s = is_constant_expr(*zoom) ? zoom->toDouble() : clip.max_scale();
    }
    if (!std::isfinite(s))
        s = 1.0;
    return {std::max(2, round_half_even(W * s)), std::max(2, round_half_even(H * s))};
}

// Gives the title's position in canvas pixels. A missing, unreadable or non-finite fraction means
// the centre, and others are held to 0..1: pos_x 0.25 on a width of 1920 gives 480.
QPoint title_pivot(const Json& title, QSize canvas) {
    auto fraction = [&](const char* key) {
        auto it = title.is_object() ? title.find(key) : title.end();
        const double v = it == title.end() ? 0.5 : json_double(*it).value_or(0.5);
        return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5;
    };
    return {static_cast<int>(std::lround(canvas.width() * fraction("pos_x"))),
            static_cast<int>(std::lround(canvas.height() * fraction("pos_y")))};
}

QStringList _fit(int W, int H, const Clip& clip, const QString& flags) {
    const bool keyframed = moves_by_keyframes(clip);
    const QSize box = fit_box(W, H, clip);
    // The format must carry alpha before any rotation below, or the corners it uncovers could not
    // be transparent.
    QStringList list = {QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease%3")
                            .arg(box.width())
                            .arg(box.height())
                            .arg(flags),
                        QStringLiteral("setsar=1"), QStringLiteral("format=rgba")};
    const std::optional<QString> turn = keyframed ? _kf_expr(clip, ROTATION, DEG_TO_RAD) : std::nullopt;
    if (turn) {
        // A changing angle needs a box that fits every angle, hence the diagonal. A constant one
        // uses the exact size of the turned picture.
        if (!is_constant_expr(*turn))
            list << QStringLiteral("rotate='%1':ow='hypot(iw,ih)':oh='hypot(iw,ih)':c=black@0").arg(*turn);
        else if (std::fabs(turn->toDouble()) > 0.00001)
            list << QStringLiteral("rotate='%1':ow='rotw(%1)':oh='roth(%1)':c=black@0").arg(*turn);
    } else if (keyframed && std::isfinite(clip.rotation) && std::fabs(clip.rotation) > 0.001) {
        const QString rad = shortest_text(clip.rotation * PI_APPROX / 180.0);
        list << QStringLiteral("rotate='%1':ow='rotw(%1)':oh='roth(%1)':c=black@0").arg(rad);
    }
    return list;
}

QStringList _place(const QString& src, const QString& dst, int W, int H, const Clip& clip, int fps, const QString& tag,
                   const QString& bg, bool animate) {
    QString offx, offy;
    if (animate && has_animation(&clip)) {
        if (std::optional<ExpressionSet> e = expressions(clip.animation, clip.duration)) {
            // Animation offsets are fractions of the canvas, multiplied by its size to give
            // pixels. The leading plus lets the text be appended directly to the position; without
            // movement it stays empty.
            if (e->dx != QLatin1String("0"))
                offx = QStringLiteral("+%1*(%2)").arg(W).arg(e->dx);
            if (e->dy != QLatin1String("0"))
                offy = QStringLiteral("+%1*(%2)").arg(H).arg(e->dy);
        }
    }
    const bool keyframed = moves_by_keyframes(clip);
    const std::optional<QString> kx = keyframed ? _kf_expr(clip, QStringLiteral("pos_x"), W) : std::nullopt;
    const std::optional<QString> ky = keyframed ? _kf_expr(clip, QStringLiteral("pos_y"), H) : std::nullopt;
    // The coloured canvas has no end of its own, so "shortest=1" in the overlay stops it with the
    // clip. `tag` becomes part of the label [bg...] and must be unique within the graph.
    const QString canvas =
        QStringLiteral("color=c=%1:s=%2x%3:r=%4,format=rgba[bg%5]").arg(bg).arg(W).arg(H).arg(fps).arg(tag);
    QString overlay;
    // An axis without keyframes uses the clip's fixed position, so moving only sideways works.
    // Positions name the picture's centre, hence the -w/2 and -h/2 with the size of the overlaid
    // picture.
    if (kx || ky) {
        const QString x = kx ? *kx : _num(W * clip.pos_x);
        const QString y = ky ? *ky : _num(H * clip.pos_y);
        overlay = QStringLiteral("[bg%1][%2]overlay=x='(%3)%4-w/2':y='(%5)%6-h/2':format=rgb:shortest=1[%7]")
                      .arg(tag, src, x, offx, y, offy, dst);
    } else {
        overlay = QStringLiteral("[bg%1][%2]overlay=x='%3%4-w/2':y='%5%6-h/2':format=rgb:shortest=1[%7]")
                      .arg(tag, src, _num(W * clip.pos_x), offx, _num(H * clip.pos_y), offy, dst);
    }
    return {canvas, overlay};
}

// ---- wipes

QString _wipe_condition(const QString& kind, double W, double H, const QString& p) {
    // The condition is true where the new picture shows, and the kind names the direction in which
    // the edge travels. For "left" at progress 0.25 on a width of 1920, pixels from X = 1440 show.
    // The 0.5 tests pixel centres, so progress 0 shows nothing and 1 shows everything.
    if (kind == QLatin1String("left"))
        return QStringLiteral("gt((X+0.5),%1*(1-%2))").arg(_n6(W), p);
    if (kind == QLatin1String("right"))
        return QStringLiteral("lt((X+0.5),%1*%2)").arg(_n6(W), p);
    if (kind == QLatin1String("up"))
        return QStringLiteral("gt((Y+0.5),%1*(1-%2))").arg(_n6(H), p);
    if (kind == QLatin1String("down"))
        return QStringLiteral("lt((Y+0.5),%1*%2)").arg(_n6(H), p);
    // Other kinds open as a circle from the centre. Its full radius is half the diagonal, about
    // 1101.45 for 1920x1080, so the corners are covered at progress 1.
    const double radius = std::sqrt((W / 2) * (W / 2) + (H / 2) * (H / 2));
    return QStringLiteral("lt(hypot((X+0.5)-%1,(Y+0.5)-%2),%3*%4)").arg(_n6(W / 2), _n6(H / 2), _n6(radius), p);
}

WipeLines _wipe_filters(int i, const Clip& clip, const QString& kind, double seconds, int W, int H, int fps,
                        double end) {
    const double s0 = clip.start;
    const double s1 = s0 + seconds;
    // The stream's timestamps are in timeline time here, so the clip's start is subtracted to let
    // the wipe begin at 0.
    const QString p = wipe_progress(seconds, QStringLiteral("T-") + _num(s0));
    const QString mask = QStringLiteral("format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='alpha(X,Y)*if(%1,1,0)'")
                             .arg(_wipe_condition(kind, W, H, p));
    const QString n = QString::number(i);
    WipeLines result;
    // When less than about one and a half frames would follow the wipe, 0.05 s at 30 fps, a
    // separate tail could end up without a frame. The mask then covers the whole clip as a single
    // part.
    if (s1 + 1.5 / std::max(1, fps) >= end) {
        result.lines << QStringLiteral("[v%1]%2[vh%1]").arg(n, mask);
        result.parts.push_back({QStringLiteral("vh") + n, s0, end});
        return result;
    }
    // Splitting limits the slow per-pixel mask to the wipe itself, and the rest passes through
    // unmasked. The trims do not reset the timestamps, so T in the mask and the spans in `parts`
    // stay in timeline time.
    result.lines << QStringLiteral("[v%1]split=2[wh%1][wt%1]").arg(n)
                 << QStringLiteral("[wh%1]trim=start=%2:end=%3,%4[vh%1]").arg(n, _num(s0), _num(s1), mask)
                 << QStringLiteral("[wt%1]trim=start=%2[vt%1]").arg(n, _num(s1));
    result.parts.push_back({QStringLiteral("vh") + n, s0, s1});
    result.parts.push_back({QStringLiteral("vt") + n, s1, end});
    return result;
}

// ---- what a clip gives the export

Roles _roles(const Project& project, const Clip& clip) {
    Roles roles;
    // A track index outside the project returns the default roles before it can be used to reach
    // into the list.
    if (clip.track < 0 || clip.track >= static_cast<int>(project.tracks.size()))
        return roles;
    const Track& track = project.tracks[static_cast<size_t>(clip.track)];
    const QString kind = kind_of(project, clip);
    roles.picture = track.kind == QLatin1String("video") && VISUAL_KINDS.contains(kind) && !track.hidden;
    const MediaItem* media = media_of(project, clip);
    // Hiding a track affects only its picture and muting only its sound, so a hidden track can
    // still be heard. Still images give no sound even if their media item claims some.
    roles.sound = !clip.is_title() && media && media->has_audio && kind != QLatin1String("image") && !track.muted;
    return roles;
}

Json render_animation(const Project& project, const Clip& clip) {
    // Takes the animation from the clip that render_clip supplies, not from `clip` directly, and
    // returns it by value so the result does not depend on that object's lifetime.
    return project.render_clip(clip)->animation;
}

} // namespace qv
