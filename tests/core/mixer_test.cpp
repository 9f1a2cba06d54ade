/*
 * Checks how 16-bit stereo sources are read in blocks on a shared frame timeline and summed into
 * one. Each test queues bytes in a FakeStream, whose callbacks hand them to a MixSource, then
 * reads that source directly or through a Mixer. Because the queue can be filled between reads, a
 * test decides whether data is on time, late or finished. Sample values are chosen so that one
 * sample shows which frames were played or added.
 */
#include "core/mixer.h"

#include <QtEndian>

#include <deque>
#include <gtest/gtest.h>

using namespace qv;

namespace {

// Mono-equivalent stereo frames whose left and right samples both carry the frame's stream index,
// so a block shows exactly which stream frames it played.
QByteArray numbered_frames(int first, int count) {
    QByteArray bytes(count * 4, '\0');
    for (int i = 0; i < count; ++i) {
        // The modulo keeps the value inside qint16, so frames 30000 apart would look alike.
        qint16 value = static_cast<qint16>((first + i) % 30000);
        qToLittleEndian<qint16>(value, bytes.data() + i * 4);
        qToLittleEndian<qint16>(value, bytes.data() + i * 4 + 2);
    }
    return bytes;
}

QByteArray constant_frames(qint16 value, int count) {
    QByteArray bytes(count * 4, '\0');
    // This counts samples, two per frame, so both channels are filled.
    for (int i = 0; i < count * 2; ++i)
        qToLittleEndian<qint16>(value, bytes.data() + i * 2);
    return bytes;
}

qint16 left_sample(const QByteArray& block, int frame) {
    return qFromLittleEndian<qint16>(block.constData() + frame * 4);
}

// A stream fed by the test: chunks queued now are what `take` hands out.
struct FakeStream {
    std::deque<QByteArray> chunks;
    // Ending alone is not enough: the source reports its end only once the queue is drained too.
    bool ended = false;
    // Both callbacks capture this, so the FakeStream must outlive the source and stay at the same
    // address.
    MixSource source(long long start) {
        return MixSource(
            QStringLiteral("s"),
            [this]() -> std::optional<QByteArray> {
                if (chunks.empty())
                    return std::nullopt;
                QByteArray c = chunks.front();
                chunks.pop_front();
                return c;
            },
            start, 2, [this] { return ended && chunks.empty(); });
    }
};

} // namespace

TEST(Mixer, SumSaturatesInsteadOfWrapping) {
    QByteArray plus = constant_frames(30000, 4);
    QByteArray minus = constant_frames(-30000, 4);
    // 30000 + 30000 is 60000, which clamps to 32767; wrapping would give -5536.
    EXPECT_EQ(left_sample(mix_blocks({plus, plus}, plus.size()), 0), 32767);
    EXPECT_EQ(left_sample(mix_blocks({minus, minus}, minus.size()), 3), -32768);
    EXPECT_EQ(left_sample(mix_blocks({plus, minus, constant_frames(5, 4)}, plus.size()), 1), 5);
    // The length is in bytes, and no inputs still yield a full block of silence.
    EXPECT_EQ(mix_blocks({}, 16), QByteArray(16, '\0'));
    EXPECT_EQ(mix_blocks({plus}, plus.size()), plus);
}

TEST(Mixer, SourceStartingInsideABlockLeadsWithSilence) {
    FakeStream stream;
    // Numbering from 1 keeps the first stream frame distinct from silence.
    stream.chunks.push_back(numbered_frames(1, 2000));
    MixSource source = stream.source(100);
    QByteArray block = source.read(0, 1024);
    EXPECT_EQ(left_sample(block, 99), 0);
    EXPECT_EQ(left_sample(block, 100), 1);
    // Block frame 1023 is stream frame 923, which carries 924 because numbering began at 1.
    EXPECT_EQ(left_sample(block, 1023), 924);
    EXPECT_EQ(source.consumed(), 924);
}

TEST(Mixer, LateStreamOwesFramesAndCatchesUpInPlace) {
    FakeStream stream;
    MixSource source = stream.source(0);
    QByteArray first = source.read(0, 1024);
    EXPECT_EQ(first, QByteArray(4096, '\0'));
    EXPECT_EQ(source.debt(), 1024);

    stream.chunks.push_back(numbered_frames(0, 2048));
    QByteArray second = source.read(1024, 1024);
    // The first 1024 frames arrived after their time had played as silence, so they are dropped to
    // pay the debt, yet still count as consumed.
    EXPECT_EQ(left_sample(second, 0), 1024);
    EXPECT_EQ(left_sample(second, 1023), 2047);
    EXPECT_EQ(source.debt(), 0);
    EXPECT_EQ(source.consumed(), 2048);
}

TEST(Mixer, BlockBeforeTheAccountedPositionChangesNothing) {
    FakeStream stream;
    stream.chunks.push_back(numbered_frames(0, 4096));
    MixSource source = stream.source(0);
    source.read(0, 2048);
    long long consumed = source.consumed();
    long long buffered = source.buffered_frames();
    // Frames 512 to 767 lie before position 2048, so the read returns 256 silent frames.
    EXPECT_EQ(source.read(512, 256), QByteArray(1024, '\0'));
    EXPECT_EQ(source.consumed(), consumed);
    EXPECT_EQ(source.buffered_frames(), buffered);
}

TEST(Mixer, FinishedEmptySourcesAreOverAndNotWaitedFor) {
    FakeStream done;
    done.ended = true;
    MixSource finished = done.source(0);
    Mixer mixer;
    EXPECT_TRUE(finished.is_over(0));
    EXPECT_TRUE(mixer.ready(0, 1024, {&finished}));
    EXPECT_TRUE(mixer.ready(0, 1024, {}));
    EXPECT_EQ(mixer.mix(0, 8, {&finished}), QByteArray(32, '\0'));

    FakeStream waiting;
    MixSource starving = waiting.source(0);
    EXPECT_FALSE(mixer.ready(0, 1024, {&starving}));
    waiting.chunks.push_back(numbered_frames(0, 1024));
    // The queued chunk is reachable only through the callback, so ready itself has to pull it.
    EXPECT_TRUE(mixer.ready(0, 1024, {&starving}));
    // A source that starts after the block is not due, so it never holds the block up.
    FakeStream later;
    MixSource future = later.source(5000);
    EXPECT_TRUE(mixer.ready(0, 1024, {&future}));
}

TEST(Mixer, MixesDueSourcesSampleAligned) {
    FakeStream a, b;
    a.chunks.push_back(constant_frames(1000, 4800));
    b.chunks.push_back(constant_frames(-300, 4800));
    MixSource sa = a.source(0);
    MixSource sb = b.source(480); // starts 10 ms later
    Mixer mixer;
    QByteArray block = mixer.mix(0, 960, {&sa, &sb});
    EXPECT_EQ(left_sample(block, 479), 1000);
    // Both sources overlap from frame 480: 1000 - 300 = 700.
    EXPECT_EQ(left_sample(block, 480), 700);
    EXPECT_EQ(left_sample(block, 959), 700);
}

TEST(Mixer, FrameOfRoundsHalvesToEven) {
    Mixer mixer(48000);
    EXPECT_EQ(mixer.frame_of(0.5), 24000);
    // Exact halves go to the even neighbour: 0.5 becomes 0, while 1.5 becomes 2.
    EXPECT_EQ(mixer.frame_of(0.5 / 48000), 0);
    EXPECT_EQ(mixer.frame_of(1.5 / 48000), 2);
    // The second argument is subtracted first: 0.5 s at 48000 is 24000.
    EXPECT_EQ(mixer.frame_of(3.0, 2.5), 24000);
}
