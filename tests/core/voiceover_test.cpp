/*
 * Checks the recording side of voiceovers: WavSink, which turns arbitrary byte chunks into a
 * 16-bit WAV file, and the helpers that measure peaks, choose the folder and number the takes.
 * Generated samples go through write and close, then the file is compared byte by byte or decoded
 * again and measured as a tone. The common thread is that a take must survive trouble: chunks that
 * split a sample, a sink that is never closed, a name already in use and a disk that fills up.
 */
#include "core/voiceover.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/wav_check.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cmath>
#include <vector>

namespace qv {
namespace {

using voiceover::WavSink;

// Interleaved 16-bit frames whose every sample says where it belongs: channel c of frame i is
// (i + 1) * (c ? -7 : 5), so a byte lost or a channel swapped shows at once.
QByteArray numbered_frames(int frames, int channels) {
    QByteArray pcm;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const auto value = static_cast<qint16>((i + 1) * (c ? -7 : 5));
            pcm.append(static_cast<char>(value & 0xFF)).append(static_cast<char>((value >> 8) & 0xFF));
        }
    return pcm;
}

// `seconds` of a half-scale 440 Hz sine, mono 16-bit.
QByteArray sine(double seconds, int rate) {
    QByteArray pcm;
    const int n = static_cast<int>(seconds * rate);
    for (int i = 0; i < n; ++i) {
        const auto value = static_cast<qint16>(std::lround(16384 * std::sin(2 * M_PI * 440.0 * i / rate)));
        pcm.append(static_cast<char>(value & 0xFF)).append(static_cast<char>((value >> 8) & 0xFF));
    }
    return pcm;
}

// A file that cannot be opened gives an empty array, which the callers' checks on size or content
// then catch.
QByteArray file_bytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Reads four bytes without a bounds check, so the caller must know that the array reaches at least
// to at + 4.
quint32 u32_at(const QByteArray& bytes, int at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

TEST(WavSink, ReadsThatEndInsideAFrameLoseNothing) {
    struct Case {
        int channels;
        std::vector<int> pieces; // byte sizes of successive writes; the rest of the frames goes last
        int frames;
        qint64 expected_frames; // whole frames in the file after close
    } cases[] = {
        {1, {5}, 0, 2},                      // a 5-byte chunk alone: two frames, the odd byte dropped at close
        {1, {5, 1}, 0, 3},                   // the odd byte is finished by the next chunk
        {2, {3, 5, 7, 1, 6, 2}, 0, 6},       // stereo split inside samples and frames
        {2, {1, 1, 1, 1, 1, 1, 1, 1}, 0, 2}, // a byte at a time
        {2, {4001, 3, 2}, 4000, 4000},       // a long take whose first read ends mid-sample
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const QString path = dir.file("take.wav");
        int total = 0;
        for (int piece : c.pieces)
            total += piece;
        // The division rounds down, so one more frame makes sure the buffer covers all pieces. For
        // the single 5-byte mono piece this gives 5 / 2 + 1 = 3 frames, or 6 bytes.
        const int frames = std::max(c.frames, total / (2 * c.channels) + 1);
        const QByteArray pcm = numbered_frames(frames, c.channels);
        {
            WavSink sink(path, 48000, c.channels);
            ASSERT_TRUE(sink.is_open()) << sink.error().toStdString();
            int at = 0;
            for (int piece : c.pieces) {
                // Must succeed even when the piece completes no frame, as with the single-byte
                // writes; the bytes are held over for the next call.
                EXPECT_TRUE(sink.write(pcm.mid(at, piece)));
                at += piece;
            }
            if (c.frames > 0) {
                EXPECT_TRUE(sink.write(pcm.mid(at)));
            }
            EXPECT_TRUE(sink.write(QByteArray())); // an empty chunk changes nothing
            EXPECT_TRUE(sink.close());
            // Read after close, when an incomplete frame has been dropped, so the count matches
            // what is in the file.
            EXPECT_EQ(sink.frames(), c.expected_frames);
        }
        const QByteArray file = file_bytes(path);
        const int data = static_cast<int>(c.expected_frames) * 2 * c.channels;
        ASSERT_EQ(file.size(), voiceover::WAV_HEADER_BYTES + data) << c.channels << " channels";
        EXPECT_EQ(file.mid(voiceover::WAV_HEADER_BYTES), pcm.left(data)) << c.channels << " channels";
        // In the 44-byte WAV header, offset 40 holds the size of the sample data and offset 4 the
        // size of everything after the first eight bytes, hence 36 more than the data.
        EXPECT_EQ(u32_at(file, 40), static_cast<quint32>(data));
        EXPECT_EQ(u32_at(file, 4), static_cast<quint32>(36 + data));
    }
}

TEST(WavSink, FileReadsBackInFfmpegAtItsRateAndChannels) {
    test::TempDir dir;
    const QString path = dir.file("take.wav");
    WavSink sink(path, 44100, 2);
    QByteArray stereo;
    const QByteArray mono = sine(1.0, 44100);
    // Steps one 16-bit sample at a time and appends it twice, giving both channels the same tone.
    // Copying single bytes instead would tear the samples apart.
    for (int i = 0; i + 1 < mono.size(); i += 2)
        stereo.append(mono.mid(i, 2)).append(mono.mid(i, 2));
    ASSERT_TRUE(sink.write(stereo));
    ASSERT_TRUE(sink.close());
    EXPECT_TRUE(sink.close()) << "a second close answers as the first";
    EXPECT_FALSE(sink.write(stereo)) << "a closed sink takes nothing";
    EXPECT_DOUBLE_EQ(sink.duration(), 1.0);
    const test::WavRead wav = test::read_wav(path);
    ASSERT_TRUE(wav.ok) << wav.error.toStdString();
    EXPECT_EQ(wav.rate, 44100);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_NEAR(wav.duration, 1.0, 1e-3);
    // The second channel is measured because a mistake in interleaving would show there as a wrong
    // frequency or peak.
    const test::ToneFacts right = test::tone_of(wav.samples, 2, 1, 44100);
    EXPECT_NEAR(right.frequency, 440.0, 2.0);
    EXPECT_NEAR(right.peak, 16384, 2);
}

TEST(WavSink, AnUnclosedTakeIsAValidWavOfWhatWasWritten) {
    // What a crash mid-take leaves behind: the sink is never closed.
    test::TempDir dir;
    const QString path = dir.file("take.wav");
    WavSink sink(path, 48000, 1);
    ASSERT_TRUE(sink.write(sine(2.5, 48000)));
    // The copy is taken while the sink is still open, since closing it could complete the header
    // and hide what a crash would leave.
    const QString copy = dir.file("after crash.wav");
    ASSERT_TRUE(QFile::copy(path, copy));
    const QByteArray file = file_bytes(copy);
    // Of the 240000 data bytes written, the header must admit to at least 192000, two full
    // seconds. It may lag behind the last part second, but the next check forbids it to claim more
    // than the file holds.
    EXPECT_GE(u32_at(file, 40), 2u * 48000 * 2) << "the header counts at least the whole seconds written";
    EXPECT_LE(static_cast<int>(u32_at(file, 40)), file.size() - voiceover::WAV_HEADER_BYTES);
    const test::WavRead wav = test::read_wav(copy);
    ASSERT_TRUE(wav.ok) << wav.error.toStdString();
    EXPECT_GE(wav.duration, 2.0);
}

TEST(WavSink, NeverOpensAnExistingName) {
    test::TempDir dir;
    const QString existing = dir.file("Voiceover 1.wav");
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("an earlier take");
    file.close();
    // An existence check follows links and reports this name as free, while opening it for writing
    // would create nowhere.wav. The name must count as taken, and the last check on nowhere.wav
    // shows that nothing was written through the link.
    ASSERT_TRUE(QFile::link(dir.file("nowhere.wav"), dir.file("Voiceover 2.wav"))); // a dangling link
    {
        WavSink sink(existing, 48000, 1);
        EXPECT_FALSE(sink.is_open());
        EXPECT_TRUE(sink.name_taken());
        EXPECT_FALSE(sink.write(sine(0.1, 48000)));
    }
    EXPECT_EQ(file_bytes(existing), "an earlier take");

    // Stepping on from a number whose name is taken (as when the folder could not be listed).
    QString error;
    // The last argument starts the search at 1. The file occupies 1 and the link 2, so the take
    // gets 3.
    std::unique_ptr<WavSink> take = voiceover::create_take(dir.path(), 48000, 1, &error, 1);
    ASSERT_TRUE(take) << error.toStdString();
    EXPECT_EQ(take->path(), dir.file("Voiceover 3.wav"));
    EXPECT_EQ(file_bytes(existing), "an earlier take");
    EXPECT_FALSE(QFileInfo::exists(dir.file("nowhere.wav")));

    // A folder that does not exist gives the reason, not a take.
    EXPECT_FALSE(voiceover::create_take(dir.file("missing"), 48000, 1, &error));
    EXPECT_TRUE(error.contains("missing")) << error.toStdString();
}

TEST(WavSink, AFullDiskEndsTheTakeWithWhatReachedIt) {
    test::SmallDisk disk(128 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    const QString path = QDir(disk.path()).filePath("take.wav");
    // Declared after disk and therefore destroyed before it, so the file is closed while its file
    // system still exists.
    WavSink sink(path, 48000, 1);
    ASSERT_TRUE(sink.is_open()) << sink.error().toStdString();
    bool failed = false;
    // Five chunks make 120000 bytes and fit into 131072, while a sixth would need 144000. The
    // limit of 20 keeps the loop finite should no write ever fail.
    for (int i = 0; i < 20 && !failed; ++i)
        failed = !sink.write(sine(0.25, 48000)); // 24000 bytes each: the disk fills on the sixth
    ASSERT_TRUE(failed) << "a full disk must fail the write";
    EXPECT_TRUE(sink.error().contains("take.wav")) << sink.error().toStdString();
    const qint64 frames = sink.frames();
    // The lower bound is one second, or 96000 bytes, and the upper is the whole disk divided by
    // two bytes per frame. The exact figure depends on what the file system keeps for itself.
    EXPECT_GT(frames, 48000);
    EXPECT_LT(frames, 128 * 1024 / 2);
    EXPECT_FALSE(sink.write(sine(0.1, 48000))) << "nothing more after a failed write";
    EXPECT_EQ(sink.frames(), frames);
    sink.close();
    const test::WavRead wav = test::read_wav(path);
    ASSERT_TRUE(wav.ok) << wav.error.toStdString();
    EXPECT_EQ(static_cast<qint64>(wav.samples.size()), frames) << "the file holds exactly what was counted";
    EXPECT_NEAR(test::tone_of(wav.samples, 1, 0, 48000).frequency, 440.0, 2.0);
}

// The level is the largest magnitude divided by 32768, so only -32768 reaches exactly 1.0. Lengths
// are passed explicitly because the zero bytes would otherwise end the strings early. In the fifth
// row 16384 outweighs -8192 and gives 0.5.
TEST(Voiceover, PeakLevel) {
    struct Case {
        QByteArray pcm;
        double level;
    } cases[] = {
        {QByteArray(), 0.0},
        {QByteArray("\x7f", 1), 0.0},
        {QByteArray("\x00\x80", 2), 1.0},               // -32768
        {QByteArray("\xff\x7f", 2), 32767.0 / 32768.0}, // 32767
        {QByteArray("\x00\x40\x00\xe0\x01", 5), 0.5},   // 16384 and -8192, the odd byte ignored
        {QByteArray("\x00\x00\x00\x00", 4), 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(voiceover::peak_level(c.pcm), c.level) << c.pcm.toHex().toStdString();
}

// With a project the takes go into a Voiceovers folder beside it; without a path, or with a null
// one, the fallback is used. The next number is one above the highest present, so gaps are not
// filled: 2 alone leads to 3. Case is ignored, but the rest of the name must match exactly, which
// rules out a .part ending, a prefix or a double space.
TEST(Voiceover, TakeFolderAndNames) {
    EXPECT_EQ(voiceover::recordings_dir(QString("/home/ana/show.qvproj"), "/data/Voiceovers"), "/home/ana/Voiceovers");
    EXPECT_EQ(voiceover::recordings_dir(std::nullopt, "/data/Voiceovers"), "/data/Voiceovers");
    EXPECT_EQ(voiceover::recordings_dir(QString(), "/data/Voiceovers"), "/data/Voiceovers");

    struct Case {
        QStringList present;
        const char* next;
    } cases[] = {
        {{}, "Voiceover 1.wav"},
        {{"Voiceover 1.wav", "voiceover 5.WAV", "Voiceover draft.wav"}, "Voiceover 6.wav"},
        {{"Voiceover 2.wav"}, "Voiceover 3.wav"},
        {{"Voiceover 7.wav.part", "My Voiceover 9.wav", "Voiceover  4.wav"}, "Voiceover 1.wav"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        for (const QString& name : c.present) {
            QFile file(dir.file(name));
            file.open(QIODevice::WriteOnly);
        }
        EXPECT_EQ(voiceover::next_voiceover_path(dir.path()), dir.file(c.next)) << c.present.join(", ").toStdString();
        QString error;
        // Nothing was created by asking for the next path, so create_take must arrive at the same
        // name.
        std::unique_ptr<WavSink> take = voiceover::create_take(dir.path(), 48000, 1, &error);
        ASSERT_TRUE(take) << error.toStdString();
        EXPECT_EQ(take->path(), dir.file(c.next));
    }
    test::TempDir dir;
    // A folder that cannot be listed counts as empty and yields number 1, which is why create_take
    // has to step past names that turn out to be taken.
    EXPECT_EQ(voiceover::next_voiceover_path(dir.file("unlisted")), dir.file("unlisted/Voiceover 1.wav"));
}

} // namespace
} // namespace qv
