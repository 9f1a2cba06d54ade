#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

namespace qv::test {

// Generates a test clip with FFmpeg's own sources: testsrc2 picture and, when `tone` > 0, a sine
// tone of that frequency. Returns the path; fails the current test when FFmpeg fails.
QString make_video(const QString& path, double seconds = 2.0, QSize size = {320, 240}, int fps = 25,
                   double tone = 440.0);
// A sound-only file (the container follows the extension).
QString make_audio(const QString& path, double seconds = 2.0, double tone = 440.0);
// A still picture of one colour ("red", "#00ff00", ...).
QString make_image(const QString& path, QSize size = {320, 240}, const QString& color = QStringLiteral("red"));
// Runs ffmpeg with these arguments (after "-y -v error -nostdin"); true on success.
bool run_ffmpeg(const QStringList& args, QString* error = nullptr);

} // namespace qv::test
