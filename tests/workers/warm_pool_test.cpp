#include "workers/warm_pool.h"

#include "core/ffmpeg_tools.h"
#include "core/ffmpeg_tools/warm_graphs.h"
#include "support/processes.h"
#include "support/wait.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::test;

namespace {

// Ten frames of a 16×8 test picture from the graph a waiting FFmpeg is told.
const QByteArray GRAPH = "testsrc2=s=16x8:r=10:d=1,format=bgr0[out]";
constexpr int OUTPUT_BYTES = 10 * 16 * 8 * 4;

} // namespace

TEST(WarmPool, KeepsWaitingProcessesThatAnyThreadCanTakeAndTell) {
    const QString ffmpeg = ffmpeg_path().value_or(QString());
    ASSERT_FALSE(ffmpeg.isEmpty());
    const QStringList args = warm_args(WarmOutput::Frames);
    {
        WarmPool pool;
        EXPECT_EQ(pool.take(ffmpeg, args), nullptr); // nothing asked for yet
        pool.keep(ffmpeg, args, 2);
        ASSERT_TRUE(wait_until([&] { return pool.idle() == 2; }, 20000));
        EXPECT_EQ(ffmpeg_descendants().count(QStringLiteral("ffmpeg")), 2);
        EXPECT_EQ(pool.take(ffmpeg, warm_args(WarmOutput::Sound)), nullptr) << "another kind";

        // Taken on a thread of its own, as a decoder does, and used there.
        QByteArray out;
        bool told = false;
        std::unique_ptr<QThread> decoder(QThread::create([&] {
            std::unique_ptr<ProcessRunner> runner = pool.take(ffmpeg, args);
            if (!runner)
                return;
            told = runner->send_input(GRAPH);
            out = runner->wait(20000).out;
        }));
        decoder->start();
        ASSERT_TRUE(decoder->wait(30000));
        EXPECT_TRUE(told);
        EXPECT_EQ(out.size(), OUTPUT_BYTES);
        // The one taken is replaced.
        EXPECT_TRUE(wait_until([&] { return pool.idle() == 2; }, 20000));

        // Held, the pool starts nothing; let go, it fills up again.
        pool.hold(true);
        std::unique_ptr<ProcessRunner> taken = pool.take(ffmpeg, args);
        ASSERT_NE(taken, nullptr);
        QThread::msleep(400);
        EXPECT_EQ(pool.idle(), 1);
        pool.hold(false);
        EXPECT_TRUE(wait_until([&] { return pool.idle() == 2; }, 20000));
        EXPECT_TRUE(taken->send_input(GRAPH));
        EXPECT_EQ(taken->wait(20000).out.size(), OUTPUT_BYTES);
    }
    // Gone with the pool: no waiting FFmpeg is left behind.
    EXPECT_TRUE(ffmpeg_descendants().isEmpty()) << ffmpeg_descendants().join(' ').toStdString();
}

TEST(WarmPool, KeepingFewerEndsTheSurplusAndAProgramThatDoesNotStartIsNotRetried) {
    const QString ffmpeg = ffmpeg_path().value_or(QString());
    ASSERT_FALSE(ffmpeg.isEmpty());
    const QStringList args = warm_args(WarmOutput::Sound);
    WarmPool pool;
    pool.keep(ffmpeg, args, 3);
    ASSERT_TRUE(wait_until([&] { return pool.idle() == 3; }, 20000));
    pool.keep(ffmpeg, args, 1);
    EXPECT_EQ(pool.idle(), 1);
    EXPECT_TRUE(wait_until([&] { return ffmpeg_descendants().size() == 1; }, 5000));
    pool.keep(QStringLiteral("/nonexistent/ffmpeg"), args, 2);
    QThread::msleep(300);
    EXPECT_EQ(pool.idle(), 1);
}
