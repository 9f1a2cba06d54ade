#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qv {

// Number text for filter arguments: `decimals` places, then trailing zeros and a trailing point
// removed ("0" when nothing is left; a tiny negative reads "-0"). Locale-independent.
QString decimal_text(double value, int decimals);

// A ".cube" file that cannot be used; the message says why in words a user can act on.
class LutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Filter looks and 3D LUTs of a clip's `filter` record: normalising, labels, FFmpeg filters, and the
// cache of LUT copies that FFmpeg reads. Everything here may be called from any thread.
namespace filters {

struct Preset {
    QString key;
    QString label;
};

// The built-in looks, in display order.
extern const std::vector<Preset> PRESETS;
inline const QString LUT = QStringLiteral("lut");
constexpr int MAX_LUT_SIZE = 129;
constexpr int BLEND_SIZE = 33;
constexpr double MIN_INTENSITY = 0.001;
constexpr int CACHE_LIMIT = 80;
// Table and domain values beyond this magnitude are refused: FFmpeg reads them as single-precision
// numbers, where they would overflow.
constexpr double MAX_LUT_VALUE = 1e6;

struct Rgb {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

// A parsed ".cube" file; `rows` holds size³ entries in file order, red index varying fastest.
struct CubeInfo {
    int size = 0;
    QString title;
    Rgb domain_min{0.0, 0.0, 0.0};
    Rgb domain_max{1.0, 1.0, 1.0};
    std::vector<Rgb> rows;
};

// A comparable summary of a filter record, for preview cache keys; all empty for no filter.
struct FilterKey {
    QString name;
    QString path;
    double intensity = 0.0;

    bool operator==(const FilterKey& other) const {
        return name == other.name && path == other.path && intensity == other.intensity;
    }
    bool operator!=(const FilterKey& other) const { return !(*this == other); }
    bool operator<(const FilterKey& other) const;
};

// The FFmpeg filters of a clip's look, with the reasons why a requested look is not in them
// (a missing or broken LUT), so callers can tell the user instead of silently rendering without it.
struct LookFilters {
    QStringList filters;
    QStringList warnings;
};

// `value` as a number clamped to 0..1; `fallback` when it is not a (finite) number.
double clamp_intensity(const Json& value, double fallback = 1.0);
// The normalised record, or an empty map (see the module's rules).
Json clean(const Json& f);
// "None", the LUT file name without its extension, or the preset label.
QString label(const Json& f);
FilterKey key(const Json& f);
// The filters of a preset at intensity `k`; empty below the minimum intensity or for an unknown name.
QStringList preset_filters(const QString& name, double k);

// Reads and checks a ".cube" file; throws LutError. Memory stays bounded whatever the file holds.
CubeInfo read_cube(const QString& path);
// The same reader over text already in memory; `name` stands for the file in messages.
CubeInfo read_cube_bytes(const QByteArray& bytes, const QString& name);
inline CubeInfo validate(const QString& path) {
    return read_cube(path);
}

// A plainly named file in this user's private LUT cache that FFmpeg's "lut3d" reads for `path` at
// intensity `k`; absent below the minimum intensity or when the LUT cannot be used. The cache copy
// is always rewritten from the checked table, so FFmpeg reads exactly what `read_cube` accepted.
std::optional<QString> lut_file(const QString& path, double k = 1.0);
// The same, with the reason when a LUT was asked for but cannot be used.
struct LutFileResult {
    std::optional<QString> file;
    QString warning; // empty when nothing went wrong (or nothing was asked for)
};
LutFileResult lut_file_checked(const QString& path, double k = 1.0);

// `p` as a quoted filter-option value, escaped for both levels of FFmpeg's graph parsing, so that no
// character of the path (apostrophes, colons, commas, brackets, backslashes) changes the graph.
QString ff_path(const QString& p);

// The filters of a clip's filter record (empty when there is none or its LUT is unusable).
LookFilters chain(const Json& f);

} // namespace filters
} // namespace qv
