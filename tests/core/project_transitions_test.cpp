/*
 * Checks transitions, retiming and audio fades on clips placed at exact times. A transition is a
 * record on the later clip; whether it plays, and for how long, is worked out on each query from
 * the record and the clip that ends near its start. Tests therefore move or trim clips directly
 * and ask again. Setters clamp most values, return whether anything changed, and refuse locked
 * rows. Records are also sent through to_dict() or snapshot() and back, because normalising on
 * reading must not alter what was playing.
 */
#include "core/project.h"
#include "project_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace qv {
namespace {

using test::add_test_media;
using test::put_clip;

// Comparing dumped text is stricter than comparing values: it tells 1 from 1.0 and also shows the
// order of the keys.
std::string text(const Json& value) {
    return value.dump();
}

// Two picture clips back to back on row 1 of an untyped project: A (0-a_len) and B (b_start-...).
struct Pair {
    Project p;
    QString video;
    Clip* a = nullptr;
    Clip* b = nullptr;
};

// The transition is written straight into the clip, past the checks and clamping of
// set_transition(). b_start is separate from a_len, so a caller can leave a gap.
Pair pair(double a_len, double b_start, double b_len, const Json& transition = Json::object()) {
    Pair s;
    s.video = add_test_media(s.p, "video", 100.0, true);
    s.a = put_clip(s.p, s.video, 1, 0.0, a_len);
    s.b = put_clip(s.p, s.video, 1, b_start, b_len);
    s.b->transition = transition;
    return s;
}

// The stored type is "fade"; "dissolve" is not a known type name and would be normalised to an
// empty record.
Json dissolve(double dur) {
    return Json{{"type", "fade"}, {"dur", dur}};
}

TEST(Transitions, RecordNormalising) {
    // A record as it might be stored and its normal form. Lengths are held between 0.1 and 3.0, a
    // "dur" or "overlap" that is not a number becomes 0.5, a null overlap and extra keys are
    // dropped, and an unknown type empties the whole record.
    struct Case {
        Json in;
        Json out;
    } cases[] = {
        {Json{{"type", "fade"}, {"dur", 9}}, Json{{"type", "fade"}, {"dur", 3.0}}},
        {Json{{"type", "fade"}, {"dur", 9}, {"overlap", 5}}, Json{{"type", "fade"}, {"dur", 3.0}, {"overlap", 3.0}}},
        {Json{{"type", "fade"}, {"dur", 0.5}, {"overlap", 0.01}},
         Json{{"type", "fade"}, {"dur", 0.5}, {"overlap", 0.1}}},
        {Json{{"type", "wipe_up"}}, Json{{"type", "wipe_up"}, {"dur", 0.5}}},
        {Json{{"type", "spin"}, {"dur", "long"}, {"overlap", "x"}},
         Json{{"type", "spin"}, {"dur", 0.5}, {"overlap", 0.5}}},
        {Json{{"type", "pop"}, {"dur", 1}, {"overlap", nullptr}}, Json{{"type", "pop"}, {"dur", 1.0}}},
        {Json{{"dur", 1}, {"type", "grow"}, {"extra", 1}}, Json{{"type", "grow"}, {"dur", 1.0}}},
        // A handle dragged past "dur" keeps its length: "dur" follows it.
        {Json{{"type", "fade"}, {"dur", 0.5}, {"overlap", 1.25}},
         Json{{"type", "fade"}, {"dur", 1.25}, {"overlap", 1.25}}},
        {Json{{"type", "dissolve"}, {"dur", 1}}, Json::object()},
        {Json{{"type", 3}}, Json::object()},
        {Json::object(), Json::object()},
        {Json::array({1}), Json::object()},
        {Json(nullptr), Json::object()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(clean_transition(c.in)), text(c.out)) << text(c.in);
        // Normalising must be stable, or a record would drift a little with each save and load.
        EXPECT_EQ(text(clean_transition(clean_transition(c.in))), text(c.out)) << "normalising twice: " << text(c.in);
    }
    EXPECT_EQ(TRANSITIONS.size(), 17u);
    EXPECT_EQ(TRANSITIONS.front().label, "Dissolve");
    EXPECT_EQ(TRANSITIONS.back().name, "wipe_circle");
}

TEST(Transitions, StartFromTheClipEndingAtTheStart) {
    // Clip b starts at 5.0. An end within about 0.05 on either side counts as touching, so 4.95
    // and 5.04 match while 4.9 and 5.1 do not.
    struct Case {
        double a_end;
        bool starts_from_a;
    } cases[] = {{5.0, true}, {4.96, true}, {4.95, true}, {5.04, true}, {4.9, false}, {5.1, false}};
    for (const Case& c : cases) {
        Project p;
        const QString video = add_test_media(p, "video", 100.0);
        Clip* a = put_clip(p, video, 1, c.a_end - 2.0, 2.0);
        Clip* b = put_clip(p, video, 1, 5.0, 3.0);
        b->transition = dissolve(0.5);
        // Finding the earlier clip and having an active transition must agree in each case.
        EXPECT_EQ(p.transition_prev(*b) == a, c.starts_from_a) << c.a_end;
        EXPECT_EQ(p.active_transition(*b).has_value(), c.starts_from_a) << c.a_end;
    }

    // The nearest end wins; titles, sound and other rows never count; a title takes no transition.
    Project p;
    const QString video = add_test_media(p, "video", 100.0);
    const QString image = add_test_media(p, "image", 5.0);
    const QString sound = add_test_media(p, "audio", 100.0);
    // Both candidates end within the tolerance, so the choice between them depends on distance
    // alone: 0.01 against 0.03.
    Clip* far = put_clip(p, video, 1, 2.97, 2.0);  // ends 4.97
    Clip* near = put_clip(p, image, 1, 2.99, 2.0); // ends 4.99
    Clip* b = put_clip(p, video, 1, 5.0, 3.0);
    put_clip(p, video, 0, 3.0, 2.0); // other row, ends exactly at 5
    EXPECT_EQ(p.transition_prev(*b), near);
    // Even an empty title map makes the clip a title, because the optional now holds a value; the
    // search falls back to the farther clip.
    near->title = Json::object();
    EXPECT_EQ(p.transition_prev(*b), far);
    // The title is removed again, so only the sound media can exclude this clip now.
    near->media_id = sound;
    near->title.reset();
    EXPECT_EQ(p.transition_prev(*b), far);
    Clip* title = p.add_title(5.0, 2.0, 1);
    EXPECT_EQ(p.transition_prev(*title), nullptr);
}

TEST(Transitions, LengthIsCappedByBothClipsAndHandleLimitsFollow) {
    // A 4-second clip with a 2-second dissolve after a 1-second clip.
    Pair s = pair(1.0, 1.0, 4.0, dissolve(2.0));
    std::optional<ActiveTransition> active = s.p.active_transition(*s.b);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->from, s.a);
    // The record asks for 2.0 and b lasts 4, but the clip before lasts only 1, so 1.0 is played.
    // transition_overlap() still reports the 2.0 asked for.
    EXPECT_DOUBLE_EQ(active->length, 1.0);
    EXPECT_DOUBLE_EQ(s.p.transition_overlap(*s.b), 2.0);
    Range limits = s.p.transition_limits(s.b->id);
    EXPECT_DOUBLE_EQ(limits.lo, 0.1);
    EXPECT_DOUBLE_EQ(limits.hi, 1.0);
    EXPECT_EQ(s.p.transition_next(*s.a), s.b);
    // The earlier clip is held for the played length, not the stored one; the later clip has no
    // follower and is held for nothing.
    EXPECT_DOUBLE_EQ(s.p.hold_after(*s.a), 1.0);
    EXPECT_DOUBLE_EQ(s.p.hold_after(*s.b), 0.0);

    // No transition, or no clip to start from.
    EXPECT_DOUBLE_EQ(s.p.transition_limits(s.a->id).hi, 0.0);
    EXPECT_DOUBLE_EQ(s.p.transition_limits("c99").hi, 0.0);
    s.b->start = 1.5; // moved away: kept but inactive, and the handle reaches the clip's own length cap
    EXPECT_FALSE(s.p.active_transition(*s.b));
    EXPECT_EQ(s.p.transition_next(*s.a), nullptr);
    // With no earlier clip to cap it, the limit comes from b's 4 seconds and MAX_TRANSITION, of
    // which the latter is smaller.
    EXPECT_DOUBLE_EQ(s.p.transition_limits(s.b->id).hi, MAX_TRANSITION);
    // Moving the clip back is enough to revive the transition, since its record was never removed.
    s.b->start = 1.0;
    EXPECT_TRUE(s.p.active_transition(*s.b));
}

TEST(Transitions, HeldClipsDuringTheTransitionOnly) {
    // Clip a ends at 2.0 and the transition lasts 1 second, so a is held from 2.0 up to, but not
    // including, 3.0.
    Pair s = pair(2.0, 2.0, 4.0, dissolve(1.0));
    struct Case {
        double t;
        bool held;
    } cases[] = {{1.99, false}, {2.0, true}, {2.5, true}, {2.999, true}, {3.0, false}, {5.0, false}};
    for (const Case& c : cases) {
        std::vector<const Clip*> held = s.p.held_clips_at(c.t);
        EXPECT_EQ(held.size(), c.held ? 1u : 0u) << c.t;
        if (c.held) {
            EXPECT_EQ(held[0], s.a);
        }
    }
    // A clip that ended just before the next one began is held once that one plays, until its own end
    // plus the length.
    s.b->start = 2.04;
    EXPECT_TRUE(s.p.held_clips_at(2.02).empty());
    EXPECT_EQ(s.p.held_clips_at(2.04).size(), 1u);
    EXPECT_EQ(s.p.held_clips_at(2.99).size(), 1u);
    EXPECT_TRUE(s.p.held_clips_at(3.0).empty());
}

TEST(Transitions, DraggedOverlapSurvivesReadingBack) {
    // The handle is dragged from 0.5 to 1.8 s between two 5-second clips.
    Pair s = pair(5.0, 5.0, 5.0, dissolve(0.5));
    EXPECT_TRUE(s.p.set_transition_overlap(s.b->id, 1.8));
    // Raising "dur" along with the overlap is what lets 1.8 survive a reload: normalising keeps
    // both at the same length.
    EXPECT_EQ(text(s.b->transition), text(Json{{"type", "fade"}, {"dur", 1.8}, {"overlap", 1.8}}));
    const double shown = s.p.active_transition(*s.b)->length;
    EXPECT_DOUBLE_EQ(shown, 1.8);
    // Undo, redo, save and open all rebuild the project from its record.
    Project rebuilt = Project::from_snapshot(s.p.snapshot());
    EXPECT_DOUBLE_EQ(rebuilt.active_transition(*rebuilt.clip(s.b->id))->length, shown);
    EXPECT_EQ(rebuilt.snapshot(), s.p.snapshot());

    // Shorter than "dur": "dur" stays, the overlap plays.
    EXPECT_TRUE(s.p.set_transition_overlap(s.b->id, 0.7));
    EXPECT_EQ(text(s.b->transition), text(Json{{"type", "fade"}, {"dur", 1.8}, {"overlap", 0.7}}));
    EXPECT_FALSE(s.p.set_transition_overlap(s.b->id, 0.7));

    // The handle stops where a record can still hold the length, and at both clips' lengths.
    EXPECT_TRUE(s.p.set_transition_overlap(s.b->id, 4.5));
    EXPECT_DOUBLE_EQ(s.p.transition_overlap(*s.b), MAX_TRANSITION);
    EXPECT_DOUBLE_EQ(s.p.transition_limits(s.b->id).hi, MAX_TRANSITION);
    // At the cap the record is already in normal form, so reading it back changes nothing.
    EXPECT_EQ(Project::from_snapshot(s.p.snapshot()).clip(s.b->id)->transition, s.b->transition);
    // Start 3.8 plus 1.2 is still 5.0, so the clips keep touching and only the length cap changes.
    s.a->start = 3.8; // a shorter clip before, still ending at 5
    s.a->duration = 1.2;
    // The 2.0 asked for is above the earlier clip's 1.2 seconds, so 1.2 is stored.
    s.p.set_transition_overlap(s.b->id, 2.0);
    EXPECT_DOUBLE_EQ(s.p.transition_overlap(*s.b), 1.2);
    // Dragging to zero stops at the 0.1 minimum and does not remove the transition.
    EXPECT_TRUE(s.p.set_transition_overlap(s.b->id, 0.0));
    EXPECT_DOUBLE_EQ(s.p.transition_overlap(*s.b), 0.1);

    // Refusals.
    EXPECT_FALSE(s.p.set_transition_overlap(s.b->id, std::nan("")));
    EXPECT_FALSE(s.p.set_transition_overlap(s.a->id, 1.0)); // no transition
    EXPECT_FALSE(s.p.set_transition_overlap("c99", 1.0));
    s.p.tracks[1].locked = true;
    EXPECT_FALSE(s.p.set_transition_overlap(s.b->id, 0.5));
}

TEST(Transitions, OlderRecordsKeepPlayingAsTheyDid) {
    // Without "overlap" the length follows "dur"; an overlap stored beyond "dur" by older handle
    // drags plays as it was shown, "dur" raised to it.
    struct Case {
        Json stored;
        double plays;
        Json read;
    } cases[] = {
        {Json{{"type", "fade"}, {"dur", 1.5}}, 1.5, Json{{"type", "fade"}, {"dur", 1.5}}},
        {Json{{"type", "fade"}, {"dur", 0.5}, {"overlap", 0.3}}, 0.3,
         Json{{"type", "fade"}, {"dur", 0.5}, {"overlap", 0.3}}},
        {Json{{"type", "fade"}, {"dur", 0.5}, {"overlap", 2.0}}, 2.0,
         Json{{"type", "fade"}, {"dur", 2.0}, {"overlap", 2.0}}},
    };
    for (const Case& c : cases) {
        // Clips of 5 seconds are longer than each case's length, so the records alone decide what
        // plays.
        Pair s = pair(5.0, 5.0, 5.0);
        Json record = s.p.to_dict();
        // The record is swapped in the saved form, so the reading code is what normalises it.
        // Index 1 is b, as pair() adds a first.
        record["clips"][1]["transition"] = c.stored;
        Project p = Project::from_dict(record);
        const Clip& b = *p.clips[1];
        EXPECT_EQ(text(b.transition), text(c.read)) << text(c.stored);
        EXPECT_DOUBLE_EQ(p.active_transition(b)->length, c.plays) << text(c.stored);
    }
}

TEST(Transitions, SettingAndRemoving) {
    Pair s = pair(1.0, 1.0, 4.0);
    const QString image = add_test_media(s.p, "image", 5.0);
    const QString sound = add_test_media(s.p, "audio", 10.0);
    Clip* still = put_clip(s.p, image, 1, 10.0, 2.0);
    Clip* audio = put_clip(s.p, sound, 2, 0.0, 2.0);
    Clip* title = s.p.add_title(20.0, 2.0, 1);

    EXPECT_TRUE(s.p.set_transition(s.b->id, QStringLiteral("fade")));
    // With no length given and none stored yet, the default of 0.5 applies.
    EXPECT_EQ(text(s.b->transition), text(dissolve(0.5)));
    EXPECT_FALSE(s.p.set_transition(s.b->id, QStringLiteral("fade"))); // no change
    EXPECT_TRUE(s.p.set_transition(s.b->id, QStringLiteral("fade"), 9.0));
    // A length of 9 is cut to the record's maximum of 3.0, not to the 1-second clip before; that
    // clip limits what plays, not "dur".
    EXPECT_EQ(text(s.b->transition), text(dissolve(3.0)));
    // A new type keeps the current length.
    EXPECT_TRUE(s.p.set_transition(s.b->id, QStringLiteral("spin")));
    EXPECT_EQ(text(s.b->transition), text(Json{{"type", "spin"}, {"dur", 3.0}}));
    // An overlap is clamped into the handle limits (the 1-second clip before).
    EXPECT_TRUE(s.p.set_transition(s.b->id, QStringLiteral("spin"), 0.4, 2.5));
    // The overlap of 2.5 is cut to 1.0, and since that is above the given 0.4, "dur" is raised to
    // match.
    EXPECT_EQ(text(s.b->transition), text(Json{{"type", "spin"}, {"dur", 1.0}, {"overlap", 1.0}}));
    // The panel sets the whole record: without an overlap the handle's one goes.
    EXPECT_TRUE(s.p.set_transition(s.b->id, QStringLiteral("spin"), 0.4));
    EXPECT_EQ(text(s.b->transition), text(Json{{"type", "spin"}, {"dur", 0.4}}));
    // Works on a clip with nothing before it: it waits for a neighbour.
    EXPECT_TRUE(s.p.set_transition(s.a->id, QStringLiteral("wipe_left"), std::nullopt, 0.3));
    // The length falls back to 0.5 and the overlap of 0.3 is kept beside it, as it is shorter.
    EXPECT_EQ(text(s.a->transition), text(Json{{"type", "wipe_left"}, {"dur", 0.5}, {"overlap", 0.3}}));
    // Stills take transitions just as video does; sound clips and titles are refused below.
    EXPECT_TRUE(s.p.set_transition(still->id, QStringLiteral("pop")));

    EXPECT_FALSE(s.p.set_transition(s.b->id, QStringLiteral("dissolve")));
    EXPECT_FALSE(s.p.set_transition(audio->id, QStringLiteral("fade")));
    EXPECT_FALSE(s.p.set_transition(title->id, QStringLiteral("fade")));
    EXPECT_FALSE(s.p.set_transition("c99", QStringLiteral("fade")));
    // A nullopt type removes the transition; doing it again reports no change.
    EXPECT_TRUE(s.p.set_transition(s.b->id, std::nullopt));
    EXPECT_TRUE(s.b->transition.empty());
    EXPECT_FALSE(s.p.set_transition(s.b->id, std::nullopt));
    // Clip a still has its wipe, so the removal would succeed if the row were open.
    s.p.tracks[1].locked = true;
    EXPECT_FALSE(s.p.set_transition(s.a->id, std::nullopt));
}

TEST(Retiming, SpeedKeepsTheSourceAndPushesOnlyWhenGrowing) {
    Project p;
    const QString video = add_test_media(p, "video", 100.0);
    Clip* c = put_clip(p, video, 1, 0.0, 10.0);
    Clip* next = put_clip(p, video, 1, 10.0, 2.0);
    Clip* after = put_clip(p, video, 1, 15.0, 2.0);
    Clip* other_row = put_clip(p, video, 0, 12.0, 2.0);
    // Half speed plays the same 10 seconds of source in 20. The clip grows by 10, so both later
    // clips on its row move by 10 and keep the gap between them.
    EXPECT_TRUE(p.set_speed(c->id, 0.5));
    EXPECT_DOUBLE_EQ(c->duration, 20.0);
    EXPECT_DOUBLE_EQ(c->span(), 10.0);
    EXPECT_DOUBLE_EQ(c->in_point, 0.0);
    EXPECT_DOUBLE_EQ(next->start, 20.0);
    EXPECT_DOUBLE_EQ(after->start, 25.0);
    EXPECT_DOUBLE_EQ(other_row->start, 12.0);
    // Double speed makes the clip end at 5 while the next stays at 20.
    EXPECT_TRUE(p.set_speed(c->id, 2.0));
    EXPECT_DOUBLE_EQ(c->duration, 5.0);
    EXPECT_DOUBLE_EQ(next->start, 20.0); // a gap is left, nothing moves earlier
    EXPECT_FALSE(p.set_speed(c->id, 2.0));
    EXPECT_TRUE(test::first_overlap(p).isEmpty());

    // The fastest speed keeps MIN_CLIP: 1.5 s of source gives 15.
    Clip* short_clip = put_clip(p, video, 0, 30.0, 1.5);
    // At 15 times the speed, 1.5 seconds of source lasts 0.1 seconds, the shortest clip allowed.
    // set_speed() applies this limit per clip, so the 20 asked for below becomes 15.
    EXPECT_DOUBLE_EQ(p.max_speed(short_clip->id), 15.0);
    EXPECT_TRUE(p.set_speed(short_clip->id, 20.0));
    EXPECT_DOUBLE_EQ(short_clip->speed, 15.0);
    // An unknown id gets the general limit instead of an error.
    EXPECT_DOUBLE_EQ(p.max_speed("c99"), MAX_SPEED);
    EXPECT_TRUE(p.set_speed(short_clip->id, 0.0)); // clamped up to MIN_SPEED
    EXPECT_DOUBLE_EQ(short_clip->speed, MIN_SPEED);
}

TEST(Retiming, KeyframesStretchWithTheClip) {
    Project p;
    const QString video = add_test_media(p, "video", 100.0);
    Clip* c = put_clip(p, video, 1, 0.0, 4.0);
    // The speed is set directly, so these 4 seconds stand for 8 of source. Going to normal speed
    // doubles the duration, and the keyframe times 1 and 3 become 2 and 6, the same moments in the
    // picture.
    c->speed = 2.0;
    c->keyframes = {Keyframe(1.0, {{"scale", 1.0}}), Keyframe(3.0, {{"scale", 2.0}})};
    EXPECT_TRUE(p.set_speed(c->id, 1.0));
    EXPECT_DOUBLE_EQ(c->duration, 8.0);
    EXPECT_DOUBLE_EQ(c->keyframes[0].t, 2.0);
    EXPECT_DOUBLE_EQ(c->keyframes[1].t, 6.0);
}

TEST(Retiming, StillsLockedRowsAndReverse) {
    Project p;
    const QString video = add_test_media(p, "video", 100.0);
    const QString image = add_test_media(p, "image", 5.0);
    Clip* c = put_clip(p, video, 1, 0.0, 4.0);
    Clip* still = put_clip(p, image, 0, 0.0, 4.0);
    Clip* title = p.add_title(10.0);
    // Stills and titles have no playing speed or direction, so the query and both setters say no.
    for (const Clip* s : {still, title}) {
        EXPECT_FALSE(p.can_retime(s->id));
        EXPECT_FALSE(p.set_speed(s->id, 2.0));
        EXPECT_FALSE(p.set_reverse(s->id, true));
    }
    EXPECT_TRUE(p.set_reverse(c->id, true));
    EXPECT_FALSE(p.set_reverse(c->id, true));
    // Reversing changes the direction only; the clip's length stays the same.
    EXPECT_DOUBLE_EQ(c->duration, 4.0);
    p.tracks[1].locked = true;
    EXPECT_FALSE(p.set_reverse(c->id, false));
    EXPECT_FALSE(p.set_speed(c->id, 2.0));
    // can_retime() answers for the kind of clip and ignores the lock, whereas the setters check
    // both.
    EXPECT_TRUE(p.can_retime(c->id));
}

TEST(Fades, NeverOverlapAndAreRounded) {
    Project p;
    const QString video = add_test_media(p, "video", 100.0, true);
    Clip* c = put_clip(p, video, 1, 0.0, 3.0);
    // A fade-out of 2 on a 3-second clip leaves at most 1 second for the fade-in, which the first
    // case runs into.
    c->fade_out = 2.0;
    // The cases run in order on one clip. 0.12345 is rounded to three decimals, but 0.004 is cut
    // to no fade at all. Once the fade-out fills all 3 seconds, a fade-in of 1.0 has no room and
    // stays 0. NaN counts as no fade.
    struct Case {
        const char* which;
        double seconds;
        bool changed;
        double stored;
    } cases[] = {
        {"in", 2.5, true, 1.0},  {"in", 0.004, true, 0.0},  {"in", 0.004, false, 0.0}, {"in", 0.12345, true, 0.123},
        {"in", -4.0, true, 0.0}, {"out", 100.0, true, 3.0}, {"in", 1.0, false, 0.0},   {"out", std::nan(""), true, 0.0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(p.set_fade(c->id, k.which, k.seconds), k.changed) << k.which << " " << k.seconds;
        EXPECT_DOUBLE_EQ(QLatin1String(k.which) == QLatin1String("in") ? c->fade_in : c->fade_out, k.stored)
            << k.which << " " << k.seconds;
    }
    // A wrong side name is a caller's mistake and throws, unlike refusals, which return false.
    EXPECT_THROW(p.set_fade(c->id, "middle", 1.0), std::invalid_argument);

    // Only clips with sound fade.
    const QString silent = add_test_media(p, "video", 100.0, false);
    const QString sound = add_test_media(p, "audio", 100.0);
    const QString image = add_test_media(p, "image", 5.0);
    // A sound clip and a mute video show that the media's sound decides, as with the still below.
    EXPECT_TRUE(p.can_fade(put_clip(p, sound, 2, 0.0, 3.0)->id));
    EXPECT_FALSE(p.can_fade(put_clip(p, silent, 0, 0.0, 3.0)->id));
    Clip* still = put_clip(p, image, 0, 5.0, 3.0);
    EXPECT_FALSE(p.set_fade(still->id, "in", 1.0));
    p.tracks[1].locked = true;
    // Both fades are 0 by now, so 0.5 would fit and be a change; the lock is what refuses it.
    EXPECT_FALSE(p.set_fade(c->id, "in", 0.5));
}

// Values that cannot be read as numbers, and NaN, fall back to the neutral setting: 1.0 for speed
// and 0.0 for fades. Numbers out of range go to the nearest limit, 20 for speed and 60 for fades,
// and for speed a number written as text, such as "0.5", is read as that number.
TEST(Normalisers, SpeedAndFadeValues) {
    EXPECT_DOUBLE_EQ(clamp_speed(Json("fast")), 1.0);
    EXPECT_DOUBLE_EQ(clamp_speed(Json(50)), 20.0);
    EXPECT_DOUBLE_EQ(clamp_speed(Json("0.5")), 0.5);
    EXPECT_DOUBLE_EQ(clamp_speed(std::nan("")), 1.0);
    EXPECT_DOUBLE_EQ(clamp_fade(Json(nullptr)), 0.0);
    EXPECT_DOUBLE_EQ(clamp_fade(Json(-3)), 0.0);
    EXPECT_DOUBLE_EQ(clamp_fade(Json(100)), 60.0);
    EXPECT_DOUBLE_EQ(clamp_fade(std::nan("")), 0.0);
}

} // namespace
} // namespace qv
