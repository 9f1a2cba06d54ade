/*
 * Picks and creates folders the program writes into, and finds the highest number used in a series
 * of file names. The fallbacks in the temporary folder go through private_temp_dir and
 * ensure_private_dir, where the platform layer decides whether a folder is private. Paths pass
 * through system_name before they reach that layer.
 */
#include "core/paths.h"

#include "core/fileio.h"
#include "core/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace qv {

bool is_private_dir(const QString& path) {
    return platform::is_private_dir(system_name(path));
}

std::optional<QString> ensure_private_dir(const QString& path) {
    const QString absolute = QDir(path).absolutePath();
    const std::string name = system_name(absolute);
    // Only missing parents are made here, with ordinary permissions; the folder itself is left to
    // make_private_dir, which fails when its parent is still absent.
    if (!platform::file_facts(name))
        QDir().mkpath(QFileInfo(absolute).absolutePath());
    if (!platform::make_private_dir(name))
        return std::nullopt;
    return absolute;
}

QString make_folders(const QString& folder) {
    const int error = platform::make_folders(system_name(QDir(folder).absolutePath()));
    return error == 0 ? QString() : QString::fromStdString(platform::error_text(error));
}

QString app_data_dir() {
    QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!location.isEmpty()) {
        QDir().mkpath(location);
        return location;
    }
    if (std::optional<QString> fallback = private_temp_dir(QStringLiteral("quorvel-video")))
        return *fallback;
    return QDir::homePath() + QStringLiteral("/.quorvel-video");
}

unsigned long long highest_numbered_name(const QString& folder, const QString& prefix, const QString& suffix) {
    // Escaping keeps a dot in the prefix or suffix literal. With clip_ and .mp4, the names
    // clip_7.mp4 and CLIP_012.MP4 give 12.
    const QRegularExpression numbered(
        QStringLiteral("^%1([0-9]+)%2$").arg(QRegularExpression::escape(prefix), QRegularExpression::escape(suffix)),
        QRegularExpression::CaseInsensitiveOption);
    unsigned long long highest = 0;
    // The System filter also lists broken links, which still occupy a name.
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = numbered.match(name);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const unsigned long long n = match.captured(1).toULongLong(&ok);
        // A number too long to count past would only ever give a clash.
        if (ok && n < 1'000'000'000'000ULL)
            highest = std::max(highest, n);
    }
    return highest;
}

// The system temporary folder can be shared, so the user id keeps the names of different users
// apart.
std::optional<QString> private_temp_dir(const QString& name) {
    return ensure_private_dir(QDir::tempPath() + '/' + name + '-' + QString::fromStdString(platform::user_id()));
}

// An empty variable counts as unset; a value already chosen is kept.
void prepare_headless_environment() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        if (std::optional<QString> runtime = private_temp_dir(QStringLiteral("quorvel-runtime")))
            qputenv("XDG_RUNTIME_DIR", runtime->toLocal8Bit());
    }
}

} // namespace qv
