#include "core/process_runner.h"
#include "core/project.h"
#include "support/media.h"
#include "support/pictures.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

#include <QImage>

#include <gtest/gtest.h>

namespace qv {
namespace {

ProcessResult frame_cli(const QStringList& args) {
    RunOptions options;
    options.timeout_ms = 60000;
    return ProcessRunner::run(QStringLiteral(QV_CLI_PATH), QStringList{"frame"} + args, options);
}

// A reference picture drawn by FFmpeg itself from a lavfi graph, as a 320x180 RGB32 image.
QImage ffmpeg_reference(const test::TempDir& dir, const QStringList& inputs, const QString& graph) {
    const QString out = dir.file("ref.png");
    QStringList args = inputs;
    args << "-filter_complex" << graph << "-frames:v"
         << "1"
         << "-update"
         << "1" << out;
    QString error;
    EXPECT_TRUE(test::run_ffmpeg(args, &error)) << error.toStdString();
    return QImage(out).convertToFormat(QImage::Format_RGB32);
}

struct Scene {
    test::TempDir dir;
    Project project{320, 180, 25, false};
    QString path = dir.file("p.qvproj");

    Clip* add(const QString& file, const QString& kind, int w, int h, int track, double start, double duration) {
        return test::add_media_clip(project, file, kind, {w, h}, track, start, duration);
    }
    QImage grab(double t) {
        project.save(path);
        const QString out = dir.file("frame.png");
        ProcessResult r = frame_cli({path, QString::number(t), out, "--size", "320x180"});
        EXPECT_TRUE(r.ok()) << r.err_tail.toStdString();
        return QImage(out).convertToFormat(QImage::Format_RGB32);
    }
};

TEST(CliFrame, MatchesFfmpegRenderOfTheSameLayout) {
    Scene s;
    const QString blue = test::make_image(s.dir.file("blue.png"), {320, 180}, "blue");
    const QString red = test::make_image(s.dir.file("red.png"), {160, 120}, "red");
    const QString video = test::make_video(s.dir.file("v.mp4"), 2.0, {320, 180}, 25);
    s.add(blue, "image", 320, 180, 1, 0, 2);
    Clip* top = s.add(red, "image", 160, 120, 0, 0, 2);
    top->scale = 0.5;
    top->pos_x = 0.25;

    struct Case {
        const char* name;
        double error;
    };
    std::vector<Case> report;
    // Layers and a transform: the red picture fits at 240x180, half of it is 120x90 centred at (80, 90).
    QImage ref = ffmpeg_reference(
        s.dir, {"-f", "lavfi", "-i", "color=blue:s=320x180", "-f", "lavfi", "-i", "color=red:s=120x90"},
        "[0][1]overlay=20:45,format=rgb24");
    report.push_back({"layers+transform", test::mean_error(s.grab(1.0), ref)});

    // Half opacity over the picture below.
    top->opacity = 0.5;
    ref = ffmpeg_reference(s.dir,
                           {"-f", "lavfi", "-i", "color=blue:s=320x180", "-f", "lavfi", "-i",
                            "color=red:s=120x90,format=rgba,colorchannelmixer=aa=0.5"},
                           "[0][1]overlay=20:45,format=rgb24");
    report.push_back({"opacity", test::mean_error(s.grab(1.0), ref)});

    // Keyframed position: from x 0.25 at 0 s to 0.75 at 2 s, so at 1 s the picture is centred (left 100).
    top->opacity = 1.0;
    top->keyframes = {Keyframe(0.0, {{"pos_x", 0.25}}), Keyframe(2.0, {{"pos_x", 0.75}})};
    ref = ffmpeg_reference(s.dir,
                           {"-f", "lavfi", "-i", "color=blue:s=320x180", "-f", "lavfi", "-i", "color=red:s=120x90"},
                           "[0][1]overlay=100:45,format=rgb24");
    report.push_back({"keyframed position", test::mean_error(s.grab(1.0), ref)});

    // A video layer on top, full frame, at 0.5 s, its colour interpolated to full size.
    s.add(video, "video", 320, 180, 0, 2, 2);
    ref = ffmpeg_reference(s.dir, {"-ss", "0.5", "-i", video}, "[0]scale=320:180,format=yuv444p,format=rgb24");
    report.push_back({"video", test::mean_error(s.grab(2.5), ref)});

    for (const Case& c : report) {
        std::printf("frame vs ffmpeg %s: mean error %.2f / 255\n", c.name, c.error);
        EXPECT_LT(c.error, 3.0) << c.name;
    }
}

TEST(CliFrame, TitlesAnimationsAndBadInput) {
    Scene s;
    Clip* title = s.project.add_title(0.0, 3.0, std::nullopt, Json{{"text", "Hello"}, {"color", "#ffffff"}});
    ASSERT_TRUE(title);
    const QImage plain = s.grab(1.0);
    int lit = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            lit += qGray(plain.pixel(x, y)) > 128;
    EXPECT_GT(lit, 20); // the title's letters are painted on the black canvas

    // A fade-in animation: at its start nothing of the title shows yet.
    title->animation = Json{{"in", "fade"}, {"in_dur", 1.0}};
    const QImage start = s.grab(0.0);
    int lit_start = 0;
    for (int y = 0; y < start.height(); ++y)
        for (int x = 0; x < start.width(); ++x)
            lit_start += qGray(start.pixel(x, y)) > 128;
    EXPECT_LT(lit_start, lit);

    // Missing media is named, the rest is still painted, and the run counts as failed.
    const QString gone = s.dir.file("gone.png");
    test::make_image(gone, {320, 180}, "green");
    s.add(gone, "image", 320, 180, 1, 0, 3);
    s.project.save(s.path);
    QFile::remove(gone);
    ProcessResult r = frame_cli({s.path, "1", s.dir.file("f.png")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err_tail.contains("gone.png")) << r.err_tail.toStdString();
    EXPECT_EQ(QImage(s.dir.file("f.png")).size(), QSize(320, 180)); // the preview size of a small project

    EXPECT_EQ(frame_cli({s.path, "-1", s.dir.file("f.png")}).exit_code, 2);
    EXPECT_EQ(frame_cli({s.path, "1"}).exit_code, 2);
    EXPECT_EQ(frame_cli({s.dir.file("none.qvproj"), "1", s.dir.file("f.png")}).exit_code, 1);
}

} // namespace
} // namespace qv
