// Random edit sequences on random timelines, checked against the model's invariants after every step:
// no overlap on any row, locked rows untouched, refused edits change nothing, and every limit
// function agrees with its edit.
#include "project_test_helpers.h"

#include <gtest/gtest.h>

#include <QHash>

#include <cmath>
#include <random>

using namespace qv;
using namespace qv::test;

namespace {

// Holds one project together with the generator that builds it and later drives the edits, so a
// seed fixes the whole run. The standard distributions are implementation-defined, so the same
// seed can give another run with another standard library.
class RandomTimeline {
public:
    RandomTimeline(unsigned seed, bool typed) : _rng(seed), p(1920, 1080, 30, typed) {
        for (int i = 0; i < 3; ++i)
            videos << add_test_media(p, QStringLiteral("video"), uniform(3, 30), i == 0);
        images << add_test_media(p, QStringLiteral("image"), 5);
        audios << add_test_media(p, QStringLiteral("audio"), uniform(5, 40));
        for (int i = 0; i < pick(0, 2); ++i)
            p.add_video_layer(coin());
        p.add_audio_track();
        // Fills each row from left to right with a cursor that only moves forward, so the start
        // state has no overlaps and the first structure check can pass before any edit has run.
        for (int t = 0; t < static_cast<int>(p.tracks.size()); ++t) {
            const bool audio = p.tracks[t].kind == QLatin1String("audio");
            double at = uniform(0, 3);
            for (int k = pick(0, 6); k > 0; --k) {
                const QString m = audio ? audios[0] : any_picture();
                const double room = p.media_item(m)->duration;
                // The clip length is capped by its media. With 4 s of media and a draw of 5.2 the
                // clip gets 4 s, and its in-point range shrinks to 0 to 0.
                const double d = std::min(room, uniform(MIN_CLIP, 6));
                // Stills start at in-point 0; other media get an in-point that leaves d seconds of
                // material behind it.
                const double in = STILL_KINDS.contains(p.media_item(m)->kind) ? 0.0 : uniform(0, room - d);
                put_clip(p, m, t, at, d, in);
                // About half the clips touch the one before them, which gives the edits real cuts
                // to meet as well as gaps.
                at += d + (coin() ? 0.0 : uniform(0, 3));
            }
        }
    }

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(_rng); }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(_rng); }
    bool coin() { return pick(0, 1) == 1; }
    QString any_picture() { return coin() ? videos[pick(0, videos.size() - 1)] : images[0]; }
    QString any_media() { return pick(0, 3) == 0 ? audios[0] : any_picture(); }
    int any_row() { return pick(0, static_cast<int>(p.tracks.size()) - 1); }
    // Returns c99999 for an empty timeline and about once in 31 draws otherwise, so the edits also
    // meet an id that is unlikely to name a clip. Callers must expect a lookup of the result to
    // fail.
    QString any_clip() {
        if (p.clips.empty() || pick(0, 30) == 0)
            return QStringLiteral("c99999");
        return p.clips[static_cast<size_t>(pick(0, static_cast<int>(p.clips.size()) - 1))]->id;
    }
    // A time near an existing edge more often than not, so the tolerance bands get exercised.
    double any_time() {
        if (!p.clips.empty() && coin()) {
            const Clip& c = *p.clips[static_cast<size_t>(pick(0, static_cast<int>(p.clips.size()) - 1))];
            // The clamp keeps times valid near the start: an edge at 0.05 with an offset of -0.12
            // gives 0, not -0.07.
            return std::max(0.0, (coin() ? c.start : c.end()) + uniform(-0.15, 0.15));
        }
        return uniform(0, p.duration() + 3);
    }

    // A row and a time just around one of its clip edges, where the cut tolerance and the shortest
    // clip length meet.
    struct Spot {
        int track;
        double t;
    };
    // The offset points into the clip from either end. A clip from 2 to 8 gives a time in 2 to
    // 2.12 or in 7.88 to 8. An empty timeline has no edge and gives no spot.
    std::optional<Spot> edge_spot() {
        if (p.clips.empty())
            return std::nullopt;
        const Clip& c = *p.clips[static_cast<size_t>(pick(0, static_cast<int>(p.clips.size()) - 1))];
        const double offset = uniform(0.0, 0.12);
        const double t = coin() ? c.start + offset : c.end() - offset;
        return Spot{c.track, std::max(0.0, t)};
    }

    std::mt19937 _rng;
    Project p;
    QStringList videos, images, audios;
};

// What a locked row must keep: each of its clips with timing and motion (rows may be reordered
// around it, so the row index is left out).
std::string clip_record(const Clip& c) {
    Json r = c.to_dict();
    r.erase("track");
    return write_json(r, JsonStyle::Compact);
}

// Keyed by clip id because row indexes may shift during an edit. The lock state is the one at the
// time of the call, so this has to run before the edit it is meant to judge.
QHash<QString, std::string> locked_records(const Project& p) {
    QHash<QString, std::string> records;
    for (const auto& c : p.clips)
        if (p.track_locked(c->track))
            records.insert(c->id, clip_record(*c));
    return records;
}

// A failing ASSERT leaves only this function, not its caller, so callers must test HasFatalFailure
// before they go on with a broken project.
void check_structure(const Project& p, const std::string& step) {
    ASSERT_EQ(first_overlap(p), QString()) << step;
    // Once an audio row has been seen, a picture row further down fails: picture rows form one
    // block above the audio rows.
    bool audio_seen = false;
    for (const Track& t : p.tracks) {
        if (t.kind == QLatin1String("audio"))
            audio_seen = true;
        else
            ASSERT_FALSE(audio_seen) << "picture row below an audio row after " << step;
        // Rows carry a type exactly when the project is typed; a mix of the two fails in either
        // direction.
        ASSERT_EQ(!t.type.isEmpty(), p.typed) << step;
    }
    for (const auto& c : p.clips) {
        ASSERT_GE(c->track, 0) << step;
        ASSERT_LT(c->track, static_cast<int>(p.tracks.size())) << step;
        ASSERT_TRUE(p.track_accepts(c->track, p.media_item(c->media_id)->kind)) << step;
        // The small slack absorbs rounding from adding and subtracting times; a clip cut to
        // exactly the minimum may come out a hair shorter.
        ASSERT_GE(c->duration, MIN_CLIP - 1e-9) << step;
        ASSERT_GE(c->in_point, 0.0) << step;
        ASSERT_GE(c->start, 0.0) << step;
    }
}

// Runs one random edit; returns its description. `refused` is set when the edit reported no change.
std::string random_edit(RandomTimeline& r, bool& refused) {
    Project& p = r.p;
    const QString id = r.any_clip();
    // Values 0 to 16 have their own case and 17 falls to the default. Cases that do not set
    // `refused` leave it false, so the caller does not test them for an unchanged project.
    const int op = r.pick(0, 17);
    switch (op) {
    case 0: {
        // Choice 0 leaves the row empty, which lets place_clip pick one itself.
        std::optional<int> track;
        const int choice = r.pick(0, 3);
        if (choice == 1)
            track = r.any_row();
        else if (choice == 2)
            track = NEW_TOP;
        else if (choice == 3)
            track = NEW_BOTTOM;
        const QString m = r.any_media();
        double t = r.any_time();
        // Half of the explicit row choices are replaced by a spot just inside a clip edge, where
        // snapping and splitting compete.
        if (choice == 1 && r.coin()) {
            if (std::optional<RandomTimeline::Spot> spot = r.edge_spot()) {
                track = spot->track;
                t = spot->t;
            }
        }
        p.place_clip(m, track, t, r.coin() ? std::nullopt : std::optional<double>(r.uniform(MIN_CLIP, 4)));
        return "place_clip at " + std::to_string(t);
    }
    case 1: {
        const int choice = r.pick(0, 5);
        const int track = choice == 0 ? NEW_TOP : choice == 1 ? NEW_BOTTOM : r.any_row();
        p.move(id, track, r.any_time());
        return "move";
    }
    case 2: {
        QStringList ids;
        for (int k = r.pick(1, 4); k > 0; --k)
            ids << r.any_clip();
        // The list may hold the same id twice, an unknown id or clips on locked rows, and the move
        // has to cope with such a mix.
        refused = !p.move_many(ids, r.uniform(-5, 5));
        return "move_many";
    }
    case 3: {
        QStringList ids;
        for (int k = r.pick(1, 3); k > 0; --k)
            ids << r.any_clip();
        p.delete_clips(ids, r.coin());
        return "delete";
    }
    case 4:
        refused = p.split(id, r.any_time()) == nullptr;
        return "split";
    case 5:
        refused = !p.trim_left(id, r.any_time());
        return "trim_left";
    case 6:
        refused = !p.trim_right(id, r.any_time());
        return "trim_right";
    case 7:
        // ripple_trim reports how far the following material moved, so a shift of exactly 0 stands
        // for a refused edit.
        refused = p.ripple_trim(id, r.coin() ? Side::Left : Side::Right, r.any_time()) == 0.0;
        return "ripple_trim";
    case 8:
        refused = !p.slip(id, r.uniform(-1, 30));
        return "slip";
    case 9: {
        int row = r.any_row();
        double t = r.any_time();
        if (std::optional<RandomTimeline::Spot> spot = r.edge_spot(); spot && r.coin()) {
            row = spot->track;
            t = spot->t;
        }
        if (!p.track_locked(row)) {
            const double gap = r.uniform(MIN_CLIP, 3);
            // The returned cut can differ from t when the time lies close to a clip edge, so the
            // free space is tested from the cut and not from t.
            const double cut = p.insert_gap(row, t, gap, std::nullopt, r.coin());
            // The gap must be free for material of that length.
            EXPECT_TRUE(p.is_free(row, cut, gap)) << "insert_gap at " << t;
        }
        return "insert_gap";
    }
    case 10:
        // The index may lie before the first row or beyond the last one.
        p.insert_track(r.pick(-1, 8), r.coin() ? QStringLiteral("audio") : QStringLiteral("video"));
        return "insert_track";
    case 11:
        refused = !p.remove_track(r.any_row());
        return "remove_track";
    case 12:
        refused = !p.move_track(r.any_row(), r.coin() ? 1 : -1);
        return "move_track";
    case 13:
        refused = !p.reorder_track(r.any_row(), r.any_row());
        return "reorder_track";
    case 14:
        refused = !p.pack_main();
        return "pack_main";
    case 15:
        // The caller recorded the locked clips before this toggle, so a newly locked row is
        // protected from the next step on.
        refused = !p.toggle_track_flag(r.any_row(), QStringLiteral("locked"));
        return "toggle lock";
    case 16:
        p.remove_empty_tracks();
        return "remove_empty_tracks";
    default: {
        // This case changes the clip directly instead of through a Project method, so the lock has
        // to be tested here.
        if (Clip* c = p.clip(id); c && !p.clip_locked(id)) {
            c->edit_at(r.uniform(0, c->duration), {{QStringLiteral("scale"), r.uniform(0.5, 2)}});
            c->set_keyframe(r.uniform(0, c->duration), c->props_at(0));
        }
        return "keyframes";
    }
    }
}

// Every limit function against its edit, on a throw-away copy of the project.
void check_limits(RandomTimeline& r, const std::string& step) {
    if (r.p.clips.empty())
        return;
    const QString id = r.any_clip();
    // The pointer goes into the live project and stays usable throughout, because the edits below
    // run on copies.
    const Clip* c = r.p.clip(id);
    if (!c || r.p.clip_locked(id))
        return;
    const std::string text = r.p.snapshot();
    // Every probe starts from the same text, so one trial edit cannot affect the next or the
    // limits computed from the live project.
    auto fresh = [&] { return Project::from_snapshot(text); };

    const Range trim = r.p.trim_limits(id);
    if (std::isfinite(trim.hi)) {
        // The first value asks for the limit itself and the second for 2 s beyond it; both must
        // end at the same place.
        for (double past : {0.0, 2.0}) {
            Project q = fresh();
            q.trim_right(id, trim.hi + past);
            // The shortest clip length wins when the limit lies closer to the start than MIN_CLIP.
            ASSERT_NEAR(q.clip(id)->end(), std::max(trim.hi, c->start + MIN_CLIP), 1e-9) << "trim_right " << step;
            ASSERT_EQ(first_overlap(q), QString()) << step;
        }
    }
    for (double past : {0.0, 2.0}) {
        Project q = fresh();
        q.trim_left(id, trim.lo - past);
        ASSERT_NEAR(q.clip(id)->start, trim.lo, 1e-9) << "trim_left " << step;
        ASSERT_EQ(first_overlap(q), QString()) << step;
    }
    for (Side side : {Side::Left, Side::Right}) {
        const Range ripple = r.p.ripple_limits(id, side);
        for (double edge : {ripple.lo, ripple.hi, ripple.lo - 1.5, ripple.hi + 1.5}) {
            // An unbounded side has no edge to land on, and moving infinity by 1.5 leaves it
            // infinite, so both of its probes are skipped.
            if (!std::isfinite(edge))
                continue;
            Project q = fresh();
            const double shift = q.ripple_trim(id, side, edge);
            const double landed = std::clamp(edge, ripple.lo, ripple.hi);
            const Clip* after = q.clip(id);
            if (side == Side::Right)
                ASSERT_NEAR(after->end(), landed, 1e-9) << "ripple right " << step;
            else
                ASSERT_NEAR(after->duration, c->end() - landed, 1e-9) << "ripple left " << step;
            // The sign is positive when later material moves right. For a clip from 4 to 10,
            // dragging the right edge to 12 gives 2, while dragging the left edge to 6 gives -2
            // and a duration of 4.
            ASSERT_NEAR(shift, side == Side::Right ? landed - c->end() : c->start - landed, 1e-9) << step;
            ASSERT_EQ(first_overlap(q), QString()) << step;
        }
    }
    const Range slip = r.p.slip_limits(id);
    for (double value : {slip.hi, slip.hi + 3, slip.lo - 3}) {
        Project q = fresh();
        q.slip(id, value);
        ASSERT_NEAR(q.clip(id)->in_point, std::clamp(value, slip.lo, slip.hi), 1e-9) << "slip " << step;
    }
    // A drop on occupied space lands exactly where the slot plan said.
    const int target = r.any_row();
    const double drop = r.any_time();
    const QString kind = r.p.media_item(c->media_id)->kind;
    // The comparison needs a row that takes the clip's kind and is not locked, since move does not
    // put the clip on other rows.
    if (std::optional<std::vector<PlannedStart>> plan = r.p.reorder_plan(id, target, drop);
        plan && r.p.track_accepts(target, kind) && !r.p.track_locked(target)) {
        Project q = fresh();
        q.move(id, target, drop);
        ASSERT_EQ(q.clip(id)->track, target) << step;
        // The tolerance is tighter than elsewhere because the plan and the move should yield the
        // same numbers, not merely close ones.
        for (const PlannedStart& s : *plan)
            ASSERT_NEAR(q.clip(s.clip_id)->start, s.start, 1e-12) << "reorder_plan " << step;
        ASSERT_EQ(first_overlap(q), QString()) << "reorder_plan " << step;
    }
    // The second id may repeat the first, be unknown or lie on a locked row.
    QStringList group{id, r.any_clip()};
    const Range g = r.p.group_move_limits(group);
    for (double delta : {g.lo, g.hi, g.lo - 2, g.hi + 2}) {
        if (!std::isfinite(delta))
            continue;
        Project q = fresh();
        const double before = q.clip(id)->start;
        const double landed = std::clamp(delta, g.lo, g.hi);
        q.move_many(group, delta);
        // Deltas outside the range are cut to it: with limits -1 and 2, a delta of 4 must move the
        // clip by 2. A remaining move below 1e-9 counts as no move.
        ASSERT_NEAR(q.clip(id)->start - before, std::fabs(landed) < 1e-9 ? 0.0 : landed, 1e-9) << "move_many " << step;
        ASSERT_EQ(first_overlap(q), QString()) << "move_many " << step;
    }
}

void run_sequence(unsigned seed, bool typed, int steps) {
    RandomTimeline r(seed, typed);
    check_structure(r.p, "start");
    for (int i = 0; i < steps; ++i) {
        // The snapshot and the locked records must both be taken before the edit, which runs while
        // the step text is built.
        const std::string before = r.p.snapshot();
        const QHash<QString, std::string> locked = locked_records(r.p);
        bool refused = false;
        const std::string step =
            "seed " + std::to_string(seed) + " step " + std::to_string(i) + ": " + random_edit(r, refused);
        if (refused) {
            ASSERT_EQ(r.p.snapshot(), before) << "a refused edit changed the project: " << step;
        }
        check_structure(r.p, step);
        if (::testing::Test::HasFatalFailure())
            return;
        // Only removing rows may take locked clips along. Both names are searched because
        // "remove_empty_tracks" does not contain "remove_track".
        const bool removes_rows =
            step.find("remove_track") != std::string::npos || step.find("remove_empty_tracks") != std::string::npos;
        for (auto it = locked.begin(); it != locked.end(); ++it) {
            const Clip* now = r.p.clip(it.key());
            if (!now) {
                ASSERT_TRUE(removes_rows) << "a clip on a locked row was deleted: " << step;
                continue;
            }
            ASSERT_EQ(clip_record(*now), it.value()) << "a locked clip was edited: " << step;
        }
        // Runs at steps 0, 5, 10 and so on; each probe inside parses a whole snapshot, which makes
        // this the costly part.
        if (i % 5 == 0) {
            check_limits(r, step);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
    EXPECT_EQ(Project::from_snapshot(r.p.snapshot()).snapshot(), r.p.snapshot());
}

} // namespace

TEST(ProjectInvariants, RandomEditsOnUntypedTimelines) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        run_sequence(seed, false, 400);
        if (HasFatalFailure())
            return;
    }
}

TEST(ProjectInvariants, RandomEditsOnTypedTimelines) {
    // The seeds differ from those of the untyped test, so the two tests do not start from the same
    // random numbers.
    for (unsigned seed = 101; seed <= 112; ++seed) {
        run_sequence(seed, true, 400);
        if (HasFatalFailure())
            return;
    }
}
