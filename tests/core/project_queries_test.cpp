/*
 * Checks what a project answers when asked which clips are seen, heard, held or painted at a given
 * time. The first tests place a few clips and compare the answers, order included, with lists
 * worked out by hand. The last test builds random timelines and compares the project's answers
 * with slow scans that restate the same rules clip by clip. Those scans build on each other: the
 * preceding clip gives the transition length, the length gives the held clips, and these feed the
 * expected stack.
 */
#include "core/project.h"
#include "project_test_helpers.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace qv {
namespace {

using test::add_test_media;
using test::put_clip;

// Keeps order and duplicates, so comparing two lists also checks paint or row order, and a failed
// check prints ids instead of addresses.
QStringList ids(const std::vector<const Clip*>& clips) {
    QStringList list;
    for (const Clip* c : clips)
        list << c->id;
    return list;
}

TEST(Queries, ClipsAreAtTimesOfAHalfOpenInterval) {
    Project p;
    const QString video = add_test_media(p, "video", 100.0);
    Clip* first = put_clip(p, video, 1, 2.0, 3.0);
    Clip* second = put_clip(p, video, 1, 5.0, 3.0);
    // Placed last but starting first: the row must come back sorted by start, not in the order of
    // placing.
    Clip* early = put_clip(p, video, 1, 0.0, 1.0);
    EXPECT_EQ(p.clip_at(1, 2.0), first);
    EXPECT_EQ(p.clip_at(1, 4.999), first);
    EXPECT_EQ(p.clip_at(1, 5.0), second);
    // 1.5 falls in the gap between the clip ending at 1.0 and the one starting at 2.0.
    EXPECT_EQ(p.clip_at(1, 1.5), nullptr);
    EXPECT_EQ(p.clip_at(0, 3.0), nullptr);
    EXPECT_EQ(ids(p.track_clips(1)), (QStringList{early->id, first->id, second->id}));
    // The second argument leaves one clip out by id, and the others keep their order.
    EXPECT_EQ(ids(p.track_clips(1, first->id)), (QStringList{early->id, second->id}));
    // A row number past the last track gives an empty list, not an error.
    EXPECT_TRUE(p.track_clips(7).empty());
}

TEST(Queries, HiddenRowsAreNotSeenButStillHeard) {
    Project p; // V2, V1, A1, A2
    const QString video = add_test_media(p, "video", 100.0, true);
    Clip* upper = put_clip(p, video, 0, 0.0, 10.0);
    Clip* lower = put_clip(p, video, 1, 0.0, 10.0);
    p.tracks[0].hidden = true;
    // Both clips cover 3.0. With row 0 hidden the search goes on to the row below instead of
    // giving nothing.
    EXPECT_EQ(p.top_video_clip_at(3.0), lower);
    EXPECT_EQ(ids(p.video_clips_at(3.0)), QStringList{lower->id});
    // Picture lists run in paint order, bottom row first, so the upper clip comes last. The
    // audible list below runs the other way, top row first.
    EXPECT_EQ(ids(p.video_clips_at(3.0, true)), (QStringList{lower->id, upper->id}));
    EXPECT_EQ(ids(p.visual_clips_at(3.0)), QStringList{lower->id});
    EXPECT_EQ(ids(p.audible_clips_at(3.0)), (QStringList{upper->id, lower->id}));

    // Silent, muted, titles and media without sound are not heard; sound rows are, top row first.
    const QString sound = add_test_media(p, "audio", 100.0, true);
    const QString mute_file = add_test_media(p, "video", 100.0, false);
    Clip* music = put_clip(p, sound, 3, 1.0, 5.0);
    // Added after the music and starting later, yet listed before it, because row 2 stands above
    // row 3.
    Clip* voice = put_clip(p, sound, 2, 2.0, 5.0);
    Clip* no_sound = put_clip(p, mute_file, 1, 10.0, 5.0);
    EXPECT_EQ(ids(p.audible_clips_at(3.0)), (QStringList{upper->id, lower->id, voice->id, music->id}));
    // A volume of zero drops one clip, while a muted track drops whatever lies on it. The hidden
    // flag of row 0 plays no part in either.
    upper->volume = 0.0;
    p.tracks[3].muted = true;
    EXPECT_EQ(ids(p.audible_clips_at(3.0)), (QStringList{lower->id, voice->id}));
    // The first two clips end at 10, so only the video without sound is left at 11: seen, but not
    // heard.
    EXPECT_TRUE(p.audible_clips_at(11.0).empty());
    EXPECT_EQ(p.top_video_clip_at(11.0), no_sound);
}

TEST(Queries, TitlesArePaintedButAreNoPictures) {
    Project p(1920, 1080, 30, true);
    const QString video = add_test_media(p, "video", 100.0);
    Clip* clip = put_clip(p, video, 0, 0.0, 10.0);
    // The new layer takes row 0 and pushes the video's row down, which is why the title is painted
    // last, on top of the clip.
    Clip* title = p.add_title(1.0); // on a new top layer
    ASSERT_EQ(title->track, 0);
    EXPECT_EQ(ids(p.visual_clips_at(2.0)), (QStringList{clip->id, title->id}));
    EXPECT_EQ(ids(p.video_clips_at(2.0)), QStringList{clip->id});
    EXPECT_EQ(p.top_video_clip_at(2.0), clip);
    // The placeholder never shows in the library.
    const std::vector<MediaItem> library = p.library();
    // One entry although the title has a media item too: only the video added by hand is listed.
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0].id, video);
}

TEST(Queries, FitBoxLetterboxesAndFollowsKeyframes) {
    Project p(1080, 1920);
    MediaItem wide;
    wide.kind = "video";
    wide.duration = 10;
    wide.width = 1920;
    wide.height = 1080;
    Clip* c = put_clip(p, p.add_media(wide)->id, 1, 0.0, 4.0);
    FitBox box = p.fit_box(*c);
    EXPECT_DOUBLE_EQ(box.width, 1.0);
    // Fitting 1920 wide into 1080 scales by 0.5625, so the picture is 1080 * 0.5625 = 607.5 high,
    // and 607.5 / 1920 = 0.31640625. Box sizes are fractions of the canvas, and x and y give the
    // centre.
    EXPECT_DOUBLE_EQ(box.height, 0.31640625);
    EXPECT_DOUBLE_EQ(box.x, 0.5);

    c->pos_x = 0.25;
    c->scale = 2.0;
    c->keyframes = {Keyframe(0.0, {{"scale", 1.0}}), Keyframe(2.0, {{"scale", 3.0}, {"pos_y", 0.1}})};
    // Without a time the clip's own values count and the keyframes are ignored: scale 2, and pos_y
    // still at 0.5. At 1.0 the width is 2 again, so it is y that tells the two calls apart.
    box = p.fit_box(*c);
    EXPECT_DOUBLE_EQ(box.width, 2.0);
    EXPECT_DOUBLE_EQ(box.y, 0.5);
    box = p.fit_box(*c, 1.0);
    EXPECT_DOUBLE_EQ(box.width, 2.0); // scale 2 half way between the keyframes
    // No keyframe carries pos_x, so the clip's own value shows through.
    EXPECT_DOUBLE_EQ(box.x, 0.25);
    EXPECT_DOUBLE_EQ(box.y, 0.1); // the only pos_y keyframe holds

    // Without a picture size the canvas stands in: the picture fills the frame.
    Clip* unknown = put_clip(p, add_test_media(p, "image", 5.0), 0, 0.0, 4.0);
    box = p.fit_box(*unknown);
    EXPECT_DOUBLE_EQ(box.width, 1.0);
    EXPECT_DOUBLE_EQ(box.height, 1.0);
}

TEST(Queries, TransitionsPaintTheHeldClipUnderTheIncomingOne) {
    // B (2-6) with a 1-second dissolve after A (0-2) on the same row.
    Project p;
    const QString video = add_test_media(p, "video", 100.0);
    Clip* a = put_clip(p, video, 1, 0.0, 2.0);
    Clip* b = put_clip(p, video, 1, 2.0, 4.0);
    Clip* above = put_clip(p, video, 0, 0.0, 10.0);
    b->transition = Json{{"type", "fade"}, {"dur", 1.0}};
    a->animation = Json{{"in", "pop"}, {"out", "fade"}, {"out_dur", 0.4}};
    b->animation = Json{{"combo", "zoom_in"}, {"out", "slide_left"}};
    // A ended at 2.0 but is held for the dissolve's one second, so it is painted below B from 2.0
    // up to, but not including, 3.0.
    EXPECT_EQ(ids(p.video_clips_at(2.5)), (QStringList{a->id, b->id, above->id}));
    EXPECT_EQ(ids(p.visual_clips_at(2.5)), (QStringList{a->id, b->id, above->id}));
    // The third argument switches held clips off, leaving those whose own time covers 2.5.
    EXPECT_EQ(ids(p.video_clips_at(2.5, false, false)), (QStringList{b->id, above->id}));
    EXPECT_EQ(ids(p.video_clips_at(3.0)), (QStringList{b->id, above->id}));

    // The transition takes the place of B's entrance: its type and length become "in" and
    // "in_dur", and the combo goes because it would animate the same stretch. The exit is kept.
    RenderedClip painted_b = p.render_clip(*b);
    ASSERT_TRUE(painted_b.copied());
    EXPECT_EQ(painted_b->id, b->id);
    EXPECT_EQ(painted_b->animation.value("in", ""), "fade");
    EXPECT_DOUBLE_EQ(painted_b->animation.value("in_dur", 0.0), 1.0);
    EXPECT_FALSE(painted_b->animation.contains("combo"));
    EXPECT_EQ(painted_b->animation.value("out", ""), "slide_left");
    // A must stay visible under B after its own end, so its exit is dropped along with its length.
    // The entrance is long over and remains.
    RenderedClip painted_a = p.render_clip(*a);
    ASSERT_TRUE(painted_a.copied());
    EXPECT_FALSE(painted_a->animation.contains("out"));
    EXPECT_FALSE(painted_a->animation.contains("out_dur"));
    EXPECT_EQ(painted_a->animation.value("in", ""), "pop");
    // The document is untouched, and a clip outside any transition is painted as it is.
    EXPECT_EQ(b->animation, (Json{{"combo", "zoom_in"}, {"out", "slide_left"}}));
    // With nothing to change no copy is made: the result refers to the project's own clip, hence
    // the comparison of addresses.
    RenderedClip painted_above = p.render_clip(*above);
    EXPECT_FALSE(painted_above.copied());
    EXPECT_EQ(&painted_above.clip(), above);
}

// ---- The single-pass queries against the rules written out as plain scans -------------------------

bool picture(const Project& p, const Clip& c) {
    const MediaItem* m = p.media_item(c.media_id);
    return !c.is_title() && m && (m->kind == "video" || m->kind == "image");
}

// Finds the clip a transition into b would start from: the picture on the same row whose end lies
// nearest to b's start. The distance is absolute, so a small overlap counts like a small gap. On a
// tie the earlier entry in p.clips stays.
const Clip* plain_prev(const Project& p, const Clip& b) {
    if (!picture(p, b))
        return nullptr;
    const Clip* best = nullptr;
    for (const auto& c : p.clips) {
        if (c.get() == &b || c->track != b.track || !picture(p, *c))
            continue;
        const double gap = std::fabs(c->end() - b.start);
        if (gap <= TRANSITION_TOUCH + 1e-9 && (!best || gap < std::fabs(best->end() - b.start)))
            best = c.get();
    }
    return best;
}

std::optional<double> plain_length(const Project& p, const Clip& b, const Clip** from) {
    *from = b.transition.empty() ? nullptr : plain_prev(p, b);
    if (!*from)
        return std::nullopt;
    const double dur = b.transition.value("dur", 0.5);
    const double overlap = std::min(b.transition.value("overlap", dur), b.duration);
    return std::min({overlap, b.duration, (*from)->duration});
}

QStringList plain_held(const Project& p, double t) {
    QStringList held;
    for (const auto& b : p.clips) {
        const Clip* from = nullptr;
        std::optional<double> length = plain_length(p, *b, &from);
        // The hold counts from the end of the outgoing clip, not from b's start, and b itself must
        // be on screen. A clip still playing is not held, and one that leads into two others is
        // listed once.
        if (length && b->start <= t && t < b->end() && from->end() <= t && t < from->end() + *length &&
            !held.contains(from->id))
            held << from->id;
    }
    return held;
}

QStringList plain_video(const Project& p, double t, bool include_hidden, bool held, bool titles) {
    const QStringList held_ids = held ? plain_held(p, t) : QStringList();
    std::vector<const Clip*> found;
    for (const auto& c : p.clips) {
        const bool at = c->start <= t && t < c->end();
        const MediaItem* m = p.media_item(c->media_id);
        // With titles on, the media item is read without a null check, so each clip on the
        // timeline must have one.
        const bool kind_ok = titles ? VISUAL_KINDS.contains(m->kind) : picture(p, *c);
        if ((at || held_ids.contains(c->id)) && kind_ok && p.tracks[size_t(c->track)].kind == "video" &&
            (include_hidden || !p.tracks[size_t(c->track)].hidden))
            found.push_back(c.get());
    }
    // Higher row numbers lie lower in the picture and are painted first. Within a row the earlier
    // start comes first, which puts a held clip under the incoming one; full ties keep the order
    // of p.clips.
    std::stable_sort(found.begin(), found.end(), [](const Clip* a, const Clip* b) {
        return a->track != b->track ? a->track > b->track : a->start < b->start;
    });
    return ids(found);
}

QString plain_next(const Project& p, const Clip& a) {
    for (const auto& c : p.clips) {
        const Clip* from = nullptr;
        // The && matters: plain_length must have written `from` before it is compared.
        if (c.get() != &a && c->track == a.track && plain_length(p, *c, &from) && from == &a)
            return c->id;
    }
    return {};
}

TEST(Queries, AgreeWithPlainScansOnRandomTimelines) {
    // A fixed seed gives the same timelines on each run, so a failure can be repeated.
    QRandomGenerator random(20260);
    for (int round = 0; round < 25; ++round) {
        Project p;
        p.add_video_layer();
        p.add_video_layer();
        const QString video = add_test_media(p, "video", 1000.0, true);
        const QString image = add_test_media(p, "image", 5.0);
        const QString sound = add_test_media(p, "audio", 1000.0, true);
        // Rows of nearly touching clips: ends within, at and beyond TRANSITION_TOUCH of the next start.
        for (int row = 0; row < static_cast<int>(p.tracks.size()); ++row) {
            const bool audio_row = p.tracks[size_t(row)].kind == "audio";
            double t = random.bounded(100) / 100.0;
            for (int k = 0; k < 12; ++k) {
                const double duration = 0.1 + random.bounded(300) / 100.0;
                const int pick = random.bounded(10);
                Clip* c = audio_row   ? put_clip(p, sound, row, t, duration)
                          : pick == 0 ? p.add_title(t, duration, row)
                          : pick < 3  ? put_clip(p, image, row, t, duration)
                                      : put_clip(p, video, row, t, duration);
                if (random.bounded(3) != 0 && !c->is_title()) {
                    // Indices 0 to 16 are drawn, so TRANSITIONS needs at least 17 entries. Length
                    // and overlap are drawn without regard to the clips, so some exceed them and
                    // the cuts get exercised.
                    Json record = {{"type", TRANSITIONS[random.bounded(17)].name.toStdString()},
                                   {"dur", 0.1 + random.bounded(290) / 100.0}};
                    if (random.bounded(2))
                        record["overlap"] = 0.1 + random.bounded(290) / 100.0;
                    c->transition = clean_transition(record);
                }
                // One time in five the gap is 0 to 1.99 s, otherwise -0.06 to 0.07 s, a negative
                // one being an overlap. The shortest clip lasts 0.1 s, so starts still move
                // forward by at least 0.04 s.
                t = c->end() + (random.bounded(5) == 0 ? random.bounded(200) / 100.0 : random.bounded(-6, 8) / 100.0);
            }
        }
        p.tracks[size_t(random.bounded(3))].hidden = random.bounded(2) == 0;
        for (const auto& c : p.clips)
            EXPECT_EQ(p.transition_next(*c) ? p.transition_next(*c)->id : QString(), plain_next(p, *c))
                << c->id.toStdString();
        // One random moment in each tenth of a second, from 0 to just under 40 s.
        for (int step = 0; step < 400; ++step) {
            const double t = step * 0.1 + random.bounded(100) / 1000.0;
            EXPECT_EQ(ids(p.held_clips_at(t)), plain_held(p, t)) << t;
            EXPECT_EQ(ids(p.video_clips_at(t)), plain_video(p, t, false, true, false)) << t;
            EXPECT_EQ(ids(p.video_clips_at(t, true, false)), plain_video(p, t, true, false, false)) << t;
            EXPECT_EQ(ids(p.visual_clips_at(t)), plain_video(p, t, false, true, true)) << t;
            if (step % 10 == 0) {
                // One frame's render forms in one go are those of the clips one by one.
                const std::vector<const Clip*> stack = p.visual_clips_at(t);
                const std::vector<RenderedClip> painted = p.rendered_clips_at(t);
                // Must stop the test on a mismatch, since the loop below indexes both lists by the
                // same k.
                ASSERT_EQ(painted.size(), stack.size());
                for (size_t k = 0; k < stack.size(); ++k) {
                    const RenderedClip single = p.render_clip(*stack[k]);
                    EXPECT_EQ(painted[k]->id, stack[k]->id);
                    EXPECT_EQ(painted[k].copied(), single.copied()) << t;
                    EXPECT_EQ(painted[k]->animation, single->animation) << t;
                }
            }
        }
    }
}

} // namespace
} // namespace qv
