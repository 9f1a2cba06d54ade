/*
 * Turns SRT text into sorted, validated caption cues and writes cues back out as SRT. Reading runs
 * in stages: bytes are checked as UTF-8 and decoded, line ends are unified, split_cues groups the
 * lines into raw cues without judging them, and read_cue turns each raw cue into a Caption. Both
 * SRT cues and JSON records end in Caption::make, so the rules on times and text live there alone.
 * Problems travel as SrtError, which parse_srt either passes on with the cue's position or
 * swallows, depending on its strict flag.
 */
#include "core/captions.h"

#include "core/message_text.h"

#include "core/fileio.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// CR LF has to be replaced before lone CR, or every CR LF would become two line feeds and put a
// blank line into the text. Only line feeds are stripped at the ends, so leading spaces survive:
// "\r\n  Hi\r" gives "  Hi".
QString clean_text(const QString& text) {
    QString cleaned = text;
    cleaned.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cleaned.replace('\r', '\n');
    while (cleaned.startsWith('\n'))
        cleaned.remove(0, 1);
    while (cleaned.endsWith('\n'))
        cleaned.chop(1);
    return cleaned;
}

} // namespace

Caption Caption::make(double start, double end, const QString& text, const QString& identifier) {
    Caption cue;
    // Clamping comes before the comparison with the end, so -2 to 1 becomes 0 to 1, while -2 to -1
    // is refused because its end lies before the clamped start. A NaN start also becomes 0, since
    // std::max keeps its first argument when the comparison is false.
    cue.start = std::max(0.0, start);
    cue.end = end;
    // Written as a negation so that a NaN end, for which every comparison is false, is refused as
    // well.
    if (!(cue.end > cue.start))
        throw SrtError("Caption end must be greater than start");
    cue.text = clean_text(text);
    // Trimming serves this test only; the stored text keeps its own spaces.
    if (cue.text.trimmed().isEmpty())
        throw SrtError("Caption text cannot be empty");
    cue.identifier = identifier.trimmed();
    return cue;
}

Json Caption::to_dict() const {
    Json record = Json::object();
    record["start"] = start;
    record["end"] = end;
    record["text"] = utf8(text);
    // An empty identifier is left out of the record, and from_dict reads a missing key as empty,
    // so the round trip keeps it.
    if (!identifier.isEmpty())
        record["identifier"] = utf8(identifier);
    return record;
}

// Stored records pass through make like freshly read cues, so a record with a reversed time range
// or blank text throws instead of yielding a broken cue.
Caption Caption::from_dict(const Json& record) {
    if (!record.is_object())
        throw SrtError("Caption record must be a map");
    for (const char* key : {"start", "end", "text"}) {
        if (!record.contains(key))
            throw SrtError(std::string("Caption record lacks \"") + key + "\"");
    }
    std::optional<double> start = json_double(record["start"]);
    std::optional<double> end = json_double(record["end"]);
    // This tests whether a number was found, not its value: a start of 0 is accepted.
    if (!start || !end)
        throw SrtError("Caption times must be numbers");
    QString identifier = record.contains("identifier") ? json_text(record["identifier"]) : QString();
    return make(*start, *end, json_text(record["text"]), identifier);
}

// Text and identifier take no part, so cues with equal times count as equivalent here. Sorting
// must therefore be stable to keep their order.
bool operator<(const Caption& a, const Caption& b) {
    if (a.start != b.start)
        return a.start < b.start;
    return a.end < b.end;
}

// ---- SRT ------------------------------------------------------------------------------------------

namespace {

constexpr QChar BOM(0xFEFF);

// The offending text inside a message: single-quoted, with quotes, backslashes and line breaks escaped
// so a message stays on one line, and cut short when long.
QString quoted(const QString& text) {
    QString body = text;
    // Backslashes are doubled first; in the other order the backslash added before a quote would
    // be doubled too.
    body.replace('\\', QStringLiteral("\\\\")).replace('\'', QStringLiteral("\\'"));
    return QStringLiteral("'") + shown_text(body, 160) + '\'';
}

// Deliberately looser than parse_timestamp: minutes and seconds may run to 99 here. A line such as
// "00:75:00 --> 00:76:00" is thus still recognised as the start of a cue, and the error then names
// the bad timestamp. Anything after the second time, such as position settings, is accepted if a
// space precedes it, and is dropped.
const QRegularExpression& timing_pattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([0-9]{1,3}:[0-9]{1,2}:[0-9]{1,2}(?:[,.][0-9]{1,3})?)\\s*-->\\s*"
                       "([0-9]{1,3}:[0-9]{1,2}:[0-9]{1,2}(?:[,.][0-9]{1,3})?)(?:\\s+.*)?$"),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

bool is_whole_number(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*[0-9]+\\s*$"));
    return pattern.match(text).hasMatch();
}

struct Line {
    QString text;
    int number; // 1-based line of the source
};

// One cue's lines as found in the text: optional identifier, the timing line, the text lines.
struct RawCue {
    QString identifier;
    std::optional<Line> timing;
    QStringList text;
    int ordinal = 0;
    int line = 0;
    QString block; // the lines of the cue as read, for messages
};

// Malformed blocks are kept as raw cues rather than rejected, so that read_cue can report them
// with their ordinal and line. Given the unbroken lines "1", timing, "Hi", "2", timing, "Yo", the
// search for text stops at the second timing line, steps back over "2", and leaves the first cue
// with "Hi" and the second with identifier "2" and text "Yo".
std::vector<RawCue> split_cues(const std::vector<Line>& lines) {
    std::vector<RawCue> cues;
    size_t i = 0;
    while (i < lines.size()) {
        if (lines[i].text.trimmed().isEmpty()) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < lines.size() && !lines[end].text.trimmed().isEmpty())
            ++end;
        // One block: the lines from i up to end. A later line that is a complete timing line starts a
        // new cue (the blank line before it is missing); a whole number just above it is that cue's number.
        size_t pos = i;
        while (pos < end) {
            RawCue cue;
            cue.ordinal = static_cast<int>(cues.size()) + 1;
            cue.line = lines[pos].number;
            const size_t first = pos;
            // One line at most may stand before the timing line. If the line after it has no arrow
            // either, the rest of the block becomes a cue without timing.
            if (!lines[pos].text.contains(QLatin1String("-->"))) {
                cue.identifier = lines[pos].text.trimmed();
                ++pos;
            }
            if (pos < end && lines[pos].text.contains(QLatin1String("-->"))) {
                cue.timing = lines[pos];
                ++pos;
                size_t stop = pos;
                // The full pattern is needed here, not just the arrow: a caption line like "A -->
                // B" must stay text. At the head of a cue the arrow alone is enough, so a mistyped
                // timing line is reported as such.
                while (stop < end && !timing_pattern().match(lines[stop].text).hasMatch())
                    ++stop;
                size_t text_end = stop;
                if (stop < end && text_end > pos && is_whole_number(lines[text_end - 1].text))
                    --text_end;
                for (size_t k = pos; k < text_end; ++k)
                    cue.text << lines[k].text;
                pos = text_end;
            } else {
                pos = end; // no timing line: the whole rest of the block is one invalid cue
            }
            QStringList block;
            for (size_t k = first; k < pos; ++k)
                block << lines[k].text;
            cue.block = block.join('\n');
            cues.push_back(std::move(cue));
        }
        i = end;
    }
    return cues;
}

// A raw cue fails in one of two ways before its times are read: no arrow where the timing line
// belongs, which quotes the whole cue, or an arrow in a line of the wrong shape, which quotes that
// line. Timestamp and text errors come from parse_timestamp and make.
Caption read_cue(const RawCue& raw) {
    if (!raw.timing)
        throw SrtError("Missing SRT timing line: " + quoted(raw.block).toStdString());
    QRegularExpressionMatch match = timing_pattern().match(raw.timing->text);
    if (!match.hasMatch())
        throw SrtError("Invalid SRT timing line: " + quoted(raw.timing->text).toStdString());
    const double start = parse_timestamp(match.captured(1));
    const double end = parse_timestamp(match.captured(2));
    return Caption::make(start, end, raw.text.join('\n'), raw.identifier);
}

// The first byte that is not UTF-8 (overlong forms, surrogates and values past U+10FFFF included),
// or -1 when all of them are.
int invalid_utf8_at(const QByteArray& bytes) {
    // Plain char may be signed, in which case bytes above 0x7F would be negative and miss the
    // range tests below.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int size = bytes.size();
    int i = 0;
    while (i < size) {
        const unsigned char c = data[i];
        int extra;
        // The smallest code point that needs this sequence length. A smaller result means an
        // overlong form: E0 80 80 decodes to 0, below 0x800.
        unsigned lowest;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            lowest = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            lowest = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            lowest = 0x10000;
        } else {
            return i;
        }
        // The mask keeps the payload bits of the lead byte: 5, 4 or 3 of them for one, two or
        // three continuation bytes. For C3 A9 that is 3, then 3 * 64 + 0x29 = 0xE9.
        unsigned code = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            // A sequence cut off by the end of the data is caught here before reading past it. The
            // position returned is that of the lead byte.
            if (i + k >= size || (data[i + k] & 0xC0) != 0x80)
                return i;
            code = (code << 6) | (data[i + k] & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return i;
        i += extra + 1;
    }
    return -1;
}

} // namespace

double parse_timestamp(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([0-9]{1,3}):([0-5]?[0-9]):([0-5]?[0-9])(?:[,.]([0-9]{1,3}))?\\s*$"));
    QString cleaned = text;
    cleaned.remove(BOM);
    QRegularExpressionMatch match = pattern.match(cleaned);
    if (!match.hasMatch())
        throw SrtError("Invalid SRT timestamp: " + quoted(text).toStdString());
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    const int seconds = match.captured(3).toInt();
    // Padding on the right makes the digits a decimal fraction: "1:02:03,5" has 500 milliseconds,
    // not 5, and gives 3723.5. Without a fraction the capture is empty and pads to "000".
    const int millis = match.captured(4).leftJustified(3, '0').toInt();
    return double(hours * 3600 + minutes * 60 + seconds) + millis / 1000.0;
}

QString format_timestamp(double seconds) {
    double total = std::isfinite(seconds) ? std::nearbyint(seconds * 1000.0) : 0.0;
    if (!(total > 0.0))
        total = 0.0;
    // The cap keeps the conversion to an integer in range for huge values. The field widths below
    // are minimums, so 3723.5 gives "01:02:03,500" and 100 hours simply take three digits.
    const long long ms = static_cast<long long>(std::min(total, 9.0e15));
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

std::vector<Caption> parse_srt(const QString& source, bool strict) {
    QString text = source;
    // Marks are removed everywhere, not only at the front: in joined files one may sit before a
    // later timing line, where it would stop the pattern from matching.
    text.remove(BOM);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace('\r', '\n');
    const QStringList parts = text.split('\n');
    std::vector<Line> lines;
    lines.reserve(static_cast<size_t>(parts.size()));
    for (int i = 0; i < parts.size(); ++i)
        lines.push_back({parts[i], i + 1});

    std::vector<Caption> cues;
    for (const RawCue& raw : split_cues(lines)) {
        try {
            cues.push_back(read_cue(raw));
        } catch (const SrtError& error) {
            if (strict)
                throw SrtError(QStringLiteral("%1 (cue %2 at line %3)")
                                   .arg(QString::fromUtf8(error.what()))
                                   .arg(raw.ordinal)
                                   .arg(raw.line)
                                   .toStdString());
        }
    }
    std::stable_sort(cues.begin(), cues.end());
    return cues;
}

std::vector<Caption> parse_srt_bytes(const QByteArray& source, bool strict) {
    QByteArray bytes = source;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Checked up front because QString::fromUtf8 does not fail on bad bytes but puts replacement
    // characters in their place.
    const int bad = invalid_utf8_at(bytes);
    if (bad >= 0) {
        const int line = static_cast<int>(bytes.left(bad).count('\n')) + 1;
        throw SrtError(QStringLiteral("The SRT text is not valid UTF-8: byte 0x%1 at line %2")
                           .arg(static_cast<unsigned char>(bytes[bad]), 2, 16, QLatin1Char('0'))
                           .arg(line)
                           .toStdString());
    }
    return parse_srt(QString::fromUtf8(bytes), strict);
}

std::vector<Caption> import_srt(const QString& path, bool strict) {
    return parse_srt_bytes(QByteArray::fromStdString(read_file_bytes(path)), strict);
}

// The cues are taken by value, so sorting leaves the caller's list as it was.
QString export_srt(std::vector<Caption> cues, const std::optional<QString>& path) {
    std::stable_sort(cues.begin(), cues.end());
    QString text;
    int number = 0;
    for (const Caption& cue : cues) {
        ++number;
        // A blank line inside a text or a line break in an identifier would end the cue early when the
        // file is read back, so the written form leaves them out.
        const bool usable_id = !cue.identifier.isEmpty() && !cue.identifier.contains('\n') &&
                               !cue.identifier.contains('\r') && !cue.identifier.contains(QLatin1String("-->"));
        text += usable_id ? cue.identifier : QString::number(number);
        text += '\n';
        text += format_timestamp(cue.start) + QStringLiteral(" --> ") + format_timestamp(cue.end) + '\n';
        for (const QString& line : cue.text.split('\n'))
            if (!line.trimmed().isEmpty())
                text += line + '\n';
        text += '\n';
    }
    if (path)
        atomic_write_text(*path, text.toStdString());
    return text;
}

} // namespace qv
