#pragma once

#include "core/process_runner.h"
#include "core/project.h"
#include "support/project_builder.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace qv {

constexpr double BENCH_FILE_SECONDS = 6.0;
constexpr int BENCH_FILE_WIDTH = 320;
constexpr int BENCH_FILE_HEIGHT = 180;

// `count` small real video files with sound, of the size and length above, generated once per run with
// FFmpeg's own sources into a temporary folder, so that the views treat the clips made of them as online.
inline QStringList bench_media_files(int count) {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qv-bench-media-XXXXXX"));
    static QStringList made;
    while (made.size() < count) {
        const QString path = dir.filePath(QStringLiteral("clip%1.mp4").arg(made.size()));
        const QString picture =
            QStringLiteral("testsrc2=size=%1x%2:rate=30").arg(BENCH_FILE_WIDTH).arg(BENCH_FILE_HEIGHT);
        QStringList args = {"-y", "-v", "error", "-nostdin", "-f", "lavfi", "-i", picture};
        args +=
            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", QString::number(BENCH_FILE_SECONDS)};
        args += {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", path};
        RunOptions options;
        options.capture_stdout = false;
        const ProcessResult result = ProcessRunner::run(QStringLiteral("ffmpeg"), args, options);
        if (!result.ok())
            std::fprintf(stderr, "could not generate %s: %s\n", qPrintable(path), qPrintable(result.last_error_line()));
        made << path;
    }
    return made.mid(0, count);
}

// Fills `project` with `clips` clips of 3.75 s on two picture rows, 4 s apart, cycling through `media`
// videos. Their files are `paths` when given (see `bench_media_files`), else made-up names of
// ten-minute videos that need not exist, for benchmarks that time the model and the views alone.
inline void add_bench_clips(Project& project, int clips = 1000, int media = 20, const QStringList& paths = {}) {
    QStringList ids;
    for (int m = 0; m < media; ++m) {
        const bool real = m < paths.size();
        const QString path = real ? paths[m] : QStringLiteral("/media/clip%1.mp4").arg(m);
        MediaItem item{project.new_media_id(), path, "video", 600.0, 1920, 1080, 30.0, true};
        if (real) {
            item.duration = BENCH_FILE_SECONDS;
            item.width = BENCH_FILE_WIDTH;
            item.height = BENCH_FILE_HEIGHT;
        }
        ids << project.put_media(item).id;
    }
    for (int i = 0; i < clips; ++i) {
        Clip clip;
        clip.media_id = ids[i % media];
        clip.track = i % 2;
        clip.start = (i / 2) * 4.0;
        clip.in_point = 1.5;
        clip.duration = 3.75;
        test::put_clip(project, std::move(clip));
    }
}

} // namespace qv
