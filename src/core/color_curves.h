#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qv {

// A curve or scope call that names something that does not exist (a point index, a channel) or
// gives raw scope data that does not fit its size.
class CurveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline const QStringList CHANNELS = {QStringLiteral("master"), QStringLiteral("red"), QStringLiteral("green"),
                                     QStringLiteral("blue")};
inline const QStringList RGB_CHANNELS = {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")};
constexpr double CURVE_EPS = 1e-9;

// A control point mapping input level x to output level y, both held inside 0..1.
struct CurvePoint {
    double x = 0.0;
    double y = 0.0;

    CurvePoint() = default;
    CurvePoint(double x, double y); // clamps; a value that is not finite becomes 0
    // A {"x", "y"} map (missing coordinates 0), an [x, y] pair, or (0, 0) for anything else.
    static CurvePoint from_json(const Json& value);
    Json to_dict() const;
};

// One channel's control points: sorted by x, no two within CURVE_EPS in x, and always with end
// points at x = 0 and x = 1. Edits keep these rules; a refused edit leaves the curve unchanged.
class Curve {
public:
    Curve(); // the identity (0, 0), (1, 1)
    explicit Curve(const std::vector<CurvePoint>& points);

    const std::vector<CurvePoint>& points() const { return _points; }
    int size() const { return static_cast<int>(_points.size()); }
    std::vector<CurvePoint>::const_iterator begin() const { return _points.begin(); }
    std::vector<CurvePoint>::const_iterator end() const { return _points.end(); }

    // The index of the point added or changed (an end point keeps its place and value).
    int add_point(double x, double y);
    // The index; end points only take the new y, interior points never cross their neighbours.
    // Throws CurveError "curve point index out of range".
    int move_point(int index, double x, double y);
    // True when an interior point was removed.
    bool remove_point(int index);
    bool is_identity(double tolerance = 1e-7) const;

    Json to_dict() const;
    // A point list or a map holding one under "points"; anything else (or no points) gives the identity.
    static Curve from_dict(const Json& value);

    bool operator==(const Curve& other) const;

private:
    std::vector<CurvePoint> _points;
};

// The master, red, green and blue curves of a clip; identities by default.
class ColorCurves {
public:
    ColorCurves() = default;
    // Entries are matched to channels without regard to case; unknown names are ignored.
    explicit ColorCurves(const std::map<QString, Curve>& curves);

    // By channel name, case-insensitive; an unknown name throws CurveError "unknown curve channel: {channel}".
    const Curve& curve(const QString& channel) const;
    void set_curve(const QString& channel, const Curve& curve);
    bool is_identity() const;

    // All four channels, in CHANNELS order.
    Json to_dict() const;
    // The lower-case channel keys that are present; anything but a map gives identity curves.
    static ColorCurves from_dict(const Json& value);

private:
    int index_of(const QString& channel) const;

    Curve _curves[4];
};

// A clip's stored `color_curves` map in its normal form: the empty map when every curve is the
// identity, else the four normalised curves. Never throws.
Json normalize_color_curves(const Json& stored);

// One curve as FFmpeg control-point text ("0/0 0.5/0.6 1/1").
QString ffmpeg_curve_expression(const Curve& curve);
// The option text of FFmpeg's "curves" filter.
QString ffmpeg_curves_expression(const ColorCurves& curves, bool include_identity = false);
// "curves=" and the option text; absent for a neutral grade.
std::optional<QString> ffmpeg_curves_filter(const ColorCurves& curves, bool include_identity = false);

// The 8-bit output level of every input level through one curve, interpolated as FFmpeg's curves
// filter does by default (a natural cubic spline through the points, clipped to 0..1), so a picture
// mapped with it matches the rendered one within a level.
std::array<unsigned char, 256> curve_levels(const Curve& curve);

// ---- scopes ----------------------------------------------------------------------------------------

// How the bytes of a pixel are laid out. `bgrx` is the memory order of Qt's RGB32 and ARGB32 images
// on little-endian machines (and of the preview's "bgr0" frames), so a monitor picture is read as is.
enum class PixelLayout { rgb, rgba, bgrx };

// A view of an 8-bit frame; the scopes never keep it. `stride` 0 means tightly packed rows.
struct ScopeFrame {
    const unsigned char* data = nullptr;
    long long size = 0; // bytes available at `data`
    int width = 0;
    int height = 0;
    int stride = 0;
    PixelLayout layout = PixelLayout::rgba;
};

struct ScopeHistogram {
    QString channel;                            // "luma", "rgb", "red", "green" or "blue"
    std::vector<std::vector<long long>> counts; // one list, or red, green and blue for "rgb"

    long long maximum() const;
    std::vector<std::vector<double>> normalized() const;
};

struct ScopeWaveform {
    // columns[x][y]: intensity 0..1 of level band y (row 0 brightest) in vertical strip x.
    std::vector<std::vector<double>> columns;
};

// Rec. 709 luma of 8-bit levels, 0..1.
inline double luma(int r, int g, int b) {
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0;
}

// Throws CurveError for an unknown channel or raw data that does not fit its size.
ScopeHistogram histogram(const ScopeFrame& frame, int bins = 256, const QString& channel = QStringLiteral("luma"));
ScopeWaveform waveform(const ScopeFrame& frame, int width = 256, int height = 128);

} // namespace qv
