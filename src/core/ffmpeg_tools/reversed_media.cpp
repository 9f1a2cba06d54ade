/*
 * Renders a backwards copy of the source window of each reversed clip and returns the files keyed
 * by clip id. FFmpeg's reverse filters hold all their input in memory until it ends, so a window
 * is cut into short pieces, each reversed by its own FFmpeg run. The pieces are planned last
 * stretch first, and a concat list in that order joins them without encoding again. The runs
 * follow one another; a failed one, or a cancel, ends the whole render with an FfmpegError.
 */
#include "core/ffmpeg_tools.h"
#include "core/ffmpeg_tools/export_command.h"
#include "core/fileio.h"
#include "core/process_runner.h"
#include "core/project.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

struct Piece {
    double a;
    double b;
};

// Piece 0 is the last stretch of the window, so the pieces in order play the window backwards.
std::vector<Piece> plan_pieces(const Clip& clip, double chunk) {
    const double span = clip.span();
    const double top = clip.in_point + span;
    // The 1e-9 keeps rounding noise from adding a sliver: a quotient of 3.0000000001 still gives 3
    // pieces. A span of 2.5 from in point 10 with chunk 1 gives 11.5-12.5, 10.5-11.5 and 10-10.5,
    // the last one cut short by the in point.
    const int n = std::max(1, static_cast<int>(std::ceil(span / chunk - 1e-9)));
    std::vector<Piece> pieces;
    for (int k = 0; k < n; ++k)
        pieces.push_back({std::max(clip.in_point, top - (k + 1) * chunk), top - k * chunk});
    return pieces;
}

// Throws on failure, so the code after a call can count on a successful run. A failure that
// printed nothing gets a fixed text.
void run_or_fail(const QString& ffmpeg, const QStringList& args) {
    const ProcessResult result = ProcessRunner::run(ffmpeg, args);
    if (!result.ok()) {
        const QString line = result.last_error_line().trimmed();
        throw FfmpegError((line.isEmpty() ? QStringLiteral("ffmpeg failed") : line).toStdString());
    }
}

QString list_line(const QString& path) {
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A quote cannot be escaped inside single quotes, so it closes the string, adds an escaped
    // quote and opens it again: it's.mkv becomes 'it'\''s.mkv'.
    p.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("file '") + p + QStringLiteral("'\n");
}

} // namespace

ClipFiles render_reversed_media(const Project& project, const QString& out_dir, double chunk,
                                const std::function<void(double)>& progress, const std::function<bool()>& cancelled) {
    const std::optional<QString> ffmpeg = ffmpeg_path();
    if (!ffmpeg)
        throw FfmpegError("ffmpeg not found");
    // The negated test also sends NaN to the default.
    if (!(chunk > 0))
        chunk = REVERSE_CHUNK;
    const std::vector<const Clip*> clips = reversed_clips(project);
    int total = 0;
    // The extra step is the join: a clip of 3 pieces counts 4.
    for (const Clip* clip : clips)
        total += static_cast<int>(plan_pieces(*clip, chunk).size()) + 1;
    total = std::max(1, total);
    int done = 0;
    // Runs after each FFmpeg process, so a cancel takes effect between runs, not during one.
    auto step = [&] {
        ++done;
        if (progress)
            progress(double(done) / total);
        if (cancelled && cancelled())
            throw FfmpegError("Export cancelled.");
    };

    // Absolute, because the concat list would resolve relative names against its own folder.
    const QDir dir(QDir(out_dir).absolutePath());
    ClipFiles files;
    for (size_t n = 0; n < clips.size(); ++n) {
        const Clip& clip = *clips[n];
        const MediaItem* media = project.media_item(clip.media_id);
        const QStringList input = media ? input_args(media->path) : QStringList();
        if (input.isEmpty())
            throw FfmpegError(
                QStringLiteral("Cannot export: %1").arg(media_problem(media ? media->path : QString())).toStdString());
        // Named by position: a clip id may hold anything a file name must not.
        const QString stem = QStringLiteral("reversed%1").arg(n, 4, 10, QLatin1Char('0'));
        const std::vector<Piece> pieces = plan_pieces(clip, chunk);
        QStringList paths;
        QString list;
        for (size_t k = 0; k < pieces.size(); ++k) {
            const Piece& p = pieces[k];
            const QString path = dir.filePath(QStringLiteral("%1_%2.mkv").arg(stem).arg(k, 4, 10, QLatin1Char('0')));
            // Placed before the input, "-ss" and "-t" limit what is read, so the filters buffer
            // this piece alone. A remainder of 0.01 s is asked for as 0.05 s.
            QStringList args{QStringLiteral("-y"),       QStringLiteral("-v"),          QStringLiteral("error"),
                             QStringLiteral("-nostdin"), QStringLiteral("-ss"),         _n6(p.a),
                             QStringLiteral("-t"),       _n6(std::max(0.05, p.b - p.a))};
            args << input << QStringLiteral("-sn");
            if (media->kind == QLatin1String("video"))
                args << QStringLiteral("-vf") << QStringLiteral("reverse") << QStringLiteral("-c:v")
                     << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
                     << QStringLiteral("-crf") << QStringLiteral("12") << QStringLiteral("-pix_fmt")
                     << QStringLiteral("yuv420p");
            else
                args << QStringLiteral("-vn");
            if (media->has_audio || media->kind == QLatin1String("audio"))
                args << QStringLiteral("-af") << QStringLiteral("areverse") << QStringLiteral("-c:a")
                     << QStringLiteral("pcm_s16le");
            else
                args << QStringLiteral("-an");
            args << path;
            run_or_fail(*ffmpeg, args);
            paths << path;
            list += list_line(path);
            step();
        }
        const QString list_path = dir.filePath(stem + QStringLiteral("_parts.txt"));
        atomic_write_text(list_path, list.toStdString());
        const QString joined = dir.filePath(stem + QStringLiteral("_reversed.mkv"));
        // Copying works because all pieces of a clip were encoded with the same settings; "-safe
        // 0" lets the list hold absolute paths.
        run_or_fail(*ffmpeg,
                    {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                     QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                     QStringLiteral("-i"), list_path, QStringLiteral("-c"), QStringLiteral("copy"), joined});
        // Reached only after a successful join, since the pieces are its only input.
        for (const QString& path : paths)
            QFile::remove(path);
        QFile::remove(list_path);
        files.insert(clip.id, joined);
        step();
    }
    return files;
}

} // namespace qv
