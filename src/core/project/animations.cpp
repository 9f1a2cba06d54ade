/*
 * Sets, eases and clears the animation kept on a clip. Each edit refuses a missing or locked clip
 * and returns true only when it assigned a new record, so false means the clip was left as it was.
 * Easing needs a slot that already has an animation, so a preset has to be set first.
 */
#include "core/animation.h"
#include "core/project.h"

namespace qv {

bool Project::set_animation(const QString& clip_id, const QString& slot, const QString& name,
                            std::optional<double> duration) {
    Clip* c = clip(clip_id);
    if (!c || clip_locked(clip_id) || !SLOTS.contains(slot))
        return false;
    const QStringList& names = slot == QLatin1String("combo") ? COMBO_PRESETS
                               : slot == QLatin1String("in")  ? IN_PRESETS
                                                              : OUT_PRESETS;
    // An empty name skips the preset check and still reaches set_slot.
    if (!name.isEmpty() && !names.contains(name))
        return false;
    Json next = set_slot(c->animation, slot, name, duration);
    if (next == c->animation)
        return false;
    c->animation = std::move(next);
    return true;
}

bool Project::set_animation_easing(const QString& clip_id, const QString& slot, const QString& easing) {
    Clip* c = clip(clip_id);
    if (!c || clip_locked(clip_id) || !SLOTS.contains(slot) || !clean_easing(Json(utf8(easing))))
        return false;
    // The result is compared with this cleaned record, not the stored one, so a difference that
    // cleaning alone makes is not stored.
    const Json current = clean(c->animation);
    if (!current.contains(utf8(slot)))
        return false;
    Json next = set_easing(current, slot, easing);
    if (next == current)
        return false;
    c->animation = std::move(next);
    return true;
}

bool Project::clear_animation(const QString& clip_id) {
    Clip* c = clip(clip_id);
    if (!c || clip_locked(clip_id) || c->animation.empty())
        return false;
    c->animation = Json::object();
    return true;
}

} // namespace qv
