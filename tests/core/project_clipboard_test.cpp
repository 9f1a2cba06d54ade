#include "core/project.h"
#include "project_test_helpers.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::add_test_media;
using test::put_clip;

TEST(Clipboard, PasteKeepsSpacingAndRowsWhereFree) {
    Project p; // V2, V1, A1, A2
    const QString video = add_test_media(p, "video", 100.0, true);
    Clip* lower = put_clip(p, video, 1, 3.0, 2.0); // 3-5 on row 1
    Clip* upper = put_clip(p, video, 0, 4.0, 2.0); // 4-6 on row 0
    std::optional<Json> buffer = p.copy_clips({upper->id, lower->id, "c99"});
    ASSERT_TRUE(buffer);
    ASSERT_EQ((*buffer)["clips"].size(), 2u);
    EXPECT_EQ((*buffer)["clips"][0]["id"], utf8(lower->id)); // sorted by (start, row)
    EXPECT_EQ((*buffer)["media"].size(), 1u);

    std::vector<Clip*> pasted = p.paste_clips(*buffer, 10.0);
    ASSERT_EQ(pasted.size(), 2u);
    EXPECT_EQ(pasted[0]->track, 1);
    EXPECT_DOUBLE_EQ(pasted[0]->start, 10.0);
    EXPECT_EQ(pasted[1]->track, 0);
    EXPECT_DOUBLE_EQ(pasted[1]->start, 11.0);
    EXPECT_NE(pasted[0]->id, lower->id);
    EXPECT_EQ(pasted[0]->media_id, video);

    // Row 1 busy at 10-12 this time: that clip goes where the layer choice puts it.
    std::vector<Clip*> again = p.paste_clips(*buffer, 10.0);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(test::first_overlap(p).isEmpty()) << test::first_overlap(p).toStdString();
    EXPECT_DOUBLE_EQ(again[0]->start, 10.0);
    EXPECT_EQ(p.tracks[size_t(again[0]->track)].kind, "video");

    // A negative time pastes at 0; nothing or no clips pastes nothing; nothing valid copies nothing.
    EXPECT_DOUBLE_EQ(p.paste_clips(*buffer, -4.0)[0]->start, 0.0);
    EXPECT_TRUE(p.paste_clips(Json::object(), 1.0).empty());
    EXPECT_TRUE(p.paste_clips(Json{{"clips", Json::array()}}, 1.0).empty());
    EXPECT_FALSE(p.copy_clips({"c99"}));
}

TEST(Clipboard, TypedPasteOverABusyLayerMakesALayer) {
    Project p(1920, 1080, 30, true);
    const QString video = add_test_media(p, "video", 100.0);
    Clip* c = put_clip(p, video, 0, 0.0, 2.0);
    std::optional<Json> buffer = p.copy_clips({c->id});
    std::vector<Clip*> pasted = p.paste_clips(*buffer, 1.0);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0]->track, 0);
    EXPECT_EQ(c->track, 1);
    EXPECT_EQ(p.tracks.size(), 3u);
}

TEST(Clipboard, EverythingTravelsButTheTransition) {
    Project p;
    const QString video = add_test_media(p, "video", 100.0, true);
    Clip* c = put_clip(p, video, 1, 2.0, 4.0);
    c->transition = Json{{"type", "fade"}, {"dur", 0.5}};
    c->keyframes = {Keyframe(1.0, {{"scale", 2.0}})};
    c->speed = 2.0;
    c->fade_in = 1.0;
    c->brightness = 0.3;
    c->animation = Json{{"in", "pop"}};
    std::optional<Json> buffer = p.copy_clips({c->id});
    // The buffer is a copy: later edits of the clip do not reach it.
    c->brightness = -1.0;
    c->keyframes.clear();

    Clip* pasted = p.paste_clips(*buffer, 20.0).at(0);
    EXPECT_TRUE(pasted->transition.empty());
    ASSERT_EQ(pasted->keyframes.size(), 1u);
    EXPECT_DOUBLE_EQ(pasted->speed, 2.0);
    EXPECT_DOUBLE_EQ(pasted->fade_in, 1.0);
    EXPECT_DOUBLE_EQ(pasted->brightness, 0.3);
    EXPECT_EQ(pasted->animation, (Json{{"in", "pop"}}));
    EXPECT_FALSE(c->transition.empty());
}

TEST(Clipboard, PastingElsewhereRecreatesTheMedia) {
    Project source(1920, 1080, 30, true);
    const QString video = add_test_media(source, "video", 100.0, true);
    Clip* c = put_clip(source, video, 0, 0.0, 2.0);
    Clip* title = source.add_title(5.0, 2.0, std::nullopt, {{"text", "Hello"}});
    std::optional<Json> buffer = source.copy_clips({c->id, title->id});

    Project target(1920, 1080, 30, true);
    add_test_media(target, "image", 5.0); // takes the id m1 with another path
    std::vector<Clip*> pasted = target.paste_clips(*buffer, 0.0);
    ASSERT_EQ(pasted.size(), 2u);
    const MediaItem* m = target.media_item(pasted[0]->media_id);
    ASSERT_TRUE(m);
    EXPECT_NE(m->id, video);
    EXPECT_EQ(m->path, source.media_item(video)->path);
    EXPECT_EQ(pasted[1]->media_id, TEXT_MEDIA_ID);
    EXPECT_EQ((*pasted[1]->title)["text"], "Hello");
    ASSERT_TRUE(target.media_item(TEXT_MEDIA_ID));
    // The same media is used again on the next paste, not added twice.
    const size_t media_count = target.media().size();
    target.paste_clips(*buffer, 10.0);
    EXPECT_EQ(target.media().size(), media_count);
}

TEST(Clipboard, DamagedBuffersPasteNothing) {
    Project p;
    const QString video = add_test_media(p, "video", 100.0);
    Clip* c = put_clip(p, video, 1, 0.0, 2.0);
    Json buffer = *p.copy_clips({c->id});
    Json broken = buffer;
    broken["clips"].push_back(Json{{"id", "c50"}, {"media_id", "m1"}}); // no timing
    const size_t before = p.clips.size();
    EXPECT_THROW(p.paste_clips(broken, 5.0), ProjectError);
    EXPECT_EQ(p.clips.size(), before);
    // A clip whose media cannot be resolved is skipped.
    Json orphan = buffer;
    orphan["media"] = Json::object();
    orphan["clips"][0]["media_id"] = "m77";
    EXPECT_TRUE(p.paste_clips(orphan, 5.0).empty());
    EXPECT_EQ(p.clips.size(), before);
}

TEST(DetachAudio, MovesTheSoundToAnAudioRow) {
    Project p;
    const QString video = add_test_media(p, "video", 100.0, true);
    Clip* c = put_clip(p, video, 1, 2.0, 4.0, 1.0);
    c->speed = 2.0;
    c->reverse = true;
    c->fade_in = 1.0;
    c->volume = 0.8;
    Clip* sound = p.detach_audio(c->id);
    ASSERT_TRUE(sound);
    const MediaItem* m = p.media_item(sound->media_id);
    EXPECT_EQ(m->kind, "audio");
    EXPECT_EQ(m->path, p.media_item(video)->path);
    EXPECT_TRUE(m->has_audio);
    EXPECT_EQ(p.tracks[size_t(sound->track)].kind, "audio");
    EXPECT_DOUBLE_EQ(sound->start, 2.0);
    EXPECT_DOUBLE_EQ(sound->in_point, 1.0);
    EXPECT_DOUBLE_EQ(sound->duration, 4.0);
    EXPECT_DOUBLE_EQ(sound->speed, 2.0);
    EXPECT_TRUE(sound->reverse);
    EXPECT_DOUBLE_EQ(sound->fade_in, 1.0);
    EXPECT_DOUBLE_EQ(sound->volume, 0.8);
    EXPECT_DOUBLE_EQ(c->volume, 0.0);
    EXPECT_DOUBLE_EQ(c->fade_in, 0.0);
    EXPECT_FALSE(p.detach_audio(c->id));
    EXPECT_EQ(p.audible_clips_at(3.0).size(), 1u);

    // A second clip of the same file uses the same audio item.
    Clip* other = put_clip(p, video, 0, 2.0, 4.0);
    Clip* second = p.detach_audio(other->id);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->media_id, sound->media_id);
    EXPECT_NE(second->track, sound->track); // the first audio row is busy there
    EXPECT_TRUE(test::first_overlap(p).isEmpty());
}

TEST(DetachAudio, Refusals) {
    Project p;
    const QString silent = add_test_media(p, "video", 100.0, false);
    const QString sound = add_test_media(p, "audio", 100.0, true);
    const QString video = add_test_media(p, "video", 100.0, true);
    Clip* no_sound = put_clip(p, silent, 1, 0.0, 2.0);
    Clip* audio = put_clip(p, sound, 2, 0.0, 2.0);
    Clip* locked = put_clip(p, video, 0, 0.0, 2.0);
    p.tracks[0].locked = true;
    for (const Clip* c : {no_sound, audio, locked}) {
        EXPECT_FALSE(p.can_detach_audio(c->id));
        EXPECT_FALSE(p.detach_audio(c->id));
    }
    EXPECT_FALSE(p.detach_audio("c99"));
    EXPECT_EQ(p.clips.size(), 3u);
    EXPECT_EQ(p.media().size(), 3u);
}

TEST(FreezeFrames, SourceUnderThePlayhead) {
    Project p;
    const QString video = add_test_media(p, "video", 100.0);
    const QString image = add_test_media(p, "image", 5.0);
    Clip* lower = put_clip(p, video, 1, 0.0, 5.0);
    Clip* upper = put_clip(p, video, 0, 2.0, 3.0);
    Clip* next = put_clip(p, video, 1, 5.0, 5.0);
    put_clip(p, image, 0, 6.0, 2.0);
    EXPECT_EQ(p.freeze_source(3.0), upper);
    EXPECT_EQ(p.freeze_source(3.0, lower->id), lower);
    // At the end of the selected clip it is still the source; unselected, the clip playing there wins.
    EXPECT_EQ(p.freeze_source(5.0, lower->id), lower);
    EXPECT_EQ(p.freeze_source(5.0), next);
    EXPECT_EQ(p.freeze_source(7.0), next);  // the still on the upper row is no video
    EXPECT_EQ(p.freeze_source(10.0), next); // only a clip ending there
    EXPECT_EQ(p.freeze_source(10.5), nullptr);
    p.tracks[0].hidden = true;
    EXPECT_EQ(p.freeze_source(3.0), lower);
    EXPECT_EQ(p.freeze_source(3.0, upper->id), lower);
}

TEST(FreezeFrames, StillTakesTheSourceLookAtThatMoment) {
    Project p(1920, 1080, 30, true);
    MediaItem m;
    m.kind = "video";
    m.path = "/media/a.mp4";
    m.duration = 100;
    m.width = 640;
    m.height = 360;
    Clip* source = put_clip(p, p.add_media(m)->id, 0, 0.0, 10.0);
    source->brightness = 0.2;
    source->blur = 0.4;
    source->rotation = 15.0;
    source->volume = 0.5;
    source->keyframes = {Keyframe(0.0, {{"scale", 1.0}}), Keyframe(4.0, {{"scale", 3.0}})};
    source->filter = Json{{"name", "noir"}, {"intensity", 1.0}};

    Clip* still = p.add_freeze_frame(source->id, 2.0, "/frames/Freeze 1.png");
    ASSERT_TRUE(still);
    const MediaItem* image = p.media_item(still->media_id);
    EXPECT_EQ(image->kind, "image");
    EXPECT_DOUBLE_EQ(image->duration, IMAGE_DEFAULT_DURATION);
    EXPECT_EQ(image->width, 640);
    EXPECT_EQ(image->height, 360);
    EXPECT_DOUBLE_EQ(still->start, 2.0);
    EXPECT_DOUBLE_EQ(still->duration, FREEZE_DURATION);
    EXPECT_DOUBLE_EQ(still->brightness, 0.2);
    EXPECT_DOUBLE_EQ(still->blur, 0.4);
    EXPECT_DOUBLE_EQ(still->scale, 2.0); // the keyframed value at that moment
    EXPECT_DOUBLE_EQ(still->rotation, 15.0);
    EXPECT_DOUBLE_EQ(still->volume, 1.0); // sound fields are not part of the look
    EXPECT_EQ(still->filter, source->filter);
    EXPECT_FALSE(still->has_keyframes());
    // Typed automatic placement puts the still in front; the source is unchanged.
    EXPECT_LT(still->track, p.clip(source->id)->track);
    EXPECT_DOUBLE_EQ(p.clip(source->id)->duration, 10.0);

    // The same file again reuses its media item; a time past the source's end takes its last look.
    Clip* again = p.add_freeze_frame(source->id, 50.0, "/frames/Freeze 1.png", 1.5);
    EXPECT_EQ(again->media_id, still->media_id);
    EXPECT_DOUBLE_EQ(again->scale, 3.0);
    EXPECT_DOUBLE_EQ(again->duration, 1.5);
    EXPECT_FALSE(p.add_freeze_frame("c99", 1.0, "/frames/x.png"));
}

} // namespace
} // namespace qv
