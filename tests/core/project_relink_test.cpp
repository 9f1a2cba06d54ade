#include "core/project.h"
#include "support/project_builder.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// The facts a probe would give for `path`.
MediaItem file(const QString& path, const QString& kind, double duration, bool has_audio = true) {
    MediaItem m;
    m.path = path;
    m.kind = kind;
    m.duration = duration;
    m.width = kind == QLatin1String("audio") ? 0 : 640;
    m.height = kind == QLatin1String("audio") ? 0 : 360;
    m.fps = kind == QLatin1String("video") ? 25.0 : 0.0;
    m.has_audio = has_audio;
    return m;
}

// A typed project (rows Video, Audio) with a 10 s video whose clips play up to 7.5 s of it: one at
// double speed from 1.5 s for 3 s, and another whose sound was detached onto the audio row.
struct Scene {
    Project p{1920, 1080, 25, true};
    QString video;
    QString sound; // the detached sound's item: an audio item of the video's file
    Scene() {
        video = add_test_media(p, "video", 10.0, true);
        Clip* fast = put_clip(p, video, 0, 0.0, 3.0, 1.5);
        fast->speed = 2.0;
        const QString talk = put_clip(p, video, 0, 5.0, 4.0, 0.0)->id;
        sound = p.detach_audio(talk)->media_id;
    }
};

TEST(ProjectRelink, RefusesWhatCannotStandInAndChangesNothing) {
    Scene s;
    ASSERT_DOUBLE_EQ(s.p.source_used(s.video), 7.5);
    const QString old_path = s.p.media_item(s.video)->path;
    struct Case {
        const char* what;
        QString id;
        MediaItem replacement;
        RelinkRefusal refusal;
    };
    const Case cases[] = {
        {"unknown id", "m99", file("/new/a.mp4", "video", 10.0), RelinkRefusal::unknown_media},
        {"the same file", s.video, file(old_path, "video", 10.0), RelinkRefusal::same_file},
        {"audio for a video", s.video, file("/new/a.wav", "audio", 10.0), RelinkRefusal::kind_differs},
        {"a still for a video", s.video, file("/new/a.png", "image", 5.0, false), RelinkRefusal::kind_differs},
        {"silent, clips on the audio row", s.video, file("/new/a.mp4", "video", 10.0, false), RelinkRefusal::no_sound},
        {"shorter than the fast clip plays", s.video, file("/new/a.mp4", "video", 7.4), RelinkRefusal::too_short},
    };
    const std::string before = s.p.snapshot();
    for (const Case& c : cases) {
        EXPECT_EQ(s.p.relink_refusal(c.id, c.replacement), c.refusal) << c.what;
        EXPECT_FALSE(s.p.relink_media(c.id, c.replacement)) << c.what;
        EXPECT_EQ(s.p.snapshot(), before) << c.what;
    }
}

TEST(ProjectRelink, TheItemAndItsDetachedSoundTakeTheNewFile) {
    Scene s;
    ASSERT_NE(s.sound, s.video);
    const QString other = add_test_media(s.p, "video", 10.0, true);
    put_clip(s.p, other, 0, 12.0, 1.0);
    const std::string clips_before = Project::from_snapshot(s.p.snapshot()).to_dict()["clips"].dump();
    // A frame short of what the clips use is forgiven: one recording, two containers.
    ASSERT_TRUE(s.p.relink_media(s.video, file("/new/dir/../a.mp4", "video", 7.5 - 0.02, true)));
    const MediaItem& now = *s.p.media_item(s.video);
    EXPECT_EQ(now.path, "/new/a.mp4");
    EXPECT_DOUBLE_EQ(now.duration, 7.48);
    EXPECT_EQ(now.width, 640);
    // It survives saving; the detached sound moved along and stayed a sound; no clip changed.
    const Project loaded = Project::from_snapshot(s.p.snapshot());
    EXPECT_EQ(loaded.media_item(s.video)->path, "/new/a.mp4");
    EXPECT_EQ(loaded.media_item(s.sound)->path, "/new/a.mp4");
    EXPECT_EQ(loaded.media_item(s.sound)->kind, "audio");
    EXPECT_NE(loaded.media_item(other)->path, "/new/a.mp4");
    EXPECT_EQ(loaded.to_dict()["clips"].dump(), clips_before);
    // The sound alone may be pointed at a video with sound, and takes its video along.
    ASSERT_TRUE(s.p.relink_media(s.sound, file("/newer/b.mp4", "video", 9.0, true)));
    EXPECT_EQ(s.p.media_item(s.video)->path, "/newer/b.mp4");
    // A still may be relinked to any still: it has no source time to run out of.
    const QString still = add_test_media(s.p, "image", 5.0);
    put_clip(s.p, still, 0, 20.0, 30.0);
    EXPECT_TRUE(s.p.relink_media(still, file("/new/b.png", "image", 5.0, false)));
}

} // namespace
} // namespace qv::test
