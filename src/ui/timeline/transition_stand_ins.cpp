/*
 * Works out which clip a transition comes in from, how long it lasts and how long it may be, and
 * writes a new length. Each call reads the project afresh, so nothing is cached here. The
 * neighbour found by prev caps the range in limits, and set_overlap clamps to that range before it
 * changes the clip's JSON.
 */
#include "ui/timeline/transition_adapter.h"

#include <algorithm>
#include <cmath>

// Stand-ins for the model's transition queries, following the same rules, until the model offers
// them; then each body becomes a call of the Project function of the same name.

namespace qv::timeline_transitions {

namespace {

bool has_transition(const Clip& clip) {
    return clip.transition.is_object() && clip.transition.contains("type");
}

bool is_picture(const Project& project, const Clip& clip) {
    if (clip.is_title())
        return false;
    const MediaItem* m = project.media_item(clip.media_id);
    return m && (m->kind == QLatin1String("video") || m->kind == QLatin1String("image"));
}

} // namespace

const Clip* prev(const Project& project, const Clip& clip) {
    if (!is_picture(project, clip))
        return nullptr;
    const Clip* best = nullptr;
    double best_gap = 0.0;
    for (const auto& other : project.clips) {
        if (other->id == clip.id || other->track != clip.track || !is_picture(project, *other))
            continue;
        const double gap = std::abs(other->end() - clip.start);
        // The gap is absolute, so a neighbour may end slightly before or after this clip's start.
        // On equal gaps the earlier one in project.clips stays.
        if (gap <= TRANSITION_TOUCH && (!best || gap < best_gap)) {
            best = other.get();
            best_gap = gap;
        }
    }
    return best;
}

double overlap(const Project&, const Clip& clip) {
    if (!has_transition(clip))
        return 0.0;
    const Json& t = clip.transition;
    double value = DEFAULT_TRANSITION;
    // A numeric overlap wins over dur, and the clip's own duration caps the result.
    if (t.contains("overlap") && t["overlap"].is_number())
        value = t["overlap"].get<double>();
    else if (t.contains("dur") && t["dur"].is_number())
        value = t["dur"].get<double>();
    return std::min(value, clip.duration);
}

Range limits(const Project& project, const QString& clip_id) {
    const Clip* c = project.clip(clip_id);
    if (!c || !has_transition(*c))
        return {0.0, 0.0};
    double highest = c->duration;
    if (const Clip* out = prev(project, *c))
        highest = std::min(highest, out->duration);
    // The outer max keeps hi from falling below lo, which std::clamp in set_overlap requires.
    return {MIN_TRANSITION, std::max(MIN_TRANSITION, highest)};
}

bool set_overlap(Project& project, const QString& clip_id, double value) {
    Clip* c = project.clip(clip_id);
    if (!c || !has_transition(*c) || project.track_locked(c->track) || !std::isfinite(value))
        return false;
    const Range r = limits(project, clip_id);
    value = std::clamp(value, r.lo, r.hi);
    // An unchanged length is still written when the overlap key is absent, so a length taken from
    // dur or the default becomes explicit.
    if (std::abs(value - overlap(project, *c)) < 1e-9 && c->transition.contains("overlap"))
        return false;
    c->transition["overlap"] = value;
    return true;
}

} // namespace qv::timeline_transitions
