#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace qv {

struct Clip;

inline const QString AUDIO_SETTINGS_KEY = QStringLiteral("audio_processing");

struct EqBand {
    double frequency;
    const char* field;
};
// The equaliser's bands, in filter order.
inline constexpr EqBand EQ_BANDS[] = {{120.0, "low_db"}, {1000.0, "mid_db"}, {8000.0, "high_db"}};

// The sample rate that leaves a clip's audio chain in the export graph.
constexpr int AUDIO_CHAIN_RATE = 48000;

// A clip's equaliser, noise reduction and loudness settings. Every way of building one clamps the
// numbers into their ranges; a value that is not a number takes the field's default.
struct AudioProcessingSettings {
    double low_db = 0.0;             // -24..24
    double mid_db = 0.0;             // -24..24
    double high_db = 0.0;            // -24..24
    double noise_reduction_db = 0.0; // 0..24, 0 = off
    bool normalize_loudness = false;
    double target_lufs = -16.0; // -30..-5

    AudioProcessingSettings() = default;
    AudioProcessingSettings(double low_db, double mid_db, double high_db, double noise_reduction_db,
                            bool normalize_loudness, double target_lufs);

    // Settings from a stored map (missing keys take the defaults); the defaults for anything else.
    static AudioProcessingSettings from_mapping(const Json& value);
    static AudioProcessingSettings from_mapping(const AudioProcessingSettings& value) { return value; }
    // The record form, numbers rounded to 3 decimals.
    Json to_dict() const;
    // No gain, no noise reduction and no loudness normalisation; the target alone does not count.
    bool is_neutral() const;
    void normalize();
};

// Whether this FFmpeg build has a filter. No checker: every filter counts as available; a checker
// that throws counts as "not available".
using FilterAvailable = std::function<bool(const QString& name)>;

struct AudioFilters {
    QStringList filters;
    QStringList warnings;
};

QStringList validate_audio_settings(const AudioProcessingSettings& settings, const FilterAvailable& available = {});
// The FFmpeg filters for the settings, in chain order, with a warning for every control whose filter
// is missing (that filter is left out). FFmpeg's "loudnorm" always puts out 192 kHz, so after it the
// sound is brought back to `sample_rate` stereo: the chain's output format is the same with or without
// processing.
AudioFilters build_audio_filters(const AudioProcessingSettings& settings, const FilterAvailable& available = {},
                                 int sample_rate = AUDIO_CHAIN_RATE);

// The clip's settings, normalised; the normalised form is stored back on the clip.
AudioProcessingSettings get_clip_audio_settings(Clip& clip);
// Normalises `settings`, stores them on the clip (an empty map when neutral) and returns them.
AudioProcessingSettings set_clip_audio_settings(Clip& clip, const AudioProcessingSettings& settings);
AudioFilters audio_filters_for_clip(const Clip& clip, const FilterAvailable& available = {},
                                    int sample_rate = AUDIO_CHAIN_RATE);
// A clip's in-memory map in its normal form: empty when neutral, else the record at full precision
// (the saved record, `to_dict`, is rounded). Never throws.
Json normalize_audio_processing(const Json& stored);

} // namespace qv
