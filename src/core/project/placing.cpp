// Putting media on the timeline, moving one clip or a group, and deleting clips, under the rule that
// clips of one row never overlap.
#include "core/project.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {

namespace {

// The returned pointers are borrowed from the unique_ptrs in the clip list. They survive growth of
// that list, but not the erasing of their clip.
std::vector<Clip*> row_by_start(std::vector<std::unique_ptr<Clip>>& clips, int track,
                                const std::optional<QString>& ignore = std::nullopt) {
    std::vector<Clip*> row;
    for (auto& c : clips)
        if (c->track == track && !(ignore && c->id == *ignore))
            row.push_back(c.get());
    std::stable_sort(row.begin(), row.end(), [](const Clip* a, const Clip* b) { return a->start < b->start; });
    return row;
}

} // namespace

// An item without an id gets a fresh one. A given id is refused when it is taken, or when it is
// neither a valid "m" id nor TEXT_MEDIA_ID; otherwise the counter moves past its number so that
// later fresh ids do not meet it.
const MediaItem* Project::add_media(MediaItem item) {
    if (item.id.isEmpty())
        item.id = _new_id(QStringLiteral("m"));
    else if (media_item(item.id) || !(valid_id(item.id, QLatin1String("m")) || item.id == TEXT_MEDIA_ID))
        return nullptr;
    else
        _next_id = std::max(_next_id, id_number(item.id) + 1);
    // The clamp below would pass NaN through unchanged, so a duration that is not finite is
    // refused first.
    if (!std::isfinite(item.duration))
        return nullptr;
    item.duration = std::clamp(item.duration, 0.0, MAX_TIME);
    return &put_media(std::move(item));
}

// The row is chosen in steps: a new lane if asked for, then a gap pushed open on the named row if
// it is occupied, then a gap at a cut if no usable row was named, and last whatever find_layer
// gives. Returns null for unknown media.
Clip* Project::place_clip(const QString& media_id, std::optional<int> track, double start,
                          std::optional<double> duration, double in_point) {
    const MediaItem* m = media_item(media_id);
    if (!m)
        return nullptr;
    const QString kind = m->kind;
    // A clip always has a length the file form can hold.
    const double dur = std::clamp(hold_time(duration ? *duration : m->duration, m->duration), MIN_CLIP, MAX_TIME);
    start = std::clamp(hold_time(start), 0.0, MAX_TIME);
    in_point = std::clamp(hold_time(in_point), 0.0, MAX_TIME);

    std::optional<int> row;
    if (track && (*track == NEW_TOP || *track == NEW_BOTTOM))
        row = _lane_track(kind, *track);
    if (!row) {
        const bool explicit_row = track && track_accepts(*track, kind);
        const std::optional<int> preferred = explicit_row ? track : first_track_for(kind);
        if (explicit_row && !track_locked(*track) && !is_free(*track, start, dur)) {
            row = *track;
            // insert_gap may settle on a nearby clip edge instead of the time asked for, so the
            // clip must start at the time it returns.
            start = insert_gap(*track, start, dur);
        } else if (std::optional<int> cut = explicit_row ? std::nullopt : _cut_track(kind, std::nullopt, start)) {
            row = *cut;
            start = insert_gap(*cut, start, dur);
        } else {
            // Reached when the named row is free or locked, or when no usable row was named and no
            // cut lies at start. The named row is then only a preference.
            row = find_layer(kind, preferred, start, dur, std::nullopt, !explicit_row);
        }
    }
    Clip clip;
    clip.id = _new_id(QStringLiteral("c"));
    clip.media_id = media_id;
    clip.track = *row;
    clip.start = start;
    clip.in_point = in_point;
    clip.duration = dur;
    return add_clip_record(std::move(clip));
}

// Finds a row where two clips meet at t. With clips at 0 to 4 and 4 to 9, t = 4 matches; if the
// second started at 5 it would not, as long as CUT_TOL is below 1. Without a given track, the
// accepting rows are tried in index order and the first match wins. Locked rows are skipped.
std::optional<int> Project::_cut_track(const QString& kind, std::optional<int> track, double t) const {
    std::vector<int> candidates;
    if (track)
        candidates.push_back(*track);
    else
        for (int i = 0; i < static_cast<int>(tracks.size()); ++i)
            if (track_accepts(i, kind))
                candidates.push_back(i);
    for (int i : candidates) {
        if (track_locked(i))
            continue;
        std::vector<const Clip*> row;
        for (const auto& c : clips)
            if (c->track == i)
                row.push_back(c.get());
        std::stable_sort(row.begin(), row.end(), [](const Clip* a, const Clip* b) { return a->start < b->start; });
        for (size_t k = 0; k + 1 < row.size(); ++k) {
            const double a_end = row[k]->end();
            if (std::fabs(a_end - t) <= CUT_TOL && std::fabs(row[k + 1]->start - a_end) <= CUT_TOL)
                return i;
        }
    }
    return std::nullopt;
}

// Opens room at t by splitting the clip there or settling on a clip edge, then shifting what
// starts at or after that point. Returns the point actually used, which callers must take as the
// start of the new material.
double Project::insert_gap(int track, double t, double duration, const std::optional<QString>& ignore,
                           bool all_tracks) {
    double cut = t;
    std::vector<Clip*> row = row_by_start(clips, track, ignore);
    const Clip* inside = nullptr;
    for (const Clip* c : row) {
        // Both edges must be more than CUT_TOL away, so a time on or beside an edge is left to the
        // edge search below instead of causing a split.
        if (t - c->start > CUT_TOL && c->end() - t > CUT_TOL) {
            inside = c;
            break;
        }
    }
    bool settled = false;
    if (inside) {
        // A point too near an edge to split at (within MIN_CLIP) would leave the containing clip
        // under the new material, so such a point counts as the nearer edge of that clip.
        const double head = inside->start, tail = inside->end();
        if (split(inside->id, t)) {
            settled = true;
        } else if (!track_locked(track)) {
            // Choosing the head makes the containing clip itself move later; choosing the tail
            // leaves it in place and moves only what follows. For a clip from 10 to 20 that
            // refuses a split at 19.99, the cut becomes 20. A tie goes to the head.
            cut = (t - head) <= (tail - t) ? head : tail;
            settled = true;
        }
    }
    if (!settled) {
        // Starts are tried before ends, and the exact edge replaces t, so the gap begins on the
        // edge and not a hair beside it.
        auto starts_near =
            std::find_if(row.begin(), row.end(), [&](const Clip* c) { return std::fabs(c->start - t) <= CUT_TOL; });
        if (starts_near != row.end()) {
            cut = (*starts_near)->start;
        } else {
            auto ends_near =
                std::find_if(row.begin(), row.end(), [&](const Clip* c) { return std::fabs(c->end() - t) <= CUT_TOL; });
            if (ends_near != row.end())
                cut = (*ends_near)->end();
        }
    }
    // The gap never pushes a clip's end past MAX_TIME.
    auto pushed = [&](const Clip& c) {
        // This test runs over the whole clip list rather than `row`, which was gathered before any
        // split. Clips that begin before the cut stay put, also on other rows when all_tracks is
        // set, and locked rows do not move.
        return !(ignore && c.id == *ignore) && !track_locked(c.track) && (all_tracks || c.track == track) &&
               c.start >= cut - CUT_TOL;
    };
    double room = MAX_TIME;
    for (const auto& c : clips)
        if (pushed(*c))
            room = std::min(room, MAX_TIME - c->end());
    // One shared shift keeps the spacing of the pushed clips, so the one ending latest sets the
    // limit; if it ends at MAX_TIME, nothing moves. The inner max keeps the upper bound from
    // falling below 0, which std::clamp does not allow.
    duration = std::clamp(hold_time(duration), 0.0, std::max(0.0, room));
    for (auto& c : clips)
        if (pushed(*c))
            c->start += duration;
    return cut;
}

// A target that is locked or does not accept the clip's kind falls back to the clip's own row,
// which is known to be unlocked after the first check. An occupied place is tried as a reorder
// first, and resolve_start settles the start in the remaining cases.
void Project::move(const QString& clip_id, int track, double start) {
    Clip* c = clip(clip_id);
    if (!c || track_locked(c->track))
        return;
    const MediaItem* m = media_item(c->media_id);
    const QString kind = m ? m->kind : QStringLiteral("video");
    const bool audio = kind == QLatin1String("audio");
    int target = track;
    if (target >= 0 && track_locked(target))
        target = c->track;
    if (target == NEW_TOP || target == NEW_BOTTOM) {
        // A new row is made only at the bottom for audio and only at the top for other kinds. A
        // drop at the opposite end keeps the clip on its row.
        if ((audio && target == NEW_BOTTOM) || (!audio && target == NEW_TOP))
            target = _lane_track(kind, target).value_or(c->track);
        else
            target = c->track;
    }
    if (!track_accepts(target, kind))
        target = c->track;
    start = std::clamp(hold_time(start), 0.0, MAX_TIME);
    if (!track_locked(target) && !is_free(target, start, c->duration, c->id)) {
        if (std::optional<std::vector<PlannedStart>> plan = reorder_plan(clip_id, target, start)) {
            c->track = target;
            for (const PlannedStart& p : *plan)
                if (Clip* planned = clip(p.clip_id))
                    planned->start = p.start;
            return;
        }
    }
    c->track = target;
    c->start = resolve_start(target, start, c->duration, c->id);
}

// Works out where each clip of the row would start if the dragged clip were put in between,
// without changing anything. Gives no plan when the place is free, since then no clip has to make
// way.
std::optional<std::vector<PlannedStart>> Project::reorder_plan(const QString& clip_id, int track, double start) const {
    const Clip* dragged = clip(clip_id);
    if (!dragged || track < 0 || track >= static_cast<int>(tracks.size()) ||
        is_free(track, start, dragged->duration, clip_id))
        return std::nullopt;
    const double dur = dragged->duration;
    const bool same_row = dragged->track == track;
    struct Slot {
        const Clip* clip;
        double base;
    };
    std::vector<Slot> others;
    for (const auto& c : clips) {
        if (c->track != track || c.get() == dragged)
            continue;
        // Within its own row the dragged clip is first taken out, so later clips close up by its
        // length. `base` is the start after that closing; on another row it is simply the current
        // start.
        const bool closes_gap = same_row && c->start >= dragged->end() - CUT_TOL;
        others.push_back({c.get(), closes_gap ? std::max(0.0, c->start - dur) : c->start});
    }
    std::stable_sort(others.begin(), others.end(), [](const Slot& a, const Slot& b) { return a.base < b.base; });
    const double middle = start + dur / 2.0;
    // The slot is the number of clips whose middle lies before the dragged clip's middle. The
    // present starts are compared, not the bases, so the result follows the positions the clips
    // have before the move.
    size_t slot = 0;
    for (const Slot& s : others)
        if (s.clip->start + s.clip->duration / 2.0 < middle)
            ++slot;
    // Example: A at 0 to 4, B at 4 to 6 and C at 6 to 10, with A dragged to 3.5. The bases are B 0
    // and C 2, and A's middle of 5.5 passes only B's 5, so the slot is 1. A starts at 2 and C goes
    // to 2 + 4 = 6, giving B, A, C without gaps.
    double new_start;
    if (slot < others.size()) {
        new_start = others[slot].base;
    } else {
        // Past the last slot the clip goes to the latest end in the row, or to 0 when the row
        // holds no other clip.
        new_start = 0.0;
        for (const Slot& s : others)
            new_start = std::max(new_start, s.base + s.clip->duration);
    }
    if (slot > 0)
        new_start = std::max(new_start, others[slot - 1].base + others[slot - 1].clip->duration);
    std::vector<PlannedStart> plan;
    plan.reserve(others.size() + 1);
    // The clips pushed along never start before the end of what precedes them, so rows that carry
    // tolerated hair-line overlaps do not grow them.
    double cursor = new_start + dur;
    for (size_t k = 0; k < others.size(); ++k) {
        double planned = others[k].base;
        if (k >= slot) {
            planned = std::max(planned + dur, cursor);
            cursor = planned + others[k].clip->duration;
        }
        plan.push_back({others[k].clip->id, planned});
    }
    plan.push_back({clip_id, new_start});
    return plan;
}

namespace {

// The listed clips that exist and are not on locked rows, found through the id index and kept sorted
// by address so membership is a binary search.
class MovingSet {
public:
    MovingSet(Project& project, const QStringList& ids) {
        for (const QString& id : ids)
            if (Clip* c = project.clip(id); c && !project.track_locked(c->track))
                _clips.push_back(c);
        // Removing duplicates matters to move_many, which would otherwise shift a clip once for
        // each time its id is listed.
        std::sort(_clips.begin(), _clips.end());
        _clips.erase(std::unique(_clips.begin(), _clips.end()), _clips.end());
    }
    bool contains(const Clip* c) const { return std::binary_search(_clips.begin(), _clips.end(), c); }
    bool empty() const { return _clips.empty(); }
    const std::vector<Clip*>& clips() const { return _clips; }

private:
    std::vector<Clip*> _clips;
};

} // namespace

// Returns the range of shifts that keeps the moving clips from passing 0 or their unmoving
// neighbours. With a clip at 5 to 8 between others at 1 to 3 and 10 to 12, the range is -2 to 2.
// An empty set gives 0 to 0, so nothing can move.
Range Project::group_move_limits(const QStringList& clip_ids) const {
    // Drag feedback calls this on every mouse move. The moving clips are grouped by row and sorted, so
    // each other clip meets only the moving clips of its own row: a couple of comparisons when it lies
    // outside their run, a binary search when it lies between them.
    const MovingSet moving(const_cast<Project&>(*this), clip_ids);
    if (moving.empty())
        return {0.0, 0.0};
    struct Mover {
        int track;
        double at; // start in `by_start`, end in `by_end`
        const Clip* clip;
    };
    const int rows = static_cast<int>(tracks.size());
    std::vector<Mover> by_start, by_end;
    double lo = -std::numeric_limits<double>::infinity();
    for (const Clip* c : moving.clips()) {
        by_start.push_back({c->track, c->start, c});
        by_end.push_back({c->track, c->end(), c});
        // The earliest moving clip may go back to 0 and no further, so the largest negated start
        // wins.
        lo = std::max(lo, -c->start);
    }
    auto order = [](const Mover& a, const Mover& b) { return a.track != b.track ? a.track < b.track : a.at < b.at; };
    std::sort(by_start.begin(), by_start.end(), order);
    std::sort(by_end.begin(), by_end.end(), order);
    // first[r] .. first[r + 1]: the moving clips of row r in both lists.
    std::vector<int> first(static_cast<size_t>(rows) + 2, 0);
    // Each count is stored one place after its row, so the running sum turns counts into offsets.
    // Two moving clips on row 0 and one on row 2 give 0, 2, 2, 3, and row 1 has the empty span 2
    // to 2.
    for (const Mover& m : by_start)
        if (m.track >= 0 && m.track < rows)
            ++first[static_cast<size_t>(m.track) + 1];
    for (size_t r = 1; r < first.size(); ++r)
        first[r] += first[r - 1];
    double hi = std::numeric_limits<double>::infinity();
    for (const auto& o : clips) {
        if (o->track < 0 || o->track >= rows)
            continue;
        const auto first_of_row = first[static_cast<size_t>(o->track)];
        const auto end_of_row = first[static_cast<size_t>(o->track) + 1];
        if (first_of_row == end_of_row)
            continue;
        const auto starts_begin = by_start.begin() + first_of_row, starts_end = by_start.begin() + end_of_row;
        const auto ends_begin = by_end.begin() + first_of_row, ends_end = by_end.begin() + end_of_row;
        const double o_start = o->start, o_end = o->end();
        // A moving clip must not limit its own group. Its start was copied into by_start
        // unchanged, so exact equality finds it, and the loop walks over several clips that share
        // that start.
        if (o_start >= starts_begin->at && o_start <= std::prev(starts_end)->at) {
            auto same = std::lower_bound(starts_begin, starts_end, o_start,
                                         [](const Mover& m, double value) { return m.at < value; });
            bool is_moving = false;
            for (; same != starts_end && same->at == o_start; ++same)
                is_moving = is_moving || same->clip == o.get();
            if (is_moving)
                continue;
        }
        // The moving clip with the latest end at or before this one's start limits the shift later.
        // A clip after the whole moving run of its row meets the run's last end without a search.
        if (o_start >= std::prev(ends_end)->at - TIME_EPS) {
            hi = std::min(hi, o_start - std::prev(ends_end)->at);
        } else if (o_start >= ends_begin->at - TIME_EPS) {
            // The branch condition already holds for the first end, so the search stops after it
            // at the earliest and std::prev has an element to return.
            auto after = std::upper_bound(ends_begin, ends_end, o_start,
                                          [](double value, const Mover& m) { return value < m.at - TIME_EPS; });
            hi = std::min(hi, o_start - std::prev(after)->at);
        }
        // The one with the earliest start at or after this one's end limits it earlier; likewise a clip
        // before the whole run meets its first start.
        if (o_end <= starts_begin->at + TIME_EPS) {
            lo = std::max(lo, o_end - starts_begin->at);
        } else if (o_end <= std::prev(starts_end)->at + TIME_EPS) {
            // The last start already satisfies the branch condition, so the search cannot return
            // starts_end and `before` can be read.
            auto before = std::lower_bound(starts_begin, starts_end, o_end,
                                           [](const Mover& m, double value) { return m.at + TIME_EPS < value; });
            lo = std::max(lo, o_end - before->at);
        }
    }
    // Tolerated overlaps can leave hi below lo. Raising it keeps the range valid for the
    // std::clamp in move_many.
    return {lo, std::max(lo, hi)};
}

// Shifts the group as far as the limits allow: a delta of 5 within limits of -2 to 2 moves it by
// 2. Returns false when the shift left over is below TIME_EPS.
bool Project::move_many(const QStringList& clip_ids, double delta) {
    const Range limits = group_move_limits(clip_ids);
    delta = std::clamp(delta, limits.lo, limits.hi);
    if (std::fabs(delta) < TIME_EPS)
        return false;
    const MovingSet moving(*this, clip_ids);
    // The upper limit is infinite when no clip follows the group, so each start still has to be
    // held within MAX_TIME.
    for (Clip* c : moving.clips())
        c->start = std::clamp(c->start + delta, 0.0, MAX_TIME);
    return true;
}

void Project::delete_clips(const QStringList& clip_ids, bool ripple) {
    const MovingSet doomed(*this, clip_ids);
    if (doomed.empty())
        return;
    // The copies are taken before the erase, which destroys the clips and leaves the pointers in
    // `doomed` dangling. The ripple step works from the copies alone.
    std::vector<Clip> removed;
    for (const Clip* c : doomed.clips())
        removed.push_back(*c);
    clips.erase(std::remove_if(clips.begin(), clips.end(), [&](const auto& c) { return doomed.contains(c.get()); }),
                clips.end());
    if (!ripple)
        return;
    // The latest clip goes first, so closing its gap does not disturb the positions that earlier
    // ends are compared with. With 0 to 2 and 2 to 5 removed, a clip at 5 moves to 2 and then to
    // 0; in the other order it would stop at 3, before the end at 5, and stay there.
    std::stable_sort(removed.begin(), removed.end(), [](const Clip& a, const Clip& b) { return a.start > b.start; });
    for (const Clip& gone : removed) {
        for (auto& c : clips)
            if (c->track == gone.track && c->start >= gone.end() - TIME_EPS)
                c->start = std::max(0.0, c->start - gone.duration);
    }
}

} // namespace qv
