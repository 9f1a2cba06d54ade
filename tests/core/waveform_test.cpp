/*
 * Tests how 16-bit sound becomes one loudness byte per 20 ms and how those peaks are read back by
 * time. The path is followed in steps: `fold_bucket` on single buckets, `PeakFolder` on a stream
 * cut into pieces, `Waveform` on hand-made peaks, and last `decode_waveform` on real files.
 * Decoding has three outcomes that callers must tell apart: a waveform, an empty optional when the
 * callback asks to stop, and a `WaveformError` when the file cannot give sound.
 */
#include "core/waveform.h"
#include "support/media.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qv {
namespace {

using test::TempDir;

// Packs the values as signed 16-bit little-endian samples, low byte first: -5 is 0xFFFB and
// becomes FB FF.
QByteArray samples(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int v : values) {
        // Going through the unsigned type keeps the bit pattern and makes the shift below bring in
        // zeros instead of copies of the sign bit.
        auto s = static_cast<quint16>(static_cast<qint16>(v));
        bytes.append(static_cast<char>(s & 0xff));
        bytes.append(static_cast<char>(s >> 8));
    }
    return bytes;
}

TEST(WaveformTest, BucketsFoldToTheirLoudestSample) {
    struct Case {
        QByteArray data;
        int byte;
    } cases[] = {{samples({0, 0, 0}), 0},    {samples({-32768}), 255},
                 {samples({32767, 3}), 254}, {samples({100, 16384, -5}), 127},
                 {samples({-16384}), 127},   {samples({128}), 0},
                 {samples({129}), 1}};
    for (const Case& c : cases)
        EXPECT_EQ(fold_bucket(c.data.constData(), c.data.size()), c.byte);
}

TEST(WaveformTest, FoldingAStreamDoesNotDependOnHowItArrives) {
    QByteArray pcm;
    for (int i = 0; i < 80 * 37 + 41; ++i) // 37 whole buckets and a short one of 41 samples
        pcm += samples({static_cast<int>((i * 7919) % 65536) - 32768});
    // The 3001 samples make 37 buckets of 80 plus one of 41, hence the 38 peaks expected below.
    pcm.append('\x01'); // an odd trailing byte is dropped

    PeakFolder whole;
    whole.feed(pcm);
    const QByteArray expected = whole.finish();
    EXPECT_EQ(expected.size(), 38);
    // A bucket is 160 bytes. Sizes 1 and 3 split samples, 159 and 161 drift across bucket edges,
    // 160 matches them, and 1000 brings several buckets at once.
    for (int chunk : {1, 3, 159, 160, 161, 1000}) {
        PeakFolder folder;
        for (int at = 0; at < pcm.size(); at += chunk) {
            folder.feed(pcm.mid(at, chunk));
            // Full buckets must be folded during `feed`, so less than one bucket ever waits.
            EXPECT_LT(folder.pending_bytes(), 160);
        }
        EXPECT_EQ(folder.finish(), expected) << chunk;
    }
    PeakFolder one_byte;
    // Half a sample is no sample, so it must not produce a peak.
    one_byte.feed(QByteArray(1, '\x7f'));
    EXPECT_TRUE(one_byte.finish().isEmpty());
}

TEST(WaveformTest, PeaksOfATimeRange) {
    QByteArray bytes;
    // The values repeat after 250, so peak 499 is 249, as the row starting at 9.99 s expects.
    for (int i = 0; i < 500; ++i) // 10 s: peak i is i % 256, except a loud one at 2.5 s
        bytes.append(static_cast<char>(i == 125 ? 255 : i % 250));
    const Waveform wave(bytes);
    EXPECT_EQ(wave.size(), 500);
    EXPECT_DOUBLE_EQ(wave.duration(), 10.0);
    // Each peak covers 0.02 s. An empty range reads the peak at that instant, swapped ends mean
    // the same range, and parts outside the sound count as 0. For 0.5..0.53 the range touches
    // peaks 25 and 26, so the louder 26 wins.
    struct Case {
        double t0, t1, expected;
    } cases[] = {{0, 0, 0.0},
                 {0.02, 0.02, 1 / 255.0},
                 {-1, -0.5, 0.0},
                 {9.99, 20, 249 / 255.0},
                 {20, 30, 0.0},
                 {2.4, 2.6, 1.0},
                 {2.6, 2.4, 1.0},
                 {0.5, 0.51, 25 / 255.0},
                 {0.5, 0.5000001, 25 / 255.0},
                 {0.5, 0.53, 26 / 255.0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(wave.peak(c.t0, c.t1), c.expected) << c.t0 << ".." << c.t1;

    std::vector<double> forward = wave.bins(0, 10, 4);
    std::vector<double> reversed = wave.bins(10, 0, 4);
    ASSERT_EQ(forward.size(), 4u);
    ASSERT_EQ(reversed.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(reversed[static_cast<size_t>(i)], wave.peak(10 - i * 2.5, 10 - (i + 1) * 2.5));
    EXPECT_DOUBLE_EQ(forward[0], 124 / 255.0); // 0..2.5 ends just before the loud peak at 2.5
    EXPECT_DOUBLE_EQ(forward[1], 1.0);
    // Backwards, bin 2 runs from 5 s down to 2.5 s and so takes in the loud peak.
    EXPECT_DOUBLE_EQ(reversed[2], 1.0);
    EXPECT_TRUE(wave.bins(0, 10, 0).empty());
    EXPECT_DOUBLE_EQ(Waveform().peak(0, 1), 0.0);
}

TEST(WaveformTest, DecodesRealSoundStreaming) {
    TempDir dir;
    // 10 s at full scale on the left channel only: down-mixed to mono it peaks near half scale.
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000", "-t", "10", "-af",
                      "volume=8,pan=stereo|c0=c0", "-c:a", "pcm_s16le", dir.file("ten.wav")});
    std::optional<Waveform> ten = decode_waveform(dir.file("ten.wav"));
    ASSERT_TRUE(ten);
    EXPECT_EQ(ten->size(), 500);
    EXPECT_DOUBLE_EQ(ten->duration(), 10.0);
    EXPECT_NEAR(ten->peak(1, 9), 0.5, 0.1);
    EXPECT_EQ(ten->rate(), PEAKS_PER_SEC);

    test::make_audio(dir.file("longer.wav"), 10.01, 440);
    std::optional<Waveform> longer = decode_waveform(dir.file("longer.wav"));
    ASSERT_TRUE(longer);
    // 10.01 s is 500.5 buckets; the half-filled last one still counts as a peak.
    EXPECT_EQ(longer->size(), 501);
    EXPECT_GT(longer->peak(10.0, 10.01), 0.0);

    test::make_video(dir.file("clip with sound.mp4"), 1.0, {160, 120}, 25, 440);
    std::optional<Waveform> clip = decode_waveform(dir.file("clip with sound.mp4"));
    ASSERT_TRUE(clip);
    EXPECT_NEAR(clip->size(), 50, 2);

    int asked = 0;
    // The callback says no the first time and yes from the second on, so decoding must ask more
    // than once and then give up without throwing.
    EXPECT_EQ(decode_waveform(dir.file("ten.wav"), [&] { return ++asked > 1; }), std::nullopt);
}

TEST(WaveformTest, FilesWithoutSoundHaveNoWaveform) {
    TempDir dir;
    const QString silent = test::make_video(dir.file("silent.mp4"), 0.5, {160, 120}, 25, 0);
    try {
        decode_waveform(silent);
        // Reached only when nothing was thrown.
        ADD_FAILURE() << "a video without sound gave peaks";
    } catch (const WaveformError& error) {
        EXPECT_EQ(QString(error.what()), "no audio could be decoded from " + silent);
    }
    // Opening a named pipe for reading blocks until a writer comes, so a decoder that tried would
    // hang; it has to refuse the path instead.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("pipe.wav")).constData(), 0600), 0);
    for (const QString& path :
         {dir.file("pipe.wav"), dir.file("missing.wav"), QString("ten.wav"), QString("http://127.0.0.1:9/a.wav")})
        EXPECT_THROW(decode_waveform(path), WaveformError) << path.toStdString();
}

} // namespace
} // namespace qv
