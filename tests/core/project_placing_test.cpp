/*
 * Checks where clips end up when they are placed, moved, reordered, deleted or limited as a group.
 * The tests build small projects, run a few edits and then read rows and times through Clip
 * pointers taken before the edit, so a clip must keep its address while clips and rows are added.
 * An untyped project starts with the rows V2, V1, A1 and A2 at indexes 0 to 3, a typed one with a
 * single layer above one audio row. A row added above shifts the indexes below it, and an empty
 * result from first_overlap means that no row has an overlap.
 */
#include "project_test_helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace qv;
using namespace qv::test;

namespace {

// The id must exist, because the lookup result is used without a null test.
double start_of(const Project& p, const QString& id) {
    return p.clip(id)->start;
}

} // namespace

TEST(ProjectPlacing, TypedAutomaticPlacementGoesInFront) {
    Project p(1920, 1080, 30, true);
    const QString video = add_test_media(p, QStringLiteral("video"), 10);
    const QString image = add_test_media(p, QStringLiteral("image"), 5);
    Clip* v = p.place_clip(video);
    EXPECT_EQ(v->track, 0);
    // At 3 s the only layer is covered by the video from 0 to 10. The new layer therefore goes in
    // at index 0, which moves the video's row from 0 to 1.
    Clip* still = p.place_clip(image, std::nullopt, 3);
    EXPECT_EQ(still->track, 0); // a new top layer
    EXPECT_DOUBLE_EQ(still->start, 3.0);
    EXPECT_EQ(v->track, 1);
    EXPECT_DOUBLE_EQ(v->duration, 10.0); // not split
    EXPECT_EQ(track_names(p), (QStringList{"Layer 2", "Layer 1", "Audio"}));
}

TEST(ProjectPlacing, AutomaticPlacementAtACutInserts) {
    Project p(1920, 1080, 30, true);
    const QString video = add_test_media(p, QStringLiteral("video"), 10);
    const QString image = add_test_media(p, QStringLiteral("image"), 5);
    const QString sound = add_test_media(p, QStringLiteral("audio"), 20);
    Clip* first = p.place_clip(video);
    Clip* second = p.split(first->id, 5.0);
    // The music starts slightly before the cut at 5, so it must be treated as lying at the cut and
    // be moved whole, not left behind or split.
    Clip* music = put_clip(p, sound, 1, 4.95, 3);
    // 5.03 is close enough to the cut to snap to 5. The still is 5 s long, so the second half
    // moves from 5 to 10 and the music from 4.95 to 9.95.
    Clip* still = p.place_clip(image, std::nullopt, 5.03);
    EXPECT_EQ(still->track, 0);
    EXPECT_DOUBLE_EQ(still->start, 5.0);
    EXPECT_DOUBLE_EQ(second->start, 10.0);
    EXPECT_DOUBLE_EQ(music->start, 9.95); // other unlocked rows follow, in sync
    EXPECT_EQ(first_overlap(p), QString());
}

TEST(ProjectPlacing, ExplicitDropOnOccupiedSpaceSplitsAndPushes) {
    Project p;
    const QString video = add_test_media(p, QStringLiteral("video"), 10);
    const QString other = add_test_media(p, QStringLiteral("video"), 2);
    const QString sound = add_test_media(p, QStringLiteral("audio"), 20);
    Clip* base = put_clip(p, video, 0, 0, 10);
    Clip* locked_sound = put_clip(p, sound, 3, 5, 2);
    // The sound lies behind the coming cut and would be pushed by the insert if its row were not
    // locked.
    p.set_track_flag(3, QStringLiteral("locked"), true);
    // The 2 s clip splits the base at 4. The left part keeps 4 s, and the right part starts at 4 +
    // 2 = 6 and continues the media at in-point 4.
    Clip* dropped = p.place_clip(other, 0, 4);
    EXPECT_EQ(dropped->track, 0);
    EXPECT_DOUBLE_EQ(dropped->start, 4.0);
    EXPECT_DOUBLE_EQ(base->duration, 4.0);
    ASSERT_EQ(p.clips.size(), 4u);
    // The split appends the right part before the dropped clip is added, so it sits at index 2,
    // after the base and the locked sound.
    const Clip* right = p.clips[2].get();
    EXPECT_DOUBLE_EQ(right->start, 6.0);
    EXPECT_DOUBLE_EQ(right->in_point, 4.0);
    EXPECT_DOUBLE_EQ(locked_sound->start, 5.0); // locked rows stay put
}

// An insert point more than CUT_TOL but less than MIN_CLIP inside a clip can be neither snapped by the
// tolerance nor split; it counts as the clip's nearer edge so the inserted clip sits alone.
TEST(ProjectPlacing, InsertNearAnEdgeNeverLeavesAnOverlap) {
    struct Case {
        double t;
        double expected_cut;
    } cases[] = {{2.08, 2.0}, {2.095, 2.0}, {9.92, 10.0}, {9.935, 10.0}, {2.05, 2.0}, {9.95, 10.0}, {6.0, 6.0}};
    // The clip covers 2 to 10. A cut at 2.08 would leave a left part of 0.08 s, too short to be a
    // clip, so it falls back to 2; 9.92 goes to 10 for the same reason. Only 6.0 is a real split.
    for (const Case& k : cases) {
        Project p;
        const QString video = add_test_media(p, QStringLiteral("video"), 20);
        const QString other = add_test_media(p, QStringLiteral("video"), 3);
        put_clip(p, video, 1, 2, 8);
        Clip* dropped = p.place_clip(other, 1, k.t);
        EXPECT_NEAR(dropped->start, k.expected_cut, 1e-9) << "at " << k.t;
        EXPECT_EQ(first_overlap(p), QString()) << "at " << k.t;
        EXPECT_NEAR(p.insert_gap(1, k.t + 50, 1), k.t + 50, 1e-9); // empty time: the cut stays
    }
}

TEST(ProjectPlacing, LaneAndLockedChoices) {
    Project p; // V2 V1 A1 A2
    const QString video = add_test_media(p, QStringLiteral("video"), 4);
    const QString sound = add_test_media(p, QStringLiteral("audio"), 4);
    // The new row takes index 0 and pushes V1 from index 1 to 2, the index that is locked and
    // targeted further down.
    EXPECT_EQ(p.place_clip(video, NEW_TOP)->track, 0);
    EXPECT_EQ(p.tracks.size(), 5u);
    Clip* a = p.place_clip(sound, NEW_TOP); // a lane that does not fit counts as no choice
    EXPECT_EQ(p.tracks[a->track].kind, QStringLiteral("audio"));
    EXPECT_EQ(p.tracks.size(), 5u);
    p.set_track_flag(2, QStringLiteral("locked"), true); // V1
    // The locked row is passed over and the clip goes to another one instead of being refused.
    Clip* v = p.place_clip(video, 2, 0);
    EXPECT_NE(v->track, 2);
    EXPECT_EQ(first_overlap(p), QString());
}

TEST(ProjectPlacing, ReorderPlans) {
    struct Case {
        double start;
        double dragged, first, second;
    } cases[] = {{3.8, 5.0, 0.0, 3.0}, {2.5, 3.0, 0.0, 5.0}};
    // The row holds a from 0 to 3 and b from 3 to 5, and the dragged clip is 2 s long. Dropped at
    // 3.8, its middle is 4.8, past b's middle at 4, so it goes behind b. At 2.5 its middle is 3.5,
    // so it goes between them and pushes b to 5.
    for (const Case& k : cases) {
        Project p;
        const QString m = add_test_media(p, QStringLiteral("video"), 10);
        Clip* a = put_clip(p, m, 0, 0, 3);
        Clip* b = put_clip(p, m, 0, 3, 2);
        Clip* dragged = put_clip(p, m, 1, 0, 2);
        // The plan is taken before the move, because the move changes the row it was computed
        // from.
        std::optional<std::vector<PlannedStart>> plan = p.reorder_plan(dragged->id, 0, k.start);
        ASSERT_TRUE(plan);
        p.move(dragged->id, 0, k.start);
        EXPECT_DOUBLE_EQ(dragged->start, k.dragged) << k.start;
        EXPECT_DOUBLE_EQ(a->start, k.first);
        EXPECT_DOUBLE_EQ(b->start, k.second);
        EXPECT_EQ(dragged->track, 0);
        for (const PlannedStart& s : *plan)
            EXPECT_DOUBLE_EQ(p.clip(s.clip_id)->start, s.start) << "the plan is what the move does";
    }
}

TEST(ProjectPlacing, ReorderAlongTheSameRowClosesTheGapFirst) {
    struct Case {
        double start;
        double dragged, second, third;
    } cases[] = {{3.5, 2.0, 0.0, 4.0}, {4.5, 4.0, 0.0, 2.0}};
    // Three 2 s clips touch each other, and the first one is dragged. At 3.5 its middle is 4.5,
    // between the old middles 3 and 5, so the second closes up to 0 and the dragged clip takes 2.
    // At 4.5 it passes both and ends at 4.
    for (const Case& k : cases) {
        Project p;
        const QString m = add_test_media(p, QStringLiteral("video"), 10);
        Clip* first = put_clip(p, m, 0, 0, 2);
        Clip* second = put_clip(p, m, 0, 2, 2);
        Clip* third = put_clip(p, m, 0, 4, 2);
        p.move(first->id, 0, k.start);
        EXPECT_DOUBLE_EQ(first->start, k.dragged) << k.start;
        EXPECT_DOUBLE_EQ(second->start, k.second);
        EXPECT_DOUBLE_EQ(third->start, k.third);
    }
    Project p;
    const QString m = add_test_media(p, QStringLiteral("video"), 10);
    Clip* c = put_clip(p, m, 0, 0, 2);
    EXPECT_EQ(p.reorder_plan(c->id, 0, 5), std::nullopt); // free spot
    // An unknown id gives no plan instead of failing.
    EXPECT_EQ(p.reorder_plan(QStringLiteral("c999"), 0, 0), std::nullopt);
}

TEST(ProjectPlacing, MoveRules) {
    Project p; // V2 V1 A1 A2
    const QString m = add_test_media(p, QStringLiteral("video"), 10);
    const QString s = add_test_media(p, QStringLiteral("audio"), 10);
    Clip* v = put_clip(p, m, 1, 0, 2);
    Clip* a = put_clip(p, s, 2, 0, 2);
    p.move(v->id, 2, 3); // an audio row does not take pictures: own row
    EXPECT_EQ(v->track, 1);
    EXPECT_DOUBLE_EQ(v->start, 3.0);
    p.move(a->id, NEW_TOP, 1); // audio may only use the bottom lane
    EXPECT_EQ(a->track, 2);
    // The bottom lane adds a fifth row at index 4, so the clip leaves row 2.
    p.move(a->id, NEW_BOTTOM, 1);
    EXPECT_EQ(a->track, 4);
    p.set_track_flag(0, QStringLiteral("locked"), true);
    p.move(v->id, 0, 5); // a locked target: own row
    EXPECT_EQ(v->track, 1);
    EXPECT_DOUBLE_EQ(v->start, 5.0);
    p.set_track_flag(1, QStringLiteral("locked"), true);
    const std::string before = p.snapshot();
    // With its own row locked the clip cannot fall back to it either, so the whole move must leave
    // no trace in the snapshot.
    p.move(v->id, 1, 8);
    EXPECT_EQ(p.snapshot(), before);
}

TEST(ProjectPlacing, GroupMoveLimitsAndMove) {
    Project p;
    const QString m = add_test_media(p, QStringLiteral("video"), 10);
    put_clip(p, m, 0, 0, 4);
    Clip* sel = put_clip(p, m, 0, 5, 1);
    put_clip(p, m, 0, 8, 1);
    // The neighbours end at 4 and start at 8 while the clip covers 5 to 6, which leaves 4 - 5 = -1
    // to the left and 8 - 6 = 2 to the right.
    Range r = p.group_move_limits({sel->id});
    EXPECT_DOUBLE_EQ(r.lo, -1.0);
    EXPECT_DOUBLE_EQ(r.hi, 2.0);
    EXPECT_TRUE(p.move_many({sel->id}, 2.0));
    EXPECT_DOUBLE_EQ(sel->start, 7.0);
    EXPECT_FALSE(p.move_many({sel->id}, 5.0)); // already at the limit
    // An oversized delta is cut to the limit, not refused: from 7 the clip can go back 3 s to
    // touch the neighbour at 4. False is returned only when no movement is left, as just above.
    EXPECT_TRUE(p.move_many({sel->id}, -99));
    EXPECT_DOUBLE_EQ(sel->start, 4.0);
    Range none = p.group_move_limits({QStringLiteral("c999")});
    EXPECT_EQ(none.lo, 0.0);
    EXPECT_EQ(none.hi, 0.0);
    // A selection over two rows: each row's neighbours bound the whole group.
    Clip* other_row = put_clip(p, m, 1, 3, 1);
    // The first clip now covers 4 to 5 and touches its left neighbour, so the group cannot go
    // left, although the other row alone would allow -3. To the right, the neighbour at 8 leaves
    // 3.
    Range both = p.group_move_limits({sel->id, other_row->id});
    EXPECT_DOUBLE_EQ(both.lo, 0.0);
    EXPECT_DOUBLE_EQ(both.hi, 3.0);
}

TEST(ProjectPlacing, DeleteWithAndWithoutRipple) {
    Project p;
    const QString m = add_test_media(p, QStringLiteral("video"), 10);
    Clip* a = put_clip(p, m, 0, 2, 2);
    Clip* b = put_clip(p, m, 0, 4, 2);
    Clip* last = put_clip(p, m, 0, 6, 3);
    Clip* elsewhere = put_clip(p, m, 1, 7, 1);
    // Ripple closes just the 4 s that the two clips filled, so the last clip moves from 6 to 2 and
    // the empty time before them stays. Clips on other rows do not follow.
    p.delete_clips({a->id, b->id}, true);
    EXPECT_DOUBLE_EQ(last->start, 2.0);
    EXPECT_DOUBLE_EQ(elsewhere->start, 7.0);

    p.set_track_flag(1, QStringLiteral("locked"), true);
    // Locked clips in the list are skipped while the others are still deleted.
    p.delete_clips({last->id, elsewhere->id});
    ASSERT_EQ(p.clips.size(), 1u);
    EXPECT_EQ(p.clips[0]->id, elsewhere->id);
}

TEST(ProjectPlacing, RemoveMediaTakesItsClipsEvenOnLockedRows) {
    Project p;
    const QString m = add_test_media(p, QStringLiteral("video"), 10);
    const QString keep = add_test_media(p, QStringLiteral("video"), 10);
    put_clip(p, m, 0, 0, 2);
    put_clip(p, m, 1, 0, 2);
    put_clip(p, keep, 1, 3, 2);
    p.set_track_flag(1, QStringLiteral("locked"), true);
    // Locks do not hold here, since a clip that stayed would refer to media that is gone. The
    // reload at the end checks that no such reference is left.
    EXPECT_TRUE(p.remove_media(m));
    ASSERT_EQ(p.clips.size(), 1u);
    EXPECT_EQ(p.clips[0]->media_id, keep);
    EXPECT_EQ(p.media_item(m), nullptr);
    EXPECT_NO_THROW(Project::from_snapshot(p.snapshot()));
}

TEST(ProjectPlacing, MediaIdsAndDefaultLength) {
    Project p;
    MediaItem item;
    item.kind = QStringLiteral("video");
    item.duration = 7;
    // The item has no id, so the project assigns one. Media and clips share one counter, which is
    // why the first clip is c2 and not c1.
    const QString id = p.add_media(item)->id;
    EXPECT_EQ(id, QStringLiteral("m1"));
    Clip* c = p.place_clip(id);
    EXPECT_EQ(c->id, QStringLiteral("c2"));
    EXPECT_DOUBLE_EQ(c->duration, 7.0);
    EXPECT_EQ(c->track, 1); // V1
    // A requested length of 0 is raised to the minimum instead of being refused.
    EXPECT_GE(p.place_clip(id, 1, 0, 0.0)->duration, MIN_CLIP);
    EXPECT_EQ(first_overlap(p), QString());
    EXPECT_DOUBLE_EQ(start_of(p, c->id), MIN_CLIP); // the short clip was inserted before it
}

// The group limits take short cuts for large selections; they must give what the pairwise rule gives.
TEST(ProjectPlacing, GroupMoveLimitsMatchThePairwiseRule) {
    // The fixed seed makes every run use the same forty timelines as long as the standard library
    // stays the same.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        Project p;
        const QString m = add_test_media(p, QStringLiteral("video"), 100);
        QStringList selection;
        for (int row = 0; row < 3; ++row) {
            double at = std::uniform_real_distribution<double>(0, 2)(rng);
            for (int k = 0; k < 30; ++k) {
                const double d = std::uniform_real_distribution<double>(0.1, 2)(rng);
                Clip* c = put_clip(p, m, row, at, d);
                // Row 0 gets a dense selection with long runs of selected neighbours, the other
                // rows a sparse one, so both kinds of selection are compared.
                if (std::bernoulli_distribution(row == 0 ? 0.6 : 0.1)(rng))
                    selection << c->id;
                at += d + (std::bernoulli_distribution(0.5)(rng) ? 0.0 : 0.7);
            }
        }
        // Every third round locks a row that may hold selected clips; these must neither move nor
        // limit the group.
        if (round % 3 == 0)
            p.set_track_flag(2, QStringLiteral("locked"), true);
        // Starts with no bounds and narrows them clip by clip, so a side without any neighbour
        // stays infinite.
        double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
        bool any = false;
        for (const auto& c : p.clips) {
            if (!selection.contains(c->id) || p.track_locked(c->track))
                continue;
            any = true;
            // The clip cannot start before 0, so a clip at 2 allows at most -2.
            lo = std::max(lo, -c->start);
            for (const auto& o : p.clips) {
                // Selected clips on the same row travel along and keep their distance, so only the
                // ones that stay behind are bounds.
                if (o->track != c->track || (selection.contains(o->id) && !p.track_locked(o->track)))
                    continue;
                // The slack lets touching clips count as neighbours even when rounding makes them
                // overlap by a tiny amount.
                if (o->start >= c->end() - 1e-9)
                    hi = std::min(hi, o->start - c->end());
                else if (o->end() <= c->start + 1e-9)
                    lo = std::max(lo, o->end() - c->start);
            }
        }
        const Range r = p.group_move_limits(selection);
        if (!any) {
            EXPECT_EQ(r.lo, 0.0);
            continue;
        }
        EXPECT_DOUBLE_EQ(r.lo, lo) << round;
        // Between two touching neighbours rounding can put hi just below lo; the range is then
        // expected to shrink to the single value lo.
        EXPECT_DOUBLE_EQ(r.hi, std::max(lo, hi)) << round;
    }
}

TEST(ProjectPlacing, AutomaticPlacementTypedAndUntyped) {
    // Untyped: the nearest free picture row to V1, then a new row right below the busy run.
    Project untyped;
    const QString uv = add_test_media(untyped, QStringLiteral("video"), 4);
    const QString ua = add_test_media(untyped, QStringLiteral("audio"), 4);
    EXPECT_EQ(untyped.place_clip(uv)->track, 1);
    EXPECT_EQ(untyped.place_clip(uv)->track, 0);
    // Both picture rows are busy at this time, so a row is added at index 2. The names follow the
    // order of the rows, so the new lowest picture row becomes V1 and the ones above move up a
    // number.
    Clip* third = untyped.place_clip(uv);
    EXPECT_EQ(third->track, 2);
    EXPECT_EQ(track_names(untyped), (QStringList{"V3", "V2", "V1", "A1", "A2"}));
    EXPECT_EQ(untyped.place_clip(ua)->track, 3);
    EXPECT_EQ(untyped.place_clip(ua)->track, 4);
    // Both audio rows are taken, so a third one is added at the bottom.
    EXPECT_EQ(untyped.place_clip(ua)->track, 5);
    EXPECT_EQ(untyped.tracks[5].name, QStringLiteral("A3"));

    // Typed: every automatic picture goes in front of what is there; titles only try the top layer.
    Project typed(1920, 1080, 30, true);
    const QString tv = add_test_media(typed, QStringLiteral("video"), 4);
    MediaItem text;
    text.id = TEXT_MEDIA_ID;
    text.kind = TEXT_KIND;
    text.duration = TEXT_DEFAULT_DURATION;
    // Titles refer to this media record by its fixed id, so it has to be in the project before a
    // title can be placed.
    typed.add_media(text);
    Clip* first = typed.place_clip(tv);
    Clip* second = typed.place_clip(tv);
    EXPECT_EQ(second->track, 0);
    EXPECT_EQ(first->track, 1);
    Clip* title = typed.place_clip(TEXT_MEDIA_ID, std::nullopt, 10);
    EXPECT_EQ(title->track, 0); // the top layer is free at 10
    // The lower layer is free at 10, but the title in the layer above would cover the clip there,
    // so a new layer goes on top and moves the title to row 1.
    Clip* later = typed.place_clip(tv, std::nullopt, 10);
    EXPECT_EQ(later->track, 0); // covered from above everywhere below: a new top layer
    EXPECT_EQ(title->track, 1);
    EXPECT_EQ(track_names(typed), (QStringList{"Layer 3", "Layer 2", "Layer 1", "Audio"}));
    EXPECT_EQ(first_overlap(typed), QString());
}
