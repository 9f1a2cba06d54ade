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
// double speed from 1.5 s for 3 s, and its sound on the audio row from 0 to 4 s.
struct Scene {
    Project p{1920, 1080, 25, true};
    QString video;
    Scene() {
        video = add_test_media(p, "video", 10.0, true);
        Clip* fast = put_clip(p, video, 0, 0.0, 3.0, 1.5);
        fast->speed = 2.0;
        put_clip(p, video, 1, 5.0, 4.0, 0.0);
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

TEST(ProjectRelink, TheItemTakesTheNewFileAndEveryClipFollows) {
    Scene s;
    const QString other = add_test_media(s.p, "video", 10.0, true);
    put_clip(s.p, other, 0, 12.0, 1.0);
    // A frame short of what the clips use is forgiven: one recording, two containers.
    ASSERT_TRUE(s.p.relink_media(s.video, file("/new/dir/../a.mp4", "video", 7.5 - 0.02, true)));
    const MediaItem& now = *s.p.media_item(s.video);
    EXPECT_EQ(now.path, "/new/a.mp4");
    EXPECT_DOUBLE_EQ(now.duration, 7.48);
    EXPECT_EQ(now.width, 640);
    // It survives saving, and the clips (theirs and the other item's) are untouched.
    const Project loaded = Project::from_snapshot(s.p.snapshot());
    EXPECT_EQ(loaded.media_item(s.video)->path, "/new/a.mp4");
    EXPECT_NE(loaded.media_item(other)->path, "/new/a.mp4");
    ASSERT_EQ(loaded.clips.size(), 3u);
    EXPECT_EQ(loaded.clips[0]->media_id, s.video);
    EXPECT_DOUBLE_EQ(loaded.clips[0]->in_point, 1.5);
    EXPECT_EQ(loaded.clips[1]->media_id, s.video);
    // A still may be relinked to any still: it has no source time to run out of.
    const QString still = add_test_media(s.p, "image", 5.0);
    put_clip(s.p, still, 0, 20.0, 30.0);
    EXPECT_TRUE(s.p.relink_media(still, file("/new/b.png", "image", 5.0, false)));
}

} // namespace
} // namespace qv::test
