/*
 * Checks the clip sound settings, from reading them to what is heard. Settings are clamped when
 * they are read or constructed, turned into an ordered list of FFmpeg filters, and stored in the
 * clip record only if they change something. The last tests run that list through FFmpeg on
 * generated tones and noise and measure the result, so they need both ffmpeg and ffprobe on the
 * path.
 */
#include "core/audio_processing.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

TEST(AudioSettings, ReadingClampsAndDefaults) {
    // Band gains are held within 24 dB either way and noise reduction does not go below 0. Numbers
    // in strings are read, so "-30" becomes -24, while "loud" cannot be read and leaves the
    // default of -16.
    AudioProcessingSettings s =
        AudioProcessingSettings::from_mapping(Json::parse(R"({"low_db": 40, "noise_reduction_db": -3,
                                                              "target_lufs": "loud", "high_db": "-30",
                                                              "normalize_loudness": 1})"));
    EXPECT_EQ(s.low_db, 24);
    EXPECT_EQ(s.high_db, -24);
    EXPECT_EQ(s.noise_reduction_db, 0);
    EXPECT_EQ(s.target_lufs, -16);
    EXPECT_TRUE(s.normalize_loudness);
    EXPECT_TRUE(AudioProcessingSettings::from_mapping(Json::parse("[3]")).is_neutral());
    // The arguments are low, mid and high gain, noise reduction, the loudness switch and the
    // target, the order used by the short lists throughout these tests. NaN becomes 0 because it
    // cannot be clamped.
    AudioProcessingSettings odd(std::nan(""), 30, -1, 99, false, -100);
    EXPECT_EQ(odd.low_db, 0);
    EXPECT_EQ(odd.mid_db, 24);
    EXPECT_EQ(odd.noise_reduction_db, 24);
    EXPECT_EQ(odd.target_lufs, -30);
    EXPECT_EQ(AudioProcessingSettings().to_dict(),
              Json::parse(R"({"low_db": 0.0, "mid_db": 0.0, "high_db": 0.0, "noise_reduction_db": 0.0,
                              "normalize_loudness": false, "target_lufs": -16.0})"));
}

TEST(AudioSettings, FilterText) {
    struct Case {
        AudioProcessingSettings settings;
        QStringList filters;
    };
    // A band at 0 dB adds no filter, and a target without the switch adds nothing either. The
    // order is equaliser, noise reduction, then loudness, whose two followers restore the sample
    // rate and the stereo layout.
    const Case cases[] = {
        {{}, {}},
        {{0, 0, 0, 0, false, -20}, {}},
        {{3, -2.5, 0, 0, false, -16}, {"equalizer=f=120:t=q:w=0.8:g=3", "equalizer=f=1000:t=q:w=1:g=-2.5"}},
        {{0, 0, 1, 0, false, -16}, {"equalizer=f=8000:t=q:w=0.8:g=1"}},
        {{0, 0, 0, 12, true, -14},
         {"afftdn=nr=12:nf=-50", "loudnorm=I=-14:LRA=11:TP=-1.5", "aresample=48000", "aformat=channel_layouts=stereo"}},
        {{3.14159, 0, 0, 0, false, -16}, {"equalizer=f=120:t=q:w=0.8:g=3.14159"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filters.join(',').toStdString());
        AudioFilters built = build_audio_filters(c.settings);
        EXPECT_EQ(built.filters, c.filters);
        EXPECT_TRUE(built.warnings.isEmpty());
    }
    // The last argument sets the rate restored after loudness. That filter sits at index 1, right
    // behind loudnorm.
    EXPECT_EQ(build_audio_filters({0, 0, 0, 0, true, -16}, {}, 44100).filters.at(1), "aresample=44100");
}

TEST(AudioSettings, MissingFiltersAreSkippedWithWarnings) {
    const AudioProcessingSettings all(2, 0, 0, 6, true, -16);
    // Makes a checker that reports every filter as present except the named one.
    auto without = [](const QString& missing) { return [missing](const QString& name) { return name != missing; }; };
    AudioFilters r = build_audio_filters(all, without("afftdn"));
    EXPECT_EQ(r.filters, (QStringList{"equalizer=f=120:t=q:w=0.8:g=2", "loudnorm=I=-16:LRA=11:TP=-1.5",
                                      "aresample=48000", "aformat=channel_layouts=stereo"}));
    EXPECT_EQ(r.warnings, QStringList{"Noise reduction is unavailable in this FFmpeg build; it will be skipped."});
    // A checker that throws counts as a missing filter, so every feature in use is skipped with
    // one warning each and the exception does not escape.
    r = build_audio_filters(all, [](const QString&) -> bool { throw std::runtime_error("broken checker"); });
    EXPECT_TRUE(r.filters.isEmpty());
    EXPECT_EQ(r.warnings, (QStringList{"EQ is unavailable in this FFmpeg build; EQ changes will be skipped.",
                                       "Noise reduction is unavailable in this FFmpeg build; it will be skipped.",
                                       "Loudness normalization is unavailable in this FFmpeg build; it will be "
                                       "skipped."}));
    EXPECT_TRUE(validate_audio_settings({}, [](const QString&) { return false; }).isEmpty())
        << "controls not in use warn about nothing";
}

TEST(AudioSettings, ClipRecord) {
    Json r = Json::parse(R"({"id": "c1", "media_id": "m1", "track": 0, "start": 0, "in_point": 0, "duration": 2,
                             "audio_processing": {"low_db": 3.14159, "target_lufs": -20}})");
    Clip c = Clip::from_dict(r);
    // Only the saved record is rounded to three decimals. The clip in memory keeps 3.14159, as the
    // filter text below shows.
    EXPECT_EQ(c.to_dict()["audio_processing"],
              Json::parse(R"({"low_db": 3.142, "mid_db": 0.0, "high_db": 0.0, "noise_reduction_db": 0.0,
                              "normalize_loudness": false, "target_lufs": -20.0})"));
    EXPECT_EQ(audio_filters_for_clip(c).filters, QStringList{"equalizer=f=120:t=q:w=0.8:g=3.14159"});
    EXPECT_EQ(get_clip_audio_settings(c).low_db, 3.14159);

    set_clip_audio_settings(c, {0, 0, 0, 0, false, -20});
    EXPECT_TRUE(c.audio_processing.empty());
    EXPECT_FALSE(c.to_dict().contains("audio_processing")) << "a target alone is neutral";
    // One unreadable field falls back to its default without losing the others, whereas a value
    // that is no mapping at all is dropped whole.
    r["audio_processing"] = Json::parse(R"({"mid_db": "x", "normalize_loudness": true})");
    EXPECT_EQ(Clip::from_dict(r).to_dict()["audio_processing"]["normalize_loudness"], true);
    r["audio_processing"] = 5;
    EXPECT_FALSE(Clip::from_dict(r).to_dict().contains("audio_processing"));
}

// Runs `seconds` of a generated source through the clip's audio chain as the export builds it
// (resample, stereo, volume, processing) and returns the output file's rate and channel count and
// the RMS level in dB of its second half.
struct Measured {
    int rate = 0;
    int channels = 0;
    // Keeps this value when the decoded output has fewer than two samples.
    double rms_db = -999;
};

// Works in three runs: render the source through the chain, probe the file, then decode it to raw
// samples. The error text is set only if the render fails, which is also the one case that returns
// nothing.
std::optional<Measured> measure(const QString& source, const QStringList& processing, QString* error) {
    test::TempDir dir;
    const QString out = dir.file("out.wav");
    QStringList chain = {"aresample=48000", "aformat=channel_layouts=stereo", "volume=1"};
    chain += processing;
    ProcessResult run = ProcessRunner::run("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", source,
                                                      "-af", chain.join(','), "-c:a", "pcm_s16le", out});
    if (!run.ok()) {
        *error = run.last_error_line();
        return std::nullopt;
    }
    ProcessResult probe = ProcessRunner::run(
        "ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,channels", "-of", "csv=p=0", out});
    const QStringList fields = QString::fromUtf8(probe.out).trimmed().split(',');
    Measured m;
    // Any other output leaves rate and channels at 0, which the format test then reports.
    if (fields.size() == 2) {
        m.rate = fields[0].toInt();
        m.channels = fields[1].toInt();
    }
    ProcessResult pcm = ProcessRunner::run("ffmpeg", {"-v", "error", "-nostdin", "-i", out, "-f", "s16le", "-"});
    const auto* samples = reinterpret_cast<const qint16*>(pcm.out.constData());
    const int count = pcm.out.size() / 2;
    double sum = 0;
    // Leaving out the first half gives the filters time to settle. The samples of both channels
    // are interleaved and summed together.
    for (int i = count / 2; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    // The mean square is set against full scale, so a steady level of a tenth of full scale reads
    // -20 dB. The floor of 1e-12 keeps silence from taking the logarithm of zero.
    if (count > 1)
        m.rms_db = 10 * std::log10(std::max(1e-12, sum / (count - count / 2)) / (32768.0 * 32768.0));
    return m;
}

// Every combination of equaliser, noise reduction and loudness runs on FFmpeg and leaves the chain
// at 48000 Hz stereo (FFmpeg's loudnorm alone would put out 192 kHz).
TEST(AudioFfmpeg, EveryCombinationRunsAndKeeps48kStereo) {
    const QString source = "sine=frequency=440:sample_rate=44100:duration=1.5";
    // Each bit switches one feature: 1 the equaliser, 2 noise reduction, 4 loudness. Mask 5, for
    // example, is equaliser with loudness, and mask 0 is the bare chain.
    for (int mask = 0; mask < 8; ++mask) {
        const AudioProcessingSettings s((mask & 1) ? 4 : 0, (mask & 1) ? -3 : 0, (mask & 1) ? 2 : 0,
                                        (mask & 2) ? 12 : 0, (mask & 4) != 0, -14);
        const AudioFilters f = build_audio_filters(s);
        SCOPED_TRACE(f.filters.join(',').toStdString());
        QString error;
        std::optional<Measured> m = measure(source, f.filters, &error);
        ASSERT_TRUE(m) << error.toStdString();
        EXPECT_EQ(m->rate, 48000);
        EXPECT_EQ(m->channels, 2);
    }
}

TEST(AudioFfmpeg, GainsMeasureAsSet) {
    QString error;
    struct Case {
        int frequency;
        AudioProcessingSettings settings;
        double gain_db;
    };
    // Each tone sits at the centre of its band, where the equaliser gives its full gain.
    const Case cases[] = {
        {120, {12, 0, 0, 0, false, -16}, 12},
        {1000, {0, -9, 0, 0, false, -16}, -9},
        {8000, {0, 0, 6, 0, false, -16}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        const QString source = QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=1").arg(c.frequency);
        auto plain = measure(source, {}, &error);
        auto shaped = measure(source, build_audio_filters(c.settings).filters, &error);
        ASSERT_TRUE(plain && shaped) << error.toStdString();
        // Subtracting the level of the unprocessed tone cancels the loudness of the source,
        // leaving the gain alone.
        EXPECT_NEAR(shaped->rms_db - plain->rms_db, c.gain_db, 1.0);
    }
    // Loudness normalisation brings the same sound to different targets about as far apart.
    const QString quiet = "sine=frequency=500:sample_rate=48000:duration=4,volume=0.05";
    auto loud = measure(quiet, build_audio_filters({0, 0, 0, 0, true, -10}).filters, &error);
    auto soft = measure(quiet, build_audio_filters({0, 0, 0, 0, true, -24}).filters, &error);
    ASSERT_TRUE(loud && soft) << error.toStdString();
    // The targets are -10 and -24, so 14 dB apart. The wide tolerance allows for loudness being
    // weighted and adjusted over time, unlike plain RMS.
    EXPECT_NEAR(loud->rms_db - soft->rms_db, 14, 3);
    // Noise reduction lowers steady noise.
    const QString noise = "anoisesrc=color=white:amplitude=0.005:sample_rate=48000:duration=1.5";
    auto raw = measure(noise, {}, &error);
    auto cleaned = measure(noise, build_audio_filters({0, 0, 0, 24, false, -16}).filters, &error);
    ASSERT_TRUE(raw && cleaned) << error.toStdString();
    // The setting asks for 24 dB, but the test requires only a drop of more than 10, since the
    // real reduction depends on the estimated noise floor.
    EXPECT_LT(cleaned->rms_db, raw->rms_db - 10);
}

} // namespace
} // namespace qv
