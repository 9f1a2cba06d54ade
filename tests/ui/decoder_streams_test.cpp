#include "core/ffmpeg_tools.h"
#include "ui/preview/decoder_streams.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qv;

namespace {

// Raw 4×4 "bgr0" frames at 30 fps whose every byte is frame_number × 8 (+ offset): each frame says
// which one it is.
CommandLine numbered_video(int frames, int offset = 0, int size = 4, const QString& tag = QString()) {
    QString graph =
        QStringLiteral("nullsrc=s=%1x%1:r=30,format=gbrp,geq=r='N*8+%2':g='N*8+%2':b='N*8+%2'").arg(size).arg(offset);
    QStringList args = {"-v", "error", "-nostdin", "-f", "lavfi", "-i", graph, "-frames:v", QString::number(frames)};
    if (!tag.isEmpty())
        args << "-metadata" << QStringLiteral("comment=%1").arg(tag); // lets a test find its own process
    args << "-f" << "rawvideo" << "-pix_fmt" << "bgr0" << "-";
    return {ffmpeg_path().value_or("ffmpeg"), args};
}

CommandLine pcm_samples(int samples, int channels) {
    return {ffmpeg_path().value_or("ffmpeg"),
            {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-af",
             QStringLiteral("atrim=end_sample=%1").arg(samples), "-ac", QString::number(channels), "-f", "s16le", "-"}};
}

bool wait_until(const std::function<bool()>& condition, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// Processes whose command line holds `marker`, from the process table.
int processes_with(const QByteArray& marker) {
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (pid.toInt() > 0 && file.open(QIODevice::ReadOnly) && file.readAll().contains(marker))
            ++count;
    }
    return count;
}

// One 4×4 frame that takes `seconds` to come: FFmpeg reads its source at its own pace and skips what
// comes before. `tag` lets a test find the process.
CommandLine slow_still(int seconds, const QString& tag) {
    return {ffmpeg_path().value_or("ffmpeg"),
            {"-v", "error", "-nostdin", "-re", "-f", "lavfi", "-i", "nullsrc=s=4x4:r=30", "-ss",
             QString::number(seconds), "-frames:v", "1", "-metadata", QStringLiteral("comment=%1").arg(tag), "-f",
             "rawvideo", "-pix_fmt", "bgr0", "-"}};
}

int frame_value(const QByteArray& frame) {
    return static_cast<unsigned char>(frame.at(0));
}

} // namespace

TEST(DecoderStreams, VideoQueuesOnlyWholeFramesAndPopsTheNewestDue) {
    // Frames of 4×4 decoded as if they were 4×8: ten frames make five whole ones.
    VideoStream halves(DecoderStream::commands_from({numbered_video(11)}), 4, 8, 30, "k", 0, 1);
    halves.start();
    ASSERT_TRUE(halves.wait(20000));
    EXPECT_EQ(halves.queued(), 5);

    VideoStream stream(DecoderStream::commands_from({numbered_video(40)}), 4, 4, 30, "k", 2.0, 4.0);
    stream.start();
    ASSERT_TRUE(wait_until([&] { return stream.queued() == VideoStream::MAX_FRAMES; }));
    EXPECT_FALSE(stream.pop_due(1.5).has_value());
    EXPECT_EQ(stream.queued(), 12);
    std::optional<QByteArray> frame = stream.pop_due(2.1);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size(), 64);
    EXPECT_EQ(frame_value(*frame), 3 * 8);
    // Frames 4 onwards stayed queued (the decoder may already be refilling behind them).
    std::optional<QByteArray> next = stream.pop_due(2.0 + 4.0 / 30);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(frame_value(*next), 4 * 8);
    stream.stop();
    EXPECT_TRUE(stream.wait(2000));
}

TEST(DecoderStreams, PiecesFormOneContinuousSequence) {
    VideoStream stream(
        DecoderStream::commands_from({numbered_video(2, 0), numbered_video(2, 100), numbered_video(2, 200)}), 4, 4, 30,
        "rev", 0, 1);
    stream.start();
    ASSERT_TRUE(stream.wait(10000));
    EXPECT_EQ(stream.queued(), 6);
    std::optional<QByteArray> third = stream.pop_due(2.0 / 30);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(frame_value(*third), 100); // first frame of the second piece is sequence number 2
    std::optional<QByteArray> last = stream.pop_due(5.0 / 30);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(frame_value(*last), 208);
    EXPECT_TRUE(stream.drained());
}

TEST(DecoderStreams, AudioKeepsWholeSampleFramesOfAShortTail) {
    AudioStream stream(DecoderStream::commands_from({pcm_samples(5, 1)}), "a", 0, 1); // 10 bytes
    stream.start();
    ASSERT_TRUE(stream.wait(10000));
    std::optional<QByteArray> block = stream.take();
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->size(), 8);
    EXPECT_FALSE(stream.take().has_value());
    EXPECT_TRUE(stream.drained());

    AudioStream full(DecoderStream::commands_from({pcm_samples(4096 * 2 + 100, 2)}), "b", 0, 1);
    full.start();
    ASSERT_TRUE(full.wait(10000));
    EXPECT_EQ(full.take()->size(), AudioStream::CHUNK_BYTES);
    EXPECT_EQ(full.take()->size(), AudioStream::CHUNK_BYTES);
    EXPECT_EQ(full.take()->size(), 400);
}

TEST(DecoderStreams, StopEndsAStreamBlockedOnAFullQueuePromptly) {
    const QString tag = QStringLiteral("qv-stop-test-%1").arg(QCoreApplication::applicationPid());
    VideoStream stream(DecoderStream::commands_from({numbered_video(100000, 0, 62, tag)}), 62, 62, 30, "k", 0, 100);
    stream.start();
    ASSERT_TRUE(wait_until([&] { return stream.queued() == VideoStream::MAX_FRAMES; }));
    QThread::msleep(100); // FFmpeg now waits on the full pipe
    EXPECT_EQ(processes_with(tag.toUtf8()), 1);
    QElapsedTimer clock;
    clock.start();
    stream.stop();
    EXPECT_TRUE(stream.wait(3000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(processes_with(tag.toUtf8()), 0);
}

TEST(DecoderStreams, FailureIsReportedAndReleasesTheClock) {
    CommandLine broken{ffmpeg_path().value_or("ffmpeg"),
                       {"-v", "error", "-nostdin", "-i", "/no/such/file.mp4", "-f", "rawvideo", "-"}};
    VideoStream stream(DecoderStream::commands_from({broken}), 4, 4, 30, "k", 0, 1);
    QSignalSpy failed(&stream, &DecoderStream::failed);
    stream.start();
    ASSERT_TRUE(failed.wait(10000));
    QString text = failed.at(0).at(0).toString();
    EXPECT_TRUE(text.startsWith("Preview: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("No such file")) << text.toStdString();
    ASSERT_TRUE(stream.wait(2000));
    EXPECT_TRUE(stream.ready());

    VideoStream missing(DecoderStream::commands_from({{"/no/such/program", {}}}), 4, 4, 30, "k", 0, 1);
    QSignalSpy missing_failed(&missing, &DecoderStream::failed);
    missing.start();
    ASSERT_TRUE(missing_failed.wait(10000));
    EXPECT_TRUE(missing_failed.at(0).at(0).toString().startsWith("Preview: "));
}

TEST(DecoderStreams, StillWorkerRunsOnlyTheNewestRequestOfASlot) {
    StillWorker worker;
    QSignalSpy ready(&worker, &StillWorker::ready);
    worker.request("c1", "old", numbered_video(1, 0), 64);
    worker.request("c1", "new", numbered_video(1, 40), 64);
    worker.request("c2", "other", numbered_video(1, 0, 2), 64); // yields 16 bytes: too few, so empty
    worker.start();
    ASSERT_TRUE(wait_until(
        [&] {
            QCoreApplication::processEvents();
            return ready.count() >= 2;
        },
        15000));
    QThread::msleep(200);
    QCoreApplication::processEvents();
    ASSERT_EQ(ready.count(), 2);
    EXPECT_EQ(ready.at(0).at(0).toString(), "c1");
    EXPECT_EQ(ready.at(0).at(1).toString(), "new");
    EXPECT_EQ(frame_value(ready.at(0).at(2).toByteArray()), 40);
    EXPECT_EQ(ready.at(1).at(1).toString(), "other");
    EXPECT_TRUE(ready.at(1).at(2).toByteArray().isEmpty());
    worker.shutdown();
    EXPECT_TRUE(worker.wait(2000));
}

// A layer that moved on to a cached still, or began to play, drops what it asked for: the still being
// decoded for it ends then, not when FFmpeg is done, and is not handed over. A newer request of the same
// slot (scrubbing) lets it finish, so a layer being dragged still sees pictures.
TEST(DecoderStreams, AStillDroppedWhileDecodedEndsAtOnceUnlessAskedAgain) {
    StillWorker worker;
    QSignalSpy ready(&worker, &StillWorker::ready);
    worker.start();
    auto ready_count = [&](int n) {
        return wait_until(
            [&] {
                QCoreApplication::processEvents();
                return ready.count() >= n;
            },
            15000);
    };
    worker.request("c1", "slow", slow_still(3, "dropped-still"), 64);
    ASSERT_TRUE(wait_until([] { return processes_with("dropped-still") == 1; }));
    QElapsedTimer clock;
    clock.start();
    worker.drop("c1");
    worker.request("c2", "next", numbered_video(1, 8), 64);
    ASSERT_TRUE(ready_count(1));
    EXPECT_LT(clock.elapsed(), 2000); // the dropped still alone takes 3 s
    EXPECT_EQ(ready.at(0).at(1).toString(), "next");
    EXPECT_EQ(processes_with("dropped-still"), 0);

    worker.request("c1", "passed", slow_still(1, "passed-still"), 64);
    ASSERT_TRUE(wait_until([] { return processes_with("passed-still") == 1; }));
    worker.request("c1", "newer", numbered_video(1, 16), 64);
    ASSERT_TRUE(ready_count(3));
    EXPECT_EQ(ready.at(1).at(1).toString(), "passed");
    EXPECT_EQ(ready.at(1).at(2).toByteArray().size(), 64);
    EXPECT_EQ(ready.at(2).at(1).toString(), "newer");
    EXPECT_EQ(frame_value(ready.at(2).at(2).toByteArray()), 16);
    worker.shutdown();
    EXPECT_TRUE(worker.wait(2000));
}
