// Transitions into picture clips: the record and its normaliser, which clip a transition starts from,
// the length it plays, the handle the timeline drags, and the outgoing clips held under it.
#include "core/project.h"
#include "core/project/transition_scan.h"

#include <algorithm>
#include <cmath>

namespace qv {

// The first string of each entry is what a record's "type" is matched against, exactly and with
// case. Dropping or renaming one makes clean_transition turn stored records of that type into an
// empty object.
const std::vector<TransitionChoice> TRANSITIONS = {
    {QStringLiteral("fade"), QStringLiteral("Dissolve")},
    {QStringLiteral("grow"), QStringLiteral("Zoom In")},
    {QStringLiteral("swell"), QStringLiteral("Zoom Out")},
    {QStringLiteral("pop"), QStringLiteral("Pop")},
    {QStringLiteral("slide_left"), QStringLiteral("Slide Left")},
    {QStringLiteral("slide_right"), QStringLiteral("Slide Right")},
    {QStringLiteral("slide_up"), QStringLiteral("Slide Up")},
    {QStringLiteral("slide_down"), QStringLiteral("Slide Down")},
    {QStringLiteral("rise"), QStringLiteral("Rise")},
    {QStringLiteral("fall"), QStringLiteral("Fall")},
    {QStringLiteral("spin"), QStringLiteral("Spin")},
    {QStringLiteral("swing"), QStringLiteral("Swing")},
    {QStringLiteral("wipe_left"), QStringLiteral("Wipe Left")},
    {QStringLiteral("wipe_right"), QStringLiteral("Wipe Right")},
    {QStringLiteral("wipe_up"), QStringLiteral("Wipe Up")},
    {QStringLiteral("wipe_down"), QStringLiteral("Wipe Down")},
    {QStringLiteral("wipe_circle"), QStringLiteral("Wipe Circle")},
};

bool is_transition_name(const QString& name) {
    return std::any_of(TRANSITIONS.begin(), TRANSITIONS.end(),
                       [&](const TransitionChoice& t) { return t.name == name; });
}

// Builds a fresh record, so unknown keys are dropped. An unlisted or non-string type gives an
// empty object, which has_transition reads as no transition. With both lengths in range, a dur of
// 0.5 and an overlap of 0.8 come back as 0.8 and 0.8.
Json clean_transition(const Json& transition) {
    const Json* type = json_find(transition, "type");
    if (!type || !type->is_string() || !is_transition_name(qstr(type->get<std::string>())))
        return Json::object();
    const Json* stored_dur = json_find(transition, "dur");
    std::optional<double> dur = stored_dur ? json_double(*stored_dur) : std::nullopt;
    double length = std::clamp(dur.value_or(DEFAULT_TRANSITION), MIN_TRANSITION, MAX_TRANSITION);
    std::optional<double> overlap;
    // A null overlap counts as absent and stays out of the record. One that is present but not
    // numeric takes the length already settled from "dur".
    if (const Json* stored = json_find(transition, "overlap"); stored && !stored->is_null()) {
        overlap = std::clamp(json_double(*stored).value_or(length), MIN_TRANSITION, MAX_TRANSITION);
        // A handle dragged past "dur" is what the user saw play; "dur" follows it rather than the
        // overlap being cut back on the next reading.
        length = std::max(length, *overlap);
    }
    Json record = json_map(3);
    json_put(record, "type", *type);
    json_put(record, "dur", length);
    if (overlap)
        json_put(record, "overlap", *overlap);
    return record;
}

namespace {

bool is_picture_media(const MediaItem* media) {
    return media && (media->kind == QLatin1String("video") || media->kind == QLatin1String("image"));
}

bool is_picture_clip(const Project& project, const Clip& clip) {
    return !clip.is_title() && is_picture_media(project.media_item(clip.media_id));
}

bool has_transition(const Clip& clip) {
    return !clip.transition.empty();
}

double record_number(const Json& record, const char* key, double fallback) {
    const Json* value = json_find(record, key);
    return value ? json_double(*value).value_or(fallback) : fallback;
}

// The clip a transition into `incoming` starts from, among `candidates` in clip-list order. The time
// test comes first: most candidates fail it and need no media lookup.
template <typename Candidates>
const Clip* nearest_prev(const Project& project, const Clip& incoming, const Candidates& candidates) {
    if (!is_picture_clip(project, incoming))
        return nullptr;
    const Clip* best = nullptr;
    // Starting at the tolerance itself lets the first candidate sit exactly on the limit. The
    // equality test applies once there is a best, so of two clips ending at the same distance the
    // earlier in the list wins.
    double best_gap = TRANSITION_TOUCH + TIME_EPS;
    for (const auto& candidate : candidates) {
        const Clip& c = *candidate;
        if (c.track != incoming.track)
            continue;
        const double gap = std::fabs(c.end() - incoming.start);
        if (gap > best_gap || (best && gap == best_gap) || c.id == incoming.id)
            continue;
        // Tested before best_gap is lowered, so a title ending nearer does not hide a picture clip
        // that ends slightly farther away.
        if (!is_picture_clip(project, c))
            continue;
        best = &c;
        best_gap = gap;
    }
    return best;
}

// Longest handle for a clip: its own length and the outgoing clip's, and no more than a transition
// record can hold, so a dragged length never changes when the record is read back.
Range handle_limits(const Project& project, const Clip& clip) {
    // A 3 s clip after a 2 s one gets at most 2 s, or MAX_TRANSITION if that is less. With no clip
    // to start from, its own length and the maximum remain.
    double highest = clip.duration;
    if (const Clip* prev = project.transition_prev(clip))
        highest = std::min(highest, prev->duration);
    highest = std::min(highest, MAX_TRANSITION);
    // A clip shorter than MIN_TRANSITION would otherwise give an upper end below the lower one,
    // which std::clamp does not allow.
    return {MIN_TRANSITION, std::max(MIN_TRANSITION, highest)};
}

// Cuts the length when it is read and leaves the record alone: a stored overlap of 2.0 from a clip
// that now lasts 1.5 plays 1.5, and grows back if that clip is lengthened.
double played_length(const Project& project, const Clip& incoming, const Clip& from) {
    return std::min({project.transition_overlap(incoming), incoming.duration, from.duration});
}

} // namespace

const Clip* Project::transition_prev(const Clip& clip) const {
    return nearest_prev(*this, clip, clips);
}

// Empty also when the clip has a record but no picture clip ends close enough to its start. The
// record stays on the clip, so the transition plays again once a neighbour is moved back.
std::optional<ActiveTransition> Project::active_transition(const Clip& clip) const {
    if (!has_transition(clip))
        return std::nullopt;
    const Clip* from = transition_prev(clip);
    if (!from)
        return std::nullopt;
    return ActiveTransition{from, played_length(*this, clip, *from)};
}

// Falls back from "overlap" to "dur" to the default, then cuts to the clip's own length. The
// outgoing clip is not considered here; played_length does that.
double Project::transition_overlap(const Clip& clip) const {
    if (!has_transition(clip))
        return 0.0;
    const double dur = record_number(clip.transition, "dur", DEFAULT_TRANSITION);
    return std::min(record_number(clip.transition, "overlap", dur), clip.duration);
}

Range Project::transition_limits(const QString& clip_id) const {
    const Clip* c = clip(clip_id);
    if (!c || !has_transition(*c))
        return {0.0, 0.0};
    return handle_limits(*this, *c);
}

// Returns true when the record was changed. NaN is refused up front because std::clamp cannot
// order it.
bool Project::set_transition_overlap(const QString& clip_id, double overlap) {
    Clip* c = clip(clip_id);
    if (!c || !has_transition(*c) || track_locked(c->track) || std::isnan(overlap))
        return false;
    const Range limits = handle_limits(*this, *c);
    const double value = std::clamp(overlap, limits.lo, limits.hi);
    // A record without "overlap" is written even when the value equals the length it already
    // plays. With a dur of 1.0 and no overlap, setting 1.0 stores the key and returns true.
    if (std::fabs(value - transition_overlap(*c)) <= TIME_EPS && c->transition.contains("overlap"))
        return false;
    c->transition["overlap"] = value;
    // Keeps "dur" at least as long as the overlap, the same rule clean_transition applies, so
    // reading the record back does not alter it.
    if (value > record_number(c->transition, "dur", DEFAULT_TRANSITION))
        c->transition["dur"] = value;
    return true;
}

const Clip* Project::transition_next(const Clip& clip) const {
    return detail::transition_neighbours(*this, clip).out;
}

// The time this clip stays in view past its end: the played length of the transition that starts
// from it, or zero.
double Project::hold_after(const Clip& clip) const {
    const Clip* next = transition_next(clip);
    if (!next)
        return 0.0;
    std::optional<ActiveTransition> active = active_transition(*next);
    return active ? active->length : 0.0;
}

// Every clip is offered before held() runs, because an outgoing clip may stand later in the list
// than the clip that transitions from it.
std::vector<const Clip*> Project::held_clips_at(double t) const {
    detail::HeldScan scan(t);
    for (const auto& c : clips)
        scan.consider(*c);
    return scan.held(*this);
}

namespace detail {

// Only clips ending shortly before t can be held: a transition plays at most MAX_TRANSITION seconds
// after an end that lies within TRANSITION_TOUCH of the incoming clip's start.
constexpr double HOLD_WINDOW = MAX_TRANSITION + 2 * TRANSITION_TOUCH;

// A clip can land in both lists. The upper bound reaches past t because a clip ending just after
// the incoming start may be the nearest one. It must compete in nearest_prev even though held()
// then rejects it for not having ended yet.
bool HeldScan::consider(const Clip& c) {
    const double end = c.end();
    if (c.start <= _t && _t < end && has_transition(c))
        _incoming.push_back(&c);
    if (end >= _t - HOLD_WINDOW - TIME_EPS && end <= _t + TRANSITION_TOUCH + TIME_EPS) {
        _near.push_back(&c);
        return true;
    }
    return false;
}

// Compares addresses, so the pointer must be to the same object that was given to consider.
bool HeldScan::kept(const Clip* clip) const {
    return std::find(_near.begin(), _near.end(), clip) != _near.end();
}

std::vector<const Clip*> HeldScan::held(const Project& project) const {
    std::vector<const Clip*> held;
    for (const Clip* b : _incoming) {
        const double overlap = project.transition_overlap(*b);
        // The outgoing clip ends at most TRANSITION_TOUCH plus TIME_EPS after this start and plays
        // no longer than the overlap, so past this point the search can be skipped.
        if (_t >= b->start + TRANSITION_TOUCH + overlap + TIME_EPS)
            continue;
        // A record edited outside the operations may hold a longer overlap than the window covers.
        const Clip* from = b->start - TRANSITION_TOUCH >= _t - HOLD_WINDOW ? nearest_prev(project, *b, _near)
                                                                           : project.transition_prev(*b);
        if (!from)
            continue;
        const double length = played_length(project, *b, *from);
        // The hold includes its first instant and excludes its last: an end at 5.0 with a length
        // of 1.0 covers 5.0 up to, but not including, 6.0. Two incoming clips can start from the
        // same clip, hence the duplicate check.
        if (from->end() <= _t && _t < from->end() + length && std::find(held.begin(), held.end(), from) == held.end())
            held.push_back(from);
    }
    return held;
}

void NeighbourScan::consider(const Clip& c) {
    if (c.track != _clip->track)
        return;
    constexpr double touch = TRANSITION_TOUCH + TIME_EPS;
    const double c_end = c.end();
    // A very short clip may pass this test against its own start; nearest_prev drops it by id.
    if (std::fabs(c_end - _start) <= touch)
        _before.push_back(&c);
    // Twice the tolerance, since an incoming clip may start one tolerance from this end and a
    // rival may end another tolerance beyond that start. The clip itself belongs in this list too,
    // or result() could not find it as the nearest.
    if (std::fabs(c_end - _end) <= 2 * touch)
        _beside.push_back(&c);
    if (std::fabs(c.start - _end) <= touch && has_transition(c) && c.id != _clip->id)
        _incoming.push_back(&c);
}

TransitionNeighbours NeighbourScan::result(const Project& project) const {
    TransitionNeighbours found;
    if (has_transition(*_clip))
        if (const Clip* from = nearest_prev(project, *_clip, _before))
            found.in = ActiveTransition{from, played_length(project, *_clip, *from)};
    // An incoming clip counts if its nearest candidate is this clip; touching this end is not
    // enough when another clip ends closer. The first match in list order wins.
    for (const Clip* c : _incoming) {
        const Clip* from = nearest_prev(project, *c, _beside);
        if (from && from->id == _clip->id) {
            found.out = c;
            break;
        }
    }
    return found;
}

// The clip must itself be in project.clips, because the search for the outgoing side finds it
// among the clips offered here.
TransitionNeighbours transition_neighbours(const Project& project, const Clip& clip) {
    NeighbourScan scan(clip);
    for (const auto& c : project.clips)
        scan.consider(*c);
    return scan.result(project);
}

} // namespace detail

// No name removes the transition. The record is rebuilt from the arguments, so an overlap that is
// not passed is dropped, while the current "dur" carries over. Returns false if refused or if
// nothing changes.
bool Project::set_transition(const QString& clip_id, const std::optional<QString>& name, std::optional<double> duration,
                             std::optional<double> overlap) {
    Clip* c = clip(clip_id);
    if (!c || track_locked(c->track) || !is_picture_clip(*this, *c))
        return false;
    if (name && !is_transition_name(*name))
        return false;
    Json next = Json::object();
    if (name) {
        double dur = DEFAULT_TRANSITION;
        // Zero stands for no stored length. Changing a 0.8 s fade to a spin without a duration
        // keeps 0.8; a clip without a transition gets the default.
        if (duration)
            dur = *duration;
        else if (const double current = record_number(c->transition, "dur", 0.0); current != 0.0)
            dur = current;
        Json record = json_map(3);
        json_put(record, "type", utf8(*name));
        json_put(record, "dur", dur);
        // The handle limits hold whether or not the clip has a transition yet; clamping before the
        // normaliser lets "dur" rise only as far as the overlap that is kept.
        if (overlap) {
            const Range limits = handle_limits(*this, *c);
            json_put(record, "overlap", std::isnan(*overlap) ? *overlap : std::clamp(*overlap, limits.lo, limits.hi));
        }
        next = clean_transition(record);
    }
    // Compared after normalising, so a request that differs only by values the clamps remove
    // counts as no change.
    if (next == c->transition)
        return false;
    c->transition = std::move(next);
    return true;
}

} // namespace qv
