// Clip timing, audio fades and keyframed motion: everything that turns clip-local time into what
// the preview and the export show at that moment.
#include "core/project.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

std::optional<double> find_value(const std::vector<KeyframeValue>& values, const QString& name) {
    for (const KeyframeValue& v : values)
        if (v.name == name)
            return v.value;
    return std::nullopt;
}

void sort_by_time(std::vector<Keyframe>& keyframes) {
    std::stable_sort(keyframes.begin(), keyframes.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.t < b.t; });
}

} // namespace

bool Clip::retimed() const {
    return reverse || std::fabs(speed - 1.0) > TIME_EPS;
}

double Clip::source_time(double t_clip) const {
    // Times outside the clip read as its first or last moment. The inner max keeps the upper bound
    // from falling below the lower one, which std::clamp does not allow.
    const double t = std::clamp(t_clip, 0.0, std::max(0.0, duration));
    // Reversed, time runs down from the end of the piece: with in_point 10, a span of 8 and speed
    // 2, clip time 0 gives 18 and clip time 1 gives 16.
    if (reverse)
        return in_point + span() - t * speed;
    return in_point + t * speed;
}

double Clip::still_source_time(double t_clip, int fps, double media_fps) const {
    const double rate = std::max(1, fps);
    // The start of the last output frame: 2 s at 30 fps has 60 frames, the last at 59 / 30. The
    // 1e-6 keeps a rounding error just above 60 from counting as a 61st frame.
    const double last = std::max(0.0, (std::ceil(std::max(0.0, duration) * rate - 1e-6) - 1) / rate);
    const double src = source_time(std::min(t_clip, last));
    // A still is the first source frame at or after the time asked for. Played backwards, the picture
    // at a time is the frame just before that source time, the one the reversed stream starts with.
    if (reverse)
        return std::max(0.0, src - speed / rate);
    const bool resampled = std::fabs(speed - 1.0) > TIME_EPS || (media_fps > 0 && std::fabs(media_fps - rate) > 0.01);
    // With a changed speed or another frame rate the time asked for goes back by half a source
    // frame, 0.02 s at 25 fps, but not to before the clip's in point. A media rate of 0 or less
    // skips this.
    if (resampled && media_fps > 0)
        return std::max(in_point, src - 0.5 / media_fps);
    return src;
}

Clip::Fades Clip::fades() const {
    if (duration <= 0.0)
        return {0.0, 0.0};
    // Fades that together outlast the clip shrink in proportion until they just meet: 3 s and 3 s
    // in a 4 s clip become 2 s each. The stored values stay as they are.
    const double total = fade_in + fade_out;
    if (total > duration) {
        const double factor = duration / total;
        return {fade_in * factor, fade_out * factor};
    }
    return {fade_in, fade_out};
}

// Each fade is a straight ramp and the two are multiplied. It uses the lengths from `fades()`, so
// the ramps do not overlap. The TIME_EPS tests keep a missing fade out of the division.
double Clip::fade_gain(double t_clip) const {
    const Fades f = fades();
    double gain = 1.0;
    if (f.fade_in > TIME_EPS && t_clip < f.fade_in)
        gain *= std::max(0.0, t_clip) / f.fade_in;
    const double left = duration - t_clip;
    if (f.fade_out > TIME_EPS && left < f.fade_out)
        gain *= std::max(0.0, left) / f.fade_out;
    return gain;
}

// Works on each property alone, as a keyframe may hold values for some of them only. A property
// that no keyframe holds is left out of the result, and `props_at` fills it from the clip's own
// look.
std::vector<KeyframeValue> Clip::interpolate(double t_clip) const {
    std::vector<KeyframeValue> result;
    if (keyframes.empty())
        return result;
    for (const QString& name : KEYFRAMED_PROPS) {
        const Keyframe* lo = nullptr;
        const Keyframe* hi = nullptr;
        double lo_value = 0.0, hi_value = 0.0;
        for (const Keyframe& k : keyframes) {
            std::optional<double> v = k.value(name);
            if (!v)
                continue;
            // Needs the keyframes in time order: `lo` ends as the last one at or before the time,
            // `hi` is the first one after it, and the search stops there.
            if (k.t <= t_clip) {
                lo = &k;
                lo_value = *v;
            } else {
                hi = &k;
                hi_value = *v;
                break;
            }
        }
        if (lo && hi) {
            const double gap = hi->t - lo->t;
            // Linear between the two: from 0 at 1 s to 10 at 3 s, the value at 1.5 s is 2.5.
            // Keyframes at practically the same time give the earlier value instead of a division
            // by almost nothing.
            const double value = gap <= TIME_EPS ? lo_value : lo_value + (t_clip - lo->t) / gap * (hi_value - lo_value);
            result.push_back({name, value});
        } else if (hi) {
            // Before the first keyframe its value holds, and after the last one that value holds.
            result.push_back({name, hi_value});
        } else if (lo) {
            result.push_back({name, lo_value});
        }
    }
    return result;
}

std::vector<KeyframeValue> Clip::props_at(double t_clip) const {
    const std::vector<KeyframeValue> motion = interpolate(t_clip);
    std::vector<KeyframeValue> result;
    result.reserve(KEYFRAMED_PROPS.size());
    for (const QString& name : KEYFRAMED_PROPS) {
        std::optional<double> v = find_value(motion, name);
        // `look` has to know each name in KEYFRAMED_PROPS, since its result is used without a
        // test.
        result.push_back({name, v ? *v : *look(name)});
    }
    return result;
}

// Straight-line motion does not exceed its largest keyframe, so no times need checking. The clip's
// own scale counts only when no keyframe carries one, the same rule `props_at` follows.
double Clip::max_scale() const {
    std::optional<double> best;
    for (const Keyframe& k : keyframes) {
        if (std::optional<double> v = k.value(QStringLiteral("scale")))
            best = best ? std::max(*best, *v) : *v;
    }
    return best ? *best : scale;
}

std::optional<int> Clip::keyframe_at(double t_clip, double tol) const {
    std::optional<int> found;
    double best = tol;
    for (size_t i = 0; i < keyframes.size(); ++i) {
        const double d = std::fabs(keyframes[i].t - t_clip);
        // Each hit narrows the tolerance, so the nearest keyframe wins; at equal distance it is
        // the later one in the list.
        if (d <= best) {
            best = d;
            found = static_cast<int>(i);
        }
    }
    return found;
}

// Returns the index of the keyframe that took the values. One within `tol` keeps its own time and
// any value not named in `values`.
int Clip::set_keyframe(double t_clip, const std::vector<KeyframeValue>& values, double tol) {
    const double t = std::clamp(t_clip, 0.0, std::max(0.0, duration));
    if (std::optional<int> existing = keyframe_at(t, tol)) {
        for (const KeyframeValue& v : values)
            keyframes[static_cast<size_t>(*existing)].set_value(v.name, v.value);
        return *existing;
    }
    keyframes.emplace_back(t, values);
    // The new keyframe goes after any of equal time, which is where a stable sort would put it.
    Keyframe added = std::move(keyframes.back());
    keyframes.pop_back();
    // The binary search relies on the list being in time order, and inserting here keeps it so.
    auto at = std::upper_bound(keyframes.begin(), keyframes.end(), t,
                               [](double value, const Keyframe& k) { return value < k.t; });
    at = keyframes.insert(at, std::move(added));
    return static_cast<int>(at - keyframes.begin());
}

// Without keyframes the edit changes the clip's constant look and no index is returned; with them
// it goes into a keyframe at this time.
std::optional<int> Clip::edit_at(double t_clip, const std::vector<KeyframeValue>& values) {
    if (keyframes.empty()) {
        for (const KeyframeValue& v : values)
            if (KEYFRAMED_PROPS.contains(v.name))
                set_look(v.name, v.value);
        return std::nullopt;
    }
    // The new keyframe takes the full look shown at this moment, with the edited values laid over
    // it, so the properties that were not edited keep their current value here.
    std::vector<KeyframeValue> look_now = props_at(t_clip);
    for (const KeyframeValue& v : values) {
        for (KeyframeValue& current : look_now)
            if (current.name == v.name)
                current.value = v.value;
    }
    return set_keyframe(t_clip, look_now);
}

QString Clip::toggle_keyframe(double t_clip, double tol) {
    if (std::optional<int> existing = keyframe_at(t_clip, tol)) {
        keyframes.erase(keyframes.begin() + *existing);
        return QStringLiteral("removed");
    }
    const double t = std::clamp(t_clip, 0.0, std::max(0.0, duration));
    // The look is worked out before the keyframe goes in, so adding one leaves the picture at this
    // time as it was.
    set_keyframe(t, props_at(t), tol);
    return QStringLiteral("added");
}

bool Clip::remove_keyframe(double t_clip, double tol) {
    std::optional<int> existing = keyframe_at(t_clip, tol);
    if (!existing)
        return false;
    keyframes.erase(keyframes.begin() + *existing);
    return true;
}

std::optional<int> Clip::prev_keyframe(double t_clip) const {
    std::optional<int> found;
    // The KF_SNAP margin, here and in `next_keyframe`, makes a step from a time on or close to a
    // keyframe go past it instead of finding it again.
    for (size_t i = 0; i < keyframes.size() && keyframes[i].t < t_clip - KF_SNAP; ++i)
        found = static_cast<int>(i);
    return found;
}

std::optional<int> Clip::next_keyframe(double t_clip) const {
    for (size_t i = 0; i < keyframes.size(); ++i)
        if (keyframes[i].t > t_clip + KF_SNAP)
            return static_cast<int>(i);
    return std::nullopt;
}

Range Clip::keyframe_limits(int kf) const {
    if (kf < 0 || kf >= static_cast<int>(keyframes.size()))
        return {0.0, 0.0};
    const size_t i = static_cast<size_t>(kf);
    // A keyframe stays KF_SNAP away from its neighbours, while the outermost ones may go to the
    // clip's edges. When the neighbours leave no room, the range shrinks to the single point `lo`.
    const double lo = i == 0 ? 0.0 : keyframes[i - 1].t + KF_SNAP;
    const double hi = i + 1 == keyframes.size() ? duration : keyframes[i + 1].t - KF_SNAP;
    return {lo, std::max(lo, hi)};
}

bool Clip::move_keyframe(int kf, double new_t) {
    if (kf < 0 || kf >= static_cast<int>(keyframes.size()))
        return false;
    const Range limits = keyframe_limits(kf);
    const double t = std::clamp(new_t, limits.lo, limits.hi);
    Keyframe& k = keyframes[static_cast<size_t>(kf)];
    if (std::fabs(t - k.t) <= TIME_EPS)
        return false;
    k.t = t;
    return true;
}

// Moves the keyframes to a clip whose start lies `shift` seconds into the old one and which lasts
// `new_duration`. With keyframes at 1 and 5, a shift of 2 and a duration of 2, both fall outside;
// the looks at old times 2 and 4 become keyframes at 0 and 2, so the motion between them stays.
void Clip::rebase_keyframes(double shift, double new_duration) {
    if (keyframes.empty())
        return;
    std::optional<std::vector<KeyframeValue>> head_look;
    std::optional<std::vector<KeyframeValue>> tail_look;
    // Both edge looks must be taken while the old keyframes are still in place.
    if (shift > TIME_EPS)
        head_look = props_at(shift);
    if (shift + new_duration < keyframes.back().t - TIME_EPS)
        tail_look = props_at(shift + new_duration);
    std::vector<Keyframe> kept;
    for (const Keyframe& k : keyframes) {
        const double t = k.t - shift;
        if (t >= -TIME_EPS && t <= new_duration + TIME_EPS)
            kept.emplace_back(t, k.values);
    }
    // An edge keyframe is added only when no kept one lies within KF_SNAP of that edge, which
    // would make two almost on top of each other.
    if (head_look && (kept.empty() || kept.front().t > KF_SNAP))
        kept.insert(kept.begin(), Keyframe(0.0, *head_look));
    if (tail_look && (kept.empty() || kept.back().t < new_duration - KF_SNAP))
        kept.emplace_back(new_duration, *tail_look);
    sort_by_time(kept);
    keyframes = std::move(kept);
}

} // namespace qv
