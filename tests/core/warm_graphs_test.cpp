/*
 * Checks that an FFmpeg command's warm form, a process started first and handed its filter graph
 * through its input pipe, puts out the same bytes as the cold command. One test turns probe JSON
 * into facts about a file's picture and sound; the others learn facts from generated media and
 * build commands on them. Order matters: `learn_movie_facts` has to run before a command is built,
 * since a command built earlier carries no warm form. Files whose facts rule out the warm way keep
 * only their cold command.
 */
#include "core/ffmpeg_tools/warm_graphs.h"

#include "core/ffmpeg_tools/preview_commands.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "support/media.h"
#include "support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::test;

namespace {

// A failed run is recorded with FFmpeg's last error line but does not stop the test; whatever
// output there is still goes back to the caller.
QByteArray run_cold(const FfmpegCommand& cmd) {
    RunOptions options;
    options.timeout_ms = 60000;
    ProcessResult r = ProcessRunner::run(cmd.program, cmd.args, options);
    EXPECT_TRUE(r.ok()) << r.last_error_line().toStdString();
    return r.out;
}

// Runs the command's warm form as a waiting process would: started first, told its graph afterwards.
QByteArray run_warm(const FfmpegCommand& cmd) {
    EXPECT_TRUE(cmd.warm.has_value());
    // EXPECT_TRUE does not leave the function, so this return keeps the empty optional from being
    // dereferenced below. The empty bytes then also fail the caller's comparison.
    if (!cmd.warm)
        return {};
    ProcessRunner runner;
    RunOptions options;
    options.input_pipe = true;
    EXPECT_TRUE(runner.start(cmd.program, cmd.warm->args, options));
    // The graph goes in only after the start, so the process has to accept it while already
    // running.
    EXPECT_TRUE(runner.send_input(cmd.warm->input));
    ProcessResult r = runner.wait(60000);
    EXPECT_TRUE(r.ok()) << r.last_error_line().toStdString() << "\n" << cmd.warm->input.toStdString();
    return r.out;
}

Clip clip_of(double in_point, double duration, double speed = 1.0, bool reverse = false) {
    Clip c;
    c.id = "c1";
    c.in_point = in_point;
    c.duration = duration;
    c.speed = speed;
    c.reverse = reverse;
    return c;
}

QByteArray probe_json(const char* format, const char* start, const char* streams) {
    // `streams` is pasted in raw as the array's elements, so callers pass finished JSON objects
    // parted by commas, while the start time becomes a JSON string.
    return QStringLiteral(R"({"format": {"format_name": "%1", "start_time": "%2"}, "streams": [%3]})")
        .arg(format, start, streams)
        .toUtf8();
}

} // namespace

TEST(WarmGraphs, FactsAdmitOnlyFilesTheSourceFiltersReadAsInputDoes) {
    const char* picture = R"({"codec_type": "video", "time_base": "1/15360"})";
    const char* sound = R"({"codec_type": "audio", "time_base": "1/48000", "sample_rate": "48000"})";
    const QString both = QStringLiteral("%1, %2").arg(picture, sound);
    struct Case {
        QByteArray json;
        bool picture;
        bool sound;
    };
    // Each fact is judged by itself: two pictures rule out the picture but leave the sound usable.
    // The rotated row and the 1/44100 row hold one stream each, so their other fact is false
    // simply because that stream is absent. In the last of these the time base does not match the
    // 48000 sample rate.
    const std::vector<Case> cases = {
        {probe_json("mov,mp4,m4a,3gp,3g2,mj2", "0.000000", both.toUtf8()), true, true},
        // Started late (FFmpeg subtracts the start; the source filters do not).
        {probe_json("mov,mp4,m4a,3gp,3g2,mj2", "1.443444", both.toUtf8()), false, false},
        // Another demuxer seeks otherwise.
        {probe_json("matroska,webm", "0.000000", both.toUtf8()), false, false},
        {probe_json("mov,mp4,m4a,3gp,3g2,mj2", "0.000000", QStringLiteral("%1, %1, %2").arg(picture, sound).toUtf8()),
         false, true},
        {probe_json("mov,mp4,m4a,3gp,3g2,mj2", "0.000000",
                    R"({"codec_type": "video", "time_base": "1/15360",
                        "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}]})"),
         false, false},
        {probe_json("mov,mp4,m4a,3gp,3g2,mj2", "0.000000",
                    R"({"codec_type": "audio", "time_base": "1/44100", "sample_rate": "48000"})"),
         false, false},
        {"not json", false, false},
    };
    for (const Case& c : cases) {
        const MovieFacts facts = movie_facts_from_json(c.json);
        EXPECT_EQ(facts.picture, c.picture) << c.json.toStdString();
        EXPECT_EQ(facts.sound, c.sound) << c.json.toStdString();
    }
    // The denominator comes from the stream's time base, "1/15360".
    EXPECT_EQ(movie_facts_from_json(cases[0].json).picture_tb_den, 15360);
}

// The warm form must give exactly the bytes of the cold command: which frame at which time, its colour
// and size, and the same samples. The folder name holds every character that means something in a
// filter graph.
TEST(WarmGraphs, WarmRunsGiveTheColdCommandsBytes) {
    TempDir tmp;
    const QString folder = tmp.file(QStringLiteral("it's, [a]; b:c"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString video = make_video(folder + QStringLiteral("/v.mp4"), 3.0, {160, 120}, 30, 440.0);
    EXPECT_FALSE(movie_facts(video).has_value());
    EXPECT_FALSE(layer_stream_cmd(video, 0.5, 1.0, 96, 72, 30).warm.has_value()); // facts not learned yet
    learn_movie_facts(video);
    // Without both facts the commands below would have no warm form to compare, so the test stops
    // here. The optional is checked before `->` reads it.
    ASSERT_TRUE(movie_facts(video) && movie_facts(video)->picture && movie_facts(video)->sound);

    Clip graded = clip_of(0, 3);
    graded.brightness = 0.2;
    // 1.5 s at double speed uses 3 s of source, the whole length of the file.
    const Clip fast = clip_of(0, 1.5, 2.0);
    const Clip back = clip_of(0, 3, 1.0, true);
    struct Case {
        const char* name;
        FfmpegCommand cmd;
    };
    // The commands are built here, after the facts were learned, so that they carry a warm form.
    // At 30 frames a second 1.013 s falls between frame 30 (1.000 s) and frame 31 (1.033 s), and
    // 2.95 s plus 1.0 s runs 0.95 s beyond the 3 s file.
    const std::vector<Case> cases = {
        {"from the start", layer_stream_cmd(video, 0.0, 1.0, 96, 72, 30)},
        {"between frames", layer_stream_cmd(video, 1.013, 0.4, 96, 72, 30, &graded)},
        {"to the end", layer_stream_cmd(video, 2.9, 0.3, 96, 72, 30)},
        {"past the end", layer_stream_cmd(video, 2.95, 1.0, 96, 72, 30)},
        {"faster", layer_stream_cmd(video, 1.0, 2.0, 96, 72, 30, &fast)},
        {"reversed piece", layer_stream_cmd(video, 2.0, 1.0, 96, 72, 30, &back, 30)},
        {"still", layer_still_cmd(video, "video", 1.5, 96, 72)},
        {"still colour feed", layer_stream_cmd(video, 0.5, 0.5, 96, 72, 30, nullptr, std::nullopt, true)},
        {"sound", audio_stream_cmd(video, 0.513, 1.0, 0.5, 44100, 2)},
        {"sound to the end", audio_stream_cmd(video, 2.5, 2.0, 1.0, 48000, 1)},
        {"sound faded and faster",
         audio_stream_cmd(video, 1.0, 1.5, 1.0, 48000, 2, 1.5, false, AudioFade{0.3, 0.3, 1.0, 0.1})},
        {"sound reversed", audio_stream_cmd(video, 1.0, 1.0, 1.0, 48000, 2, 1.0, true)},
    };
    for (const Case& c : cases) {
        const QByteArray cold = run_cold(c.cmd);
        // Two empty outputs would compare equal, so the cold one must hold something for the
        // comparison to mean anything.
        EXPECT_FALSE(cold.isEmpty()) << c.name;
        // Comparing inside EXPECT_TRUE reports just the case name, where EXPECT_EQ would also
        // print both byte arrays.
        EXPECT_TRUE(run_warm(c.cmd) == cold) << c.name;
    }
}

TEST(WarmGraphs, FilesTheSourceFiltersWouldReadOtherwiseKeepTheirColdCommand) {
    TempDir tmp;
    // MPEG-TS starts at 1.4 s: "-ss" counts from there, a source filter would not.
    const QString late = tmp.file("late.ts");
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=1", "-c:v", "mpeg2video", late}));
    const QString image = make_image(tmp.file("p.png"));
    learn_movie_facts(late);
    // Learning facts about a still image is allowed; it just leads to no warm form.
    learn_movie_facts(image);
    EXPECT_FALSE(layer_stream_cmd(late, 0.5, 0.5, 96, 72, 30).warm.has_value());
    EXPECT_FALSE(layer_still_cmd(image, "image", 0, 96, 72).warm.has_value());
    // A file replaced since its facts were learned is learned anew before it runs warm.
    const QString video = make_video(tmp.file("v.mp4"), 1.0, {160, 120}, 30, 0);
    learn_movie_facts(video);
    // Shows that the warm form existed before the file is replaced, so its absence afterwards
    // comes from the replacement.
    ASSERT_TRUE(layer_stream_cmd(video, 0, 0.5, 96, 72, 30).warm.has_value());
    ASSERT_TRUE(
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=2", "-c:v", "mpeg4", "-f", "matroska", video}));
    // The path still ends in ".mp4" but now holds Matroska, forced by "-f". `run_ffmpeg` passes
    // "-y", which lets it overwrite the file. Facts kept by path alone would wrongly still give a
    // warm form here.
    EXPECT_FALSE(layer_stream_cmd(video, 0, 0.5, 96, 72, 30).warm.has_value());
}
