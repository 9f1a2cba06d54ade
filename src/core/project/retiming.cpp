// Speed, reverse and audio fades: the settings that change how a clip plays its fixed piece of source.
#include "core/project.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qv {

// NaN is tested first because std::clamp would hand it straight back, every comparison with it
// being false. It becomes normal speed, while an infinity ends at the nearer limit.
double clamp_speed(double speed) {
    return std::isnan(speed) ? 1.0 : std::clamp(speed, MIN_SPEED, MAX_SPEED);
}

double clamp_speed(const Json& speed) {
    std::optional<double> number = json_double(speed);
    return number ? clamp_speed(*number) : 1.0;
}

double clamp_fade(double seconds) {
    return std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, MAX_FADE);
}

double clamp_fade(const Json& seconds) {
    std::optional<double> number = json_double(seconds);
    return number ? clamp_fade(*number) : 0.0;
}

// An unknown clip and a clip whose media is missing both end as a null `m`, so they answer false
// like titles and stills do.
bool Project::can_retime(const QString& clip_id) const {
    const Clip* c = clip(clip_id);
    const MediaItem* m = c ? media_item(c->media_id) : nullptr;
    return m && !c->is_title() && !STILL_KINDS.contains(m->kind);
}

double Project::max_speed(const QString& clip_id) const {
    const Clip* c = clip(clip_id);
    if (!c)
        return MAX_SPEED;
    // The piece of source is fixed, so a clip lasts span / speed and gets down to MIN_CLIP at span
    // / MIN_CLIP. For a very short span that quotient can fall below MIN_SPEED, and the outer max
    // keeps the result a legal speed.
    return std::max(MIN_SPEED, std::min(MAX_SPEED, c->span() / MIN_CLIP));
}

bool Project::set_speed(const QString& clip_id, double speed) {
    Clip* c = clip(clip_id);
    if (!c || track_locked(c->track) || !can_retime(clip_id))
        return false;
    const double next = std::min(clamp_speed(speed), max_speed(clip_id));
    if (std::fabs(next - c->speed) <= TIME_EPS)
        return false;
    // All three are read before the clip changes: the span must outlive the new speed, and the old
    // end decides which clips count as later.
    const double span = c->span();
    const double old_duration = c->duration;
    const double old_end = c->end();
    c->speed = next;
    c->duration = span / next;
    // Keyframe times are local to the clip, so they scale with it to stay on the same source
    // picture: from speed 1 to 2 a 10 s clip lasts 5 s and a keyframe at 4 s goes to 2 s. The test
    // keeps the division off a zero duration.
    if (old_duration > TIME_EPS) {
        const double stretch = c->duration / old_duration;
        for (Keyframe& k : c->keyframes)
            k.t *= stretch;
    }
    // Only a clip that grew pushes the rest of its row; one that shrank leaves its gap.
    std::vector<Clip*> later;
    for (auto& other : clips)
        if (other.get() != c && other->track == c->track && other->start >= old_end - TIME_EPS)
            later.push_back(other.get());
    if (!later.empty()) {
        const Clip* first = *std::min_element(later.begin(), later.end(),
                                              [](const Clip* a, const Clip* b) { return a->start < b->start; });
        // The whole group moves by what its first clip needs, which keeps the gaps inside it. If
        // the clip now ends at 8 and the first later one starts at 6, each moves by 2.
        const double shift = c->end() - first->start;
        if (shift > TIME_EPS)
            for (Clip* other : later)
                other->start += shift;
    }
    return true;
}

bool Project::set_reverse(const QString& clip_id, bool flag) {
    Clip* c = clip(clip_id);
    if (!c || track_locked(c->track) || !can_retime(clip_id) || c->reverse == flag)
        return false;
    c->reverse = flag;
    return true;
}

bool Project::can_fade(const QString& clip_id) const {
    const Clip* c = clip(clip_id);
    const MediaItem* m = c ? media_item(c->media_id) : nullptr;
    return m && (m->kind == QLatin1String("audio") || (m->kind == QLatin1String("video") && m->has_audio));
}

bool Project::set_fade(const QString& clip_id, const QString& which, double seconds) {
    const bool fade_in = which == QLatin1String("in");
    if (!fade_in && which != QLatin1String("out"))
        throw std::invalid_argument("which must be 'in' or 'out'");
    Clip* c = clip(clip_id);
    if (!c || track_locked(c->track) || !can_fade(clip_id))
        return false;
    double& stored = fade_in ? c->fade_in : c->fade_out;
    const double other = fade_in ? c->fade_out : c->fade_in;
    // A fade may take what the other one leaves: 3 s in a 5 s clip whose other fade is 2 s. An
    // other fade longer than the clip leaves 0.
    const double cap = std::max(0.0, c->duration - std::min(other, c->duration));
    double value = std::min(clamp_fade(seconds), cap);
    // Less than 10 ms counts as no fade; anything longer is kept in whole milliseconds.
    if (value < 0.01) {
        value = 0.0;
    } else {
        value = std::round(value * 1000.0) / 1000.0;
        // Rounding up must not make the two fades meet.
        if (value > cap)
            value = std::floor(cap * 1000.0) / 1000.0;
    }
    if (std::fabs(value - stored) <= TIME_EPS)
        return false;
    stored = value;
    return true;
}

} // namespace qv
