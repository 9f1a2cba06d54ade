/*
 * Turns a clip's stored audio map into clamped settings, and those settings into FFmpeg filter
 * strings with warnings for filters that are not available. Maps are read through from_mapping and
 * written back through stored_form, so a neutral clip holds an empty map and any other clip holds
 * the full-precision record. The filter builder works on a normalised copy and shares its in-use
 * and availability tests with the warning check, so a control that is on yields either its filter
 * or a warning, as long as the checker answers consistently. No state is kept between calls.
 */
#include "core/audio_processing.h"

#include "core/filters.h"
#include "core/project.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// A gain of 1e-10 dB counts as zero, so floating-point residue neither adds a filter nor stops a
// clip from being neutral.
constexpr double NEUTRAL_EPS = 1e-9;

// The finite test must come first, because std::clamp hands a NaN straight back. Infinity also
// takes the fallback, not the nearest bound: an infinite low_db becomes 0, while 30 becomes 24.
double clamp_or_default(double value, double lo, double hi, double fallback) {
    return std::isfinite(value) ? std::clamp(value, lo, hi) : fallback;
}

double field(const Json& record, const char* key, double lo, double hi, double fallback) {
    auto it = record.find(key);
    if (it == record.end())
        return fallback;
    // A value that json_double cannot turn into a number is treated like a missing key, so one bad
    // entry does not spoil the rest of the record.
    std::optional<double> number = json_double(*it);
    return number ? std::clamp(*number, lo, hi) : fallback;
}

// Rounds by way of decimal text, so 1.23456 becomes the double nearest to 1.235.
double round3(double value) {
    return QString::number(value, 'f', 3).toDouble();
}

QString n6(double value) {
    return decimal_text(value, 6);
}

// An exception from the checker stops here, so callers only ever see yes or no.
bool available_or_not(const FilterAvailable& available, const QString& name) {
    if (!available)
        return true;
    try {
        return available(name);
    } catch (...) {
        return false;
    }
}

// The band index follows EQ_BANDS: 0 is the 120 Hz band, 1 the 1000 Hz band and anything else the
// 8000 Hz band. Reordering that table means changing this too.
double gain_of(const AudioProcessingSettings& s, int band) {
    return band == 0 ? s.low_db : band == 1 ? s.mid_db : s.high_db;
}

bool eq_in_use(const AudioProcessingSettings& s) {
    return std::fabs(s.low_db) > NEUTRAL_EPS || std::fabs(s.mid_db) > NEUTRAL_EPS || std::fabs(s.high_db) > NEUTRAL_EPS;
}

} // namespace

AudioProcessingSettings::AudioProcessingSettings(double low_db, double mid_db, double high_db,
                                                 double noise_reduction_db, bool normalize_loudness, double target_lufs)
    : low_db(low_db), mid_db(mid_db), high_db(high_db), noise_reduction_db(noise_reduction_db),
      normalize_loudness(normalize_loudness), target_lufs(target_lufs) {
    normalize();
}

// The fields are public and can be changed after construction, so code that stores or renders
// settings calls this again on its own copy. The limits and fallbacks are repeated in from_mapping
// and must be kept equal to these.
void AudioProcessingSettings::normalize() {
    low_db = clamp_or_default(low_db, -24.0, 24.0, 0.0);
    mid_db = clamp_or_default(mid_db, -24.0, 24.0, 0.0);
    high_db = clamp_or_default(high_db, -24.0, 24.0, 0.0);
    noise_reduction_db = clamp_or_default(noise_reduction_db, 0.0, 24.0, 0.0);
    target_lufs = clamp_or_default(target_lufs, -30.0, -5.0, -16.0);
}

AudioProcessingSettings AudioProcessingSettings::from_mapping(const Json& value) {
    AudioProcessingSettings s;
    if (!value.is_object())
        return s;
    s.low_db = field(value, "low_db", -24.0, 24.0, 0.0);
    s.mid_db = field(value, "mid_db", -24.0, 24.0, 0.0);
    s.high_db = field(value, "high_db", -24.0, 24.0, 0.0);
    s.noise_reduction_db = field(value, "noise_reduction_db", 0.0, 24.0, 0.0);
    if (auto it = value.find("normalize_loudness"); it != value.end())
        s.normalize_loudness = json_truthy(*it);
    s.target_lufs = field(value, "target_lufs", -30.0, -5.0, -16.0);
    return s;
}

namespace {

// The record form; the clip keeps full precision in memory and only its saved record is rounded.
Json record_of(const AudioProcessingSettings& s, bool rounded) {
    auto number = [&](double v) { return rounded ? round3(v) : v; };
    Json record = Json::object();
    record["low_db"] = number(s.low_db);
    record["mid_db"] = number(s.mid_db);
    record["high_db"] = number(s.high_db);
    record["noise_reduction_db"] = number(s.noise_reduction_db);
    record["normalize_loudness"] = s.normalize_loudness;
    record["target_lufs"] = number(s.target_lufs);
    return record;
}

// Neutral settings are stored as an empty map, so a loudness target set while everything is off is
// not kept: -20 with normalisation off reads back as -16.
Json stored_form(const AudioProcessingSettings& s) {
    return s.is_neutral() ? Json::object() : record_of(s, false);
}

} // namespace

Json AudioProcessingSettings::to_dict() const {
    return record_of(*this, true);
}

bool AudioProcessingSettings::is_neutral() const {
    return !eq_in_use(*this) && noise_reduction_db <= NEUTRAL_EPS && !normalize_loudness;
}

// Tests the settings as given, without clamping; build_audio_filters passes its normalised copy.
QStringList validate_audio_settings(const AudioProcessingSettings& settings, const FilterAvailable& available) {
    QStringList warnings;
    if (eq_in_use(settings) && !available_or_not(available, QStringLiteral("equalizer")))
        warnings << QStringLiteral("EQ is unavailable in this FFmpeg build; EQ changes will be skipped.");
    if (settings.noise_reduction_db > NEUTRAL_EPS && !available_or_not(available, QStringLiteral("afftdn")))
        warnings << QStringLiteral("Noise reduction is unavailable in this FFmpeg build; it will be skipped.");
    if (settings.normalize_loudness && !available_or_not(available, QStringLiteral("loudnorm")))
        warnings << QStringLiteral("Loudness normalization is unavailable in this FFmpeg build; it will be skipped.");
    return warnings;
}

AudioFilters build_audio_filters(const AudioProcessingSettings& given, const FilterAvailable& available,
                                 int sample_rate) {
    AudioProcessingSettings s = given;
    s.normalize();
    AudioFilters result;
    if (eq_in_use(s) && available_or_not(available, QStringLiteral("equalizer"))) {
        for (int band = 0; band < 3; ++band) {
            const double gain = gain_of(s, band);
            // A flat band adds no filter: low 6, mid 0 and high -3 give two equalizers, at 120 Hz
            // and 8000 Hz.
            if (std::fabs(gain) <= NEUTRAL_EPS)
                continue;
            // With t=q the width is a Q factor, so the outer bands at 0.8 spread a little wider
            // than the middle one at 1.0.
            const double width = band == 1 ? 1.0 : 0.8;
            result.filters << QStringLiteral("equalizer=f=%1:t=q:w=%2:g=%3")
                                  .arg(n6(EQ_BANDS[band].frequency), n6(width), n6(gain));
        }
    }
    if (s.noise_reduction_db > NEUTRAL_EPS && available_or_not(available, QStringLiteral("afftdn")))
        result.filters << QStringLiteral("afftdn=nr=%1:nf=-50").arg(n6(s.noise_reduction_db));
    if (s.normalize_loudness && available_or_not(available, QStringLiteral("loudnorm"))) {
        result.filters << QStringLiteral("loudnorm=I=%1:LRA=11:TP=-1.5").arg(n6(s.target_lufs));
        // FFmpeg 5.1 cannot pick a channel layout for a lone "aresample" after "loudnorm"; naming it helps.
        result.filters << QStringLiteral("aresample=%1").arg(sample_rate > 0 ? sample_rate : AUDIO_CHAIN_RATE)
                       << QStringLiteral("aformat=channel_layouts=stereo");
    }
    result.warnings = validate_audio_settings(s, available);
    return result;
}

Json normalize_audio_processing(const Json& stored) {
    return stored_form(AudioProcessingSettings::from_mapping(stored));
}

// Reading also rewrites the clip's map, which is why the clip is not const; audio_filters_for_clip
// reads the same map and leaves it untouched.
AudioProcessingSettings get_clip_audio_settings(Clip& clip) {
    AudioProcessingSettings s = AudioProcessingSettings::from_mapping(clip.audio_processing);
    clip.audio_processing = stored_form(s);
    return s;
}

AudioProcessingSettings set_clip_audio_settings(Clip& clip, const AudioProcessingSettings& settings) {
    AudioProcessingSettings s = settings;
    s.normalize();
    clip.audio_processing = stored_form(s);
    return s;
}

AudioFilters audio_filters_for_clip(const Clip& clip, const FilterAvailable& available, int sample_rate) {
    return build_audio_filters(AudioProcessingSettings::from_mapping(clip.audio_processing), available, sample_rate);
}

} // namespace qv
