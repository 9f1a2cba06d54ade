// The audio processing panel and dialog on clips of their own: which clips it edits, its ranges, the
// warnings of a build without a filter, and the full precision of the controls nobody touched.
#include "core/project.h"
#include "support/input.h"
#include "ui/audio_processing.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::type_into;

// The fixed id matches the media_id that clip_with sets, so the two helpers make a matching pair.
MediaItem media(const QString& kind, bool has_audio) {
    MediaItem m;
    m.id = "m1";
    m.kind = kind;
    m.has_audio = has_audio;
    return m;
}

// By default the clip stores no audio settings at all.
Clip clip_with(const Json& audio_processing = Json::object()) {
    Clip c;
    c.id = "c1";
    c.media_id = "m1";
    c.duration = 2;
    c.audio_processing = audio_processing;
    return c;
}

TEST(AudioProcessingPanel, EditsOnlyClipsWithSound) {
    const MediaItem video = media("video", true), mute = media("video", false), image = media("image", false);
    Clip title = clip_with();
    // An empty object is enough to mark the clip as a title.
    title.title = Json::object();
    Clip plain = clip_with();
    struct Case {
        const char* name;
        Clip* clip;
        const MediaItem* media;
        bool eligible;
    };
    // The title and the "unknown media" clip both come with null media, yet only the latter is
    // editable: missing media is given the benefit of the doubt, a title is not.
    for (const Case& c : {Case{"none", nullptr, nullptr, false}, Case{"title", &title, nullptr, false},
                          Case{"mute video", &plain, &mute, false}, Case{"image", &plain, &image, false},
                          Case{"video", &plain, &video, true}, Case{"unknown media", &plain, nullptr, true}}) {
        SCOPED_TRACE(c.name);
        // A new panel for each case keeps one binding from affecting the next. The callback
        // reports every filter as present, so the status line cannot turn into a warning.
        AudioProcessingPanel panel([](const QString&) { return true; });
        // The spy has to exist before set_clip, or the signal of the binding itself would be
        // missed.
        QSignalSpy bound(&panel, &AudioProcessingPanel::clipChanged);
        panel.set_clip(c.clip, c.media);
        // Binding no clip is announced as well, exactly once.
        EXPECT_EQ(bound.count(), 1);
        EXPECT_EQ(panel.low_db->isEnabled(), c.eligible);
        EXPECT_EQ(panel.normalize_loudness->isEnabled(), c.eligible);
        EXPECT_EQ(panel.hint->text(), c.eligible ? "Adjust EQ, noise reduction and loudness for the selected clip."
                                                 : "Select an audio or video clip to edit its sound.");
        EXPECT_EQ(panel.status->text(), c.eligible ? "FFmpeg audio controls ready." : "");
    }
}

TEST(AudioProcessingPanel, ChangesGoToTheBoundClipWithinRange) {
    Clip clip = clip_with();
    // The callback is asked by filter name; here everything but loudnorm is available.
    AudioProcessingPanel panel([](const QString& name) { return name != "loudnorm"; });
    panel.show();
    panel.set_clip(&clip);
    // Created after set_clip, so it counts only what the edits below cause.
    QSignalSpy changes(&panel, &AudioProcessingPanel::settingsChanged);

    type_into(panel.low_db, "24", true);
    EXPECT_EQ(clip.audio_processing["low_db"], 24.0);
    ASSERT_EQ(changes.count(), 1);
    QTest::keyClick(panel.low_db, Qt::Key_Up); // the box goes no further
    EXPECT_EQ(panel.low_db->value(), 24.0);
    // A key press that leaves the value at its limit of 24 must not report a change either.
    EXPECT_EQ(changes.count(), 1);

    // A build without loudnorm: ticking it explains that it will be skipped.
    QTest::mouseClick(panel.normalize_loudness, Qt::LeftButton);
    // The choice is stored in the clip although this build cannot apply it; only the status text
    // tells the user.
    EXPECT_EQ(clip.audio_processing["normalize_loudness"], true);
    EXPECT_EQ(panel.status->text(), "Loudness normalization is unavailable in this FFmpeg build; it will be skipped.");

    // Filling the controls emits nothing and leaves the clip alone unless asked.
    const int before = changes.count();
    // The first value is low_db: the clip must keep its 24 here, and takes the 1 only when the
    // second argument is true.
    panel.set_settings(AudioProcessingSettings(1, 2, 3, 4, false, -20));
    EXPECT_EQ(changes.count(), before);
    EXPECT_EQ(clip.audio_processing["low_db"], 24.0);
    panel.set_settings(AudioProcessingSettings(1, 2, 3, 4, false, -20), true);
    EXPECT_EQ(clip.audio_processing["low_db"], 1.0);
}

// The boxes show one decimal; a clip's 3.14159 dB must not become 3.1 because loudness was ticked.
TEST(AudioProcessingDialog, KeepsFullPrecisionOfUntouchedControls) {
    // Each value has more decimals than a box shows, so one that was read back from its box would
    // differ. mid_db is left out because the test types it in.
    Clip clip = clip_with(Json{{"low_db", 3.14159}, {"noise_reduction_db", 6.25}, {"target_lufs", -14.375}});
    AudioProcessingDialog dialog(&clip, nullptr, [](const QString&) { return true; });
    EXPECT_EQ(dialog.windowTitle(), "Audio processing");
    EXPECT_TRUE(dialog.isModal());
    dialog.show();
    // Connected before the click on OK, which is expected to emit the signal once.
    QSignalSpy accepted(&dialog, &AudioProcessingDialog::acceptedSettings);
    QTest::mouseClick(dialog.panel()->normalize_loudness, Qt::LeftButton);
    type_into(dialog.panel()->mid_db, "-2.5"); // then straight to OK
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(accepted.count(), 1);
    const AudioProcessingSettings s = dialog.panel()->settings();
    // Exact comparison is intended: 6.25 or -14.375 rounded to one decimal would fail, while the
    // typed -2.5 fits the box as it is.
    EXPECT_EQ(s.low_db, 3.14159);
    EXPECT_EQ(s.mid_db, -2.5);
    EXPECT_EQ(s.noise_reduction_db, 6.25);
    EXPECT_EQ(s.target_lufs, -14.375);
    EXPECT_TRUE(s.normalize_loudness);
    // The clip's own record must keep the full value too, not just the settings the panel returns.
    EXPECT_EQ(clip.audio_processing["low_db"], 3.14159);
}

} // namespace
} // namespace qv
