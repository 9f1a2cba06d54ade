/*
 * Makes small media files for tests by driving FFmpeg's generated sources. The `make_` functions
 * build an argument list, pass it to `run_ffmpeg` and return the path they were given. They do so
 * even when FFmpeg fails: the failure is recorded in the current test, which carries on.
 */
#include "support/media.h"

#include "core/process_runner.h"

#include <gtest/gtest.h>

namespace qv::test {

bool run_ffmpeg(const QStringList& args, QString* error) {
    QStringList full = {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-nostdin")};
    full += args;
    RunOptions options;
    options.timeout_ms = 120000;
    options.capture_stdout = false;
    ProcessResult result = ProcessRunner::run(QStringLiteral("ffmpeg"), full, options);
    // `error` is written only on failure and may be null.
    if (!result.ok() && error)
        *error = result.last_error_line();
    return result.ok();
}

QString make_video(const QString& path, double seconds, QSize size, int fps, double tone) {
    QString dims = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    QStringList args = {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=%2").arg(dims).arg(fps)};
    // The tone is a second input; with 0 there is none, and the file gets no sound track at all.
    if (tone > 0)
        args += {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(tone)};
    // Both generated sources are endless, so "-t" is what ends the file.
    args += {"-t", QString::number(seconds), "-pix_fmt", "yuv420p"};
    // WebM does not take H.264, so that extension needs a VP8 encoder.
    if (path.endsWith(QStringLiteral(".webm")))
        args += {"-c:v", "libvpx", "-deadline", "realtime"};
    else
        args += {"-c:v", "libx264", "-preset", "ultrafast"};
    if (tone > 0)
        args << QStringLiteral("-shortest");
    args << path;
    QString error;
    EXPECT_TRUE(run_ffmpeg(args, &error)) << "make_video " << path.toStdString() << ": " << error.toStdString();
    return path;
}

QString make_audio(const QString& path, double seconds, double tone) {
    QStringList args = {"-f",  "lavfi",
                        "-i",  QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(tone),
                        "-t",  QString::number(seconds),
                        "-ac", "2",
                        path};
    QString error;
    EXPECT_TRUE(run_ffmpeg(args, &error)) << "make_audio " << path.toStdString() << ": " << error.toStdString();
    return path;
}

QString make_image(const QString& path, QSize size, const QString& color) {
    QString source = QStringLiteral("color=c=%1:size=%2x%3").arg(color).arg(size.width()).arg(size.height());
    // The colour source never ends either; one frame makes it a still.
    QStringList args = {"-f", "lavfi", "-i", source, "-frames:v", "1", path};
    QString error;
    EXPECT_TRUE(run_ffmpeg(args, &error)) << "make_image " << path.toStdString() << ": " << error.toStdString();
    return path;
}

} // namespace qv::test
