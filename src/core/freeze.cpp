/*
 * Derives where stills are kept and the next free name: one function maps a project path to a
 * folder, the other scans a folder's numbered names and adds one.
 */
#include "core/freeze.h"

#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

namespace qv::freeze {

QString frames_dir(const QString& project_path, const QString& fallback) {
    if (project_path.isEmpty())
        return fallback;
    return QDir(QFileInfo(project_path).absolutePath()).filePath(FOLDER_NAME);
}

QString next_freeze_path(const QString& folder) {
    const unsigned long long highest = highest_numbered_name(folder, QStringLiteral("Freeze "), QStringLiteral(".png"));
    return QDir(folder).filePath(QStringLiteral("Freeze %1.png").arg(highest + 1));
}

} // namespace qv::freeze
