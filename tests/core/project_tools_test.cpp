// Colour curves and audio processing set on clips through the project: what they refuse (leaving the
// document as it was), and the stored forms the export reads.
#include "core/audio_processing.h"
#include "core/color_curves.h"
#include "project_test_helpers.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// A typed project with one clip of each kind, kept as ids so that tests look clips up afresh. The
// pictures lie end to end at 0-2, 2-4 and 4-6 and the title starts at 6, so nothing overlaps. The
// two videos differ in whether their media has sound.
struct ToolsProject {
    Project p{1920, 1080, 30, true};
    QString video, mute_video, image, sound, title;

    ToolsProject() {
        const int pictures = *p.main_picture_track();
        const int audio = *p.first_track_for("audio");
        video = test::put_clip(p, test::add_test_media(p, "video", 5, true), pictures, 0, 2)->id;
        mute_video = test::put_clip(p, test::add_test_media(p, "video", 5, false), pictures, 2, 2)->id;
        image = test::put_clip(p, test::add_test_media(p, "image", 0), pictures, 4, 2)->id;
        sound = test::put_clip(p, test::add_test_media(p, "audio", 5), audio, 0, 2)->id;
        title = p.add_title(6.0)->id;
    }
};

// Curves are accepted on video and stills, with or without sound, and refused on sound clips,
// titles and unknown ids. Each refusal is checked against a snapshot taken just before the call,
// so a partial edit would show.
TEST(ProjectTools, ColorCurvesGoOnPicturesOnly) {
    ToolsProject t;
    // One point lifts the middle of the master curve from 0.5 to 0.7, which makes it differ from
    // an identity.
    const ColorCurves lifted({{"master", Curve({{0.5, 0.7}})}});
    struct Case {
        QString clip;
        bool changes;
    };
    for (const Case& c : {Case{t.video, true}, Case{t.image, true}, Case{t.mute_video, true}, Case{t.sound, false},
                          Case{t.title, false}, Case{"c999", false}}) {
        SCOPED_TRACE(c.clip.toStdString());
        const std::string before = t.p.snapshot();
        EXPECT_EQ(t.p.set_color_curves(c.clip, lifted), c.changes);
        if (!c.changes) {
            EXPECT_EQ(t.p.snapshot(), before);
        }
    }
    EXPECT_EQ(t.p.clip(t.video)->color_curves, lifted.to_dict());
    EXPECT_FALSE(t.p.set_color_curves(t.video, lifted)) << "no change";
    // Back to identities: the empty map, so the export adds no curves filter.
    EXPECT_TRUE(t.p.set_color_curves(t.video, ColorCurves()));
    EXPECT_TRUE(t.p.clip(t.video)->color_curves.empty());
    // The point (0.5, 0.5) lies on the diagonal, so it counts as no curve, and the stored map is
    // already empty.
    EXPECT_FALSE(t.p.set_color_curves(t.video, ColorCurves({{"red", Curve({{0.5, 0.5}})}}))) << "still identities";

    // The image still carries the lifted curves from the loop, so clearing them would be a real
    // change; only the row lock can explain the refusal.
    t.p.set_track_flag(t.p.clip(t.image)->track, "locked", true);
    const std::string before = t.p.snapshot();
    EXPECT_FALSE(t.p.set_color_curves(t.image, ColorCurves()));
    EXPECT_EQ(t.p.snapshot(), before);
}

// What counts is whether the media has sound, not its kind: the video with sound is accepted and
// the mute one refused.
TEST(ProjectTools, AudioProcessingGoesOnClipsWithSound) {
    ToolsProject t;
    // The first value has five decimals so that early rounding would show up when "low_db" is read
    // back.
    const AudioProcessingSettings loud(3.14159, 0, 0, 0, true, -14);
    struct Case {
        QString clip;
        bool changes;
    };
    for (const Case& c : {Case{t.video, true}, Case{t.sound, true}, Case{t.mute_video, false}, Case{t.image, false},
                          Case{t.title, false}, Case{"c999", false}}) {
        SCOPED_TRACE(c.clip.toStdString());
        const std::string before = t.p.snapshot();
        EXPECT_EQ(t.p.set_audio_processing(c.clip, loud), c.changes);
        if (!c.changes) {
            EXPECT_EQ(t.p.snapshot(), before);
        }
    }
    // Full precision in memory, rounded only in the saved record.
    EXPECT_DOUBLE_EQ(t.p.clip(t.sound)->audio_processing["low_db"].get<double>(), 3.14159);
    EXPECT_FALSE(t.p.set_audio_processing(t.sound, loud)) << "no change";
    // Default settings are neutral and are stored as an empty map, so resetting removes the
    // record.
    EXPECT_TRUE(t.p.set_audio_processing(t.sound, AudioProcessingSettings()));
    EXPECT_TRUE(t.p.clip(t.sound)->audio_processing.empty());
    // With the switch before it off, the target of -20 has no effect, and the already empty map
    // stays as it is.
    EXPECT_FALSE(t.p.set_audio_processing(t.sound, AudioProcessingSettings(0, 0, 0, 0, false, -20)))
        << "a target alone is neutral";

    // The video still holds the loud settings, so this reset would change it if the row were not
    // locked.
    t.p.set_track_flag(t.p.clip(t.video)->track, "locked", true);
    const std::string before = t.p.snapshot();
    EXPECT_FALSE(t.p.set_audio_processing(t.video, AudioProcessingSettings()));
    EXPECT_EQ(t.p.snapshot(), before);
}

} // namespace
} // namespace qv
