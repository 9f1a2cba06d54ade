// The export worker with the real FFmpeg: progress from "-progress" lines, the prepare share of the bar,
// cancellation, FFmpeg's own words on failure, and an earlier output that only a finished run replaces.
#include "core/ffmpeg_tools.h"
#include "run_worker.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "workers/export_worker.h"

#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

namespace qv {
namespace {

struct Outcome {
    std::vector<double> progress;
    QStringList statuses;
    // Counts the emissions instead of noting that one came, so a worker that reports its end twice
    // fails the tests, which expect exactly 1.
    int finished = 0;
    bool ok = false;
    QString message;
};

// The connections name no receiver, so the lambdas run directly in the thread that emits. Both
// arguments are captured by reference; the tests read the outcome only after run_worker has waited
// for the thread, which is why no lock is taken.
void watch(ExportWorker& w, Outcome& o) {
    QObject::connect(&w, &ExportWorker::progress, [&](double f) { o.progress.push_back(f); });
    QObject::connect(&w, &ExportWorker::status, [&](const QString& s) { o.statuses << s; });
    QObject::connect(&w, &ExportWorker::finished_ok, [&](bool ok, const QString& m) {
        ++o.finished;
        o.ok = ok;
        o.message = m;
    });
}

// Builds a complete command, program first, that encodes a generated picture, so no input file is
// needed. The progress lines go to standard output through pipe:1, and "file:" makes FFmpeg take
// the rest as a plain path whatever characters it holds.
QStringList encode(const QString& out, double seconds) {
    return {*ffmpeg_path(), "-y",         "-v",
            "error",        "-nostdin",   "-f",
            "lavfi",        "-i",         QStringLiteral("testsrc2=s=160x90:r=25:d=%1").arg(seconds),
            "-c:v",         "libx264",    "-preset",
            "ultrafast",    "-progress",  "pipe:1",
            "-nostats",     "file:" + out};
}

TEST(ExportWorker, ProgressLinesMapOntoTheBar) {
    // FFmpeg's out_time_ms counts microseconds despite its name: 2500000 is 2.5 s of 10, a
    // quarter. The bar starts at 0.25 and has 0.75 left, so 0.25 + 0.25 * 0.75 = 0.4375.
    EXPECT_DOUBLE_EQ(*ExportWorker::progress_of("out_time_ms=2500000", 10, 0.25, 0.75), 0.4375);
    // Blanks around the line are ignored, and 20 s of an expected 10 stops at the full bar.
    EXPECT_DOUBLE_EQ(*ExportWorker::progress_of(" out_time_us=20000000 ", 10, 0, 1), 1.0);
    EXPECT_FALSE(ExportWorker::progress_of("out_time_us=N/A", 10, 0, 1));
    EXPECT_FALSE(ExportWorker::progress_of("out_time=00:00:01.000000", 10, 0, 1));
}

TEST(ExportWorker, FinishedRunReplacesTheOutputFromItsPartialSibling) {
    test::TempDir dir;
    const QString out = dir.file("-movie.mp4");
    test::write_file(out, "earlier");
    const QString partial = partial_sibling(out);
    // FFmpeg picks the container from the suffix, so the partial name must keep it. Staying in the
    // same directory lets the finished file take its place by a rename.
    EXPECT_TRUE(partial.endsWith(".mp4"));
    EXPECT_EQ(QFileInfo(partial).absolutePath(), QFileInfo(out).absolutePath());
    bool prepared = false;
    // The command list is empty because the prepare step returns the one to run.
    ExportWorker w({}, 1.0, nullptr, ExportWorker::Prepare([&](auto progress, auto) {
                       progress(0.5);
                       prepared = true;
                       return encode(partial, 1.0);
                   }));
    w.set_output(partial, out);
    Outcome o;
    watch(w, o);
    test::run_worker(w);
    ASSERT_TRUE(o.ok) << qPrintable(o.message);
    EXPECT_TRUE(prepared);
    EXPECT_EQ(o.finished, 1);
    EXPECT_EQ(o.message, "Export finished.");
    EXPECT_EQ(o.statuses, (QStringList{"Preparing reversed clips…", "Rendering…"}));
    ASSERT_GE(o.progress.size(), 2u);
    // Preparing owns the first quarter of the bar, so its 0.5 arrives as 0.5 * 0.25 = 0.125;
    // rendering must not fall back below that.
    EXPECT_DOUBLE_EQ(o.progress.front(), 0.125);
    EXPECT_DOUBLE_EQ(o.progress.back(), 1.0);
    for (double f : o.progress)
        EXPECT_GE(f, 0.125);
    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_NE(test::read_file(out), "earlier");
    EXPECT_GT(QFileInfo(out).size(), 1000);
}

TEST(ExportWorker, FailureGivesFfmpegsWordsAndKeepsTheEarlierFile) {
    test::TempDir dir;
    const QString out = dir.file("movie.mp4");
    test::write_file(out, "earlier");
    const QString partial = partial_sibling(out);
    QStringList cmd = encode(partial, 1.0);
    // The position is looked up again for the second insert because the first moved "-c:v" along
    // by one; the result reads -vf nosuchfilter -c:v.
    cmd.insert(cmd.indexOf("-c:v"), "-vf");
    cmd.insert(cmd.indexOf("-c:v"), "nosuchfilter");
    ExportWorker w(cmd, 1.0);
    w.set_output(partial, out);
    Outcome o;
    watch(w, o);
    test::run_worker(w);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.finished, 1);
    EXPECT_TRUE(o.message.contains("No such filter: 'nosuchfilter'")) << qPrintable(o.message);
    EXPECT_EQ(test::read_file(out), "earlier");
    EXPECT_FALSE(QFile::exists(partial));
}

TEST(ExportWorker, CancelEndsFfmpegAndTheFileIsUntouched) {
    test::TempDir dir;
    const QString out = dir.file("movie.mp4");
    test::write_file(out, "earlier");
    const QString partial = partial_sibling(out);
    // Ten minutes of video keep the encode busy well past the cancel at 700 ms.
    ExportWorker w(encode(partial, 600.0), 600.0);
    w.set_output(partial, out);
    Outcome o;
    watch(w, o);
    // The timer fires in this thread, inside the event loop that run_worker runs, while the worker
    // thread is occupied with FFmpeg.
    QTimer::singleShot(700, &w, &ExportWorker::cancel);
    test::run_worker(w, 20000);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.finished, 1);
    EXPECT_TRUE(o.message.contains("cancel", Qt::CaseInsensitive));
    EXPECT_EQ(test::read_file(out), "earlier");
    EXPECT_FALSE(QFile::exists(partial));

    // An exception from the prepare step ends the run before there is a command, and its text
    // becomes the final message unchanged.
    ExportWorker early({}, 1.0, nullptr, ExportWorker::Prepare([](auto, auto) -> QStringList {
                           throw std::runtime_error("Export cancelled.");
                       }));
    Outcome e;
    watch(early, e);
    test::run_worker(early);
    EXPECT_EQ(e.finished, 1);
    EXPECT_EQ(e.message, "Export cancelled.");
}

} // namespace
} // namespace qv
