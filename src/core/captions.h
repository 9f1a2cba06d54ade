#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace qv {

// An invalid caption cue or SRT timestamp; the message names the offending text.
class SrtError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One caption cue over the half-open interval [start, end).
struct Caption {
    double start = 0.0;
    double end = 0.0;
    QString text;
    QString identifier; // empty: none

    double duration() const { return end - start; }

    // Validates: a negative start becomes 0, the end must follow the start, the text must not be empty
    // (line ends become single line feeds, outer line breaks are dropped). Throws SrtError.
    static Caption make(double start, double end, const QString& text, const QString& identifier = {});
    Json to_dict() const;
    static Caption from_dict(const Json& record); // throws SrtError
};

bool operator<(const Caption& a, const Caption& b); // by (start, end)

// ---- SRT reading and writing ------------------------------------------------------------------------

// "H:MM:SS,mmm" (1 to 3 hour digits, "," or "." before 1 to 3 millisecond digits) in seconds.
// Throws SrtError "Invalid SRT timestamp: '{text}'".
double parse_timestamp(const QString& text);
// "HH:MM:SS,mmm", milliseconds rounded half to even; negative and non-finite values give zero.
QString format_timestamp(double seconds);

// The cues of SRT text, sorted by (start, end) with file order kept for equal keys. Byte-order marks,
// CR LF and lone CR line ends and extra blank lines are accepted; a cue that follows the previous one
// without a blank line is read as a cue of its own. Strict reading throws SrtError for the first invalid
// cue (the message names the cue and its line); otherwise invalid cues are skipped. Nothing is returned
// half-read.
std::vector<Caption> parse_srt(const QString& source, bool strict = true);
// The same for bytes, which must be UTF-8 (a leading byte-order mark is skipped); bytes that are not
// UTF-8 throw SrtError naming their line, whatever `strict` says.
std::vector<Caption> parse_srt_bytes(const QByteArray& source, bool strict = true);
// Reads a file; an unreadable file throws FileError (core/fileio.h), bad content SrtError.
std::vector<Caption> import_srt(const QString& path, bool strict = true);
// The SRT text of the cues, numbered from 1 in (start, end) order, each line ended by a line feed; also
// written (crash-safely, exactly these bytes) to `path` when given, passing on FileError.
QString export_srt(std::vector<Caption> cues, const std::optional<QString>& path = std::nullopt);

} // namespace qv
