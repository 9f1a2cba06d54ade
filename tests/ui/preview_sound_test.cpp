#include "core/ffmpeg_tools/preview_commands.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "support/media.h"
#include "support/project_builder.h"
#include "support/temp_dir.h"
#include "ui/preview/preview_engine.h"
#include "ui/preview/preview_view.h"

#include "support/wait.h"
#include <QAudioDeviceInfo>
#include <QCoreApplication>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {
namespace {

bool spin_until(const std::function<bool()>& condition, int ms = 10000) {
    return test::wait_until(condition, ms);
}

// Keeps every byte the engine hands the device.
struct Recording {
    QByteArray bytes;
    bool opened = false;
    int opens = 0;
    double volume = -1;
};
class RecordingOutput : public SoundOutput {
public:
    RecordingOutput(Recording* record, bool opens) : _record(record), _opens(opens) {}
    std::optional<SoundFormat> open(SoundFormat wanted) override {
        _record->opened = _opens && wanted == SoundFormat{};
        _record->opens += 1;
        return _record->opened ? std::optional<SoundFormat>(wanted) : std::nullopt;
    }
    qint64 free_bytes() const override { return 1 << 20; }
    qint64 write(const QByteArray& bytes) override {
        _record->bytes += bytes;
        return bytes.size();
    }
    void set_volume(double volume) override { _record->volume = volume; }
    void close() override {}

private:
    Recording* _record;
    bool _opens;
};

// A device that starts playing `late` seconds after the first write and then keeps time (or, with a
// negative `late`, never plays at all).
class LateOutput : public SoundOutput {
public:
    explicit LateOutput(double late) : _late(late) {}
    std::optional<SoundFormat> open(SoundFormat wanted) override { return wanted; }
    qint64 free_bytes() const override { return 1 << 20; }
    qint64 write(const QByteArray& bytes) override {
        if (!_since_first.isValid())
            _since_first.start();
        return bytes.size();
    }
    std::optional<double> played_out() const override {
        if (_late < 0 || !_since_first.isValid())
            return 0.0;
        return std::max(0.0, _since_first.nsecsElapsed() / 1e9 - _late);
    }
    void close() override {}

private:
    double _late;
    QElapsedTimer _since_first;
};

struct SoundFixture {
    test::TempDir dir;
    Project project{160, 120, 25, false};
    PreviewView view;
    PreviewEngine engine{&view};

    QString add(const QString& file, const QString& kind, int track, double start, double duration,
                double volume = 1.0) {
        const QString id = project.new_media_id();
        project.put_media({id, file, kind, kind == "image" ? 0.0 : 3.0, 160, 120, 0.0, kind == "audio"});
        Clip* clip = test::put_clip(project, id, track, start, duration);
        clip->volume = volume;
        return clip->id;
    }
};

// Root mean square of the first channel between two timeline times of a recording that starts at 0.
double rms(const QByteArray& pcm, double t0, double t1, SoundFormat format = {}) {
    const long long f0 = static_cast<long long>(t0 * format.rate), f1 = static_cast<long long>(t1 * format.rate);
    const int frame = 2 * format.channels;
    double sum = 0;
    long long n = 0;
    for (long long f = f0; f < f1 && (f + 1) * frame <= pcm.size(); ++f, ++n) {
        qint16 s;
        std::memcpy(&s, pcm.constData() + f * frame, 2);
        sum += (s / 32768.0) * (s / 32768.0);
    }
    return n ? std::sqrt(sum / n) : -1;
}

// An image under two tones: 440 Hz at full volume over [a, a + 0.6) fading in over its first 0.2 s, and
// 1000 Hz at half volume over [a + 0.9, a + 1.5), with a = TONE_AT. Every decoder starts with play, and
// the mixer must not wait for one that is late (it would stop the device), so the first tone begins
// late enough for its decoder to be ready even on a machine busy with other work.
constexpr double TONE_AT = 1.5;
void add_tones(SoundFixture& f) {
    const QString image = test::make_image(f.dir.file("i.png"), {160, 120}, "blue");
    const QString tone = test::make_audio(f.dir.file("a.wav"), 3.0, 440.0);
    const QString tone2 = test::make_audio(f.dir.file("b.wav"), 3.0, 1000.0);
    f.add(image, "image", 0, 0, TONE_AT + 1.9);
    f.add(tone, "audio", 2, TONE_AT, 0.6, 1.0);
    f.project.clips.back()->fade_in = 0.2;
    f.add(tone2, "audio", 3, TONE_AT + 0.9, 0.6, 0.5);
}

// Checks sound that starts at timeline time 0 against add_tones: each tone in its interval at its
// volume and fade, silence outside.
void expect_tones_in_place(const SoundFixture& f, const QByteArray& pcm, SoundFormat format = {}) {
    const auto rms = [format](const QByteArray& bytes, double t0, double t1) {
        return qv::rms(bytes, TONE_AT + t0, TONE_AT + t1, format);
    };
    ASSERT_GT(pcm.size(), (TONE_AT + 1.5) * format.rate * 2 * format.channels);
    // The source's own level, decoded plainly in the same format.
    const FfmpegCommand plain = audio_stream_cmd(f.dir.file("a.wav"), 0.0, 1.0, 1.0, format.rate, format.channels);
    const ProcessResult source = ProcessRunner::run(plain.program, plain.args);
    ASSERT_TRUE(source.ok());
    const double level = qv::rms(source.out, 0.1, 0.9, format);
    ASSERT_GT(level, 0.03);
    // Times from the first tone's start. A linear fade-in: the root mean square of gain 0..0.5 is
    // 0.5/sqrt(3), of 0.5..1 sqrt(7/12).
    EXPECT_NEAR(rms(pcm, 0.0, 0.1), level * 0.5 / std::sqrt(3.0), level * 0.05);
    EXPECT_NEAR(rms(pcm, 0.1, 0.2), level * std::sqrt(7.0 / 12.0), level * 0.05);
    EXPECT_NEAR(rms(pcm, 0.25, 0.55), level, level * 0.05);
    EXPECT_NEAR(rms(pcm, 0.95, 1.45), level * 0.5, level * 0.05);
    EXPECT_LT(rms(pcm, -TONE_AT, -0.05), 0.002);
    EXPECT_LT(rms(pcm, 0.65, 0.85), 0.002);
    EXPECT_LT(rms(pcm, 1.55, 1.8), 0.002);
}

TEST(PreviewSound, EachToneSoundsInItsIntervalAtItsVolume) {
    SoundFixture f;
    add_tones(f);
    Recording record;
    f.engine.set_sound_output_factory(
        [&record] { return std::unique_ptr<SoundOutput>(new RecordingOutput(&record, true)); });
    f.engine.set_project(&f.project);
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return !f.engine.playing(); }, 10000));
    EXPECT_TRUE(record.opened);
    expect_tones_in_place(f, record.bytes);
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

// Opening a sound device takes tens of milliseconds: every decoder is already at work when it opens,
// the sound ones at the format the device gave before (another format starts them over, as the real
// device's test with two formats shows).
TEST(PreviewSound, DecodersStartBeforeTheDeviceOpens) {
    SoundFixture f;
    const QString video = test::make_video(f.dir.file("v.mp4"), 2.0, {160, 120}, 25, 440.0);
    f.project.put_media({"m1", video, "video", 2.0, 160, 120, 25.0, true});
    test::put_clip(f.project, "m1", 1, 0, 1.2);
    class SlowOutput : public RecordingOutput {
    public:
        SlowOutput(Recording* record, std::function<void()> on_open)
            : RecordingOutput(record, true), _on_open(std::move(on_open)) {}
        std::optional<SoundFormat> open(SoundFormat wanted) override {
            _on_open();
            return RecordingOutput::open(wanted);
        }

    private:
        std::function<void()> _on_open;
    };
    Recording record;
    int pictures_at_open = -1, sounds_at_open = -1;
    f.engine.set_sound_output_factory([&] {
        return std::unique_ptr<SoundOutput>(new SlowOutput(&record, [&] {
            pictures_at_open = f.engine.stats().stream_starts;
            sounds_at_open = f.engine.stats().sound_starts;
        }));
    });
    f.engine.set_project(&f.project);
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return !f.engine.playing(); }, 8000));
    EXPECT_EQ(pictures_at_open, 1);
    EXPECT_EQ(sounds_at_open, 1);
    EXPECT_EQ(f.engine.stats().sound_starts, 1);
    EXPECT_FALSE(record.bytes.isEmpty());
}

// The same tones through the real QAudioOutput, on the test server's 48 kHz stereo sink and on its
// 44.1 kHz mono one: the mixer and every stream run at the device's own format. The tap sees exactly
// what the device's I/O device accepted, and when. The device takes sound at real time, so the written
// sound must stay one device buffer ahead of the clock from the first write to the last.
TEST(PreviewSound, PlaysOnTheRealDeviceInStepWithTheClock) {
    struct Case {
        const char* device;
        SoundFormat format;
    };
    for (const Case& c : {Case{"quorvel_test_sink", {48000, 2}}, Case{"quorvel_test_mono", {44100, 1}}}) {
        SCOPED_TRACE(c.device);
        const QString device = QString::fromLatin1(c.device);
        if (!QtSoundOutput(device).open({}))
            GTEST_SKIP() << "no test sound device " << c.device << " (start one with scripts/start-test-audio.sh)";
        SoundFixture f;
        add_tones(f);
        struct Write {
            double clock;   // seconds since the first write, which the clock's start anchors at time 0
            double ends_at; // timeline time up to which sound has been handed over
        };
        QByteArray heard;
        std::vector<Write> writes;
        QElapsedTimer since_first;
        const double bytes_per_second = 2.0 * c.format.rate * c.format.channels;
        f.engine.set_sound_output_factory([&] {
            auto output = std::make_unique<QtSoundOutput>(device);
            output->set_tap([&](const QByteArray& accepted) {
                if (!since_first.isValid())
                    since_first.start();
                heard += accepted;
                writes.push_back({since_first.nsecsElapsed() / 1e9, heard.size() / bytes_per_second});
            });
            return std::unique_ptr<SoundOutput>(std::move(output));
        });
        f.engine.set_project(&f.project);
        f.engine.play();
        EXPECT_FALSE(f.engine.silent());
        EXPECT_EQ(f.engine.sound_format().rate, c.format.rate);
        EXPECT_EQ(f.engine.sound_format().channels, c.format.channels);
        // What the device has played out, against the clock the picture follows.
        double offset_sum = 0;
        int offsets = 0;
        ASSERT_TRUE(spin_until(
            [&] {
                const std::optional<double> played = f.engine.sound_time();
                if (played && f.engine.clock_running() && f.engine.time() > 0.5 && f.engine.time() < 2.0) {
                    offset_sum += *played - f.engine.time();
                    ++offsets;
                }
                return !f.engine.playing();
            },
            10000));
        expect_tones_in_place(f, heard, c.format);
        ASSERT_GT(offsets, 10);
        EXPECT_NEAR(offset_sum / offsets, 0.0, 0.05);
        ASSERT_FALSE(writes.empty());
        double least = 1e9, most = -1e9;
        for (const Write& w : writes)
            if (w.clock < TONE_AT + 1.7) { // the end of play stops the clock and the writes
                least = std::min(least, w.ends_at - w.clock);
                most = std::max(most, w.ends_at - w.clock);
            }
        std::printf("%s: %zu writes, sound ahead of the clock %.3f .. %.3f s, played out %.3f s off the clock\n",
                    c.device, writes.size(), least, most, offset_sum / offsets);
        // A device that stopped taking sound would let the clock catch up with what was written (a tick
        // writes at most SOUND_BLOCK_SECONDS at once, so right after a write at least that much is ahead).
        EXPECT_GT(least, PreviewEngine::SOUND_BLOCK_SECONDS / 2);
        EXPECT_LT(most, PreviewEngine::SOUND_LEAD + 0.05);
    }
}

// A clip whose file is gone, or that FFmpeg cannot read, plays as a failure that does not hold the
// clock; it is tried again after a back-off without a new message, and at once when the file comes
// back, which brings back its picture and its sound in step with the clock.
TEST(PreviewSound, AFileThatComesBackPlaysAgain) {
    SoundFixture f;
    const QString video = test::make_video(f.dir.file("v.mp4"), 6.0, {160, 120}, 25);
    const QString tone = test::make_audio(f.dir.file("a.wav"), 6.0, 440.0);
    const QString picture = f.add(video, "video", 1, 0, 5.5);
    f.add(tone, "audio", 2, 0, 5.5);
    for (MediaItem media : std::vector<MediaItem>(f.project.media())) {
        media.duration = 6.0;
        f.project.put_media(media);
    }
    const FfmpegCommand plain = audio_stream_cmd(tone, 0.0, 1.0);
    const ProcessResult source = ProcessRunner::run(plain.program, plain.args);
    ASSERT_TRUE(source.ok());
    const double level = rms(source.out, 0.1, 0.9);
    for (const QString& file : {video, tone})
        ASSERT_TRUE(QFile::rename(file, file + ".away"));
    QFile junk(tone);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    Recording record;
    f.engine.set_sound_output_factory(
        [&record] { return std::unique_ptr<SoundOutput>(new RecordingOutput(&record, true)); });
    f.engine.set_project(&f.project);
    QSignalSpy messages(&f.engine, &PreviewEngine::message);
    const auto said = [&](const QString& name) {
        int n = 0;
        for (const QList<QVariant>& m : messages)
            n += m.first().toString().startsWith(name + ": ");
        return n;
    };
    f.engine.play();
    // The failures count as ready: the clock starts without waiting out the start limit.
    ASSERT_TRUE(spin_until([&] { return f.engine.clock_running(); }, 1500));
    ASSERT_TRUE(spin_until([&] { return said("v.mp4") == 1 && said("a.wav") == 1; }, 3000));
    const PreviewEngine::Stats first = f.engine.stats();
    ASSERT_TRUE(spin_until([&] { return f.engine.time() >= 2.6; }, 6000));
    EXPECT_GT(f.engine.stats().sound_starts, first.sound_starts);
    EXPECT_EQ(f.engine.stats().cold_starts, first.cold_starts);
    EXPECT_EQ(said("v.mp4"), 1);
    EXPECT_EQ(said("a.wav"), 1);
    EXPECT_FALSE(f.view.layer_images().contains(picture));

    ASSERT_TRUE(QFile::remove(tone));
    for (const QString& file : {video, tone})
        ASSERT_TRUE(QFile::rename(file + ".away", file));
    const double back = f.engine.time();
    EXPECT_TRUE(spin_until([&] { return f.view.layer_images().contains(picture); }, 1500));
    // The sound joins without holding the clock, so it is heard from whenever its new decoder delivers
    // (later on a busy machine); from then on it plays on at the clip's level.
    const auto heard_from = [&]() -> std::optional<double> {
        for (double t = back; rms(record.bytes, t, t + 0.01) >= 0; t += 0.01)
            if (rms(record.bytes, t, t + 0.01) > level * 0.5)
                return t;
        return std::nullopt;
    };
    std::optional<double> heard;
    ASSERT_TRUE(spin_until(
        [&] {
            heard = heard_from();
            return heard && f.engine.time() >= *heard + 0.7;
        },
        5000));
    EXPECT_TRUE(f.engine.clock_running());
    f.engine.shutdown();
    EXPECT_LT(rms(record.bytes, 0.1, back - 0.3), 0.002);
    EXPECT_NEAR(rms(record.bytes, *heard + 0.05, *heard + 0.55), level, level * 0.05);
}

// Cutting the playing clip renames where its samples belong, not the samples: its stream plays on
// into the right part, keeping its fades, without a new decoder or a gap.
TEST(PreviewSound, ACutWhilePlayingKeepsTheSoundStream) {
    SoundFixture f;
    const QString tone = test::make_audio(f.dir.file("a.wav"), 3.0, 440.0);
    f.add(tone, "audio", 2, 0, 3.0);
    Clip* clip = f.project.clips.back().get();
    clip->fade_in = 0.3;
    clip->fade_out = 0.5;
    const QString id = clip->id;
    Recording record;
    f.engine.set_sound_output_factory(
        [&record] { return std::unique_ptr<SoundOutput>(new RecordingOutput(&record, true)); });
    f.engine.set_project(&f.project);
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return f.engine.clock_running() && f.engine.time() >= 0.5; }, 6000));
    const int starts = f.engine.stats().sound_starts;
    ASSERT_NE(f.project.split(id, 1.0), nullptr);
    f.engine.set_project(&f.project);
    ASSERT_TRUE(spin_until([&] { return !f.engine.playing(); }, 10000));
    EXPECT_EQ(f.engine.stats().sound_starts, starts);
    const double level = rms(record.bytes, 0.4, 0.9);
    ASSERT_GT(level, 0.03);
    // Ten-millisecond windows around the cut all carry the full tone.
    for (double t = 0.6; t < 1.6; t += 0.01)
        EXPECT_NEAR(rms(record.bytes, t, t + 0.01), level, level * 0.1) << "at " << t;
    EXPECT_NEAR(rms(record.bytes, 0.0, 0.15), level * 0.5 / std::sqrt(3.0), level * 0.05);
    EXPECT_NEAR(rms(record.bytes, 2.5, 2.75), level * std::sqrt(7.0 / 12.0), level * 0.05);
}

// Changing the volume of a clip that sounds now restarts every sound stream and the device at the
// playhead (the clock waits for them); one that starts later restarts only its own stream.
TEST(PreviewSound, AVolumeChangeRestartsOnlyWhatItMust) {
    SoundFixture f;
    const QString now = f.add(test::make_audio(f.dir.file("a.wav"), 3.0, 440.0), "audio", 2, 0, 2.5);
    const QString later = f.add(test::make_audio(f.dir.file("b.wav"), 3.0, 1000.0), "audio", 3, 2.0, 0.5);
    Recording record;
    f.engine.set_sound_output_factory(
        [&record] { return std::unique_ptr<SoundOutput>(new RecordingOutput(&record, true)); });
    f.engine.set_project(&f.project);
    f.engine.play();
    ASSERT_TRUE(spin_until([&] { return f.engine.clock_running() && f.engine.time() >= 0.3; }, 6000));
    const int starts = f.engine.stats().sound_starts, restarts = f.engine.stats().sound_restarts;
    const int opens = record.opens;
    f.project.clip(later)->volume = 0.5;
    f.engine.refresh();
    EXPECT_EQ(f.engine.stats().sound_starts, starts + 1);
    EXPECT_EQ(f.engine.stats().sound_restarts, restarts);
    EXPECT_EQ(record.opens, opens);
    EXPECT_TRUE(f.engine.clock_running());
    f.project.clip(now)->volume = 0.5;
    f.engine.refresh();
    EXPECT_EQ(f.engine.stats().sound_starts, starts + 3);
    EXPECT_EQ(f.engine.stats().sound_restarts, restarts + 1);
    EXPECT_EQ(record.opens, opens + 1);
    EXPECT_TRUE(f.engine.is_starting());
    EXPECT_TRUE(spin_until([&] { return f.engine.clock_running(); }, 3000));
    f.engine.shutdown();
}

// Muting sets the output's volume to 0 (also on a device opened later) and back to 1; the sound is
// still mixed and written, and the picture plays on.
TEST(PreviewSound, MutingSilencesTheOutputWhileThePicturePlays) {
    SoundFixture f;
    f.add(test::make_video(f.dir.file("v.mp4"), 3.0, {160, 120}, 25), "video", 1, 0, 2.5);
    f.add(test::make_audio(f.dir.file("a.wav"), 3.0, 440.0), "audio", 2, 0, 2.5);
    Recording record;
    f.engine.set_sound_output_factory(
        [&record] { return std::unique_ptr<SoundOutput>(new RecordingOutput(&record, true)); });
    f.engine.set_project(&f.project);
    f.engine.set_muted(true);
    f.engine.play();
    EXPECT_EQ(record.volume, 0.0);
    ASSERT_TRUE(spin_until([&] { return f.engine.clock_running() && f.engine.time() >= 0.5; }, 6000));
    const int frames = f.engine.stats().frames_shown;
    const int written = record.bytes.size();
    ASSERT_TRUE(spin_until([&] { return f.engine.time() >= 1.0; }, 3000));
    EXPECT_GT(f.engine.stats().frames_shown, frames + 8);
    EXPECT_GT(record.bytes.size(), written);
    f.engine.set_muted(false);
    EXPECT_EQ(record.volume, 1.0);
    EXPECT_TRUE(f.engine.clock_running());
    f.engine.shutdown();
}

// The picture follows the sound the device has played: a device that starts 60 ms after its first write
// leaves the picture in step with what is heard, not 60 ms ahead of it for the whole run. One that never
// plays holds the picture back by no more than SOUND_FOLLOW_MOST.
TEST(PreviewSound, ThePictureFollowsTheSoundTheDevicePlays) {
    struct Case {
        const char* name;
        double late;
    };
    for (const Case& c : {Case{"late device", 0.06}, Case{"device that never plays", -1.0}}) {
        SCOPED_TRACE(c.name);
        SoundFixture f;
        add_tones(f);
        const double late = c.late;
        f.engine.set_sound_output_factory([late] { return std::unique_ptr<SoundOutput>(new LateOutput(late)); });
        f.engine.set_project(&f.project);
        f.engine.play();
        ASSERT_TRUE(spin_until([&] { return f.engine.clock_running(); }, 6000));
        QElapsedTimer wall;
        wall.start();
        const double start = f.engine.time();
        double gap_sum = 0;
        int gaps = 0;
        ASSERT_TRUE(spin_until(
            [&] {
                const std::optional<double> heard = f.engine.sound_time();
                if (heard && f.engine.time() - start > 1.0) {
                    gap_sum += *heard - f.engine.time();
                    ++gaps;
                }
                return wall.elapsed() > 2000 || !f.engine.playing();
            },
            6000));
        ASSERT_GT(gaps, 10);
        const double ran = f.engine.time() - start;
        if (late >= 0) {
            EXPECT_NEAR(gap_sum / gaps, 0.0, 0.01);
        } else {
            EXPECT_GT(ran, wall.elapsed() / 1000.0 - PreviewEngine::SOUND_FOLLOW_MOST - 0.05);
            EXPECT_LT(ran, wall.elapsed() / 1000.0 - PreviewEngine::SOUND_FOLLOW_MOST + 0.05);
        }
        f.engine.shutdown();
    }
}

} // namespace
} // namespace qv
