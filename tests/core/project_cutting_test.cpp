/*
 * Checks the edits that cut or shift a clip inside a project: split, trim, ripple trim and slip. A
 * test places clips on rows, asks the project for the limits of an edit or performs it, then reads
 * start, duration, in point and keyframes back through the clip pointers it kept. A target beyond
 * a limit is clamped to it, while a refused edit must leave the snapshot text unchanged. Clip
 * times count in timeline seconds, in points in source seconds, so speed converts between them.
 */
#include "project_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qv;
using namespace qv::test;

namespace {

// The 20 second video gives every source limit below its number; the image's 5 seconds must never
// act as one. Clips go on the default rows, where 0 and 1 are both video.
struct Fixture {
    Project p;
    QString video;
    QString image;
    Fixture() {
        video = add_test_media(p, QStringLiteral("video"), 20);
        image = add_test_media(p, QStringLiteral("image"), 5);
    }
};

std::vector<KeyframeValue> scale_of(double s) {
    return {{QStringLiteral("scale"), s}};
}

} // namespace

TEST(ProjectCutting, SplitRefusesShortPartsAndLockedRows) {
    Fixture f;
    Clip* c = put_clip(f.p, f.video, 1, 10, 10, 2);
    const std::string before = f.p.snapshot();
    EXPECT_EQ(f.p.split(c->id, 10.05), nullptr);
    EXPECT_EQ(f.p.split(c->id, 19.95), nullptr);
    EXPECT_EQ(f.p.split(QStringLiteral("c999"), 12), nullptr);
    f.p.set_track_flag(1, QStringLiteral("locked"), true);
    EXPECT_EQ(f.p.split(c->id, 14), nullptr);
    // The lock goes off again before the comparison, because the flag itself would otherwise make
    // the snapshots differ.
    f.p.set_track_flag(1, QStringLiteral("locked"), false);
    EXPECT_EQ(f.p.snapshot(), before);

    Clip* right = f.p.split(c->id, 14);
    ASSERT_NE(right, nullptr);
    EXPECT_DOUBLE_EQ(c->duration, 4.0);
    EXPECT_DOUBLE_EQ(c->in_point, 2.0);
    EXPECT_DOUBLE_EQ(right->start, 14.0);
    EXPECT_DOUBLE_EQ(right->duration, 6.0);
    EXPECT_DOUBLE_EQ(right->in_point, 6.0);
    EXPECT_EQ(right->track, 1);
    // In doubles 10.1 - 10 comes out slightly below 0.1, so a plain comparison of that difference
    // with MIN_CLIP would wrongly refuse this cut.
    EXPECT_NE(f.p.split(c->id, 10.1), nullptr); // exactly MIN_CLIP from the edge is allowed
}

// The clip shows source 2 to 12 backwards at double speed. Its first second plays 12 down to 10,
// so the left part gets in point 2 + 4 * 2 = 10 and the right part keeps 2.
TEST(ProjectCutting, SplitReversedKeepsTheWindowAndCarriesTheRightThings) {
    Fixture f;
    Clip* c = put_clip(f.p, f.video, 1, 0, 5, 2);
    c->speed = 2;
    c->reverse = true;
    c->fade_in = 1;
    c->fade_out = 2;
    c->brightness = 0.3;
    c->filter = Json{{"name", "mono"}};
    c->transition = Json{{"type", "fade"}, {"dur", 0.5}};
    c->animation = Json{{"in", "grow"}, {"out", "slide_left"}};
    Clip* right = f.p.split(c->id, 1);
    ASSERT_NE(right, nullptr);
    EXPECT_DOUBLE_EQ(c->in_point, 10.0);
    EXPECT_DOUBLE_EQ(c->duration, 1.0);
    EXPECT_DOUBLE_EQ(right->in_point, 2.0);
    EXPECT_DOUBLE_EQ(right->duration, 4.0);
    EXPECT_DOUBLE_EQ(c->fade_in, 1.0);
    EXPECT_DOUBLE_EQ(c->fade_out, 0.0);
    EXPECT_DOUBLE_EQ(right->fade_in, 0.0);
    EXPECT_DOUBLE_EQ(right->fade_out, 2.0);
    EXPECT_TRUE(right->reverse);
    EXPECT_DOUBLE_EQ(right->speed, 2.0);
    EXPECT_DOUBLE_EQ(right->brightness, 0.3);
    EXPECT_EQ(right->filter, c->filter);
    // What belongs to the clip's beginning stays left and what belongs to its end goes right; a
    // copied transition would add a second one at the cut.
    EXPECT_FALSE(c->transition.empty());
    EXPECT_TRUE(right->transition.empty());
    EXPECT_EQ(c->animation, (Json{{"in", "grow"}}));
    EXPECT_EQ(right->animation, (Json{{"out", "slide_left"}}));
    // The two parts together show exactly what the whole clip showed.
    EXPECT_NEAR(c->source_time(0), 12.0, 1e-9);
    EXPECT_NEAR(right->source_time(4), 2.0, 1e-9);
}

TEST(ProjectCutting, SplitPutsTheLookAtTheCutOnBothParts) {
    Fixture f;
    Clip* c = put_clip(f.p, f.video, 1, 0, 10);
    c->set_keyframe(0, scale_of(1.0));
    c->set_keyframe(3.99, scale_of(2.0));
    c->set_keyframe(6, scale_of(3.0));
    // Read before the split, which rewrites the keyframes this value is interpolated from.
    const double at_cut = c->interpolate(4).front().value;
    EXPECT_NEAR(at_cut, 2.0 + 0.01 / 2.01, 1e-12);
    Clip* right = f.p.split(c->id, 4);
    // The key at 3.99 is only 0.01 from the cut and gives way to the one at 4; keeping both would
    // make three.
    ASSERT_EQ(c->keyframes.size(), 2u);
    EXPECT_DOUBLE_EQ(c->keyframes[1].t, 4.0);
    EXPECT_DOUBLE_EQ(*c->keyframes[1].value(QStringLiteral("scale")), at_cut);
    ASSERT_EQ(right->keyframes.size(), 2u);
    EXPECT_DOUBLE_EQ(right->keyframes[0].t, 0.0);
    EXPECT_DOUBLE_EQ(*right->keyframes[0].value(QStringLiteral("scale")), at_cut);
    EXPECT_DOUBLE_EQ(right->keyframes[1].t, 2.0);
}

// The clip starts at 5 with 1 second of source before its window. Forward at speed 1 the source
// allows a start of 4, so the neighbour's end at 4.5 wins, and the end reaches 5 + 19 = 24.
// Reversed, the tail has just that 1 second left: 10 + 1 = 11. At speed 2 the end is 5 + 19 / 2 =
// 14.5.
TEST(ProjectCutting, TrimLimitsFromSourceAndNeighbours) {
    struct Case {
        bool reverse;
        double speed;
        Range expected;
    } cases[] = {{false, 1.0, {4.5, 24.0}}, {true, 1.0, {4.5, 11.0}}, {false, 2.0, {4.5, 14.5}}};
    for (const Case& k : cases) {
        Fixture f;
        put_clip(f.p, f.video, 1, 0, 4.5);
        Clip* c = put_clip(f.p, f.video, 1, 5, 5, 1);
        c->speed = k.speed;
        c->reverse = k.reverse;
        Range r = f.p.trim_limits(c->id);
        EXPECT_NEAR(r.lo, k.expected.lo, 1e-9) << k.reverse << k.speed;
        EXPECT_NEAR(r.hi, k.expected.hi, 1e-9) << k.reverse << k.speed;
        // The edit given the limit lands on it; given more it stops there.
        f.p.trim_right(c->id, r.hi + 3);
        EXPECT_NEAR(c->end(), r.hi, 1e-9);
        f.p.trim_left(c->id, r.lo - 3);
        EXPECT_NEAR(c->start, r.lo, 1e-9);
        EXPECT_GE(c->in_point, 0.0);
        EXPECT_LE(c->in_point + c->span(), 20.0 + 1e-9);
    }
    // A still has no source to run out of, so only time 0 bounds it here.
    Fixture still;
    Clip* img = put_clip(still.p, still.image, 1, 3, 2);
    Range r = still.p.trim_limits(img->id);
    EXPECT_EQ(r.lo, 0.0);
    EXPECT_TRUE(std::isinf(r.hi));
}

TEST(ProjectCutting, TrimsMoveTheInPointByDirection) {
    Fixture f;
    Clip* fwd = put_clip(f.p, f.video, 0, 0, 5, 1);
    fwd->speed = 2;
    Clip* rev = put_clip(f.p, f.video, 1, 0, 5, 1);
    rev->speed = 2;
    rev->reverse = true;
    // One second off the head skips 2 source seconds: forward 1 + 2 = 3, while the reversed clip
    // loses them from the top of its window.
    EXPECT_TRUE(f.p.trim_left(fwd->id, 1));
    EXPECT_DOUBLE_EQ(fwd->in_point, 3.0);
    EXPECT_TRUE(f.p.trim_left(rev->id, 1));
    EXPECT_DOUBLE_EQ(rev->in_point, 1.0);
    EXPECT_TRUE(f.p.trim_right(rev->id, 4));
    EXPECT_DOUBLE_EQ(rev->in_point, 3.0); // its tail is the low end of the window
    EXPECT_DOUBLE_EQ(rev->duration, 3.0);
    EXPECT_TRUE(f.p.trim_right(fwd->id, 1.05));
    EXPECT_NEAR(fwd->duration, MIN_CLIP, 1e-12);
    // The end is already at the shortest length, so clamping leaves nothing to change and the
    // result is false.
    EXPECT_FALSE(f.p.trim_right(fwd->id, 0));

    // Without the lock these targets would all change the clip, so the lock alone explains the
    // refusals.
    f.p.set_track_flag(0, QStringLiteral("locked"), true);
    const std::string before = f.p.snapshot();
    EXPECT_FALSE(f.p.trim_left(fwd->id, 0));
    EXPECT_FALSE(f.p.trim_right(fwd->id, 4));
    EXPECT_EQ(f.p.ripple_trim(fwd->id, Side::Right, 4), 0.0);
    EXPECT_FALSE(f.p.slip(fwd->id, 0));
    EXPECT_EQ(f.p.snapshot(), before);
}

TEST(ProjectCutting, TrimRebasesKeyframes) {
    Fixture f;
    Clip* c = put_clip(f.p, f.video, 1, 0, 4);
    c->set_keyframe(0, scale_of(1));
    c->set_keyframe(2, scale_of(2));
    // The cut falls halfway between the keys, so a key of 1.5 takes over at the new start and the
    // one at 2 moves to 1.
    f.p.trim_left(c->id, 1);
    ASSERT_EQ(c->keyframes.size(), 2u);
    EXPECT_DOUBLE_EQ(*c->keyframes[0].value(QStringLiteral("scale")), 1.5);
    EXPECT_DOUBLE_EQ(c->keyframes[1].t, 1.0);
}

TEST(ProjectCutting, RippleTrimMovesOnlyLaterClipsOfTheRow) {
    Fixture f;
    Clip* c = put_clip(f.p, f.video, 1, 0, 5);
    Clip* later = put_clip(f.p, f.video, 1, 6, 2);
    Clip* other_row = put_clip(f.p, f.video, 0, 6, 2);
    // The result is the shift given to the later clips, negative when the row closes up.
    EXPECT_DOUBLE_EQ(f.p.ripple_trim(c->id, Side::Right, 3), -2.0);
    EXPECT_DOUBLE_EQ(later->start, 4.0);
    EXPECT_DOUBLE_EQ(other_row->start, 6.0);
    EXPECT_DOUBLE_EQ(f.p.ripple_trim(c->id, Side::Right, 3), 0.0);

    Range right = f.p.ripple_limits(c->id, Side::Right);
    EXPECT_DOUBLE_EQ(right.lo, MIN_CLIP);
    EXPECT_DOUBLE_EQ(right.hi, 20.0); // neighbours do not limit a ripple
    // The end stops at 20, so the shift is 20 - 3 = 17 and the later clip goes from 4 to 21, its
    // gap of 1 second kept.
    EXPECT_DOUBLE_EQ(f.p.ripple_trim(c->id, Side::Right, 99), 17.0);
    EXPECT_DOUBLE_EQ(c->end(), right.hi);
    EXPECT_DOUBLE_EQ(later->start, 21.0);
    EXPECT_EQ(first_overlap(f.p), QString());
}

TEST(ProjectCutting, LeftRippleOfAStillGrowsInPlace) {
    Fixture f;
    Clip* img = put_clip(f.p, f.image, 1, 2, 2);
    Clip* later = put_clip(f.p, f.image, 1, 4, 1);
    Range left = f.p.ripple_limits(img->id, Side::Left);
    EXPECT_TRUE(std::isinf(left.lo));
    EXPECT_DOUBLE_EQ(left.hi, 4.0 - MIN_CLIP);
    // Moving the left edge from 2 to -1 adds 3 seconds, but the start stays put and the growth
    // pushes the later clip instead.
    EXPECT_DOUBLE_EQ(f.p.ripple_trim(img->id, Side::Left, -1), 3.0);
    EXPECT_DOUBLE_EQ(img->start, 2.0);
    EXPECT_DOUBLE_EQ(img->duration, 5.0);
    EXPECT_DOUBLE_EQ(img->in_point, 0.0);
    EXPECT_DOUBLE_EQ(later->start, 7.0);

    Clip* v = put_clip(f.p, f.video, 0, 5, 5, 2);
    Range video_left = f.p.ripple_limits(v->id, Side::Left);
    // Two seconds of source lie before the in point, so the edge can go back to 5 - 2 = 3 and no
    // further.
    EXPECT_DOUBLE_EQ(video_left.lo, 3.0);
    EXPECT_DOUBLE_EQ(f.p.ripple_trim(v->id, Side::Left, -50), 2.0);
    EXPECT_DOUBLE_EQ(v->in_point, 0.0);
    EXPECT_DOUBLE_EQ(v->start, 5.0);
    EXPECT_DOUBLE_EQ(v->duration, 7.0);
}

TEST(ProjectCutting, SlipStaysInsideTheSource) {
    Fixture f;
    Clip* v = put_clip(f.p, f.video, 1, 3, 5, 1);
    Range r = f.p.slip_limits(v->id);
    EXPECT_DOUBLE_EQ(r.lo, 0.0);
    EXPECT_DOUBLE_EQ(r.hi, 15.0);
    // The argument is the wanted in point, not an offset. It stops at 20 - 5 = 15, so asking for
    // 15 again changes nothing.
    EXPECT_TRUE(f.p.slip(v->id, 40));
    EXPECT_DOUBLE_EQ(v->in_point, 15.0);
    EXPECT_FALSE(f.p.slip(v->id, 15));
    EXPECT_DOUBLE_EQ(v->start, 3.0);
    EXPECT_DOUBLE_EQ(v->duration, 5.0);
    Clip* img = put_clip(f.p, f.image, 0, 0, 3);
    EXPECT_FALSE(f.p.slip(img->id, 2));
    EXPECT_DOUBLE_EQ(img->in_point, 0.0);
}
