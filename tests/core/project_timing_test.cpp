/*
 * Checks the time arithmetic of single clips, built by hand without a project. The first tests map
 * a time within the clip to a source time and a fade gain, through tables of cases. The rest
 * follow keyframes through their life: set, read between, found by nearness, toggled, dragged, and
 * shifted when the clip is trimmed or extended. Times passed in count from the clip's own start,
 * not from the timeline's.
 */
#include "project_test_helpers.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// A missing name records a failure and the test goes on; the 0.0 is only there to return
// something.
double prop(const std::vector<KeyframeValue>& values, const char* name) {
    for (const KeyframeValue& v : values)
        if (v.name == QLatin1String(name))
            return v.value;
    ADD_FAILURE() << "no value for " << name;
    return 0.0;
}

Clip timed_clip(double in_point, double duration, double speed, bool reverse) {
    Clip c;
    c.in_point = in_point;
    c.duration = duration;
    c.speed = speed;
    c.reverse = reverse;
    return c;
}

std::vector<KeyframeValue> scale_of(double s) {
    return {{QStringLiteral("scale"), s}};
}

} // namespace

// The clip plays source 10 to 20 in 5 seconds at double speed. Forward, 4.8 gives 10 + 9.6 = 19.6;
// reversed, it counts back from the end, 20 - 9.6 = 10.4. Times outside 0 to 5 stop at the nearer
// end.
TEST(ClipTiming, SourceTimeForwardAndReversed) {
    struct Case {
        bool reverse;
        double t_clip;
        double expected;
    } cases[] = {{false, 0.0, 10.0},  {false, 4.8, 19.6}, {true, 0.0, 20.0}, {true, 4.8, 10.4},
                 {false, -1.0, 10.0}, {false, 9.0, 20.0}, {true, 9.0, 10.0}};
    for (const Case& k : cases) {
        Clip c = timed_clip(10.0, 5.0, 2.0, k.reverse);
        EXPECT_NEAR(c.source_time(k.t_clip), k.expected, 1e-9) << k.reverse << " at " << k.t_clip;
    }
    // Playing backwards counts as retimed even at normal speed, while a speed off by a rounding
    // error does not. The span is source seconds used: 5 * 2 = 10.
    EXPECT_TRUE(timed_clip(0, 1, 1.0, true).retimed());
    EXPECT_FALSE(timed_clip(0, 1, 1.0 + 1e-12, false).retimed());
    EXPECT_DOUBLE_EQ(timed_clip(0, 5, 2.0, false).span(), 10.0);
}

// At equal rates and normal speed the time passes straight through: 1.0 + 0.4 = 1.4. At or near
// the end it stops one frame early, 1.0 + 1.2 - 0.04 = 2.16, as the end itself belongs to the next
// frame. Reversed, it steps one frame back: 1.5 - 0.48 - 0.04 = 0.98.
TEST(ClipTiming, StillSourceTimeIsThePictureOnScreen) {
    struct Case {
        const char* what;
        double in_point, duration, speed;
        bool reverse;
        double t_clip, media_fps, expected;
    } cases[] = {
        {"inside the clip", 1.0, 1.2, 1.0, false, 0.4, 25, 1.4},
        {"held after the end: the last frame", 1.0, 1.2, 1.0, false, 1.6, 25, 2.16},
        {"within the last frame", 1.0, 1.2, 1.0, false, 1.19, 25, 2.16},
        {"reversed: the frame before", 0.5, 1.0, 1.0, true, 0.48, 25, 0.98},
        {"another rate: the nearest frame", 0.0, 1.8, 1.0, false, 0.48, 30, 0.48 - 0.5 / 30},
        {"another speed: the nearest frame", 0.2, 1.0, 2.0, false, 0.48, 25, 1.16 - 0.02},
        {"never before the in-point", 0.2, 1.0, 2.0, false, 0.0, 25, 0.2},
    };
    // When rate or speed differs, half a source frame is taken off: at double speed 0.2 + 0.96 =
    // 1.16 becomes 1.14. At the start that would give 0.18, so the in-point of 0.2 is the floor.
    for (const Case& k : cases) {
        Clip c = timed_clip(k.in_point, k.duration, k.speed, k.reverse);
        EXPECT_NEAR(c.still_source_time(k.t_clip, 25, k.media_fps), k.expected, 1e-9) << k.what;
    }
}

// Fades longer than the clip shrink in proportion: 3 + 3 in 4 seconds becomes 2 + 2, so at 3.5 the
// gain is 0.5 / 2 = 0.25. Before the clip a fade-in gives 0. A clip of no length without fades
// must give 1 and not divide by zero.
TEST(ClipTiming, FadesScaleToFitAndGiveLinearGain) {
    struct Case {
        double fade_in, fade_out, duration, t;
        double eff_in, eff_out, gain;
    } cases[] = {
        {3, 3, 4, 1.0, 2, 2, 0.5}, {3, 3, 4, 2.0, 2, 2, 1.0},  {3, 3, 4, 3.5, 2, 2, 0.25},
        {2, 2, 2, 0.5, 1, 1, 0.5}, {1, 0, 4, -1.0, 1, 0, 0.0}, {0, 0, 0, 0.0, 0, 0, 1.0},
    };
    for (const Case& k : cases) {
        Clip c = timed_clip(0, k.duration, 1.0, false);
        c.fade_in = k.fade_in;
        c.fade_out = k.fade_out;
        EXPECT_NEAR(c.fades().fade_in, k.eff_in, 1e-9);
        EXPECT_NEAR(c.fades().fade_out, k.eff_out, 1e-9);
        EXPECT_NEAR(c.fade_gain(k.t), k.gain, 1e-9) << k.fade_in << "/" << k.fade_out << " at " << k.t;
    }
}

TEST(ClipKeyframes, InterpolationHoldsOutsideAndOverlaysOwnValues) {
    Clip c = timed_clip(0, 6, 1.0, false);
    c.scale = 1.3;
    c.set_keyframe(1.0, scale_of(1.0));
    c.set_keyframe(3.0, scale_of(2.0));
    // Before the first keyframe and after the last, their values hold. The clip's own scale of 1.3
    // does not come through once a keyframe carries scale.
    EXPECT_DOUBLE_EQ(prop(c.interpolate(0.0), "scale"), 1.0);
    EXPECT_DOUBLE_EQ(prop(c.interpolate(2.0), "scale"), 1.5);
    EXPECT_DOUBLE_EQ(prop(c.interpolate(5.0), "scale"), 2.0);
    EXPECT_EQ(c.interpolate(2.0).size(), 1u); // only what a keyframe carries
    EXPECT_DOUBLE_EQ(c.max_scale(), 2.0);

    Clip only_opacity = timed_clip(0, 6, 1.0, false);
    only_opacity.scale = 1.3;
    only_opacity.set_keyframe(2.0, {{QStringLiteral("opacity"), 0.4}});
    // props_at gives all five properties: opacity from its only keyframe, even two seconds ahead
    // of it, and the others from the clip's own fields.
    std::vector<KeyframeValue> look = only_opacity.props_at(0.0);
    ASSERT_EQ(look.size(), 5u);
    EXPECT_DOUBLE_EQ(prop(look, "opacity"), 0.4);
    EXPECT_DOUBLE_EQ(prop(look, "scale"), 1.3);
    EXPECT_DOUBLE_EQ(only_opacity.max_scale(), 1.3);
}

TEST(ClipKeyframes, LookupSnapAndNeighbours) {
    Clip c = timed_clip(0, 5, 1.0, false);
    c.set_keyframe(1.0, scale_of(1.0));
    EXPECT_EQ(c.set_keyframe(1.015, scale_of(2.0)), 0); // within KF_SNAP: updates
    EXPECT_EQ(c.keyframes.size(), 1u);
    EXPECT_DOUBLE_EQ(c.keyframes[0].t, 1.0);
    // The update above left the keyframe at 1.0. Had it moved to 1.015, this one would be close
    // enough to change it again instead of adding a second.
    EXPECT_EQ(c.set_keyframe(1.03, scale_of(3.0)), 1);
    EXPECT_EQ(c.keyframes.size(), 2u);

    Clip tie = timed_clip(0, 5, 1.0, false);
    tie.set_keyframe(0.99, scale_of(1.0));
    tie.set_keyframe(1.01, scale_of(2.0));
    EXPECT_EQ(tie.keyframe_at(1.0), std::optional<int>(1)); // equal distance: the later wins

    Clip n = timed_clip(0, 5, 1.0, false);
    n.set_keyframe(1.01, scale_of(1.0));
    n.set_keyframe(2.0, scale_of(1.0));
    // The keyframe at 1.01 counts as the one being stood on, so it is neither next nor previous,
    // and the search goes on to 2.0.
    EXPECT_EQ(n.next_keyframe(1.0), std::optional<int>(1));
    EXPECT_EQ(n.prev_keyframe(1.0), std::nullopt);
    EXPECT_EQ(n.prev_keyframe(2.0), std::optional<int>(0));
}

TEST(ClipKeyframes, EditToggleRemove) {
    Clip plain = timed_clip(0, 5, 1.0, false);
    // Without keyframes an edit goes straight into the clip's fields and returns no index.
    EXPECT_EQ(plain.edit_at(1.0, {{QStringLiteral("pos_x"), 0.2}, {QStringLiteral("volume"), 9.0}}), std::nullopt);
    EXPECT_DOUBLE_EQ(plain.pos_x, 0.2);
    EXPECT_DOUBLE_EQ(plain.volume, 1.0); // not a keyframed property
    EXPECT_FALSE(plain.has_keyframes());

    Clip c = timed_clip(0, 5, 1.0, false);
    c.set_keyframe(0.0, c.props_at(0.0));
    // Once a keyframe exists, an edit elsewhere adds one. It stores all five properties, not just
    // the edited one, so the look at that moment is fixed.
    std::optional<int> touched = c.edit_at(2.0, {{QStringLiteral("scale"), 2.0}});
    ASSERT_TRUE(touched);
    EXPECT_EQ(c.keyframes[*touched].values.size(), 5u); // records the full look
    EXPECT_DOUBLE_EQ(*c.keyframes[*touched].value(QStringLiteral("scale")), 2.0);

    EXPECT_EQ(c.toggle_keyframe(2.01), QStringLiteral("removed"));
    EXPECT_EQ(c.toggle_keyframe(9.0), QStringLiteral("added"));
    EXPECT_DOUBLE_EQ(c.keyframes.back().t, 5.0); // clamped to the clip
    EXPECT_FALSE(c.remove_keyframe(3.0));
    // Removes the keyframe at 5.0 from 0.04 away. The reach is wider than that of set_keyframe,
    // which treated 0.03 as a new place.
    EXPECT_TRUE(c.remove_keyframe(4.96));
}

TEST(ClipKeyframes, DragLimitsAndMoveAgree) {
    Clip c = timed_clip(0, 5, 1.0, false);
    for (double t : {0.0, 1.0, 2.0})
        c.set_keyframe(t, scale_of(1.0));
    // A keyframe stays 0.02 away from each neighbour, here those at 0 and 2. Indices hold during a
    // drag because keyframes cannot pass each other.
    Range r = c.keyframe_limits(1);
    EXPECT_NEAR(r.lo, 0.02, 1e-12);
    EXPECT_NEAR(r.hi, 1.98, 1e-12);
    EXPECT_TRUE(c.move_keyframe(1, 1.98));
    EXPECT_DOUBLE_EQ(c.keyframes[1].t, r.hi);
    EXPECT_FALSE(c.move_keyframe(1, 7.0)); // past the limit stops at it: no change
    EXPECT_DOUBLE_EQ(c.keyframes[1].t, r.hi);
    EXPECT_TRUE(c.move_keyframe(1, -3.0));
    EXPECT_DOUBLE_EQ(c.keyframes[1].t, r.lo);

    Clip tight = timed_clip(0, 5, 1.0, false);
    for (double t : {1.0, 1.02, 1.03})
        tight.set_keyframe(t, scale_of(1.0), 0.001);
    Range squeezed = tight.keyframe_limits(1);
    // The neighbours would give 1.02 to 1.01, a reversed range; it closes to the single point
    // 1.02, so the keyframe cannot move. An index that does not exist gives 0.
    EXPECT_NEAR(squeezed.lo, 1.02, 1e-12);
    EXPECT_NEAR(squeezed.hi, 1.02, 1e-12);
    EXPECT_EQ(tight.keyframe_limits(7).hi, 0.0);
}

TEST(ClipKeyframes, RebaseKeepsMotionAttached) {
    auto motion = [] {
        Clip c = timed_clip(0, 4, 1.0, false);
        c.set_keyframe(0.0, scale_of(1.0));
        c.set_keyframe(2.0, scale_of(2.0));
        return c;
    };
    Clip head = motion();
    // Takes the shift of the start and the new length. The keyframe at 0 falls off the front, so
    // one is made at the new start with the value the motion had there, 1.5, and the one at 2
    // moves to 1.
    head.rebase_keyframes(1.0, 3.0);
    ASSERT_EQ(head.keyframes.size(), 2u);
    EXPECT_DOUBLE_EQ(head.keyframes[0].t, 0.0);
    EXPECT_DOUBLE_EQ(*head.keyframes[0].value(QStringLiteral("scale")), 1.5);
    EXPECT_DOUBLE_EQ(head.keyframes[1].t, 1.0);
    EXPECT_DOUBLE_EQ(*head.keyframes[1].value(QStringLiteral("scale")), 2.0);

    Clip tail = motion();
    // The same at the other end: the keyframe at 2 lies past the new length and gives way to one
    // at 1.0 holding 1.5.
    tail.rebase_keyframes(0.0, 1.0);
    ASSERT_EQ(tail.keyframes.size(), 2u);
    EXPECT_DOUBLE_EQ(tail.keyframes[1].t, 1.0);
    EXPECT_DOUBLE_EQ(*tail.keyframes[1].value(QStringLiteral("scale")), 1.5);

    Clip extended = motion();
    // A negative shift lengthens the front, so keyframes move later by 1. None are added at the
    // edges, as the outer values hold there anyway.
    extended.rebase_keyframes(-1.0, 5.0);
    ASSERT_EQ(extended.keyframes.size(), 2u);
    EXPECT_DOUBLE_EQ(extended.keyframes[0].t, 1.0);
    EXPECT_DOUBLE_EQ(extended.keyframes[1].t, 3.0);
}
