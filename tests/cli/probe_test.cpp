/*
 * Runs the command-line program as a child process and checks what a calling script would see, its
 * output and its exit code. For probe, media is made in a temporary folder, good and bad names are
 * passed together, and the JSON lines are read back and checked in argument order. For ffmpeg, the
 * plain text report is checked line by line.
 */
#include "core/json.h"
#include "core/process_runner.h"
#include "support/media.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace qv {
namespace {

ProcessResult cli(const QStringList& args, const QString& working_dir = {}) {
    RunOptions options;
    options.timeout_ms = 120000;
    options.working_dir = working_dir;
    return ProcessRunner::run(QStringLiteral(QV_CLI_PATH), args, options);
}

// Expects one JSON record on each line. The newline that ends the output would otherwise leave an
// empty piece, which is not JSON.
std::vector<Json> json_lines(const QByteArray& out) {
    std::vector<Json> lines;
    for (const QString& line : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts))
        lines.push_back(parse_json(line.toStdString()));
    return lines;
}

TEST(ProbeCommandTest, OneRecordPerFileAndExitOneOnAnyFailure) {
    test::TempDir dir;
    test::make_video(dir.file("clip 🎬.mp4"), 1.0, {160, 120}, 25, 440);
    test::make_video(dir.file("wide.mp4"), 0.2, {1920, 1080}, 25, 0);
    // The stream is copied and only tagged as turned, so 1920x1080 must be reported as 1080x1920.
    // The leading dash in the name checks that probe does not take it for an option.
    test::run_ffmpeg(
        {"-i", dir.file("wide.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=-90", dir.file("-phone.mp4")});
    test::make_audio(dir.file("tone.wav"), 1.0);
    test::make_image(dir.file("still.png"), {64, 48});

    // Relative names are the user's own and mean the working folder.
    ProcessResult good = cli({"probe", "clip 🎬.mp4", "-phone.mp4", dir.file("tone.wav"), "still.png"}, dir.path());
    EXPECT_EQ(good.exit_code, 0) << good.err_tail.toStdString();
    std::vector<Json> records = json_lines(good.out);
    ASSERT_EQ(records.size(), 4u);
    // Comparing the dumped text also fixes how numbers are written, so a duration of 1 in place of
    // 1.0 fails.
    EXPECT_EQ(records[0].dump(), Json({{"path", utf8(dir.file("clip 🎬.mp4"))},
                                       {"kind", "video"},
                                       {"duration", 1.0},
                                       {"width", 160},
                                       {"height", 120},
                                       {"fps", 25.0},
                                       {"has_audio", true}})
                                     .dump());
    EXPECT_EQ(records[1]["path"], utf8(dir.file("-phone.mp4")));
    EXPECT_EQ(records[1]["width"], 1080);
    EXPECT_EQ(records[1]["height"], 1920);
    EXPECT_EQ(records[2]["kind"], "audio");
    EXPECT_EQ(records[2]["has_audio"], true);
    EXPECT_EQ(records[3]["kind"], "image");
    EXPECT_EQ(records[3]["duration"], 5.0);

    // The name promises a video, so the error has to come from the content.
    QFile text(dir.file("notes.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text");
    text.close();
    ProcessResult bad =
        cli({"probe", dir.file("notes.mp4"), dir.file("tone.wav"), dir.path(), "missing.mp4"}, dir.path());
    EXPECT_EQ(bad.exit_code, 1);
    records = json_lines(bad.out);
    ASSERT_EQ(records.size(), 4u);
    // A failed file gives just a path and an error, and the good file after it still gets its full
    // record.
    EXPECT_EQ(records[0].size(), 2u);
    EXPECT_EQ(records[0]["path"], utf8(dir.file("notes.mp4")));
    EXPECT_FALSE(records[0]["error"].get<std::string>().empty());
    EXPECT_EQ(records[1]["kind"], "audio");
    EXPECT_EQ(records[2]["error"], "not a regular file: " + utf8(dir.path()));
    EXPECT_EQ(records[3]["error"], "file not found: " + utf8(dir.file("missing.mp4")));

    EXPECT_EQ(cli({"probe"}).exit_code, 2);
}

TEST(FfmpegCommandTest, DescribesTheFfmpegInUse) {
    ProcessResult result = cli({"ffmpeg"});
    EXPECT_EQ(result.exit_code, 0);
    // Trimming drops the final newline, which would otherwise count as a fifth line.
    QStringList lines = QString::fromUtf8(result.out).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("FFmpeg: /"));
    EXPECT_TRUE(lines[1].startsWith("ffmpeg version "));
    EXPECT_EQ(lines[2], "Too old: no");
    EXPECT_EQ(lines[3], "Hardware encoder: none"); // no GPU on the test machines
}

} // namespace
} // namespace qv
