/*
 * Runs the proxy worker on real encodes and checks the queue it works through: one ready signal
 * per finished job, in order, with progress between 0 and 1 on the way. A receiver in this thread
 * collects both signals while run_worker runs the event loop. An unreadable file must not end the
 * queue, but a stop must end it, and leave no file in the cache directory.
 */
#include "core/proxy.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "workers/proxy_worker.h"
#include "workers/run_worker.h"

#include <QDir>
#include <QFile>

namespace qv {
namespace {

// A proxy path means success and an error text means failure; with both empty the job was stopped.
struct Ready {
    QString source;
    QString proxy;
    QString error;
};

struct Progress {
    QString source;
    double fraction;
};

TEST(ProxyWorkerTest, MakesTheQueueInOrder) {
    test::TempDir dir;
    const QString cache = dir.file("Proxies");
    test::make_video(dir.file("uhd.mp4"), 1.0, {3840, 2160}, 25, 0);
    test::make_video(dir.file("square.mp4"), 0.4, {1000, 1000}, 25, 0);
    QFile text(dir.file("broken.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no video here");
    text.close();
    // The unreadable file sits in the middle, so the third job shows that the queue goes on after
    // a failure. The number beside each path is the clip's length in seconds, the measure for its
    // progress.
    ProxyWorker worker({{dir.file("uhd.mp4"), 1.0}, {dir.file("broken.mp4"), 1.0}, {dir.file("square.mp4"), 0.4}},
                       cache);
    std::vector<Ready> ready;
    std::vector<Progress> progress;
    QObject receiver;
    QObject::connect(&worker, &ProxyWorker::ready, &receiver,
                     [&](const QString& s, const QString& p, const QString& e) {
                         ready.push_back({s, p, e});
                     });
    QObject::connect(&worker, &ProxyWorker::progress, &receiver, [&](const QString& s, double f) {
        progress.push_back({s, f});
    });
    test::run_worker(worker);

    ASSERT_EQ(ready.size(), 3u);
    EXPECT_EQ(ready[0].source, dir.file("uhd.mp4"));
    EXPECT_EQ(ready[0].proxy, proxy::proxy_path(dir.file("uhd.mp4"), cache));
    EXPECT_TRUE(ready[0].error.isEmpty());
    EXPECT_EQ(ready[1].source, dir.file("broken.mp4"));
    EXPECT_TRUE(ready[1].proxy.isEmpty());
    EXPECT_FALSE(ready[1].error.isEmpty());
    EXPECT_EQ(ready[2].proxy, proxy::lookup(dir.file("square.mp4"), cache));
    ASSERT_FALSE(progress.empty());
    // Jobs run one after another, so the last report belongs to the last job and closes at exactly
    // 1.0.
    EXPECT_EQ(progress.back().source, dir.file("square.mp4"));
    EXPECT_DOUBLE_EQ(progress.back().fraction, 1.0);
    for (const Progress& p : progress) {
        EXPECT_GE(p.fraction, 0.0);
        EXPECT_LE(p.fraction, 1.0);
        // A file that cannot be encoded reports its error without any progress before it.
        EXPECT_NE(p.source, dir.file("broken.mp4"));
    }
}

TEST(ProxyWorkerTest, StoppingKillsTheEncodeAndTakesNoFurtherJob) {
    test::TempDir dir;
    const QString cache = dir.file("Proxies");
    test::make_video(dir.file("heavy.mp4"), 3.0, {3840, 2160}, 25, 0);
    test::make_video(dir.file("next.mp4"), 0.2, {1920, 1080}, 25, 0);
    // Three seconds of 3840x2160 keep the encode running long enough for the stop to reach it.
    ProxyWorker worker({{dir.file("heavy.mp4"), 3.0}, {dir.file("next.mp4"), 0.2}}, cache);
    std::vector<Ready> ready;
    QObject receiver;
    QObject::connect(&worker, &ProxyWorker::ready, &receiver,
                     [&](const QString& s, const QString& p, const QString& e) {
                         ready.push_back({s, p, e});
                     });
    // Stop as soon as the first progress report reaches this thread, as "Clear Proxy Cache" would.
    QObject::connect(&worker, &ProxyWorker::progress, &receiver, [&] { worker.stop(); });
    test::run_worker(worker);
    // The interrupted job still answers once, while next.mp4, not yet begun, gets no answer at
    // all.
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].source, dir.file("heavy.mp4"));
    EXPECT_TRUE(ready[0].proxy.isEmpty());
    EXPECT_TRUE(ready[0].error.isEmpty());
    // Hidden files are listed too, so a half-written proxy under a dotted name would also be
    // found.
    EXPECT_EQ(QDir(cache).entryList(QDir::Files | QDir::Hidden), QStringList());
}

} // namespace
} // namespace qv
