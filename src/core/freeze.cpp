#include "core/freeze.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace qv::freeze {

QString frames_dir(const QString& project_path, const QString& fallback) {
    if (project_path.isEmpty())
        return fallback;
    return QDir(QFileInfo(project_path).absolutePath()).filePath(FOLDER_NAME);
}

QString next_freeze_path(const QString& folder) {
    static const QRegularExpression still(QStringLiteral("^freeze ([0-9]+)\\.png$"),
                                          QRegularExpression::CaseInsensitiveOption);
    unsigned long long highest = 0;
    // Listing a missing or unreadable folder gives no names, which numbers from 1. Folders count too:
    // the next name must be free for a file.
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        QRegularExpressionMatch match = still.match(name);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const unsigned long long n = match.captured(1).toULongLong(&ok);
        // A number too long to count past would only ever give a clash; such a name is left alone.
        if (ok && n < 1'000'000'000'000ULL)
            highest = std::max(highest, n);
    }
    return QDir(folder).filePath(QStringLiteral("Freeze %1.png").arg(highest + 1));
}

} // namespace qv::freeze
