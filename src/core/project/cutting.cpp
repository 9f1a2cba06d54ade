// Where a clip's edges are and which part of its source it plays: split, trims against the source
// and the neighbours, ripple trims and slip. The limits functions are what the drag feedback draws,
// and each edit clamps to exactly the same numbers.
#include "core/animation.h"
#include "core/project.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {

namespace {

// Stands for "no limit" in the ranges below, so callers of the limits functions must expect an
// infinite edge; the edits cap it with MAX_TIME.
constexpr double UNBOUNDED = std::numeric_limits<double>::infinity();

bool is_still(const MediaItem* media) {
    return media && STILL_KINDS.contains(media->kind);
}

// A clip without its media item is treated as a still: nothing bounds its source.
const MediaItem& media_or_still(const Project& project, const Clip& clip) {
    // Static, because the function returns a reference that must outlive the call.
    static const MediaItem still{QString(), QString(), QStringLiteral("image"), 0.0, 0, 0, 0.0, false};
    const MediaItem* m = project.media_item(clip.media_id);
    return m ? *m : still;
}

} // namespace

// Cuts a clip at timeline time `t`: the left part keeps the id, and the right part is a new clip,
// which is returned. Null means the clip is missing, on a locked track, or would leave a part
// shorter than MIN_CLIP.
Clip* Project::split(const QString& clip_id, double t) {
    Clip* c = clip(clip_id);
    if (!c || track_locked(c->track))
        return nullptr;
    if (!(t >= c->start + MIN_CLIP - TIME_EPS && t <= c->end() - MIN_CLIP + TIME_EPS))
        return nullptr;
    const double local = t - c->start;
    // Taken while end() still describes the whole clip.
    const double right_duration = c->end() - t;

    Clip right;
    right.id = _new_id(QStringLiteral("c"));
    right.media_id = c->media_id;
    right.track = c->track;
    right.start = t;
    right.duration = right_duration;
    for (const QString& name : Clip::look_fields())
        right.set_look(name, *c->look(name));
    right.title = c->title;
    right.speed = c->speed;
    right.reverse = c->reverse;
    right.filter = c->filter;
    right.color_curves = c->color_curves;
    right.audio_processing = c->audio_processing;
    right.fade_out = c->fade_out;
    // Take in_point 2, speed 2 and duration 8, cut 3 in, so 5 remain. Forwards, the right part
    // starts in the source at 2 + 3 * 2 = 8. Reversed, the clip plays 18 down to 2, so the left
    // part gets 2 + 5 * 2 = 12 and the right part keeps 2.
    if (c->reverse) {
        right.in_point = c->in_point; // the right part plays the low end of the window
        c->in_point = c->in_point + right_duration * c->speed;
    } else {
        right.in_point = c->in_point + local * c->speed;
    }
    // The fade-out now belongs to the right part and the fade-in stays with the left, so the sound
    // does not dip at the cut.
    c->fade_out = 0.0;

    // Both parts get a key with the values at the cut, which keeps the look continuous across it.
    // Keys within KF_SNAP of the cut are dropped in favour of that key. Later keys are counted
    // from the new start: one at 5 with a cut at 3 becomes 2.
    if (c->has_keyframes()) {
        const std::vector<KeyframeValue> at_cut = c->props_at(local);
        std::vector<Keyframe> left_keys;
        for (const Keyframe& k : c->keyframes) {
            if (k.t < local - KF_SNAP)
                left_keys.push_back(k);
            else if (k.t > local + KF_SNAP)
                right.keyframes.emplace_back(k.t - local, k.values);
        }
        left_keys.emplace_back(local, at_cut);
        right.keyframes.insert(right.keyframes.begin(), Keyframe(0.0, at_cut));
        c->keyframes = std::move(left_keys);
    }

    AnimationHalves halves = split_animation(c->animation, local, right_duration);
    c->animation = std::move(halves.left);
    right.animation = std::move(halves.right);

    c->duration = local;
    return add_clip_record(std::move(right));
}

// Unused source on either side of the clip, in timeline seconds, hence the division by speed,
// which must not be zero. With in_point 2, span 6, media length 20 and speed 2, the room is 1 at
// the head and 6 at the tail; reversed, the two swap.
SourceRoom Project::_source_room(const Clip& clip, const MediaItem& media) const {
    const double before = std::max(0.0, clip.in_point);
    const double after = std::max(0.0, media.duration - (clip.in_point + clip.span()));
    if (clip.reverse)
        return {after / clip.speed, before / clip.speed};
    return {before / clip.speed, after / clip.speed};
}

// A positive `delta` shortens the clip. The head of a reversed clip plays the high end of its
// source window, so in_point stays put there. The start is left to the caller, since a ripple trim
// keeps it.
void Project::_trim_head(Clip& clip, const MediaItem& media, double delta) {
    if (!is_still(&media) && !clip.reverse)
        clip.in_point = std::max(0.0, clip.in_point + delta * clip.speed);
    clip.duration -= delta;
}

// The mirror of _trim_head: only a reversed clip moves its in_point here. That line needs the old
// duration, so it runs before the assignment. Reversed at speed 2, going from 5 to 3 moves
// in_point from 2 to 6.
void Project::_trim_tail(Clip& clip, const MediaItem& media, double new_duration) {
    if (!is_still(&media) && clip.reverse)
        clip.in_point = std::max(0.0, clip.in_point + (clip.duration - new_duration) * clip.speed);
    clip.duration = new_duration;
}

// The earliest start and latest end the clip can be trimmed to, from its source and its neighbours
// on the track. A neighbour that overlaps the clip by more than TIME_EPS limits neither side.
Range Project::trim_limits(const QString& clip_id) const {
    const Clip* c = clip(clip_id);
    if (!c)
        return {0.0, 0.0};
    const MediaItem& m = media_or_still(*this, *c);
    double earliest = 0.0, latest = UNBOUNDED;
    if (!is_still(&m)) {
        const SourceRoom room = _source_room(*c, m);
        earliest = c->start - std::min(c->start, room.head);
        latest = c->end() + room.tail;
    }
    const double start = c->start, end = c->end();
    for (const auto& o : clips) {
        if (o->track != c->track || o.get() == c)
            continue;
        const double o_end = o->end();
        if (o_end <= start + TIME_EPS)
            earliest = std::max(earliest, o_end);
        else if (o->start >= end - TIME_EPS)
            latest = std::min(latest, o->start);
    }
    return {earliest, latest};
}

// Clamps a wanted edge to what a plain trim may reach; an unknown clip gives the edge back
// unchanged.
double Project::trim_edge(const QString& clip_id, Side side, double edge) const {
    const Clip* c = clip(clip_id);
    if (!c)
        return edge;
    const Range limits = trim_limits(clip_id);
    // The neighbour wins over the shortest length, so a clip stored shorter than MIN_CLIP never
    // grows into the clip beside it.
    if (side == Side::Left)
        return std::max(limits.lo, std::min(hold_time(edge), c->end() - MIN_CLIP));
    return std::min(std::min(limits.hi, MAX_TIME), std::max(hold_time(edge), c->start + MIN_CLIP));
}

bool Project::trim_left(const QString& clip_id, double new_start) {
    Clip* c = clip(clip_id);
    if (!c || track_locked(c->track))
        return false;
    new_start = trim_edge(clip_id, Side::Left, new_start);
    const double delta = new_start - c->start;
    if (std::fabs(delta) <= TIME_EPS)
        return false;
    // Start moves by `delta` and duration shrinks by it, so the right edge stays where it was. Key
    // times count from the clip's start, so they are rebased by the same amount.
    _trim_head(*c, media_or_still(*this, *c), delta);
    c->start = new_start;
    c->rebase_keyframes(delta, c->duration);
    return true;
}

bool Project::trim_right(const QString& clip_id, double new_end) {
    Clip* c = clip(clip_id);
    if (!c || track_locked(c->track))
        return false;
    new_end = trim_edge(clip_id, Side::Right, new_end);
    const double new_duration = new_end - c->start;
    if (std::fabs(new_duration - c->duration) <= TIME_EPS)
        return false;
    _trim_tail(*c, media_or_still(*this, *c), new_duration);
    // The start did not move, so the keys get no offset, only the new length.
    c->rebase_keyframes(0.0, c->duration);
    return true;
}

// Neighbours do not count here, because later clips move along with the edit. The left limit can
// be negative: a ripple trim never moves the start, so that edge only measures how much head to
// add.
Range Project::ripple_limits(const QString& clip_id, Side side) const {
    const Clip* c = clip(clip_id);
    if (!c)
        return {0.0, 0.0};
    const MediaItem& m = media_or_still(*this, *c);
    const bool still = is_still(&m);
    const SourceRoom room = still ? SourceRoom{UNBOUNDED, UNBOUNDED} : _source_room(*c, m);
    if (side == Side::Left)
        return {c->start - room.head, c->end() - MIN_CLIP};
    return {c->start + MIN_CLIP, c->end() + room.tail};
}

// Trims one edge and moves the later clips on the same track to follow. Returns the shift asked of
// them, or 0 when nothing changed.
double Project::ripple_trim(const QString& clip_id, Side side, double edge) {
    Clip* c = clip(clip_id);
    if (!c || track_locked(c->track))
        return 0.0;
    const Range limits = ripple_limits(clip_id, side);
    edge = std::max(limits.lo, std::min(hold_time(edge), std::min(limits.hi, MAX_TIME)));
    const MediaItem& m = media_or_still(*this, *c);
    // Collected before the trim, because the trim changes the end that decides which clips come
    // later.
    std::vector<Clip*> later;
    for (auto& o : clips)
        if (o->track == c->track && o.get() != c && o->start >= c->end() - TIME_EPS)
            later.push_back(o.get());
    double shift;
    // The start stays and the change shows at the end. For a clip at 10 to 20 with its left edge
    // dragged to 12, delta is 2, the clip becomes 10 to 18 and later clips shift by -2.
    if (side == Side::Left) {
        const double delta = edge - c->start;
        if (std::fabs(delta) < TIME_EPS)
            return 0.0;
        _trim_head(*c, m, delta);
        c->rebase_keyframes(delta, c->duration);
        shift = -delta;
    } else {
        shift = edge - c->end();
        if (std::fabs(shift) < TIME_EPS)
            return 0.0;
        _trim_tail(*c, m, edge - c->start);
        c->rebase_keyframes(0.0, c->duration);
    }
    for (Clip* o : later)
        o->start = std::max(0.0, o->start + shift);
    return shift;
}

// Gives a trimmed copy and leaves the project alone. `edge` is used as passed, so the caller
// clamps it first. With `ripple`, a left trim keeps the start.
std::optional<Clip> Project::trimmed_clip(const QString& clip_id, Side side, double edge, bool ripple) const {
    const Clip* c = clip(clip_id);
    if (!c)
        return std::nullopt;
    Clip out = *c;
    const MediaItem& m = media_or_still(*this, *c);
    if (side == Side::Left) {
        _trim_head(out, m, edge - c->start);
        if (!ripple)
            out.start = edge;
    } else {
        _trim_tail(out, m, edge - c->start);
    }
    return out;
}

// The range in_point may take with the clip's length unchanged: media of 20 with a span of 6 gives
// 0 to 14. Stills have nothing to slip, and media shorter than the span leaves only 0.
Range Project::slip_limits(const QString& clip_id) const {
    const Clip* c = clip(clip_id);
    if (!c)
        return {0.0, 0.0};
    const MediaItem& m = media_or_still(*this, *c);
    if (is_still(&m))
        return {0.0, 0.0};
    return {0.0, std::max(0.0, m.duration - c->span())};
}

// Changes which part of the source plays; the clip's place, length and keyframes stay as they are.
bool Project::slip(const QString& clip_id, double in_point) {
    Clip* c = clip(clip_id);
    if (!c || track_locked(c->track))
        return false;
    const Range limits = slip_limits(clip_id);
    const double value = std::clamp(hold_time(in_point), limits.lo, std::max(limits.lo, limits.hi));
    if (std::fabs(value - c->in_point) < TIME_EPS)
        return false;
    c->in_point = value;
    return true;
}

} // namespace qv
