/*
 * Feeds batches of media files to the worker, which probes them and makes thumbnails on a pool of
 * threads, and checks that results come back in job order in the thread of the receiver. The
 * collect helper connects a receiver and runs the event loop until the worker is done, so tests
 * can compare results with jobs by index. Stopping is tested apart, with a batch too long to
 * finish.
 */
#include "support/media.h"
#include "support/temp_dir.h"
#include "workers/media_worker.h"
#include "workers/run_worker.h"

#include <QFile>

namespace qv {
namespace {

using test::TempDir;

struct Delivered {
    QString path;
    std::optional<ProbeInfo> info;
    std::optional<QImage> image;
    QString error;
    // Taken inside the handler, since afterwards nothing tells which thread it ran in.
    bool on_main_thread;
};

std::vector<Delivered> collect(MediaWorker& worker, int bound_ms = 60000) {
    std::vector<Delivered> results;
    // Lives in the calling thread, which makes Qt queue signals from other threads to this one;
    // results therefore needs no lock.
    QObject receiver;
    QObject::connect(&worker, &MediaWorker::ready, &receiver,
                     [&](const QString& path, const std::optional<ProbeInfo>& info, const std::optional<QImage>& image,
                         const QString& error) {
                         results.push_back({path, info, image, error, QThread::currentThread() == receiver.thread()});
                     });
    test::run_worker(worker, bound_ms);
    return results;
}

TEST(MediaWorkerTest, PoolSize) {
    struct Case {
        int jobs, cores, threads;
    } cases[] = {{1, 8, 1}, {10, 8, 4}, {3, 2, 2}, {0, 4, 1}, {5, 0, 2}, {5, -1, 2}, {2, 16, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(MediaWorker::pool_size(c.jobs, c.cores), c.threads) << c.jobs << " jobs, " << c.cores << " cores";
}

TEST(MediaWorkerTest, ResultsArriveOncePerJobInJobOrder) {
    TempDir dir;
    // The first job is the slowest, so later jobs finish first on the pool and must wait their turn.
    test::make_video(dir.file("big first.mp4"), 2.0, {1920, 1080}, 25, 440);
    test::make_video(dir.file("clip.mp4"), 1.0, {160, 120}, 25, 0);
    test::make_image(dir.file("still.png"), {64, 48});
    test::make_audio(dir.file("tone.wav"), 1.0);
    // Plain text under a video name: the job has to fail on its content, not on its suffix.
    QFile text(dir.file("notes.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not media");
    text.close();
    // clip.mp4 is listed twice with different requests, so a result belongs to its job by position
    // and not by path.
    std::vector<MediaJob> jobs = {{dir.file("big first.mp4")}, {dir.file("clip.mp4")},
                                  {dir.file("still.png")},     {dir.file("tone.wav")},
                                  {dir.file("notes.mp4")},     {dir.file("clip.mp4"), false, "video", 1.0},
                                  {dir.file("missing.mp4")}};
    MediaWorker worker(jobs);
    std::vector<Delivered> results = collect(worker);
    EXPECT_EQ(worker.threads_used(), MediaWorker::pool_size(7, QThread::idealThreadCount()));
    ASSERT_EQ(results.size(), jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(results[i].path, jobs[i].path) << i;
        EXPECT_TRUE(results[i].on_main_thread);
    }
    ASSERT_TRUE(results[0].info);
    EXPECT_EQ(results[0].info->width, 1920);
    EXPECT_TRUE(results[0].info->has_audio);
    ASSERT_TRUE(results[0].image);
    // Thumbnails are 360 high with the width in proportion: 1920x1080 becomes 640x360, and the
    // small 160x120 clip is enlarged to 480x360.
    EXPECT_EQ(results[0].image->height(), 360);
    EXPECT_EQ(results[0].image->width(), 640);
    ASSERT_TRUE(results[1].info);
    EXPECT_EQ(results[1].info->kind, "video");
    ASSERT_TRUE(results[1].image);
    EXPECT_EQ(results[1].image->size(), QSize(480, 360));
    ASSERT_TRUE(results[2].info);
    EXPECT_EQ(results[2].info->kind, "image");
    ASSERT_TRUE(results[2].image);
    EXPECT_EQ(results[2].image->height(), 360);
    ASSERT_TRUE(results[3].info);
    EXPECT_EQ(results[3].info->kind, "audio");
    // Sound has no picture, and that is no failure: the record is there and the error stays empty.
    EXPECT_FALSE(results[3].image);
    EXPECT_TRUE(results[3].error.isEmpty());
    EXPECT_FALSE(results[4].info);
    EXPECT_FALSE(results[4].image);
    EXPECT_FALSE(results[4].error.isEmpty());
    // A thumbnail-only job reports no probe record but its picture.
    EXPECT_FALSE(results[5].info);
    ASSERT_TRUE(results[5].image);
    EXPECT_EQ(results[5].image->height(), 360);
    EXPECT_TRUE(results[5].error.isEmpty());
    EXPECT_EQ(results[6].error, "file not found: " + dir.file("missing.mp4"));

    MediaWorker single({{dir.file("clip.mp4")}});
    EXPECT_EQ(collect(single).size(), 1u);
    EXPECT_EQ(single.threads_used(), 1);
}

TEST(MediaWorkerTest, StoppingEndsTheBatchEarly) {
    TempDir dir;
    test::make_video(dir.file("clip.mp4"), 1.0, {160, 120}, 25, 440);
    // Forty jobs are meant to outlast the 100 ms before the stop.
    std::vector<MediaJob> jobs(40, MediaJob{dir.file("clip.mp4")});
    MediaWorker worker(jobs);
    int delivered = 0;
    QObject receiver;
    QObject::connect(&worker, &MediaWorker::ready, &receiver, [&] { ++delivered; });
    // Started without run_worker, so no event loop runs here and deliveries stay queued until
    // processEvents below; only then does the count mean anything.
    worker.start();
    QThread::msleep(100);
    EXPECT_TRUE(worker.stop_and_wait(5000));
    QCoreApplication::processEvents();
    EXPECT_LT(delivered, 40);
}

} // namespace
} // namespace qv
