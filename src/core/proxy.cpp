/*
 * Makes smaller H.264 copies of large videos and keeps them in a cache folder. A copy's name
 * carries a hash of the source's path, size and modification time, so an edited source leads to a
 * new name and the old copy is no longer found. lookup and make derive the name the same way, and
 * no state is kept between calls except the files themselves. make encodes to a partial name and
 * renames it when finished, so an interrupted run leaves nothing half-written under the name
 * lookup checks.
 */
#include "core/proxy.h"

#include "core/fileio.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/process_runner.h"
#include "core/project.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace qv::proxy {

namespace {

// The source's signature: path, size and modification time in nanoseconds, or "missing".
QString signature(const QString& source) {
    const QString absolute = QFileInfo(source).absoluteFilePath();
    // Part of the hashed text, so a new VERSION or LONG_SIDE retires the copies made under the old
    // settings.
    const QString tail = QStringLiteral("|%1|%2").arg(VERSION).arg(LONG_SIDE);
    const std::optional<platform::FileFacts> info = platform::file_facts(system_name(absolute), true);
    if (!info)
        return absolute + QStringLiteral("|missing") + tail;
    return absolute + '|' + QString::number(info->size) + '|' + QString::number(info->mtime_ns) + tail;
}

} // namespace

QString cache_dir(const QString& app_data_dir) {
    return QDir(app_data_dir).filePath(QLatin1String(FOLDER));
}

// Force skips the automatic thresholds but not the size test, as a source within LONG_SIDE would
// gain nothing. The longer side is used, so portrait and landscape videos are treated alike.
bool needs_proxy(const MediaItem& media, bool force) {
    if (media.kind != QLatin1String("video") || media.width <= 0 || media.height <= 0)
        return false;
    const int long_side = std::max(media.width, media.height);
    if (long_side <= LONG_SIDE)
        return false;
    if (force)
        return true;
    return long_side > AUTO_LONG_SIDE || media.fps > AUTO_FPS;
}

// Each run of other characters becomes one underscore: "my clip (1).mov" gives "my_clip_1_".
// Different sources may share a stem; the hash in proxy_path tells them apart.
QString proxy_stem(const QString& source) {
    QString stem;
    bool in_run = false;
    for (QChar c : QFileInfo(source).completeBaseName()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (plain) {
            stem += c;
            in_run = false;
        } else if (!in_run) {
            stem += '_';
            in_run = true;
        }
    }
    stem = stem.left(40);
    return stem.isEmpty() ? QStringLiteral("media") : stem;
}

QString proxy_path(const QString& source, const QString& folder) {
    const QByteArray digest =
        QCryptographicHash::hash(signature(source).toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QDir(folder).filePath(proxy_stem(source) + '_' + QString::fromLatin1(digest) + QLatin1String(EXT));
}

// An empty file counts as absent, so make encodes it again.
std::optional<QString> lookup(const QString& source, const QString& folder) {
    if (folder.isEmpty())
        return std::nullopt;
    QFileInfo source_info(source);
    if (!source_info.isFile())
        return std::nullopt;
    const QString path = proxy_path(source, folder);
    QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0)
        return std::nullopt;
    return path;
}

FfmpegCommand build_command(const QString& source, const QString& out, int long_side) {
    std::optional<QString> program = ffmpeg_path();
    if (!program)
        throw ProxyError("ffmpeg not found");
    const QStringList input = input_args(source);
    if (input.isEmpty())
        throw ProxyError(media_problem(source).toStdString());
    const QString l = QString::number(long_side);
    // Limits the longer side without enlarging, and -2 derives the other from the aspect ratio as
    // an even number. With a limit of 960, 3840x2160 becomes 960x540 and 2160x3840 becomes
    // 540x960.
    const QString filter = QStringLiteral("scale='if(gt(iw,ih),min(%1,iw),-2)':'if(gt(iw,ih),-2,min(%1,ih))'"
                                          ":flags=fast_bilinear,setsar=1,format=yuv420p")
                               .arg(l);
    QStringList args = {"-y", "-v", "error", "-nostdin"};
    args += input;
    // A keyframe at least every 12 frames and no B-frames keep seeking short. The format is named
    // because the output carries the PART suffix, and progress goes to standard output, where make
    // reads it.
    args += {"-map",    "0:v:0",     "-an",        "-sn", "-dn", "-vf",       filter,          "-c:v", "libx264",
             "-preset", "veryfast",  "-crf",       "24",  "-g",  "12",        "-sc_threshold", "0",    "-bf",
             "0",       "-movflags", "+faststart", "-f",  "mp4", "-progress", "pipe:1"};
    // The prefix stops ffmpeg from taking a colon in the path for a protocol.
    args << QStringLiteral("file:") + QFileInfo(out).absoluteFilePath();
    return {*program, args, {}};
}

// Blocks until the encode ends. Returns the path of an existing or new copy, nothing when
// cancelled, and throws ProxyError on failure.
std::optional<QString> make(const QString& source, const QString& folder, double duration,
                            const std::function<void(double)>& progress, const std::function<bool()>& cancelled) {
    std::optional<QString> dir = ensure_private_dir(folder);
    if (!dir)
        throw ProxyError(("the proxy folder could not be made private: " + folder).toStdString());
    if (std::optional<QString> existing = lookup(source, *dir))
        return existing;
    // Fixed before encoding starts: if the source changes meanwhile, the result lands under the
    // old signature and later lookups miss it.
    const QString final_path = proxy_path(source, *dir);
    const QString part = final_path + QLatin1String(PART);
    const FfmpegCommand command = build_command(source, part);

    RunOptions options;
    options.err_tail_lines = 5;
    ProcessRunner runner;
    if (!runner.start(command.program, command.args, options)) {
        QFile::remove(part);
        throw ProxyError(runner.wait(0).last_error_line().toStdString());
    }
    bool was_cancelled = false;
    for (;;) {
        if (cancelled && cancelled()) {
            was_cancelled = true;
            runner.stop(0);
            break;
        }
        std::optional<QByteArray> line = runner.read_line(200);
        if (!line)
            break;
        // The prefix is 12 characters long. A value of 2500000 with a duration of 10 reports 0.25;
        // text that is not a number is skipped. The cap of 0.99 leaves 1.0 for after the rename.
        if (line->startsWith("out_time_us=") && progress && duration > 0) {
            bool ok = false;
            long long micros = line->mid(12).trimmed().toLongLong(&ok);
            if (ok)
                progress(std::min(0.99, std::max(0.0, micros / 1e6 / duration)));
        }
    }
    // Also reached after a cancel, so the process is waited for before its partial file is
    // removed.
    ProcessResult result = runner.wait(10000);
    if (was_cancelled) {
        QFile::remove(part);
        return std::nullopt;
    }
    QFileInfo written(part);
    // A successful exit with a missing or empty file is still a failure.
    if (!result.ok() || !written.isFile() || written.size() <= 0) {
        QFile::remove(part);
        QString line = result.err_tail.trimmed().isEmpty() ? QString() : result.last_error_line();
        if (line.isEmpty() && !result.ok() && !result.started)
            line = result.last_error_line();
        throw ProxyError((line.isEmpty() ? QStringLiteral("ffmpeg could not make the proxy") : line).toStdString());
    }
    // Forced to disk first, so that the rename never publishes an empty proxy after a power cut.
    if (platform::sync_file(system_name(part)) != 0 ||
        platform::replace_file(system_name(part), system_name(final_path)) != 0) {
        QFile::remove(part);
        throw ProxyError(("the proxy could not be stored in " + *dir).toStdString());
    }
    platform::sync_folder(system_name(*dir));
    if (progress)
        progress(1.0);
    return final_path;
}

// Counts every file directly in the folder, hidden ones included, whereas clear removes just those
// with the EXT or PART suffix.
qint64 cache_size(const QString& folder) {
    qint64 total = 0;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : files)
        total += std::max<qint64>(0, info.size());
    return total;
}

// Returns how many files were really deleted; one that cannot be removed is left out of the count
// and does not stop the rest.
int clear(const QString& folder) {
    int removed = 0;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : files) {
        const QString name = info.fileName();
        if ((name.endsWith(QLatin1String(EXT)) || name.endsWith(QLatin1String(PART))) &&
            QFile::remove(info.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

} // namespace qv::proxy
