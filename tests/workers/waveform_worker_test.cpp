/*
 * Decodes sound files through the waveform worker and checks that each gets exactly one answer,
 * empty when there is no sound or no file. Normal runs go through run_worker, whose event loop
 * delivers the signal to a receiver in this thread. Stopped runs must deliver nothing, whether the
 * stop comes before the start or during the decode.
 */
#include "support/media.h"
#include "support/temp_dir.h"
#include "workers/run_worker.h"
#include "workers/waveform_worker.h"

namespace qv {
namespace {

TEST(WaveformWorkerTest, OneResultPerFileOrNoneWithoutSound) {
    test::TempDir dir;
    test::make_audio(dir.file("tone.m4a"), 2.0);
    test::make_video(dir.file("silent.mp4"), 0.5, {160, 120}, 25, 0);
    struct Case {
        QString path;
        // Fifty peaks per second of sound: the 2 s tone gives about 100, with a margin of 2 for
        // small differences in the decoded length.
        int peaks; // 0: no waveform
    } cases[] = {{dir.file("tone.m4a"), 100}, {dir.file("silent.mp4"), 0}, {dir.file("missing.wav"), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        WaveformWorker worker(c.path);
        std::vector<QString> paths;
        std::optional<Waveform> result;
        QObject receiver;
        QObject::connect(&worker, &WaveformWorker::ready, &receiver,
                         [&](const QString& path, const std::optional<Waveform>& wave) {
                             paths.push_back(path);
                             result = wave;
                         });
        test::run_worker(worker);
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_EQ(paths[0], c.path);
        EXPECT_EQ(result.has_value(), c.peaks > 0);
        if (result) {
            EXPECT_NEAR(result->size(), c.peaks, 2);
        }
    }
}

TEST(WaveformWorkerTest, AStoppedDecodeSaysNothing) {
    test::TempDir dir;
    test::make_audio(dir.file("long.wav"), 60.0);
    // With 0 the worker is stopped before it starts; with 20 it is stopped that many milliseconds
    // into a minute of sound.
    for (int delay_ms : {0, 20}) {
        WaveformWorker worker(dir.file("long.wav"));
        int delivered = 0;
        QObject receiver;
        QObject::connect(&worker, &WaveformWorker::ready, &receiver, [&] { ++delivered; });
        if (delay_ms == 0)
            worker.stop();
        worker.start();
        QThread::msleep(static_cast<unsigned long>(delay_ms));
        EXPECT_TRUE(worker.stop_and_wait(5000));
        // Delivers whatever is still queued, so that a late signal would be counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(delivered, 0) << delay_ms;
    }
}

} // namespace
} // namespace qv
