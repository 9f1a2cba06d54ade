/*
 * Turns a clip's filter record into FFmpeg filter strings and, for a 3D LUT, into a checked cache
 * copy for FFmpeg to open. A record first goes through clean, which yields either an empty object
 * or a known look with its intensity in 0..1, so label, key and chain can rely on those fields. A
 * preset becomes text straight from its formulas. A LUT is identified by a stamp of its file,
 * looked up in the cache folder and the process-wide memo, parsed by CubeReader if still needed,
 * blended towards identity and written under a name derived from the stamp.
 */
#include "core/filters.h"

#include "core/fileio.h"
#include "core/platform.h"

#include "core/paths.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <list>
#include <map>
#include <memory>

namespace qv {

// At 4 places 1.07 first reads "1.0700" and ends as "1.07"; 1.0 goes from "1.0000" through "1." to
// "1".
QString decimal_text(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    // Zeros are cut only behind a decimal point; without this test "100" at 0 decimals would
    // shrink to "1".
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    if (text.isEmpty())
        return QStringLiteral("0");
    return text;
}

namespace filters {

// The keys are what records store and what preset_filters branches on. A new entry needs its own
// branch there, because a known key that matches no branch falls through to the cinematic filters.
const std::vector<Preset> PRESETS = {
    {QStringLiteral("warm"), QStringLiteral("Warm")},   {QStringLiteral("cool"), QStringLiteral("Cool")},
    {QStringLiteral("bw"), QStringLiteral("B&W")},      {QStringLiteral("vintage"), QStringLiteral("Vintage")},
    {QStringLiteral("vivid"), QStringLiteral("Vivid")}, {QStringLiteral("cinematic"), QStringLiteral("Cinematic")},
};

namespace {

// The pointer leads into the constant PRESETS table, so it stays valid after the call. The
// comparison is case-sensitive, and nullptr means the name is unknown.
const Preset* find_preset(const QString& name) {
    for (const Preset& p : PRESETS)
        if (p.key == name)
            return &p;
    return nullptr;
}

// Rounding goes through decimal text, so 0.33349 at 3 places becomes exactly the double that
// "0.333" parses to. Intensities that agree after rounding therefore compare equal in a FilterKey.
double round_to(double value, int decimals) {
    return QString::number(value, 'f', decimals).toDouble();
}

QString n4(double value) {
    return decimal_text(value, 4);
}

// A missing field and one of another type both give an empty string, so callers need a single test
// for "not usable".
QString text_field(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return {};
    return qstr(it->get<std::string>());
}

} // namespace

// Orders by name, then path, then intensity, the same three fields operator== compares, so keys
// that are equal are also equivalent in a sorted container.
bool FilterKey::operator<(const FilterKey& other) const {
    if (name != other.name)
        return name < other.name;
    if (path != other.path)
        return path < other.path;
    return intensity < other.intensity;
}

// Numbers outside the range are clamped, not replaced: 1.7 gives 1 and -0.2 gives 0. The fallback
// is returned as given, without clamping.
double clamp_intensity(const Json& value, double fallback) {
    std::optional<double> number = json_double(value);
    if (!number)
        return fallback;
    return std::clamp(*number, 0.0, 1.0);
}

// Builds a new record instead of editing the input, so unknown fields are dropped. An empty object
// stands for "no filter" and results from a non-object, an unknown name, or a LUT without a path;
// the LUT file itself is not looked at here.
Json clean(const Json& f) {
    if (!f.is_object())
        return Json::object();
    const QString name = text_field(f, "name");
    // A record without an intensity counts as full strength, as does one whose intensity is not a
    // number. The three places kept here also set how finely two FilterKeys can differ.
    auto intensity_of = [&] {
        auto it = f.find("intensity");
        return round_to(it == f.end() ? 1.0 : clamp_intensity(*it, 1.0), 3);
    };
    Json result = Json::object();
    if (name == LUT) {
        const QString path = text_field(f, "lut");
        if (path.isEmpty())
            return Json::object();
        result["name"] = utf8(LUT);
        result["lut"] = utf8(path);
        result["intensity"] = intensity_of();
        return result;
    }
    if (!find_preset(name))
        return Json::object();
    result["name"] = utf8(name);
    result["intensity"] = intensity_of();
    return result;
}

QString label(const Json& f) {
    const Json c = clean(f);
    if (c.empty())
        return QStringLiteral("None");
    const QString name = text_field(c, "name");
    if (name == LUT) {
        QString path = text_field(c, "lut");
        // Backslashes are turned into slashes so that a path stored on Windows also yields its
        // file name elsewhere: "C:\luts\Film.v2.cube" is labelled "Film.v2", since only the last
        // extension is cut.
        path.replace('\\', '/');
        return QFileInfo(path).completeBaseName();
    }
    // The pointer cannot be null here: clean lets through only LUT, handled above, and names that
    // find_preset knows.
    return find_preset(name)->label;
}

// Works on the cleaned record, so records that differ only in ignored fields or beyond the third
// decimal of the intensity share one key. An unusable record gives the default key, equal to that
// of no filter.
FilterKey key(const Json& f) {
    const Json c = clean(f);
    if (c.empty())
        return {};
    return {text_field(c, "name"), text_field(c, "lut"), round_to(c["intensity"].get<double>(), 3)};
}

// Each coefficient is its neutral value plus or minus an offset scaled by k, so the look fades in
// linearly from no change. Warm at k = 0.5 gives rr=1.07, gg=1.015, bb=0.93 and saturation=1.04.
// The list order is the order in which the filters are to be applied.
QStringList preset_filters(const QString& name, double k) {
    // std::clamp passes NaN through, so a non-finite k is turned into 0 first and ends as an empty
    // list.
    k = std::isfinite(k) ? std::clamp(k, 0.0, 1.0) : 0.0;
    if (k < MIN_INTENSITY || !find_preset(name))
        return {};
    if (name == QLatin1String("warm"))
        return {QStringLiteral("colorchannelmixer=rr=%1:gg=%2:bb=%3")
                    .arg(n4(1 + 0.14 * k), n4(1 + 0.03 * k), n4(1 - 0.14 * k)),
                QStringLiteral("eq=saturation=%1").arg(n4(1 + 0.08 * k))};
    if (name == QLatin1String("cool"))
        return {QStringLiteral("colorchannelmixer=rr=%1:bb=%2").arg(n4(1 - 0.12 * k), n4(1 + 0.14 * k)),
                QStringLiteral("eq=saturation=%1").arg(n4(1 - 0.03 * k))};
    // At k = 1 the saturation reaches 0, which removes the colour, and the contrast rises to 1.12.
    if (name == QLatin1String("bw"))
        return {QStringLiteral("eq=saturation=%1:contrast=%2").arg(n4(1 - k), n4(1 + 0.12 * k))};
    if (name == QLatin1String("vintage"))
        return {
            // Each pair gives the output levels for black and white of one channel. At k = 1 red
            // runs from 0.05 to 0.96, green from 0.04 to 0.93 and blue from 0.09 to 0.82, so
            // blacks are lifted and whites lowered, blue the most.
            QStringLiteral("curves=r='0/%1 1/%2':g='0/%3 1/%4':b='0/%5 1/%6'")
                .arg(n4(0.05 * k), n4(1 - 0.04 * k), n4(0.04 * k), n4(1 - 0.07 * k), n4(0.09 * k), n4(1 - 0.18 * k)),
            QStringLiteral("eq=saturation=%1").arg(n4(1 - 0.2 * k))};
    if (name == QLatin1String("vivid"))
        return {QStringLiteral("eq=saturation=%1:contrast=%2").arg(n4(1 + 0.45 * k), n4(1 + 0.1 * k))};
    // cinematic
    return {QStringLiteral("curves=r='0/0 0.25/%1 0.75/%2 1/1':b='0/0 0.25/%3 0.75/%4 1/1'")
                .arg(n4(0.25 - 0.04 * k), n4(0.75 + 0.05 * k), n4(0.25 + 0.05 * k), n4(0.75 - 0.06 * k)),
            QStringLiteral("eq=contrast=%1").arg(n4(1 + 0.08 * k))};
}

// ---- reading .cube files --------------------------------------------------------------------------

namespace {

// Longer lines are refused, so a file without line breaks cannot make the reader hold it whole.
constexpr qint64 MAX_LINE = 64 * 1024;
// Words of a line that are looked at; a number list longer than this fails its count anyway.
constexpr int MAX_WORDS = 8;

// Marked noreturn because callers go on to use values that are valid only if the check before it
// passed.
[[noreturn]] void lut_fail(const QString& message) {
    throw LutError(message.toStdString());
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A view into the line being parsed; it owns nothing and is valid only while that line's buffer is
// unchanged.
struct Word {
    const char* begin;
    const char* end;
};

// Splits on white space into at most `max` words (the count keeps going past it).
int split_words(const char* p, const char* end, Word* words, int max) {
    int count = 0;
    while (p < end) {
        while (p < end && is_space(*p))
            ++p;
        if (p >= end)
            break;
        const char* start = p;
        while (p < end && !is_space(*p))
            ++p;
        // Words past the limit are counted but not stored, so the result can exceed `max` and must
        // not be used as an index bound by itself.
        if (count < max)
            words[count] = {start, p};
        ++count;
    }
    return count;
}

// A decimal number as Python's float() reads it, restricted to finite values.
std::optional<double> parse_number(const Word& w) {
    // from_chars accepts no leading plus sign, so one is stepped over here.
    const char* p = w.begin;
    if (p < w.end && *p == '+')
        ++p;
    if (p >= w.end || *p == '+')
        return std::nullopt;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(p, w.end, value);
    // The whole word has to be consumed, so "1.5abc" fails although its start is a number. "1e999"
    // fails with a range error, and "inf" and "nan", which from_chars does parse, are stopped by
    // the finiteness test.
    if (ec != std::errc() || ptr != w.end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Reads one file in a single pass: read feeds lines to take_line, which fills _info, and finish
// makes the checks that need the whole file. Use a new reader for each file, since finish moves
// the result out and the counters are not reset.
class CubeReader {
public:
    explicit CubeReader(const QString& name) : _name(name) {}

    // Reads from a device opened for reading.
    CubeInfo read(QIODevice& file) {
        QByteArray line;
        line.reserve(256);
        int number = 0;
        bool first = true;
        while (true) {
            line = file.readLine(MAX_LINE + 2); // at most MAX_LINE + 1 bytes
            if (line.isEmpty()) {
                if (file.atEnd())
                    break;
                // Nothing read before the end: the device failed.
                lut_fail(QStringLiteral("Couldn't read %1: %2").arg(_name, file.errorString()));
            }
            // Blank and comment lines are counted too, so the number in a message matches what a
            // text editor shows.
            ++number;
            // A line of exactly 65536 bytes plus its line feed still passes, because it ends in
            // '\n'. Longer text is cut off by readLine before its line feed and is refused here.
            if (line.size() > MAX_LINE && !line.endsWith('\n'))
                lut_fail(QStringLiteral("%1: line %2 is too long for a .cube file.").arg(_name).arg(number));
            // A UTF-8 byte order mark would otherwise stick to the first word and keep it from
            // being recognised as a keyword or a comment.
            if (first && line.startsWith("\xEF\xBB\xBF"))
                line.remove(0, 3);
            first = false;
            take_line(line, number);
        }
        return finish();
    }

private:
    void take_line(const QByteArray& raw, int number) {
        const char* begin = raw.constData();
        const char* end = begin + raw.size();
        while (begin < end && is_space(*begin))
            ++begin;
        while (end > begin && is_space(end[-1]))
            --end;
        if (begin == end || *begin == '#')
            return;
        const char c = *begin;
        // One slot more than MAX_WORDS, because a domain line passes words + 1 on to numbers,
        // which may then look at MAX_WORDS entries behind the keyword.
        Word words[MAX_WORDS + 1];
        const int count = split_words(begin, end, words, MAX_WORDS + 1);
        // Upper-casing makes the keywords case-insensitive.
        const QString keyword = QString::fromUtf8(words[0].begin, int(words[0].end - words[0].begin)).toUpper();
        if (keyword == QLatin1String("TITLE")) {
            // The title is cut from the whole line rather than from the split words, so its inner
            // spaces survive; 5 is the length of the keyword.
            QString text = QString::fromUtf8(begin, int(end - begin)).mid(5).trimmed();
            while (text.startsWith('"'))
                text.remove(0, 1);
            while (text.endsWith('"'))
                text.chop(1);
            _info.title = text;
            return;
        }
        if (keyword == QLatin1String("LUT_3D_SIZE")) {
            take_size(count >= 2 ? std::optional<Word>(words[1]) : std::nullopt);
            return;
        }
        if (keyword == QLatin1String("LUT_1D_SIZE"))
            lut_fail(QStringLiteral("%1 is a 1D LUT. Only 3D LUTs (LUT_3D_SIZE) are supported.").arg(_name));
        // Domain lines are accepted before or after the data and a later one replaces an earlier
        // one, so minimum and maximum are compared only in finish.
        if (keyword == QLatin1String("DOMAIN_MIN") || keyword == QLatin1String("DOMAIN_MAX")) {
            Rgb value = numbers(words + 1, count - 1, number);
            (keyword == QLatin1String("DOMAIN_MIN") ? _info.domain_min : _info.domain_max) = value;
            return;
        }
        // A line that begins like a number is a table row. Lines starting with other unknown words
        // are skipped, so extra keywords do not make a file unusable.
        if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
            // Without a size _expected is still 0, so rows arriving now would be counted but not
            // kept.
            if (_info.size == 0)
                lut_fail(QStringLiteral("%1: the data starts before LUT_3D_SIZE is given.").arg(_name));
            Rgb value = numbers(words, count, number);
            // Rows beyond the expected count are only counted, so memory stays bounded by the size.
            if (_count < _expected)
                _info.rows.push_back(value);
            ++_count;
        }
    }

    // Settles the table size and reserves its memory before rows arrive. A missing word becomes an
    // empty text, which ends in the "not a whole number" message.
    void take_size(std::optional<Word> word) {
        const QString text = word ? QString::fromUtf8(word->begin, int(word->end - word->begin)) : QString();
        bool ok = false;
        long long size = text.toLongLong(&ok);
        if (!ok) {
            static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
            if (digits.match(text).hasMatch()) // a whole number too large for any table
                lut_fail(QStringLiteral("%1: a LUT size of %2 is not supported (2 to %3).")
                             .arg(_name, text)
                             .arg(MAX_LUT_SIZE));
            lut_fail(QStringLiteral("%1: LUT_3D_SIZE is not a whole number.").arg(_name));
        }
        // Checked at once rather than after the last line: the size decides how much is kept.
        if (size < 2 || size > MAX_LUT_SIZE)
            lut_fail(QStringLiteral("%1: a LUT size of %2 is not supported (2 to %3).")
                         .arg(_name)
                         .arg(size)
                         .arg(MAX_LUT_SIZE));
        // Repeating the same size is harmless and keeps the rows read so far. A different one
        // would contradict the row count and the memory already reserved.
        if (_info.size != 0 && _info.size != size)
            lut_fail(QStringLiteral("%1: LUT_3D_SIZE is given twice with different sizes (%2 and %3).")
                         .arg(_name)
                         .arg(_info.size)
                         .arg(size));
        if (_info.size == 0) {
            _info.size = static_cast<int>(size);
            // The count grows with the cube of the size: 33 needs 35937 rows, and the largest
            // size, 129, needs 2146689.
            _expected = size * size * size;
            _info.rows.reserve(static_cast<size_t>(_expected));
        }
    }

    // Parses before it checks the count, so a malformed word is reported in preference to a wrong
    // number of values. Only the first MAX_WORDS words are parsed, which keeps the index inside
    // `values` however long the line is.
    Rgb numbers(const Word* words, int count, int number) {
        double values[MAX_WORDS] = {};
        for (int i = 0; i < std::min(count, MAX_WORDS); ++i) {
            std::optional<double> v = parse_number(words[i]);
            if (!v)
                lut_fail(QStringLiteral("%1: line %2 is not a number.").arg(_name).arg(number));
            if (std::fabs(*v) > MAX_LUT_VALUE)
                lut_fail(QStringLiteral("%1: line %2 has a value out of range (-%3 to %3).")
                             .arg(_name)
                             .arg(number)
                             .arg(MAX_LUT_VALUE, 0, 'f', 0));
            values[i] = *v;
        }
        if (count != 3)
            lut_fail(QStringLiteral("%1: line %2 should have 3 values.").arg(_name).arg(number));
        return {values[0], values[1], values[2]};
    }

    CubeInfo finish() {
        if (_info.size == 0)
            lut_fail(QStringLiteral("%1 has no LUT_3D_SIZE line, so it isn't a 3D .cube LUT.").arg(_name));
        // The comparison is strict because cube_text spreads its grid over max minus min; an equal
        // pair would collapse that channel to one point.
        if (!(_info.domain_max.r > _info.domain_min.r && _info.domain_max.g > _info.domain_min.g &&
              _info.domain_max.b > _info.domain_min.b))
            lut_fail(QStringLiteral("%1: DOMAIN_MAX must be larger than DOMAIN_MIN.").arg(_name));
        // _count includes the rows that were not stored, so surplus rows are detected and the
        // message gives the real number.
        if (_count != _expected)
            lut_fail(QStringLiteral("%1: expected %2 entries for a %3x%3x%3 LUT but found %4.")
                         .arg(_name)
                         .arg(_expected)
                         .arg(_info.size)
                         .arg(_count));
        // A member is not moved implicitly on return; without std::move the whole table would be
        // copied.
        return std::move(_info);
    }

    QString _name;
    CubeInfo _info;
    long long _expected = 0;
    long long _count = 0;
};

} // namespace

CubeInfo read_cube(const QString& path) {
    // Messages carry just the file name, not the folder.
    const QString name = QFileInfo(path).fileName();
    // A pipe would block the open and a device never ends.
    if (QFileInfo(path).exists() && !QFileInfo(path).isFile())
        lut_fail(QStringLiteral("Couldn't read %1: it is not a regular file.").arg(name));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        lut_fail(QStringLiteral("Couldn't read %1: %2").arg(name, file.errorString()));
    if (file.size() == 0)
        lut_fail(QStringLiteral("%1 is empty, so it isn't a 3D .cube LUT.").arg(name));
    return CubeReader(name).read(file);
}

// Empty input needs no test of its own here: the first read is already at the end, and finish
// reports the missing LUT_3D_SIZE line.
CubeInfo read_cube_bytes(const QByteArray& bytes, const QString& name) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return CubeReader(name).read(buffer);
}

// ---- the LUT cache --------------------------------------------------------------------------------

namespace {

struct Stamp {
    QString text;
    qint64 bytes = 0;
};

// The text joins absolute path, modification time in nanoseconds and size, so an edited LUT gets a
// new stamp. Cache files and memo entries made for the earlier version then no longer match and
// need no explicit invalidation.
std::optional<Stamp> stamp_of(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const std::optional<platform::FileFacts> facts = platform::file_facts(system_name(absolute), true);
    if (!facts || facts->kind != platform::FileKind::Regular)
        return std::nullopt;
    return Stamp{absolute + '|' + QString::number(facts->mtime_ns) + '|' + QString::number(facts->size),
                 static_cast<qint64>(facts->size)};
}

// The name is "lut_", 16 hexadecimal digits of the hash and ".cube", whatever characters the
// source path holds. The tag keeps copies of one LUT at different intensities apart.
QString cache_name(const QString& stamp, const QString& tag) {
    const QByteArray digest = QCryptographicHash::hash((stamp + tag).toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("lut_") + QString::fromLatin1(digest.left(16)) + QStringLiteral(".cube");
}

// A checked table, possibly halved, ready for blending.
struct Table {
    int size = 0;
    Rgb domain_min;
    Rgb domain_max;
    std::vector<Rgb> rows;
};

// Shrinks a large table by keeping every second grid point per axis, with no averaging. This works
// only if size - 1 is even, since then the first and last points both survive and the domain stays
// the same: 129 becomes 65 and then 33, while 64 is left as it is.
Table halve(CubeInfo info) {
    Table table{info.size, info.domain_min, info.domain_max, std::move(info.rows)};
    while (table.size > BLEND_SIZE && (table.size - 1) % 2 == 0) {
        const int n = table.size;
        // For n = 65 this gives m = 33, and the last index, 32, reads source index 64, the old end
        // point.
        const int m = (n - 1) / 2 + 1;
        std::vector<Rgb> rows(static_cast<size_t>(m) * m * m);
        size_t out = 0;
        for (int b = 0; b < m; ++b)
            for (int g = 0; g < m; ++g)
                for (int r = 0; r < m; ++r)
                    rows[out++] = table.rows[static_cast<size_t>(2 * r) + static_cast<size_t>(n) * (2 * g) +
                                             static_cast<size_t>(n) * n * (2 * b)];
        table.rows = std::move(rows);
        table.size = m;
    }
    return table;
}

// Halved tables by stamp (the last four used) and the errors of LUT versions already found broken,
// so a render loop does not re-read a big or bad file for every frame it asks about.
class LutMemo {
public:
    // Returns shared ownership, so a table stays alive for its user even if another thread pushes
    // it out of the list meanwhile. nullptr means it has to be read again.
    std::shared_ptr<const Table> table(const QString& stamp) {
        QMutexLocker lock(&_mutex);
        for (auto it = _tables.begin(); it != _tables.end(); ++it) {
            if (it->first == stamp) {
                // Moving the entry to the front marks it as most recently used; put_table drops
                // entries from the back.
                _tables.splice(_tables.begin(), _tables, it);
                return _tables.front().second;
            }
        }
        return nullptr;
    }
    void put_table(const QString& stamp, std::shared_ptr<const Table> table) {
        QMutexLocker lock(&_mutex);
        // Two threads can both miss and read the same LUT, so an existing entry is removed first
        // to keep one per stamp.
        _tables.remove_if([&](const auto& entry) { return entry.first == stamp; });
        _tables.emplace_front(stamp, std::move(table));
        while (_tables.size() > 4)
            _tables.pop_back();
    }
    std::optional<QString> error(const QString& stamp) {
        QMutexLocker lock(&_mutex);
        auto it = _errors.find(stamp);
        return it == _errors.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    void put_error(const QString& stamp, const QString& message) {
        QMutexLocker lock(&_mutex);
        // Errors are dropped all at once when the map has grown past 64; the cost is that a broken
        // file is read once more.
        if (_errors.size() > 64)
            _errors.clear();
        _errors[stamp] = message;
    }

private:
    QMutex _mutex;
    std::list<std::pair<QString, std::shared_ptr<const Table>>> _tables;
    std::map<QString, QString> _errors;
};

// The function-local static is created on first use, and the language makes that initialisation
// thread-safe.
LutMemo& memo() {
    static LutMemo instance;
    return instance;
}

// to_chars ignores the locale, so the decimal separator is a point, as the .cube format needs. It
// writes no terminating zero, which is why the text is appended by its end pointer.
void append_fixed(std::string& out, double value) {
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (ec != std::errc()) {
        out += "0.000000";
        return;
    }
    // "-0.000000" would read the same; keep the text of the value as written.
    out.append(buffer, ptr);
}

std::string cube_text(const Table& t, double k) {
    std::string out;
    // A row of values in 0..1 takes 27 bytes, three times 8 characters plus two spaces and a line
    // feed, so 30 per row usually avoids regrowth.
    out.reserve(static_cast<size_t>(t.size) * t.size * t.size * 30 + 128);
    out += "LUT_3D_SIZE " + std::to_string(t.size) + "\n";
    auto triple = [&](const char* head, const Rgb& v) {
        out += head;
        for (double x : {v.r, v.g, v.b}) {
            out += ' ';
            append_fixed(out, x);
        }
        out += '\n';
    };
    triple("DOMAIN_MIN", t.domain_min);
    triple("DOMAIN_MAX", t.domain_max);
    const int n = t.size;
    // The distance between grid points along each axis. The reader refuses sizes below 2, so n - 1
    // is at least 1.
    const Rgb step{(t.domain_max.r - t.domain_min.r) / (n - 1), (t.domain_max.g - t.domain_min.g) / (n - 1),
                   (t.domain_max.b - t.domain_min.b) / (n - 1)};
    size_t i = 0;
    // Red has to vary fastest, since `i` walks the rows in file order and r, g and b must name the
    // grid point of that same row.
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r, ++i) {
                const Rgb& v = t.rows[i];
                append_fixed(out, (1 - k) * (t.domain_min.r + step.r * r) + k * v.r);
                out += ' ';
                append_fixed(out, (1 - k) * (t.domain_min.g + step.g * g) + k * v.g);
                out += ' ';
                append_fixed(out, (1 - k) * (t.domain_min.b + step.b * b) + k * v.b);
                out += '\n';
            }
        }
    }
    return out;
}

// Writes through a temporary file of this writer's own next to the target, then renames it over
// the target, so concurrent writers and readers never see a half-written table.
bool write_cache_file(const QString& target, const std::string& text, QString* error) {
    // The file is made in the target's own folder so the final step is a rename within one file
    // system. Its ".part" ending keeps it out of the "*.cube" pattern that purge uses.
    QTemporaryFile part(target + QStringLiteral(".XXXXXX.part"));
    if (!part.open()) {
        *error = part.errorString();
        return false;
    }
    if (part.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !part.flush()) {
        *error = part.errorString();
        return false;
    }
    // Closed before the rename, because Windows can refuse to move a file that is still open.
    part.close();
    if (const int code = platform::replace_file(system_name(part.fileName()), system_name(target))) {
        *error = QString::fromStdString(platform::error_text(code));
        return false;
    }
    // Until here the destructor deletes the temporary file, which cleans up after each early
    // return. After the rename that name no longer belongs to this writer.
    part.setAutoRemove(false);
    return true;
}

void purge(const QString& folder) {
    QDir dir(folder);
    // Sorted newest first by modification time, so the entries from CACHE_LIMIT onwards are the
    // oldest copies.
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.cube")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Time);
    for (int i = CACHE_LIMIT; i < files.size(); ++i)
        QFile::remove(files[i].absoluteFilePath());
}

QString unusable(const QString& path, const QString& why) {
    return QStringLiteral("The LUT %1 can't be used, so the clip is shown without it: %2")
        .arg(QFileInfo(path).fileName(), why);
}

} // namespace

// Tries the cheapest source first: an existing cache file, then a remembered error, then a table
// in memory, and last the LUT file itself. An empty result without a warning means the intensity
// was too low for a LUT to be needed; a real failure comes with a warning.
LutFileResult lut_file_checked(const QString& path, double k) {
    // Two decimals limit how many copies one LUT can produce: 0.333 and 0.33 share a file. An
    // intensity of 0.004 rounds to 0 and then counts as no LUT.
    k = std::isfinite(k) ? round_to(std::clamp(k, 0.0, 1.0), 2) : 0.0;
    if (k < MIN_INTENSITY)
        return {};
    std::optional<Stamp> stamp = stamp_of(path);
    if (!stamp)
        return {std::nullopt, QStringLiteral("The LUT file %1 is missing, so the clip is shown without it.")
                                  .arg(QFileInfo(path).fileName())};
    std::optional<QString> folder = private_temp_dir(QStringLiteral("quorvel_luts"));
    if (!folder)
        return {std::nullopt, unusable(path, QStringLiteral("no private cache folder could be made for it."))};
    // After rounding to two decimals only 1.00 gets past this limit. Such a copy keeps the full
    // table size, has an empty tag and bypasses the table memo, as its cache file answers later
    // calls.
    const bool plain = k >= 0.995;
    const QString tag =
        plain ? QString() : QStringLiteral("|") + QString::number(k, 'g', QLocale::FloatingPointShortest);
    const QString target = *folder + '/' + cache_name(stamp->text, tag);
    // The folder is private to this user, so a file under this name can only be one this code wrote.
    if (QFileInfo(target).isFile())
        return {target, {}};
    // The error is stored by stamp, so a repaired file, which has a new time or size, is tried
    // again.
    if (std::optional<QString> known = memo().error(stamp->text))
        return {std::nullopt, unusable(path, *known)};

    std::shared_ptr<const Table> table = plain ? nullptr : memo().table(stamp->text);
    if (!table) {
        try {
            CubeInfo info = read_cube(path);
            if (plain) {
                table =
                    std::make_shared<Table>(Table{info.size, info.domain_min, info.domain_max, std::move(info.rows)});
            } else {
                table = std::make_shared<Table>(halve(std::move(info)));
                // Kept for other intensities of the same LUT, which then need just a new blend
                // instead of another parse.
                memo().put_table(stamp->text, table);
            }
        } catch (const LutError& error) {
            memo().put_error(stamp->text, QString::fromStdString(error.what()));
            return {std::nullopt, unusable(path, QString::fromStdString(error.what()))};
        }
    }
    QString error;
    // A failed write is not remembered as an error of the LUT, so the next call tries again.
    if (!write_cache_file(target, cube_text(*table, plain ? 1.0 : k), &error))
        return {std::nullopt, unusable(path, QStringLiteral("its cache copy could not be written (%1).").arg(error))};
    purge(*folder);
    return {target, {}};
}

std::optional<QString> lut_file(const QString& path, double k) {
    return lut_file_checked(path, k).file;
}

QString ff_path(const QString& p) {
    QString path = p;
    // FFmpeg takes forward slashes on Windows; elsewhere a backslash is part of a name and is escaped.
    if (platform::BACKSLASH_SEPARATES)
        path.replace('\\', '/');
    // First level: the filter's own option parser, where backslash escapes any character.
    QString option;
    option.reserve(path.size() + 8);
    for (QChar ch : path) {
        if (ch == '\'' || ch == ':' || ch == '\\' || ch.isSpace())
            option += '\\';
        option += ch;
    }
    // Second level: the graph parser; inside apostrophes everything is literal except an apostrophe,
    // which is written by closing the quote, escaping it and reopening.
    QString quoted = option;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return '\'' + quoted + '\'';
}

// The caller gets either filters or warnings, not both. Both lists are empty when there is no
// valid filter or its intensity is too low to matter.
LookFilters chain(const Json& f) {
    const Json c = clean(f);
    if (c.empty())
        return {};
    const QString name = text_field(c, "name");
    const double k = c["intensity"].get<double>();
    if (name == LUT) {
        LutFileResult file = lut_file_checked(text_field(c, "lut"), k);
        if (!file.file) {
            LookFilters result;
            if (!file.warning.isEmpty())
                result.warnings << file.warning;
            return result;
        }
        return {{QStringLiteral("lut3d=file=%1:interp=tetrahedral").arg(ff_path(*file.file))}, {}};
    }
    return {preset_filters(name, k), {}};
}

} // namespace filters
} // namespace qv
