/*
 * Runs the filter preview worker against real pictures and checks that each job gets one answer,
 * in job order, with a null image where no picture could be made. The local run_worker starts the
 * thread, gathers the answers directly in the emitting thread and blocks until the worker ends, so
 * no event loop is involved. The tests also cover stopping before and during a run, the removal of
 * scratch directories, and a search path without FFmpeg.
 */
#include "support/media.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "workers/filter_preview_worker.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <gtest/gtest.h>

namespace qv {
namespace {

struct Answer {
    QString key;
    QImage image;
};

// Runs the worker to its end and collects what it reported, in order.
std::vector<Answer> run_worker(FilterPreviewWorker& worker, int stop_after = -1) {
    // Filled by the worker's thread and returned once the wait is over; the handler takes the
    // mutex for each answer.
    std::vector<Answer> answers;
    QMutex mutex;
    QObject::connect(
        &worker, &FilterPreviewWorker::ready, &worker,
        [&](const QString& key, const QImage& image) {
            QMutexLocker lock(&mutex);
            answers.push_back({key, image});
            // A negative stop_after lets the run go to its end. The direct connection matters
            // here: stop() is called before the emit returns, so the worker sees it before its
            // next job. A queued call would come too late for an exact count.
            if (stop_after >= 0 && static_cast<int>(answers.size()) >= stop_after)
                worker.stop();
        },
        Qt::DirectConnection);
    worker.start();
    EXPECT_TRUE(worker.wait(60000));
    return answers;
}

// Writes a cube table with two points per axis, red varying fastest as the format demands. Each
// entry holds green, blue, red in place of red, green, blue, so 0x204060 comes out as 0x406020.
QString write_swap_lut(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("LUT_3D_SIZE 2\n");
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                file.write(QByteArray::number(g) + ' ' + QByteArray::number(b) + ' ' + QByteArray::number(r) + '\n');
    return path;
}

TEST(FilterPreviewWorker, RendersEveryJobInOrderAndCleansUp) {
    test::TempDir dir;
    const QString src = test::make_image(dir.file("src.png"), {64, 36}, "0x204060");
    const QString lut = write_swap_lut(dir.file("swap.cube"));
    const QString scratch = dir.file("tmp");
    ASSERT_TRUE(QDir().mkpath(scratch));
    // Sends temporary files to a directory of this test's own, so that leftovers can be looked for
    // at the end.
    test::EnvGuard tmp("TMPDIR", scratch);

    // Two jobs yield pictures and two do not: an empty filter has nothing to render, and the last
    // names a table that does not exist. Both must still be answered, or the caller would wait for
    // their keys.
    FilterPreviewWorker worker(src, {{"warm", Json{{"name", "warm"}}},
                                     {"none", Json::object()},
                                     {"lut", Json{{"name", "lut"}, {"lut", utf8(lut)}}},
                                     {"gone", Json{{"name", "lut"}, {"lut", utf8(dir.file("gone.cube"))}}}});
    std::vector<Answer> answers = run_worker(worker);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].key, "warm");
    EXPECT_EQ(answers[1].key, "none");
    EXPECT_EQ(answers[2].key, "lut");
    EXPECT_EQ(answers[3].key, "gone");
    ASSERT_FALSE(answers[0].image.isNull());
    EXPECT_EQ(answers[0].image.size(), QSize(64, 36));
    EXPECT_TRUE(answers[1].image.isNull());
    ASSERT_FALSE(answers[2].image.isNull());
    const QColor swapped = answers[2].image.pixelColor(10, 10);
    // The margin of 3 allows for rounding in the colour conversions.
    EXPECT_NEAR(swapped.red(), 0x40, 3);
    EXPECT_NEAR(swapped.green(), 0x60, 3);
    EXPECT_NEAR(swapped.blue(), 0x20, 3);
    EXPECT_TRUE(answers[3].image.isNull());
    EXPECT_TRUE(QDir(scratch).entryList({"quorvel_fprev_*"}, QDir::Dirs | QDir::Hidden).isEmpty());
}

TEST(FilterPreviewWorker, StoppingEndsTheRunQuietly) {
    test::TempDir dir;
    const QString src = test::make_image(dir.file("src.png"), {32, 32}, "gray");
    std::vector<FilterPreviewJob> jobs;
    for (int i = 0; i < 6; ++i)
        jobs.push_back({QString::number(i), Json{{"name", "vivid"}}});
    {
        FilterPreviewWorker worker(src, jobs);
        // Stopped before run_worker starts the thread, so the request has to outlast start().
        worker.stop();
        EXPECT_TRUE(run_worker(worker).empty());
    }
    FilterPreviewWorker worker(src, jobs);
    EXPECT_EQ(run_worker(worker, 2).size(), 2u);
}

TEST(FilterPreviewWorker, WithoutFfmpegEveryJobGetsNoPicture) {
    test::TempDir dir;
    test::EnvGuard path("PATH", dir.path());
    test::EnvGuard program("QUORVEL_FFMPEG", QString());
    FilterPreviewWorker worker(dir.file("src.png"), {{"a", Json{{"name", "warm"}}}, {"b", Json{{"name", "bw"}}}});
    std::vector<Answer> answers = run_worker(worker);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].image.isNull());
    EXPECT_TRUE(answers[1].image.isNull());
}

} // namespace
} // namespace qv
