/*
 * Stores the colour curves and the sound settings of one clip, refusing clips on locked rows and
 * media of the wrong sort. Both compare in normalized form, so a stored record that merely spells
 * the same settings differently does not count as a change.
 */
#include "core/audio_processing.h"
#include "core/color_curves.h"
#include "core/project.h"

namespace qv {

bool Project::set_color_curves(const QString& clip_id, const ColorCurves& curves) {
    Clip* c = clip(clip_id);
    const MediaItem* media = c ? media_item(c->media_id) : nullptr;
    if (!c || c->is_title() || track_locked(c->track) || !media ||
        (media->kind != QLatin1String("video") && media->kind != QLatin1String("image")))
        return false;
    // Identity curves are stored as an empty object.
    Json wanted = curves.is_identity() ? Json::object() : curves.to_dict();
    if (wanted == normalize_color_curves(c->color_curves))
        return false;
    c->color_curves = std::move(wanted);
    return true;
}

bool Project::set_audio_processing(const QString& clip_id, const AudioProcessingSettings& settings) {
    Clip* c = clip(clip_id);
    if (!c || track_locked(c->track) || !can_fade(clip_id))
        return false;
    // The setter writes straight into the clip, so the old record is kept to be put back.
    const Json before = c->audio_processing;
    const Json was = normalize_audio_processing(before);
    set_clip_audio_settings(*c, settings);
    if (c->audio_processing == was) {
        c->audio_processing = before; // unchanged, byte for byte
        return false;
    }
    return true;
}

} // namespace qv
