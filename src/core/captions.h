#pragma once

#include "core/json.h"

#include <QString>

#include <stdexcept>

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

} // namespace qv
