/*
 * Holds tone curves as control points, converts them to and from JSON, and renders them either as
 * FFmpeg curves text or as a 256-entry level table. Text and table both start from
 * rendered_points, so they describe the same reduced set of points. A Curve is kept sorted with
 * its first point at x 0 and its last at x 1, which the spline code depends on; the constructor
 * sets this up and the editing methods preserve it. The remaining part counts histograms and
 * waveforms from raw frames, with reader_for checking the buffer before a pixel is read.
 */
#include "core/color_curves.h"

#include "core/filters.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Non-finite input becomes 0, positive infinity included. Without the test, std::clamp would let
// NaN through and upset the sorting by x.
double unit(double v) {
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

double coordinate(const Json& value) {
    return json_double(value).value_or(0.0);
}

} // namespace

// ---- points and curves -----------------------------------------------------------------------------

CurvePoint::CurvePoint(double x, double y) : x(unit(x)), y(unit(y)) {}

// Accepts {"x": ..., "y": ...} or [x, y]; other shapes give the origin, and a missing or
// non-numeric coordinate counts as 0. The constructor clamps the result, so [0.5, 2] becomes (0.5,
// 1).
CurvePoint CurvePoint::from_json(const Json& value) {
    if (value.is_object()) {
        auto x = value.find("x");
        auto y = value.find("y");
        return {x == value.end() ? 0.0 : coordinate(*x), y == value.end() ? 0.0 : coordinate(*y)};
    }
    if (value.is_array() && value.size() == 2)
        return {coordinate(value[0]), coordinate(value[1])};
    return {0.0, 0.0};
}

Json CurvePoint::to_dict() const {
    return Json{{"x", x}, {"y", y}};
}

Curve::Curve() : _points{{0.0, 0.0}, {1.0, 1.0}} {}

// Sorts the points, merges near neighbours and then secures both ends. A lone (0.25, 0.5) becomes
// (0,0), (0.25,0.5), (1,1).
Curve::Curve(const std::vector<CurvePoint>& given) {
    std::vector<CurvePoint> sorted = given;
    // The sort must be stable: among points with the same x the merge below keeps the last one,
    // which is then the one given last.
    std::stable_sort(sorted.begin(), sorted.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    // Kept points lie more than CURVE_EPS apart and none lies beyond the next sorted point, so only
    // the last one can be near it: one comparison per point keeps this linear.
    for (const CurvePoint& p : sorted) {
        if (!_points.empty() && std::fabs(_points.back().x - p.x) <= CURVE_EPS)
            _points.back() = p;
        else
            _points.push_back(p);
    }
    if (_points.empty()) {
        _points = {{0.0, 0.0}, {1.0, 1.0}};
        return;
    }
    // A point already at an end is snapped onto it and keeps its y, so a curve may start at (0,
    // 0.2). The corner point is added only when nothing lies near that end.
    if (_points.front().x > CURVE_EPS)
        _points.insert(_points.begin(), CurvePoint(0.0, 0.0));
    else
        _points.front().x = 0.0;
    if (_points.back().x < 1.0 - CURVE_EPS)
        _points.push_back(CurvePoint(1.0, 1.0));
    else
        _points.back().x = 1.0;
}

// Returns the index of the point now representing this x, which may be an existing one. An inner
// point within CURVE_EPS is replaced; near an end nothing changes and the index of that end is
// returned.
int Curve::add_point(double x, double y) {
    const CurvePoint p(x, y);
    const int last = size() - 1;
    for (int i = 0; i <= last; ++i) {
        if (std::fabs(_points[static_cast<size_t>(i)].x - p.x) <= CURVE_EPS) {
            if (i != 0 && i != last)
                _points[static_cast<size_t>(i)] = p;
            return i;
        }
    }
    // Here x is more than CURVE_EPS away from both ends, so the search finds a point after the
    // first one and at the latest the last one. The new point therefore lands between the ends.
    auto after = std::find_if(_points.begin(), _points.end(), [&](const CurvePoint& q) { return q.x > p.x; });
    const auto inserted = _points.insert(after, p);
    return static_cast<int>(inserted - _points.begin());
}

// The ends move only vertically. An inner point is held between its neighbours, so the order, and
// with it the index the caller holds, stays the same during a drag.
int Curve::move_point(int index, double x, double y) {
    if (index < 0 || index >= size())
        throw CurveError("curve point index out of range");
    CurvePoint& p = _points[static_cast<size_t>(index)];
    p.y = unit(y);
    if (index == 0 || index == size() - 1)
        return index;
    const double lo = _points[static_cast<size_t>(index) - 1].x + CURVE_EPS;
    const double hi = _points[static_cast<size_t>(index) + 1].x - CURVE_EPS;
    // The upper bound is raised to the lower one when the neighbours leave less than two CURVE_EPS
    // of room, because std::clamp is undefined when its bounds are reversed.
    p.x = std::clamp(std::isfinite(x) ? x : 0.0, lo, std::max(lo, hi));
    return index;
}

// The end points cannot be removed, since the curve must span 0 to 1; they and indexes out of
// range give false.
bool Curve::remove_point(int index) {
    if (index <= 0 || index >= size() - 1)
        return false;
    _points.erase(_points.begin() + index);
    return true;
}

// Looking at the points is enough: when all lie on the diagonal, the slopes between them are equal
// and the spline through them is the straight line itself.
bool Curve::is_identity(double tolerance) const {
    return std::all_of(_points.begin(), _points.end(),
                       [&](const CurvePoint& p) { return std::fabs(p.x - p.y) <= tolerance; });
}

Json Curve::to_dict() const {
    Json list = Json::array();
    for (const CurvePoint& p : _points)
        list.push_back(p.to_dict());
    return list;
}

// Reads the bare list that to_dict writes as well as an object holding it under "points". A
// missing, empty or mistyped list gives the identity curve, and the constructor puts the points in
// order.
Curve Curve::from_dict(const Json& value) {
    const Json* list = &value;
    if (value.is_object()) {
        auto it = value.find("points");
        if (it == value.end())
            return {};
        list = &*it;
    }
    if (!list->is_array() || list->empty())
        return {};
    std::vector<CurvePoint> points;
    points.reserve(list->size());
    for (const Json& item : *list)
        points.push_back(CurvePoint::from_json(item));
    return Curve(points);
}

bool Curve::operator==(const Curve& other) const {
    return std::equal(_points.begin(), _points.end(), other._points.begin(), other._points.end(),
                      [](const CurvePoint& a, const CurvePoint& b) { return a.x == b.x && a.y == b.y; });
}

// ---- the four channels -----------------------------------------------------------------------------

ColorCurves::ColorCurves(const std::map<QString, Curve>& curves) {
    for (const auto& [name, curve] : curves) {
        // Channel names match without regard to case. Unknown ones are skipped here, whereas curve
        // and set_curve throw for them through index_of.
        const int i = CHANNELS.indexOf(name.toLower());
        if (i >= 0)
            _curves[i] = curve;
    }
}

int ColorCurves::index_of(const QString& channel) const {
    const int i = CHANNELS.indexOf(channel.toLower());
    if (i < 0)
        throw CurveError("unknown curve channel: " + channel.toStdString());
    return i;
}

const Curve& ColorCurves::curve(const QString& channel) const {
    return _curves[index_of(channel)];
}

void ColorCurves::set_curve(const QString& channel, const Curve& curve) {
    _curves[index_of(channel)] = curve;
}

bool ColorCurves::is_identity() const {
    return std::all_of(std::begin(_curves), std::end(_curves), [](const Curve& c) { return c.is_identity(); });
}

Json ColorCurves::to_dict() const {
    Json record = Json::object();
    for (int i = 0; i < CHANNELS.size(); ++i)
        record[utf8(CHANNELS[i])] = _curves[i].to_dict();
    return record;
}

// A channel missing from the record keeps its default identity curve.
ColorCurves ColorCurves::from_dict(const Json& value) {
    ColorCurves curves;
    if (!value.is_object())
        return curves;
    for (int i = 0; i < CHANNELS.size(); ++i) {
        auto it = value.find(utf8(CHANNELS[i]));
        if (it != value.end())
            curves._curves[i] = Curve::from_dict(*it);
    }
    return curves;
}

// Curves without effect are reduced to an empty object, so an identity set and an absent one are
// stored alike. Otherwise the result lists every channel with its points clamped, sorted and
// merged.
Json normalize_color_curves(const Json& stored) {
    if (!stored.is_object() || stored.empty())
        return Json::object();
    ColorCurves curves = ColorCurves::from_dict(stored);
    return curves.is_identity() ? Json::object() : curves.to_dict();
}

// ---- FFmpeg text -----------------------------------------------------------------------------------

namespace {

// The points as FFmpeg gets them. FFmpeg puts each point on the whole 8-bit input level below its x
// and refuses a curve with two points on one level, which would fail the whole render; of such
// points the later one is kept, and the start point always.
std::vector<CurvePoint> rendered_points(const Curve& curve) {
    std::vector<CurvePoint> kept;
    int last_level = -1;
    for (const CurvePoint& p : curve) {
        // The level is taken from the six-decimal text because that is what FFmpeg will read, and
        // rounding may move a point to another level. For example, 0.5 and 0.501 give 127.5 and
        // 127.755, both level 127, so only the point at 0.501 is kept.
        const int level = static_cast<int>(decimal_text(p.x, 6).toDouble() * 255.0);
        if (level > last_level || kept.empty())
            kept.push_back(p);
        else if (kept.size() > 1)
            kept.back() = p;
        last_level = level;
    }
    return kept;
}

} // namespace

QString ffmpeg_curve_expression(const Curve& curve) {
    QStringList parts;
    for (const CurvePoint& p : rendered_points(curve))
        parts << decimal_text(p.x, 6) + '/' + decimal_text(p.y, 6);
    return parts.join(' ');
}

// Channels are joined by colons, each list of points in quotes because it contains spaces.
// Identity channels are left out unless asked for, so an identity set gives an empty text, which
// ffmpeg_curves_filter turns into no filter at all.
QString ffmpeg_curves_expression(const ColorCurves& curves, bool include_identity) {
    QStringList options;
    for (const QString& channel : CHANNELS) {
        const Curve& c = curves.curve(channel);
        if (include_identity || !c.is_identity())
            options << QStringLiteral("%1='%2'").arg(channel, ffmpeg_curve_expression(c));
    }
    return options.join(':');
}

std::optional<QString> ffmpeg_curves_filter(const ColorCurves& curves, bool include_identity) {
    const QString options = ffmpeg_curves_expression(curves, include_identity);
    if (options.isEmpty())
        return std::nullopt;
    return QStringLiteral("curves=") + options;
}

// Works out the output level for each 8-bit input. Take (0,0), (0.5,0.75), (1,1): the middle
// second derivative is -6 / 2 = -3, so the first piece is 1.75t - t^3. Input 64 has t = 0.251 and
// y = 0.4234, or 107.97, and is stored as 107.
std::array<unsigned char, 256> curve_levels(const Curve& curve) {
    const std::vector<CurvePoint> p = rendered_points(curve);
    const size_t n = p.size();
    // Second derivatives of the natural spline (zero at both ends), by the tridiagonal sweep.
    std::vector<double> m(n, 0.0);
    // Two points need no sweep: the second derivatives stay zero and the piece is a straight line.
    if (n > 2) {
        std::vector<double> c(n, 0.0), d(n, 0.0);
        // Forward elimination. The zeros in c[0] and d[0] stand for the zero second derivative at
        // the start. Both widths are positive because rendered_points keeps no two points on one
        // level.
        for (size_t i = 1; i + 1 < n; ++i) {
            const double h0 = p[i].x - p[i - 1].x, h1 = p[i + 1].x - p[i].x;
            const double rhs = 6.0 * ((p[i + 1].y - p[i].y) / h1 - (p[i].y - p[i - 1].y) / h0);
            const double diag = 2.0 * (h0 + h1) - h0 * c[i - 1];
            c[i] = h1 / diag;
            d[i] = (rhs - h0 * d[i - 1]) / diag;
        }
        // Back substitution from the last inner point. Stopping at 1 leaves the first value at
        // zero and keeps the unsigned index from wrapping.
        for (size_t i = n - 2; i >= 1; --i)
            m[i] = d[i] - c[i] * m[i + 1];
    }
    // Like FFmpeg, each piece is evaluated from the whole level at or below its first point, a level
    // shared by two pieces takes the later one, and output levels are truncated.
    std::array<unsigned char, 256> levels{};
    for (size_t i = 0; i + 1 < n; ++i) {
        const double h = p[i + 1].x - p[i].x;
        if (h <= 0.0)
            continue;
        // Coefficients of the cubic y + b*t + c*t^2 + d*t^3, with t measured from the start of the
        // piece.
        const double b = (p[i + 1].y - p[i].y) / h - h * (2.0 * m[i] + m[i + 1]) / 6.0;
        const double c = m[i] / 2.0, d = (m[i + 1] - m[i]) / (6.0 * h);
        const int first = static_cast<int>(p[i].x * 255.0), last = static_cast<int>(p[i + 1].x * 255.0);
        // Both bounds are inclusive, so neighbouring pieces write their shared level twice and the
        // later one stays. With a middle point at (0.5, 0.75), level 127 ends as 0.75 * 255,
        // truncated to 191.
        for (int v = std::max(0, first); v <= std::min(255, last); ++v) {
            const double t = (v - first) / 255.0;
            const double y = p[i].y + t * (b + t * (c + t * d));
            levels[static_cast<size_t>(v)] = static_cast<unsigned char>(std::clamp(y, 0.0, 1.0) * 255.0);
        }
    }
    return levels;
}

// ---- scopes ----------------------------------------------------------------------------------------

namespace {

// Only borrows the frame's pixels, so the frame's buffer must outlive it.
struct PixelReader {
    const unsigned char* data;
    int width;
    int height;
    int stride;
    int bytes;
    int r, g, b; // byte offsets inside a pixel
};

// Settles the byte order and checks that the buffer covers the frame, so the counting loops need
// no bounds checks of their own. A frame without dimensions and without data yields a zero-sized
// reader, for which those loops do nothing; one with data but no dimensions throws.
PixelReader reader_for(const ScopeFrame& frame) {
    int bytes = frame.layout == PixelLayout::rgb ? 3 : 4;
    PixelReader reader{frame.data, frame.width, frame.height, 0, bytes, 0, 1, 2};
    if (frame.layout == PixelLayout::bgrx) {
        reader.r = 2;
        reader.b = 0;
    }
    if (frame.width <= 0 || frame.height <= 0) {
        if (frame.size <= 0) { // an empty frame: nothing to count
            reader.width = reader.height = 0;
            return reader;
        }
        throw CurveError("width and height are required for raw scope data");
    }
    // Without a given stride the rows are taken as tightly packed.
    reader.stride = frame.stride > 0 ? frame.stride : frame.width * bytes;
    // The last row need not have its padding: 10 RGB pixels by 4 rows at stride 32 need 3 * 32 +
    // 30 = 126 bytes, not 128. The sum is done in 64 bits so that large frames do not overflow it.
    const long long needed =
        static_cast<long long>(reader.stride) * (frame.height - 1) + static_cast<long long>(frame.width) * bytes;
    if (!frame.data || frame.size < needed || reader.stride < frame.width * bytes)
        throw CurveError("raw scope data is shorter than width*height RGB pixels");
    return reader;
}

} // namespace

long long ScopeHistogram::maximum() const {
    long long top = 0;
    for (const auto& list : counts)
        for (long long c : list)
            top = std::max(top, c);
    return top;
}

// All lists are divided by one common maximum, so the channels stay comparable: a red peak of 10
// beside a blue peak of 20 gives 0.5 and 1. When every count is zero the divisor is 1, which
// avoids dividing by zero.
std::vector<std::vector<double>> ScopeHistogram::normalized() const {
    const double top = maximum() > 0 ? static_cast<double>(maximum()) : 1.0;
    std::vector<std::vector<double>> result;
    for (const auto& list : counts) {
        std::vector<double> row;
        row.reserve(list.size());
        for (long long c : list)
            row.push_back(static_cast<double>(c) / top);
        result.push_back(std::move(row));
    }
    return result;
}

ScopeHistogram histogram(const ScopeFrame& frame, int bins, const QString& channel) {
    bins = std::max(2, bins);
    const QString name = channel.toLower();
    static const QStringList NAMES = {QStringLiteral("luma"), QStringLiteral("rgb"), QStringLiteral("red"),
                                      QStringLiteral("green"), QStringLiteral("blue")};
    if (!NAMES.contains(name))
        throw CurveError("channel must be luma, rgb, red, green, or blue");
    const PixelReader px = reader_for(frame);
    ScopeHistogram result;
    result.channel = name;
    const bool rgb = name == QLatin1String("rgb");
    result.counts.assign(rgb ? 3 : 1, std::vector<long long>(static_cast<size_t>(bins), 0));
    // Every level's bin, worked out once: the same arithmetic as per pixel, so bins match exactly.
    std::vector<int> level_bin(256);
    // Level 255 would fall just past the last bin and is pulled back into it. With 4 bins, 127
    // goes to bin 1, 128 to bin 2 and 255 to bin 3.
    for (int v = 0; v < 256; ++v)
        level_bin[v] = std::min(bins - 1, static_cast<int>(std::floor(v / 255.0 * bins)));
    const int single = name == QLatin1String("red") ? px.r : name == QLatin1String("green") ? px.g : px.b;
    const bool by_luma = name == QLatin1String("luma");
    // This reference stays valid because counts is not resized after the assignment above.
    std::vector<long long>& first = result.counts[0];
    for (int y = 0; y < px.height; ++y) {
        const unsigned char* row = px.data + static_cast<long long>(y) * px.stride;
        for (int x = 0; x < px.width; ++x) {
            const unsigned char* p = row + x * px.bytes;
            if (by_luma) {
                const double v = luma(p[px.r], p[px.g], p[px.b]);
                ++first[static_cast<size_t>(std::min(bins - 1, static_cast<int>(v * bins)))];
            } else if (rgb) {
                ++first[static_cast<size_t>(level_bin[p[px.r]])];
                ++result.counts[1][static_cast<size_t>(level_bin[p[px.g]])];
                ++result.counts[2][static_cast<size_t>(level_bin[p[px.b]])];
            } else {
                ++first[static_cast<size_t>(level_bin[p[single]])];
            }
        }
    }
    return result;
}

// Maps each pixel to a cell by its horizontal position and its luma, with row 0 the brightest. At
// height 100 a luma of 0.25 falls in row 75, and black, which would give 100, is held to row 99.
ScopeWaveform waveform(const ScopeFrame& frame, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    const PixelReader px = reader_for(frame);
    // Hits per cell; four hits saturate a cell (0.25 each), so counting first gives the same values.
    std::vector<int> hits(static_cast<size_t>(width) * height, 0);
    // Each source column's target is worked out once and reused for every row. At 1920 pixels onto
    // 256 columns, x = 960 goes to column 128. The size is at least 1 even for an empty frame.
    std::vector<int> column(static_cast<size_t>(std::max(1, px.width)));
    for (int x = 0; x < px.width; ++x)
        column[static_cast<size_t>(x)] =
            std::min(width - 1, static_cast<int>(static_cast<long long>(x) * width / px.width));
    for (int y = 0; y < px.height; ++y) {
        const unsigned char* row = px.data + static_cast<long long>(y) * px.stride;
        for (int x = 0; x < px.width; ++x) {
            const unsigned char* p = row + x * px.bytes;
            const double v = luma(p[px.r], p[px.g], p[px.b]);
            // Truncation is floor here: luma never exceeds 1 by more than rounding, and max(0, ...) below
            // catches that.
            const int level = std::min(height - 1, static_cast<int>((1.0 - v) * height));
            // Cells are stored column by column, so the index is column * height + row; the final
            // copy below must use the same layout.
            int& cell = hits[static_cast<size_t>(column[static_cast<size_t>(x)]) * height + std::max(0, level)];
            if (cell < 4)
                ++cell;
        }
    }
    ScopeWaveform result;
    result.columns.assign(static_cast<size_t>(width), std::vector<double>(static_cast<size_t>(height), 0.0));
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            result.columns[static_cast<size_t>(x)][static_cast<size_t>(y)] =
                std::min(1.0, 0.25 * hits[static_cast<size_t>(x) * height + y]);
    return result;
}

} // namespace qv
