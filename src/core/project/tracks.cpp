// Rows of the timeline: switches, acceptance, naming, inserting, removing and reordering rows with
// their clips, the voiceover row, the magnetic main row, free-space tests and layer choice.
#include "core/project.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qv {

namespace {

const QString VIDEO = QStringLiteral("video");
const QString AUDIO = QStringLiteral("audio");

bool is_picture_kind(const QString& kind) {
    return kind != AUDIO;
}

// Intervals meet without overlapping when one ends where the other begins, up to the time tolerance.
bool overlaps(double a_start, double a_end, double b_start, double b_end) {
    return !(a_end <= b_start + TIME_EPS || a_start >= b_end - TIME_EPS);
}

bool ignored(const Clip& clip, const std::optional<QString>& ignore) {
    return ignore && clip.id == *ignore;
}

// Neighbouring clips mostly share their media, so a scan over clips remembers the last item it found.
class MediaMemo {
public:
    // A memo keeps a bare pointer into the project, so use it for one scan during which the media
    // do not change.
    explicit MediaMemo(const Project& project) : _project(project) {}
    const MediaItem* find(const QString& id) {
        // A media id that was not found is looked up again on each call, since a null item does
        // not count as remembered.
        if (!_item || id != _id) {
            _id = id;
            _item = _project.media_item(id);
        }
        return _item;
    }

private:
    const Project& _project;
    QString _id;
    const MediaItem* _item = nullptr;
};

} // namespace

// ---- switches and facts

bool Project::track_hidden(int i) const {
    // For this and the next two tests a row outside the list simply has the flag off, so callers
    // need no range check of their own.
    return i >= 0 && i < static_cast<int>(tracks.size()) && tracks[i].hidden;
}
bool Project::track_locked(int i) const {
    return i >= 0 && i < static_cast<int>(tracks.size()) && tracks[i].locked;
}
bool Project::track_muted(int i) const {
    return i >= 0 && i < static_cast<int>(tracks.size()) && tracks[i].muted;
}

// An unknown clip counts as not locked; callers test for the clip itself.
bool Project::clip_locked(const QString& clip_id) const {
    const Clip* c = clip(clip_id);
    return c && track_locked(c->track);
}

bool Project::set_track_flag(int i, const QString& key, bool value) {
    if (i < 0 || i >= static_cast<int>(tracks.size()) || !TRACK_FLAGS.contains(key))
        return false;
    Track& t = tracks[static_cast<size_t>(i)];
    // Any key of TRACK_FLAGS other than the two named here selects the mute switch.
    bool& flag = key == QLatin1String("hidden") ? t.hidden : key == QLatin1String("locked") ? t.locked : t.muted;
    if (flag == value)
        return false;
    flag = value;
    return true;
}

bool Project::toggle_track_flag(int i, const QString& key) {
    if (!TRACK_FLAGS.contains(key))
        return false;
    const bool current = key == QLatin1String("hidden")   ? track_hidden(i)
                         : key == QLatin1String("locked") ? track_locked(i)
                                                          : track_muted(i);
    // A row out of range read as off above, and is refused here.
    return set_track_flag(i, key, !current);
}

// A sound row counts even when empty. A picture row counts once it holds a clip of a video that
// has sound.
bool Project::track_has_sound(int i) const {
    if (i < 0 || i >= static_cast<int>(tracks.size()))
        return false;
    if (tracks[static_cast<size_t>(i)].kind == AUDIO)
        return true;
    MediaMemo memo(*this);
    for (const auto& c : clips) {
        if (c->track != i)
            continue;
        const MediaItem* m = memo.find(c->media_id);
        if (m && m->kind == VIDEO && m->has_audio)
            return true;
    }
    return false;
}

int Project::video_track_count() const {
    return static_cast<int>(
        std::count_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.kind == VIDEO; }));
}

bool Project::track_is_empty(int i) const {
    return std::none_of(clips.begin(), clips.end(), [i](const auto& c) { return c->track == i; });
}

bool Project::track_accepts(int i, const QString& media_kind) const {
    if (i < 0 || i >= static_cast<int>(tracks.size()))
        return false;
    const Track& t = tracks[static_cast<size_t>(i)];
    // A row with a type takes sound or one of VISUAL_KINDS by that type. Without one the row's
    // kind decides, and a picture row then takes anything but sound.
    if (!t.type.isEmpty()) {
        if (t.type == AUDIO)
            return media_kind == AUDIO;
        return VISUAL_KINDS.contains(media_kind);
    }
    if (t.kind == AUDIO)
        return media_kind == AUDIO;
    return media_kind != AUDIO;
}

// Row 0 is the top of the stack. Sound and titles get the first row that suits, other pictures the
// last: with rows video, video, audio a title gets 0, a video 1 and a sound 2.
std::optional<int> Project::first_track_for(const QString& media_kind) const {
    const int n = static_cast<int>(tracks.size());
    const bool topmost = media_kind == AUDIO || media_kind == TEXT_KIND;
    if (typed) {
        std::optional<int> found;
        for (int i = 0; i < n; ++i) {
            if (!track_accepts(i, media_kind))
                continue;
            if (topmost)
                return i;
            found = i;
        }
        // A typed project may have no suitable row and then gives no value, while an untyped one
        // falls back to row 0.
        return found;
    }
    const QString row_kind = media_kind == AUDIO ? AUDIO : VIDEO;
    std::optional<int> found;
    for (int i = 0; i < n; ++i) {
        if (tracks[static_cast<size_t>(i)].kind != row_kind)
            continue;
        if (topmost)
            return i;
        found = i;
    }
    return found.value_or(0);
}

// The main row is the lowest in the stack, so the one with the highest index, that holds a video
// or image clip. Titles do not count, and without such a clip there is no main row.
std::optional<int> Project::main_picture_track() const {
    std::optional<int> best;
    MediaMemo memo(*this);
    for (const auto& c : clips) {
        // Rows at or above the best one so far cannot change the answer, so they are skipped
        // before the media lookup.
        if ((best && c->track <= *best) || c->is_title())
            continue;
        const MediaItem* m = memo.find(c->media_id);
        if (m && (m->kind == VIDEO || m->kind == QLatin1String("image")))
            best = best ? std::max(*best, c->track) : c->track;
    }
    return best;
}

// ---- changes

void Project::renumber_tracks() {
    // Names follow from position alone, so each change to the order or number of rows ends with
    // this call. Picture rows count down and sound rows count up from the top: three and two of
    // them are V3, V2, V1, A1, A2. In a typed project the only row of its kind goes without a
    // number.
    int pictures = 0, sounds = 0;
    for (const Track& t : tracks)
        (t.kind == VIDEO ? pictures : sounds) += 1;
    int picture_seen = 0, sound_seen = 0;
    for (Track& t : tracks) {
        if (t.kind == VIDEO) {
            const int n = pictures - picture_seen++; // the bottom-most picture row is number 1
            if (typed)
                t.name = pictures == 1 ? QStringLiteral("Video") : QStringLiteral("Layer %1").arg(n);
            else
                t.name = QStringLiteral("V%1").arg(n);
        } else {
            const int n = ++sound_seen;
            if (typed)
                t.name = sounds == 1 ? QStringLiteral("Audio") : QStringLiteral("Audio %1").arg(n);
            else
                t.name = QStringLiteral("A%1").arg(n);
        }
    }
}

int Project::insert_track(int index, const QString& kind) {
    // Rows hold either pictures or sound; any kind other than sound makes a picture row, so the
    // record always reads back.
    const bool audio = kind == AUDIO;
    Track record;
    record.kind = audio ? AUDIO : VIDEO;
    if (typed)
        record.type = record.kind;
    const int pictures = video_track_count();
    // Picture rows all come before sound rows, and clamping the index keeps it so: with two
    // pictures and one sound a picture may go in at 0 to 2, a sound at 2 or 3. The index returned
    // can therefore differ from the one asked for.
    const int lo = audio ? pictures : 0;
    const int hi = audio ? static_cast<int>(tracks.size()) : pictures;
    index = std::clamp(index, lo, hi);
    // Clips know their row by index, so those at or below the new row move along. Row numbers that
    // a caller noted earlier are stale in the same way.
    for (auto& c : clips)
        if (c->track >= index)
            c->track += 1;
    tracks.insert(tracks.begin() + index, record);
    renumber_tracks();
    return index;
}

int Project::add_video_layer(bool above) {
    // Above means in front of everything at index 0; otherwise the row goes under the last picture
    // row, just ahead of the sound.
    return insert_track(above ? 0 : video_track_count(), VIDEO);
}

int Project::add_audio_track() {
    return insert_track(static_cast<int>(tracks.size()), AUDIO);
}

// The last row of a kind has to stay, so removal does not leave a project without picture rows or
// without sound rows that it had.
bool Project::can_remove_track(int i) const {
    if (i < 0 || i >= static_cast<int>(tracks.size()))
        return false;
    const QString& kind = tracks[static_cast<size_t>(i)].kind;
    return std::count_if(tracks.begin(), tracks.end(), [&](const Track& t) { return t.kind == kind; }) > 1;
}

bool Project::remove_track(int i) {
    if (!can_remove_track(i))
        return false;
    // The row's clips go first. If the indexes below came down before that, clips of the next row
    // would carry index `i` too and be erased with them.
    clips.erase(std::remove_if(clips.begin(), clips.end(), [i](const auto& c) { return c->track == i; }), clips.end());
    for (auto& c : clips)
        if (c->track > i)
            c->track -= 1;
    tracks.erase(tracks.begin() + i);
    renumber_tracks();
    return true;
}

// Swaps two rows and leaves those between them alone: moving A of A, B, C by 2 gives C, B, A,
// where `reorder_track` gives B, C, A. Both rows must be of one kind.
bool Project::move_track(int i, int delta) {
    const int n = static_cast<int>(tracks.size());
    if (i < 0 || i >= n)
        return false;
    // Summed in a wider type: a huge delta must not overflow.
    const long long target = static_cast<long long>(i) + delta;
    if (target < 0 || target >= n || target == i)
        return false;
    const int j = static_cast<int>(target);
    if (tracks[i].kind != tracks[j].kind)
        return false;
    for (auto& c : clips) {
        // The two tests must exclude each other, or a clip just sent to `j` would be sent straight
        // back.
        if (c->track == i)
            c->track = j;
        else if (c->track == j)
            c->track = i;
    }
    std::swap(tracks[i], tracks[j]);
    renumber_tracks();
    return true;
}

bool Project::reorder_track(int src, int dst) {
    const int n = static_cast<int>(tracks.size());
    if (src < 0 || src >= n || dst < 0 || dst >= n || src == dst)
        return false;
    // Every row passed on the way must be of the same kind, which keeps pictures above sound.
    for (int k = std::min(src, dst); k <= std::max(src, dst); ++k)
        if (tracks[k].kind != tracks[src].kind)
            return false;
    // A copy, as the erase destroys the original. `dst` is the position in the finished list, so
    // it needs no correction after the erase.
    Track record = tracks[src];
    tracks.erase(tracks.begin() + src);
    tracks.insert(tracks.begin() + dst, record);
    for (auto& c : clips) {
        if (c->track == src)
            c->track = dst;
        else if (src < dst && c->track > src && c->track <= dst)
            c->track -= 1;
        else if (dst < src && c->track >= dst && c->track < src)
            c->track += 1;
    }
    renumber_tracks();
    return true;
}

int Project::remove_empty_tracks() {
    int removed = 0;
    // Going from the last row upwards, a removal changes only the indexes of rows already visited.
    // `remove_track` keeps the last row of each kind even when it is empty.
    for (int i = static_cast<int>(tracks.size()) - 1; i >= 0; --i) {
        if (track_is_empty(i) && remove_track(i))
            ++removed;
    }
    return removed;
}

// Picks the first sound row, neither locked nor muted, that has nothing from `start` onwards, and
// adds a row if there is none. The flag in the result tells whether it was added.
VoiceoverRow Project::voiceover_track(double start) {
    for (int i = 0; i < static_cast<int>(tracks.size()); ++i) {
        const Track& t = tracks[static_cast<size_t>(i)];
        if (t.kind != AUDIO || t.locked || t.muted)
            continue;
        // Testing the end of each clip also rules out rows whose clips begin later, so a recording
        // of any length fits.
        const bool clear = std::all_of(clips.begin(), clips.end(),
                                       [&](const auto& c) { return c->track != i || c->end() <= start + TIME_EPS; });
        if (clear)
            return {i, false};
    }
    return {add_audio_track(), true};
}

// Closes the gaps on the main row, starting from 0: clips at 1 to 3 and 5 to 6 end up at 0 to 2
// and 2 to 3. It returns false when nothing moved, and also when there is no main row or it is
// locked.
bool Project::pack_main() {
    std::optional<int> row = main_picture_track();
    if (!row || track_locked(*row))
        return false;
    std::vector<Clip*> on_row;
    for (auto& c : clips)
        if (c->track == *row)
            on_row.push_back(c.get());
    std::stable_sort(on_row.begin(), on_row.end(), [](const Clip* a, const Clip* b) { return a->start < b->start; });
    double cursor = 0.0;
    bool moved = false;
    for (Clip* c : on_row) {
        // Clips move only towards the start. One that overlaps the clip before it stays put, and
        // the max keeps the cursor at the furthest end reached so far.
        if (c->start > cursor + 1e-6) {
            c->start = cursor;
            moved = true;
        }
        // The end is read after the move, so the next clip joins on to the new place.
        cursor = std::max(cursor, c->end());
    }
    return moved;
}

// ---- free space and layer choice

bool Project::is_free(int track, double start, double duration, const std::optional<QString>& ignore) const {
    const double end = start + duration;
    for (const auto& c : clips) {
        if (c->track != track || ignored(*c, ignore))
            continue;
        if (overlaps(start, end, c->start, c->end()))
            return false;
    }
    return true;
}

// Above means a smaller row index. Any clip there that shares time with the interval counts,
// beyond the tolerance at its edges.
bool Project::covered_above(int track, double start, double duration, const std::optional<QString>& ignore) const {
    for (const auto& c : clips) {
        if (c->track >= track || ignored(*c, ignore))
            continue;
        if (c->start < start + duration - TIME_EPS && c->end() > start + TIME_EPS)
            return true;
    }
    return false;
}

// Returns a row that is free for the whole interval, and inserts one if none will do. An insertion
// renumbers rows and clips, so fetch other row indexes again after the call.
int Project::find_layer(const QString& kind, std::optional<int> preferred, double start, double duration,
                        const std::optional<QString>& ignore, bool automatic) {
    const int n = static_cast<int>(tracks.size());
    if (typed && VISUAL_KINDS.contains(kind)) {
        std::vector<int> vis;
        for (int i = 0; i < n; ++i)
            if (track_accepts(i, kind) && !track_locked(i))
                vis.push_back(i);
        const bool in_vis = preferred && std::find(vis.begin(), vis.end(), *preferred) != vis.end();
        // The automatic choice does not look at `preferred`. A title tries just the topmost
        // unlocked layer; other pictures try from the bottom up. A row must be free and also
        // uncovered, or the new clip would lie behind another one.
        if (automatic) {
            std::vector<int> order;
            if (kind == TEXT_KIND) {
                if (!vis.empty())
                    order.push_back(vis.front());
            } else {
                order.assign(vis.rbegin(), vis.rend());
            }
            for (int i : order)
                if (is_free(i, start, duration, ignore) && !covered_above(i, start, duration, ignore))
                    return i;
            return insert_track(0, kind);
        }
        if (in_vis && is_free(*preferred, start, duration, ignore))
            return *preferred;
        // Inserting at the preferred index puts the new layer directly above that row, which moves
        // down by one.
        return insert_track(in_vis ? *preferred : 0, kind);
    }
    std::vector<int> idx;
    for (int i = 0; i < n; ++i)
        if (track_accepts(i, kind) && !track_locked(i))
            idx.push_back(i);
    // Rows are tried by their distance from the preferred one, the upper first when two are
    // equally far: for 2 the order is 2, 1, 3, 0. Without a usable preference pictures start at
    // the bottom row and sound at the top one.
    if (preferred && std::find(idx.begin(), idx.end(), *preferred) != idx.end()) {
        const int p = *preferred;
        std::stable_sort(idx.begin(), idx.end(), [p](int a, int b) {
            const int da = std::abs(a - p), db = std::abs(b - p);
            return da != db ? da < db : a < b;
        });
    } else if (is_picture_kind(kind)) {
        std::reverse(idx.begin(), idx.end());
    }
    for (int i : idx)
        if (is_free(i, start, duration, ignore))
            return i;
    return new_layer(kind, preferred, start, duration);
}

int Project::new_layer(const QString& kind, std::optional<int> near_track, double start, double duration) {
    const QString row_kind = kind == AUDIO ? AUDIO : VIDEO;
    // Typed projects put a new picture layer on top and a new sound row at the end, whatever
    // `near_track` says.
    if (typed)
        return row_kind == AUDIO ? insert_track(static_cast<int>(tracks.size()), kind) : insert_track(0, kind);
    if (near_track && track_accepts(*near_track, kind)) {
        int i = *near_track;
        // Walks down from the near row past rows of the same sort that are taken at this time, and
        // inserts below the last of them. With 0 as the near row, 1 taken and 2 a sound row, a
        // picture row goes in at 2. The walk ends at the last row, since `track_accepts` is false
        // beyond it.
        while (track_accepts(i + 1, kind) && !is_free(i + 1, start, duration))
            ++i;
        return insert_track(i + 1, row_kind);
    }
    if (row_kind == AUDIO)
        return insert_track(static_cast<int>(tracks.size()), AUDIO);
    return insert_track(video_track_count(), VIDEO);
}

std::optional<int> Project::_lane_track(const QString& kind, int track) {
    // NEW_TOP and NEW_BOTTOM stand for rows still to be made, the first for pictures and the
    // second for sound. Any other value, or the wrong kind for the marker, makes no row and gives
    // no value.
    if (track == NEW_TOP && is_picture_kind(kind))
        return insert_track(0, typed ? kind : VIDEO);
    if (track == NEW_BOTTOM && kind == AUDIO)
        return insert_track(static_cast<int>(tracks.size()), AUDIO);
    return std::nullopt;
}

// Gives the start nearest to the one asked for at which the clip fits on this row, which is the
// start itself when it is free. Nothing is moved.
double Project::resolve_start(int track, double start, double duration, const std::optional<QString>& ignore) const {
    start = std::max(0.0, start);
    std::vector<const Clip*> others;
    for (const auto& c : clips)
        if (c->track == track && !ignored(*c, ignore))
            others.push_back(c.get());
    std::stable_sort(others.begin(), others.end(), [](const Clip* a, const Clip* b) { return a->start < b->start; });
    // The latest end among the first k clips in start order: an interval is free exactly when no clip
    // starting before its end reaches past its start, which this answers by one binary search.
    std::vector<double> reach(others.size());
    double latest = -std::numeric_limits<double>::infinity();
    // Clips at 0 to 9 and 2 to 4 give a reach of 9 and 9: the later start must not hide the longer
    // clip before it.
    for (size_t k = 0; k < others.size(); ++k)
        reach[k] = latest = std::max(latest, others[k]->end());
    // Same comparisons as `is_free`, so both always agree.
    auto free_at = [&](double s) {
        if (s < -TIME_EPS)
            return false;
        const double end = s + duration;
        // Start order makes this test change once along the list, from clips beginning before the
        // interval's end to those beginning after it, as a binary search needs.
        auto first_clear = std::partition_point(others.begin(), others.end(),
                                                [&](const Clip* c) { return !(end <= c->start + TIME_EPS); });
        const size_t n = static_cast<size_t>(first_clear - others.begin());
        return n == 0 || s >= reach[n - 1] - TIME_EPS;
    };
    if (free_at(start))
        return start;
    std::optional<double> best;
    // A nearer place must be strictly nearer to replace the best one. On a tie the earlier
    // candidate stays, so a place after a clip wins over one before a clip.
    auto consider = [&](double s) {
        if (free_at(s) && (!best || std::fabs(s - start) < std::fabs(*best - start)))
            best = s;
    };
    // When the wanted start is taken, the nearest free one lies against an edge, so only 0, the
    // clip ends and the places just before a clip need trying. With clips at 0 to 4 and 6 to 9, 2
    // s wanted at 5 goes to 4.
    consider(0.0);
    for (const Clip* c : others)
        consider(c->end());
    for (const Clip* c : others)
        consider(c->start - duration);
    // `free_at` lets a start through that is below 0 by up to TIME_EPS; this brings it back to 0.
    if (best)
        return std::max(0.0, *best);
    return others.empty() ? 0.0 : others.back()->end();
}

} // namespace qv
