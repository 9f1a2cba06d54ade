#pragma once

#include <QString>

namespace qv {

// Text from a file, a script or a command line made safe to show inside a one-line message: control
// characters become escapes ("\n", "\r", "\t", "\x1b", "\u2028"), so they cannot start a forged line
// or steer a terminal, and text beyond `limit` characters is cut, with its full length noted.
QString shown_text(const QString& text, int limit = 80);

} // namespace qv
