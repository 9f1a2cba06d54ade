#include "core/ffmpeg_tools/preview_commands.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "support/media.h"
#include "support/temp_dir.h"
#include "ui/preview/preview_engine.h"
#include "ui/preview/preview_view.h"

#include "support/wait.h"
#include <QAudioDeviceInfo>
#include <QCoreApplication>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace qv {
namespace {

bool spin_until(const std::function<bool()>& condition, int ms = 10000) {
    return test::wait_until(condition, ms);
}

// Keeps every byte the engine hands the device.
struct Recording {
    QByteArray bytes;
    bool opened = false;
};
class RecordingOutput : public SoundOutput {
public:
    RecordingOutput(Recording* record, bool opens) : _record(record), _opens(opens) {}
    bool open(int rate, int channels) override {
        _record->opened = _opens && rate == 48000 && channels == 2;
        return _record->opened;
    }
    qint64 free_bytes() const override { return 1 << 20; }
    void write(const QByteArray& bytes) override { _record->bytes += bytes; }
    void close() override {}

private:
    Recording* _record;
    bool _opens;
};

struct SoundFixture {
    test::TempDir dir;
    Project project{160, 120, 25, false};
    PreviewView view;
    PreviewEngine engine{&view};

    void add(const QString& file, const QString& kind, int track, double start, double duration, double volume = 1.0) {
        const QString id = project.new_media_id();
        project.put_media({id, file, kind, kind == "image" ? 0.0 : 3.0, 160, 120, 0.0, kind == "audio"});
        Clip clip;
        clip.id = project._new_id("c");
        clip.media_id = id;
        clip.track = track;
        clip.start = start;
        clip.duration = duration;
        clip.volume = volume;
        project.add_clip_record(clip);
    }
};

// Root mean square of the left channel between two timeline times of a recording that starts at 0.
double rms(const QByteArray& pcm, double t0, double t1) {
    const long long f0 = static_cast<long long>(t0 * 48000), f1 = static_cast<long long>(t1 * 48000);
    double sum = 0;
    long long n = 0;
    for (long long f = f0; f < f1 && (f + 1) * 4 <= pcm.size(); ++f, ++n) {
        qint16 s;
        std::memcpy(&s, pcm.constData() + f * 4, 2);
        sum += (s / 32768.0) * (s / 32768.0);
    }
    return n ? std::sqrt(sum / n) : -1;
}

TEST(PreviewSound, EachToneSoundsInItsIntervalAtItsVolume) {
    SoundFixture f;
    const QString image = test::make_image(f.dir.file("i.png"), {160, 120}, "blue");
    const QString tone = test::make_audio(f.dir.file("a.wav"), 3.0, 440.0);
    const QString tone2 = test::make_audio(f.dir.file("b.wav"), 3.0, 1000.0);
    f.add(image, "image", 0, 0, 2.4);
    f.add(tone, "audio", 2, 0.5, 0.6, 1.0);
    f.add(tone2, "audio", 3, 1.4, 0.6, 0.5);
    Recording record;
    f.engine.set_sound_output_factory(
        [&record] { return std::unique_ptr<SoundOutput>(new RecordingOutput(&record, true)); });
    f.engine.set_project(&f.project);
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return !f.engine.playing(); }, 10000));
    EXPECT_TRUE(record.opened);
    EXPECT_FALSE(f.engine.silent() && f.engine.playing());
    ASSERT_GT(record.bytes.size(), 2.0 * 48000 * 4);
    // The source's own level, decoded plainly.
    const FfmpegCommand plain = audio_stream_cmd(tone, 0.0, 1.0);
    const ProcessResult source = ProcessRunner::run(plain.program, plain.args);
    ASSERT_TRUE(source.ok());
    const double level = rms(source.out, 0.1, 0.9);
    ASSERT_GT(level, 0.03);
    const double loud = rms(record.bytes, 0.55, 1.05), quiet = rms(record.bytes, 1.45, 1.95);
    EXPECT_NEAR(loud, level, level * 0.05);
    EXPECT_NEAR(quiet, level * 0.5, level * 0.05);
    EXPECT_LT(rms(record.bytes, 0.0, 0.45), 0.002);
    EXPECT_LT(rms(record.bytes, 1.15, 1.35), 0.002);
    EXPECT_LT(rms(record.bytes, 2.05, 2.3), 0.002);
    std::printf("sound lead over the clock: %.3f .. %.3f s\n", f.engine.stats().sound_lead_min,
                f.engine.stats().sound_lead_max);
    EXPECT_LT(f.engine.stats().sound_lead_max, PreviewEngine::SOUND_LEAD + 0.05);
}

TEST(PreviewSound, WithoutADeviceThePicturePlaysSilently) {
    for (bool opens_but_fails : {false, true}) {
        SoundFixture f;
        const QString video = test::make_video(f.dir.file("v.mp4"), 2.0, {160, 120}, 25);
        f.add(video, "video", 1, 0, 1.2);
        Recording record;
        f.engine.set_sound_output_factory([&]() -> std::unique_ptr<SoundOutput> {
            if (!opens_but_fails)
                return nullptr;
            return std::unique_ptr<SoundOutput>(new RecordingOutput(&record, false));
        });
        f.engine.set_project(&f.project);
        f.engine.play();
        EXPECT_TRUE(f.engine.silent());
        ASSERT_TRUE(spin_until([&] { return !f.engine.playing(); }, 8000));
        EXPECT_GT(f.engine.stats().frames_shown, 15);
        EXPECT_TRUE(record.bytes.isEmpty());
    }
}

TEST(PreviewSound, PlaysOnTheRealDevice) {
    if (!QtSoundOutput().open(48000, 2))
        GTEST_SKIP() << "no sound device takes 48 kHz stereo (start one with scripts/start-test-audio.sh)";
    SoundFixture f;
    const QString tone = test::make_audio(f.dir.file("a.wav"), 1.0, 440.0);
    f.add(tone, "audio", 2, 0, 1.0);
    f.engine.set_project(&f.project);
    f.engine.play();
    EXPECT_FALSE(f.engine.silent());
    ASSERT_TRUE(spin_until([&] { return !f.engine.playing(); }, 8000));
    EXPECT_GT(f.engine.stats().sound_blocks, 30); // about 47 blocks in a second
}

} // namespace
} // namespace qv
