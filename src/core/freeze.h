#pragma once

#include <QString>

namespace qv::freeze {

// Where freeze-frame stills go and what they are called. Stills are PNG files "Freeze {n}.png"; a
// number is never reused while a still with it exists. Plain path logic: nothing here writes files.

inline const QString FOLDER_NAME = QStringLiteral("Freeze Frames");

// The "Freeze Frames" folder next to a saved project file; `fallback` for a project never saved
// (empty `project_path`).
QString frames_dir(const QString& project_path, const QString& fallback);

// The folder joined with "Freeze {n}.png", n one more than the largest number among the names there
// that read "Freeze " + digits + ".png" in any letter case; 1 when there is none or the folder cannot
// be listed. Gaps below the largest number are not filled.
QString next_freeze_path(const QString& folder);

} // namespace qv::freeze
