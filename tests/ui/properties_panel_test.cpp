/*
 * Tests the properties panel twice: alone, fed with hand-made clips, and inside the real main
 * window. In the first half the panel only shows what it is given and answers user input with
 * signals, so the tests compare widget states and signal arguments in model units. In the second
 * half those signals reach the project: a live edit changes the clip at once, and its undo step
 * follows a moment later. Tests that look at the history or its labels therefore wait with
 * settled() after a live edit, while menu commands and picks commit at once. Two tests also save
 * the project and compare the command line's output with it.
 */
#include "ui_fixture.h"

#include "core/animation.h"
#include "support/cli.h"
#include "support/media.h"
#include "support/pictures.h"
#include "support/wait.h"
#include "ui/effect_controls.h"
#include "ui/panels/properties_panel.h"
#include "ui/preview/preview_engine.h"
#include "ui/preview/preview_view.h"
#include "ui/timeline/timeline.h"

#include "core/ffmpeg_tools.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

namespace qv::test {
namespace {

// ---- the panel on its own, fed with clips as the window feeds it ----------------------------------

class PanelTest : public UiTest {
protected:
    // The video has to be complete before silent and sound are copied from it. Only its path is
    // set, no file is written, as the panel just shows the name.
    void SetUp() override {
        UiTest::SetUp();
        video.id = "m1";
        video.path = dir.file("v.mp4");
        video.kind = "video";
        video.duration = 10.0;
        video.has_audio = true;
        silent = video;
        silent.has_audio = false;
        sound = video;
        sound.kind = "audio";
        clip.id = "c1";
        clip.media_id = "m1";
        clip.duration = 4.0;
        panel.resize(340, 900);
        panel.show();
    }
    void show(const Clip& c, const MediaItem* media) { panel.set_clip(&c, media, 25); }
    // The groups a user can see, by title.
    QStringList shown_groups() const {
        // isHidden() tells whether the group itself was hidden. isVisible() would also depend on
        // its parents, for example on the page that is current.
        QStringList titles;
        for (EffectGroup* g : panel.groups())
            if (!g->isHidden())
                titles << g->title->text();
        return titles;
    }
    // Looks a chip up by its name property, as the caption may differ from it (B&W is named "bw").
    // It returns nullptr for an unknown name, and the callers use the result unchecked.
    QToolButton* chip(const std::vector<QToolButton*>& chips, const QString& name) const {
        for (QToolButton* c : chips)
            if (c->property("name").toString() == name)
                return c;
        return nullptr;
    }

    MediaItem video, silent, sound;
    Clip clip;
    PropertiesPanel panel;
};

TEST_F(PanelTest, GroupsFollowTheKindOfClip) {
    Clip title = clip;
    title.media_id = TEXT_MEDIA_ID;
    title.title = Json{{"text", "Hello"}};
    Clip image = clip;
    MediaItem photo = video;
    photo.kind = "image";
    const QStringList picture = {"Transform",    "Opacity",           "Colour correction", "Blur & sharpen", "Filters",
                                 "LUTs (.cube)", "Animation presets", "Transition",        "Keyframes"};
    QStringList with_sound = picture;
    // Both go in at index 2, so the later one ends up first: Transform, Opacity, Audio, Time,
    // Colour correction and so on.
    with_sound.insert(2, "Time");
    with_sound.insert(2, "Audio");
    struct Case {
        const char* name;
        const Clip* clip;
        const MediaItem* media;
        QStringList groups;
    };
    const Case cases[] = {
        {"none", nullptr, nullptr, {}},
        {"title", &title, nullptr, {"Source Text", "Opacity", "Animation presets"}},
        {"video", &clip, &video, with_sound},
        {"image", &image, &photo, picture},
        {"audio", &clip, &sound, {"Audio", "Time"}},
    };
    for (const Case& c : cases) {
        // Calls the panel directly, because the show() helper takes a reference and cannot pass
        // the null clip of the first case.
        panel.set_clip(c.clip, c.media, 25);
        EXPECT_EQ(shown_groups(), c.groups) << c.name;
    }
    // A title shows only the Opacity row; a silent video shows Audio with its rows off.
    panel.set_clip(&title, nullptr, 25);
    EXPECT_EQ(panel.clip_name->text(), "Title");
    EXPECT_FALSE(panel.rows["scale"]->isVisibleTo(&panel));
    EXPECT_TRUE(panel.rows["opacity"]->isVisibleTo(&panel));
    show(clip, &silent);
    // The Audio group stays in place for a silent video and only its rows are disabled; the
    // picture rows are not affected.
    EXPECT_FALSE(panel.rows["volume"]->isEnabled());
    EXPECT_FALSE(panel.fade_in->isEnabled());
    EXPECT_TRUE(panel.rows["opacity"]->isEnabled());
    EXPECT_EQ(panel.clip_name->text(), "v.mp4");
    EXPECT_EQ(panel.clip_info->text(), "Start 00:00:00:00 \u00b7 Length 00:00:04:00\nSource in 00:00:00:00");
    // Without a clip the panel turns to its hint page, and there is nothing left for Reset all to
    // act on.
    panel.set_clip(nullptr, nullptr, 25);
    EXPECT_EQ(panel.pages->currentWidget(), panel.empty_hint);
    EXPECT_FALSE(panel.reset_all->isEnabled());
}

TEST_F(PanelTest, RowsEmitModelUnits) {
    show(clip, &video);
    QSignalSpy edited(&panel, &PropertiesPanel::propertyEdited);
    // The rows work in display units and emit model units: 50 % becomes 0.5, degrees pass
    // unchanged, 120 % becomes 1.2. The typed 500 is cut to the slider's 400, so 4.0 is emitted.
    panel.rows["opacity"]->slider->setValue(50);
    panel.rows["rotation"]->slider->setValue(-90);
    panel.rows["scale"]->val->edited("120");
    panel.rows["scale"]->val->edited("500"); // held at the slider's end
    ASSERT_EQ(edited.count(), 4);
    const std::pair<const char*, double> expected[] = {
        {"opacity", 0.5}, {"rotation", -90.0}, {"scale", 1.2}, {"scale", 4.0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(edited[i][0].toString(), expected[i].first);
        EXPECT_DOUBLE_EQ(edited[i][1].toDouble(), expected[i].second);
    }
    // Loading never emits.
    edited.clear();
    // Setting the slider to 30 while loading must stay silent; otherwise showing a clip would
    // count as editing it.
    clip.opacity = 0.3;
    show(clip, &video);
    EXPECT_EQ(panel.rows["opacity"]->value(), 30);
    EXPECT_EQ(edited.count(), 0);
}

// A group's Reset goes by the model: a scale of 1.003 shows as 100 % and is still reset.
TEST_F(PanelTest, GroupResetEmitsEveryPropertyAwayFromItsDefault) {
    clip.scale = 1.003;
    clip.pos_x = 0.7;
    clip.fade_in = 0.04; // shown as 0.0 s
    show(clip, &video);
    QSignalSpy edited(&panel, &PropertiesPanel::propertyEdited);
    QSignalSpy fades(&panel, &PropertiesPanel::fadeEdited);
    // Rotation and pos_y already have their default values, so they are left out and no needless
    // edits are sent.
    QTest::mouseClick(panel.g_transform->reset_link, Qt::LeftButton);
    ASSERT_EQ(edited.count(), 2);
    EXPECT_EQ(edited[0][0].toString(), "scale");
    EXPECT_DOUBLE_EQ(edited[0][1].toDouble(), 1.0);
    EXPECT_EQ(edited[1][0].toString(), "pos_x");
    EXPECT_DOUBLE_EQ(edited[1][1].toDouble(), 0.5);
    // 0.04 s is less than half a tenth and shows as 0.0 s, yet the model value is not zero, so the
    // fade in is emitted. The fade out is zero and is not.
    QTest::mouseClick(panel.g_audio->reset_link, Qt::LeftButton);
    EXPECT_EQ(edited.count(), 2); // the volume was at its default
    ASSERT_EQ(fades.count(), 1);
    EXPECT_EQ(fades[0][0].toString(), "in");
}

TEST_F(PanelTest, FadeRowsHoldWholeTenthsOfTheClip) {
    struct Case {
        double duration;
        int limit;
    };
    // 2.0999999999999996 is what 2.1 becomes after some arithmetic; it still allows 2.1 s.
    for (const Case& c : {Case{2.35, 23}, {0.05, 1}, {2.0999999999999996, 21}, {4.0, 40}}) {
        // The limit is the clip's length in whole tenths, rounded down: 2.35 s gives 23. A clip of
        // 0.05 s still gets 1, so the slider keeps a range. Plain truncation would turn
        // 2.0999999999999996 into 20.
        clip.duration = c.duration;
        show(clip, &video);
        EXPECT_EQ(panel.fade_in->slider->maximum(), c.limit) << c.duration;
        EXPECT_EQ(panel.fade_out->slider->maximum(), c.limit) << c.duration;
    }
    EXPECT_EQ(fade_limit_tenths(2.0999999999999996), 21);
}

TEST_F(PanelTest, SpeedControlsMirrorEachOtherAndATabDoesNotRound) {
    show(clip, &video);
    QSignalSpy speed(&panel, &PropertiesPanel::speedEdited);
    // The slider is logarithmic: the values here fit 30 steps for each doubling, so 30 stands for
    // 2x.
    panel.speed_slider->setValue(30);
    ASSERT_EQ(speed.count(), 1);
    EXPECT_DOUBLE_EQ(speed[0][0].toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(panel.speed_box->value(), 2.0);
    EXPECT_TRUE(panel.speed_chips[3]->isChecked());
    EXPECT_EQ(panel.speed_chips[3]->text(), "2\u00d7");
    panel.speed_box->setValue(3.0);
    // 30 * log2(3) is about 47.5, so the slider goes to 48. Read back, 48 would mean about 3.03x,
    // so the mirrored move must not emit; the count of 2 below shows that only the box did.
    EXPECT_EQ(panel.speed_slider->value(), 48);
    ASSERT_EQ(speed.count(), 2);
    EXPECT_FALSE(panel.speed_chips[3]->isChecked());

    // A clip at a third of its speed shows 0.33; passing through the box changes nothing.
    clip.speed = 1.0 / 3.0;
    show(clip, &video);
    speed.clear();
    panel.speed_box->setFocus();
    // Stands for leaving the box by Tab. If the shown 0.33 were written back, the clip's speed
    // would drift away from 1/3 without any edit by the user.
    emit panel.speed_box->editingFinished();
    EXPECT_EQ(speed.count(), 0);
    EXPECT_DOUBLE_EQ(panel.speed_box->value(), 0.33);

    // The group's Reset chooses 1x even when the speed already is 1x.
    clip.speed = 1.0;
    show(clip, &video);
    // Unlike the Transform and Audio resets, this one does not compare with the default first.
    QTest::mouseClick(panel.g_time->reset_link, Qt::LeftButton);
    ASSERT_EQ(speed.count(), 1);
    EXPECT_DOUBLE_EQ(speed[0][0].toDouble(), 1.0);
    clip.reverse = true;
    clip.speed = 2.0;
    clip.duration = 2.0;
    show(clip, &video);
    // The source time is the clip's length times its speed: 2.00 s * 2 = 4.00 s.
    EXPECT_EQ(panel.speed_info->text(), "Plays 4.00 s of the source in 2.00 s \u00b7 backwards");
}

TEST_F(PanelTest, KeyframeListAndIconsFollowThePlayhead) {
    EXPECT_EQ(keyframe_line(Keyframe(0.5, {{"opacity", 0.8}})), "  0.50s  Opacity 80");
    // The second keyframe lists its values out of order on purpose; the row below still shows
    // Position X, Position Y, Scale.
    clip.keyframes = {Keyframe(0.5, {{"opacity", 0.8}, {"scale", 1.0}}),
                      Keyframe(1.5, {{"pos_x", 0.5}, {"scale", 1.2}, {"pos_y", 0.42}})};
    show(clip, &video);
    EXPECT_TRUE(panel.g_keyframes->is_expanded());
    ASSERT_EQ(panel.kf_list->count(), 2);
    EXPECT_EQ(panel.kf_list->item(0)->text(), "    0.50s  Opacity 80  Scale 100");
    EXPECT_EQ(panel.kf_list->item(1)->text(), "    1.50s  Position X 50  Position Y 42  Scale 120");
    // A stopwatch is on when some keyframe holds that property; no keyframe here has a rotation.
    EXPECT_TRUE(panel.rows["opacity"]->stopwatch->isChecked());
    EXPECT_FALSE(panel.rows["rotation"]->stopwatch->isChecked());

    // Between the keyframes the rows show the motion; nothing is emitted.
    QSignalSpy edited(&panel, &PropertiesPanel::propertyEdited);
    // Halfway between scale 1.0 at 0.5 s and 1.2 at 1.5 s the row shows 1.1, that is 110.
    panel.set_playhead_clip_time(1.0, &clip);
    EXPECT_EQ(panel.rows["scale"]->value(), 110);
    EXPECT_EQ(edited.count(), 0);
    QSignalSpy seek(&panel, &PropertiesPanel::keyframeSeek);
    // The arrows look from the playhead at 1.0: the list's next button finds 1.5, and the scale
    // row's own previous button finds 0.5.
    QTest::mouseClick(panel.kf_next, Qt::LeftButton);
    QTest::mouseClick(panel.rows["scale"]->kf_prev, Qt::LeftButton);
    ASSERT_EQ(seek.count(), 2);
    EXPECT_DOUBLE_EQ(seek[0][0].toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(seek[1][0].toDouble(), 0.5);
    clip.keyframes.clear();
    // An empty list still holds one row, the placeholder, so a row count is no count of keyframes.
    panel.set_keyframes({});
    EXPECT_EQ(panel.kf_list->item(0)->text(), "(no keyframes)");
}

TEST_F(PanelTest, PresetGroupsShowTheClipAndAFirstLookStartsAtFullStrength) {
    const QString lut = dir.file("Teal&Orange.cube");
    // No file is ever written at this path, which is what brings up the missing file hint below.
    clip.filter = Json{{"name", "lut"}, {"lut", utf8(lut)}, {"intensity", 0.4}};
    panel.set_luts({{"Teal&Orange", lut}});
    show(clip, &video);
    EXPECT_TRUE(panel.g_filters->is_expanded());
    EXPECT_TRUE(panel.g_luts->is_expanded());
    ASSERT_EQ(panel.lut_chips.size(), 1u);
    // Qt takes a single ampersand in a button's text as a shortcut marker, so it is doubled to be
    // drawn.
    EXPECT_EQ(panel.lut_chips[0]->text(), "Teal&&Orange"); // drawn with its ampersand
    EXPECT_TRUE(panel.lut_chips[0]->isChecked());
    EXPECT_EQ(panel.intensity->value(), 40);
    EXPECT_EQ(panel.lut_hint->text(), "The LUT file is missing, so the clip shows no filter: " + lut);
    EXPECT_EQ(chip(panel.filter_chips, "bw")->text(), "B&&W");

    // Folded by the user, they stay folded when the same clip comes back.
    panel.g_filters->set_expanded(false);
    // The clip has the same id, so this is a reload and not a new selection; only a new selection
    // may unfold groups.
    show(clip, &video);
    EXPECT_FALSE(panel.g_filters->is_expanded());
    // An identical list keeps its chips.
    QToolButton* kept = panel.lut_chips[0];
    panel.set_luts({{"Teal&Orange", lut}});
    // Compares the pointers: the same button object has to survive, not just an equal one.
    EXPECT_EQ(panel.lut_chips[0], kept);

    // Another clip without a look: a pick uses 100 %, not the 40 % shown before.
    Clip plain = clip;
    // The new id makes this another clip for the panel, so what was shown for c1 must not carry
    // over.
    plain.id = "c2";
    plain.filter = Json::object();
    show(plain, &video);
    QSignalSpy looks(&panel, &PropertiesPanel::filterEdited);
    QTest::mouseClick(chip(panel.filter_chips, "warm"), Qt::LeftButton);
    ASSERT_EQ(looks.count(), 1);
    EXPECT_EQ(looks[0][0].toString(), "warm");
    EXPECT_DOUBLE_EQ(looks[0][1].toDouble(), 1.0);
    // Clicking the look the clip has switches it off.
    plain.filter = Json{{"name", "warm"}, {"intensity", 1.0}};
    show(plain, &video);
    QTest::mouseClick(chip(panel.filter_chips, "warm"), Qt::LeftButton);
    // An empty name is the request to remove the filter.
    EXPECT_EQ(looks[1][0].toString(), "");
}

TEST_F(PanelTest, TransitionAndAnimationGroupsShowWhatIsSet) {
    show(clip, &video);
    QSignalSpy transitions(&panel, &PropertiesPanel::transitionEdited);
    // The false says that no neighbour fits and the last argument is the length that plays. The
    // chips stay usable in this state, and a pick asks for the default 0.5 s.
    panel.load_transition(&clip, false, 0.0);
    EXPECT_FALSE(panel.transition_duration->isEnabled());
    EXPECT_EQ(panel.transition_hint->text(),
              "Needs another clip on the same layer that ends exactly where this one starts.");
    QTest::mouseClick(chip(panel.transition_chips, "fade"), Qt::LeftButton);
    ASSERT_EQ(transitions.count(), 1);
    EXPECT_EQ(transitions[0][0].toString(), "fade");
    EXPECT_DOUBLE_EQ(transitions[0][1].toDouble(), 0.5);
    // Without a transition, a change of the (disabled) duration asks for nothing.
    panel.transition_duration->val->edited("2");
    EXPECT_EQ(transitions.count(), 1);
    // The duration row shows the length the transition plays (a dragged handle's overlap).
    clip.transition = Json{{"type", "fade"}, {"dur", 1.0}, {"overlap", 0.7}};
    panel.load_transition(&clip, false, 0.7);
    // The row counts tenths: the overlap of 0.7 s shows as 7, not the 10 that the stored dur of
    // 1.0 would give.
    EXPECT_EQ(panel.transition_duration->value(), 7);
    EXPECT_TRUE(panel.transition_hint->text().startsWith("Not showing yet"));

    clip.animation = Json{{"in", utf8(IN_PRESETS.first())}, {"out", utf8(OUT_PRESETS.first())}, {"out_dur", 0.9}};
    show(clip, &video);
    panel.g_anim->set_expanded(true);
    QStringList captions;
    for (QToolButton* tab : panel.anim_tabs)
        captions << tab->text();
    // A bullet marks the tabs whose preset is set, here In and Out.
    EXPECT_EQ(captions, QStringList({"In \u2022", "Out \u2022", "Combo"}));
    QTest::mouseClick(panel.anim_tabs[2], Qt::LeftButton);
    EXPECT_FALSE(panel.anim_duration->isVisibleTo(&panel));
    EXPECT_EQ(panel.anim_hint->text(), "Combo animations loop for the whole clip and replace In / Out.");
    QTest::mouseClick(panel.anim_tabs[1], Qt::LeftButton);
    EXPECT_TRUE(panel.anim_duration->isVisibleTo(&panel));
    // Each tab loads its own duration; out_dur of 0.9 s is 9 tenths.
    EXPECT_EQ(panel.anim_duration->value(), 9);
    EXPECT_TRUE(chip(panel.anim_chips, OUT_PRESETS.first())->isChecked());
}

TEST_F(PanelTest, TitleTextEmitsPerKeystrokeAndReloadingKeepsTheCursor) {
    Clip title = clip;
    title.media_id = TEXT_MEDIA_ID;
    title.title = Json{{"text", "Hi"}, {"align", "justify"}, {"size", 90}};
    panel.set_clip(&title, nullptr, 25);
    // "justify" is not among the choices, so the box falls back to its first entry.
    EXPECT_EQ(panel.title_align->currentIndex(), 0);
    EXPECT_EQ(panel.title_size->value(), 90);
    QSignalSpy edits(&panel, &PropertiesPanel::titleEdited);
    panel.title_text->setFocus();
    panel.title_text->moveCursor(QTextCursor::End);
    QTest::keyClicks(panel.title_text, "!!");
    ASSERT_EQ(edits.count(), 2);
    EXPECT_EQ(edits[1][0].toString(), "text");
    EXPECT_EQ(edits[1][1].toString(), "Hi!!");
    // Puts the cursor at position 1, away from both ends, so a reload that reset the text would be
    // seen to move it.
    panel.title_text->moveCursor(QTextCursor::Start);
    panel.title_text->moveCursor(QTextCursor::Right);
    // The same text comes back, as it does when the window reloads the panel after an edit. The
    // cursor has to stay and no further edit may be emitted, or typing would jump about.
    panel.load_title(Json{{"text", "Hi!!"}});
    EXPECT_EQ(panel.title_text->textCursor().position(), 1);
    EXPECT_EQ(edits.count(), 2);
}

// ---- the panel in the real window, driven with the mouse and keyboard ------------------------------

class DetailsWindowTest : public UiTest {
protected:
    // The base fixture comes first, as the window is built on top of it. A fatal failure here
    // makes the test framework skip the test body, so tests may use panel without a check.
    void SetUp() override {
        UiTest::SetUp();
        w = shown_window();
        w->resize(1480, 900);
        panel = w->properties_panel();
        ASSERT_TRUE(panel);
    }
    // The window goes before the base fixture is taken down, the reverse of SetUp.
    void TearDown() override {
        w->close();
        w.reset();
        UiTest::TearDown();
    }
    // Imports run in the background, so this waits until none is left and then handles the events
    // still queued. It returns the id of the last clip in the project, so it suits one file at a
    // time.
    QString import(const QString& file) {
        w->import_files({file});
        EXPECT_TRUE(wait_until([&] { return w->imports_running() == 0; }));
        QCoreApplication::processEvents();
        return w->project.clips.back()->id;
    }
    // A drag in three moves, as a single jump would not test a running scrub. The offsets use
    // whole-number division: -30 gives -10, -20, -30, and the last move always lands on dx itself.
    static void drag_x(QWidget* widget, int dx) {
        const QPoint start = widget->rect().center();
        QTest::mousePress(widget, Qt::LeftButton, {}, start);
        for (int step = 1; step <= 3; ++step) {
            const QPoint at = start + QPoint(dx * step / 3, 0);
            QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(widget, &move);
        }
        QTest::mouseRelease(widget, Qt::LeftButton, {}, start + QPoint(dx, 0));
    }
    // Waits for the deferred step of a live edit (after an undo the history does not grow: it branches).
    bool settled(size_t) {
        // The position is taken on entry, so this has to be called before the deferred step
        // happens; called later, it waits for a change that has already passed and returns false.
        // The size argument is not used.
        const int at = w->index;
        return wait_until([&] { return w->index != at; }, 3000);
    }
    // Looks the clip up afresh at each call, so the tests hold no reference across an undo. The id
    // has to exist, as the result is not checked.
    Clip& clip(const QString& id) { return *w->project.clip(id); }
    QString status() const { return w->statusBar()->currentMessage(); }

    std::unique_ptr<MainWindow> w;
    PropertiesPanel* panel = nullptr;
};

TEST_F(DetailsWindowTest, OpacityScrubTypeEscapeAndDoubleClickReset) {
    const QString id = import(make_video(dir.file("v.mp4"), 2.0, {160, 120}, 25));
    w->select(id);
    PropertyRow* opacity = panel->rows["opacity"];
    ASSERT_TRUE(opacity->isVisible());
    const std::string before = w->project.snapshot();

    // One percent a pixel: 30 pixels to the left is 70 %, live, then one step under its label.
    size_t steps = w->history.size();
    drag_x(opacity->val, -30);
    EXPECT_DOUBLE_EQ(clip(id).opacity, 0.7);
    // The clip has already changed but the history has not: the step is only added once the edit
    // has settled.
    EXPECT_EQ(w->history.size(), steps);
    ASSERT_TRUE(settled(steps));
    EXPECT_EQ(w->history.size(), steps + 1);
    EXPECT_EQ(w->labels.last(), "Edit Clip");
    w->undo();
    // The whole project is compared as text, so an undo that left any saved value behind would
    // fail here.
    EXPECT_EQ(w->project.snapshot(), before);
    EXPECT_EQ(opacity->value(), 100);

    // Typed and Enter.
    steps = w->history.size();
    QTest::mouseClick(opacity->val, Qt::LeftButton);
    opacity->val->selectAll();
    QTest::keyClicks(opacity->val, "40");
    // Return commits the typed text; until then the clip keeps its value, which is what lets
    // Escape below drop the 10.
    QTest::keyClick(opacity->val, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(clip(id).opacity, 0.4);
    ASSERT_TRUE(settled(steps));
    // Escape leaves it as it was.
    QTest::mouseClick(opacity->val, Qt::LeftButton);
    opacity->val->selectAll();
    QTest::keyClicks(opacity->val, "10");
    QTest::keyClick(opacity->val, Qt::Key_Escape);
    EXPECT_DOUBLE_EQ(clip(id).opacity, 0.4);
    EXPECT_EQ(opacity->val->text(), "40%");
    // A double-click on the name goes back to the default.
    QTest::mouseDClick(opacity->name, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(clip(id).opacity, 1.0);

    // A locked row refuses with the lock note; the slider snaps back.
    w->project.set_track_flag(clip(id).track, "locked", true);
    // On an unlocked row this would give 80 %.
    drag_x(opacity->val, -20);
    EXPECT_DOUBLE_EQ(clip(id).opacity, 1.0);
    EXPECT_EQ(opacity->value(), 100);
    EXPECT_EQ(status(), "Video is locked. Click its lock to edit.");
}

TEST_F(DetailsWindowTest, KeyframesFromKeysPanelAndTimeline) {
    const QString id = import(make_video(dir.file("v.mp4"), 2.0, {160, 120}, 25));
    w->select(id);
    w->set_playhead(0.5);
    // Alt+K stores the current value of every animatable row, which is why the line below lists
    // all five properties.
    QTest::keyClick(w.get(), Qt::Key_K, Qt::AltModifier);
    ASSERT_EQ(clip(id).keyframes.size(), 1u);
    EXPECT_EQ(panel->kf_list->item(0)->text().trimmed(), "0.50s  Opacity 100  Position X 50  Position Y 50  "
                                                         "Rotation 0  Scale 100");
    EXPECT_TRUE(panel->rows["scale"]->stopwatch->isChecked());

    // With keyframes a property change lands on a keyframe at the playhead.
    w->set_playhead(1.5);
    panel->rows["scale"]->val->edited("150");
    ASSERT_EQ(clip(id).keyframes.size(), 2u);
    // The edit lands on a new keyframe at 1.5 s, and the clip's own scale stays 1.0. Writing it to
    // the clip would not show, as the keyframes decide the value.
    EXPECT_DOUBLE_EQ(*clip(id).keyframes[1].value("scale"), 1.5);
    EXPECT_DOUBLE_EQ(clip(id).scale, 1.0);
    // Lets the pending step land now, so that it is not counted in the history checks further
    // down.
    ASSERT_TRUE(settled(w->history.size()));

    // Alt with the arrow keys seeks from keyframe to keyframe: back from 1.5 to 0.5, then forward
    // again.
    QTest::keyClick(w.get(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_NEAR(w->playhead(), 0.5, 1e-9);
    QTest::keyClick(w.get(), Qt::Key_Right, Qt::AltModifier);
    EXPECT_NEAR(w->playhead(), 1.5, 1e-9);

    // On the timeline: a click on the first diamond seeks to it; a drag moves it as one step.
    TimelineCanvas* canvas = w->findChild<TimelineCanvas*>();
    const QRectF r = canvas->clip_rect(clip(id));
    // The diamond lies 0.5 s into the clip, so 0.5 * pps pixels from its left edge, and a little
    // below the middle of the clip.
    const QPoint diamond(qRound(r.left() + 0.5 * canvas->pps), qRound(r.center().y() + 6));
    ASSERT_TRUE(canvas->kf_hit(diamond));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, diamond);
    EXPECT_NEAR(w->playhead(), 0.5, 1e-9);
    const size_t steps = w->history.size();
    // Half a second in pixels at the current zoom, so the keyframe should go from 0.5 s to about
    // 1.0 s. Rounding to whole pixels is why the check below allows 0.05 s.
    const int dx = qRound(0.5 * canvas->pps);
    QTest::mousePress(canvas, Qt::LeftButton, {}, diamond);
    for (int step = 1; step <= 4; ++step) {
        QMouseEvent move(QEvent::MouseMove, diamond + QPoint(dx * step / 4, 0), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(canvas, &move);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, diamond + QPoint(dx, 0));
    // Four moves and a release make one step, available at once and without settled().
    ASSERT_EQ(w->history.size(), steps + 1);
    // Only the start is compared, as the time in the label depends on the zoom.
    EXPECT_TRUE(w->labels.last().startsWith("Move Keyframe to "));
    EXPECT_NEAR(clip(id).keyframes[0].t, 1.0, 0.05);

    // The panel's Remove takes the keyframe under the playhead; Clear all takes the rest.
    w->set_playhead(1.5);
    QTest::mouseClick(panel->kf_remove, Qt::LeftButton);
    EXPECT_EQ(w->labels.last(), "Remove Keyframe @ 1.50s");
    QTest::mouseClick(panel->kf_clear, Qt::LeftButton);
    EXPECT_EQ(w->labels.last(), "Clear Keyframes");
    EXPECT_TRUE(clip(id).keyframes.empty());
    EXPECT_FALSE(panel->rows["scale"]->stopwatch->isChecked());
}

double probed_duration(const QString& file) {
    const ProbeInfo info = probe(file);
    return info.duration;
}

// Speed from the Clip menu and the panel, and reverse from the keyboard: the length on the timeline and
// the exported file follow.
TEST_F(DetailsWindowTest, SpeedAndReverseReachTheExport) {
    const QString id = import(make_video(dir.file("v.mp4"), 2.0, {160, 120}, 25));
    w->select(id);
    QTest::mouseClick(panel->speed_chips[3], Qt::LeftButton); // 2x from the panel: live, then one step
    // 2.0 s of source at 2x last 1.0 s on the timeline.
    EXPECT_NEAR(clip(id).duration, 1.0, 1e-9);
    ASSERT_TRUE(settled(w->history.size()));
    EXPECT_EQ(w->labels.last(), "Change Speed");
    EXPECT_TRUE(panel->speed_chips[3]->isChecked());
    EXPECT_EQ(panel->speed_info->text(), "Plays 2.00 s of the source in 1.00 s");

    // 0.5x from the menu commits at once.
    w->speed_actions[1]->trigger();
    // The length is worked out from the 2.0 s of source and the new speed, 2.0 / 0.5 = 4.0, not
    // from the 1.0 s the clip had just now. No wait is needed after a menu command.
    EXPECT_NEAR(clip(id).duration, 4.0, 1e-9);
    EXPECT_EQ(w->labels.last(), "Change Speed");
    EXPECT_DOUBLE_EQ(panel->speed_box->value(), 0.5);
    QTest::keyClick(w.get(), Qt::Key_R, Qt::AltModifier);
    EXPECT_TRUE(clip(id).reverse);
    EXPECT_EQ(w->labels.last(), "Reverse Clip");
    EXPECT_TRUE(panel->reverse_box->isChecked());

    const QString saved = dir.file("speed.qvproj");
    // The export reads the saved file, so this also shows that speed and reverse survive saving.
    w->project.save(saved);
    const QString out = dir.file("speed.mp4");
    const CliResult result = run_cli({"export", saved, out, "--quality", "draft"});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    // A container's duration is rarely exact to the frame, hence the tolerance of 0.1 s.
    EXPECT_NEAR(probed_duration(out), 4.0, 0.1);
}

// Picks from the panel play once on the monitor, and the saved project renders what the monitor shows.
TEST_F(DetailsWindowTest, PicksPlayOnceAndTheMonitorMatchesTheRender) {
    // One import: the two clips land back to back on one layer.
    w->import_files(
        {make_video(dir.file("a.mp4"), 2.0, {160, 120}, 25), make_video(dir.file("b.mp4"), 2.0, {160, 120}, 25)});
    ASSERT_TRUE(wait_until([&] { return w->imports_running() == 0; }));
    const QString a = w->project.clips[0]->id;
    const QString b = w->project.clips[1]->id;
    // A transition needs a neighbour that ends exactly where the clip starts, so the rest of the
    // test depends on this.
    ASSERT_NEAR(clip(b).start, clip(a).end(), 1e-9);
    auto* engine = w->findChild<PreviewEngine*>();
    auto* view = w->findChild<PreviewView*>();
    w->select(b);
    panel->g_transition->set_expanded(true);
    QTest::mouseClick(panel->transition_chips[1], Qt::LeftButton); // Dissolve
    EXPECT_EQ(w->labels.last(), "Transition: Dissolve");
    // The pick starts playback by itself. The wait below then needs it to stop without help, which
    // a looping preview would not do within 5 s.
    EXPECT_TRUE(engine->playing());
    ASSERT_TRUE(wait_until([&] { return !engine->playing(); }, 5000));

    panel->g_anim->set_expanded(true);
    QTest::mouseClick(panel->anim_chips[1], Qt::LeftButton); // the first In preset
    EXPECT_EQ(w->labels.last(), "Animation: " + preset_label("in", IN_PRESETS.first()));
    ASSERT_TRUE(wait_until([&] { return !engine->playing(); }, 5000));

    panel->g_filters->set_expanded(true);
    // B&W: strong enough that a monitor without the look could not match the render below.
    QTest::mouseClick(panel->filter_chips[3], Qt::LeftButton);
    EXPECT_EQ(w->labels.last(), "Filter: B&W");
    const size_t steps = w->history.size();
    // Typed values are live edits, so this one needs settled(), while the filter pick above had
    // its label at once.
    panel->intensity->val->edited("60");
    ASSERT_TRUE(settled(steps));
    EXPECT_EQ(w->labels.last(), "Change Filter Intensity");
    EXPECT_DOUBLE_EQ(clip(b).filter.value("intensity", 0.0), 0.6);
    Q_UNUSED(a);

    // The render of the saved project at 3.0 s (a second into b, after its In motion) is what the monitor
    // settles on there.
    const QString saved = dir.file("picks.qvproj");
    w->project.save(saved);
    const QString png = dir.file("frame.png");
    const CliResult result = run_cli({"frame", saved, "3.0", png});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    // Both pictures are brought to one format and, in the loop, to one size, as they are compared
    // pixel by pixel.
    const QImage rendered = QImage(png).convertToFormat(QImage::Format_RGB32);
    w->set_playhead(3.0);
    double match = 0.0;
    // The monitor may need several redraws to reach its final picture, so it is grabbed again
    // until it matches. The result of the wait is ignored on purpose: match keeps the last value,
    // and the check below then reports it on a failure.
    wait_until(
        [&] {
            // Grabs only the frame area, as the margin around it is not part of the render. The
            // scaling blurs a little, so a PSNR of 24 dB is asked for and not equality.
            const QImage shown = view->grab(view->frame())
                                     .toImage()
                                     .scaled(rendered.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            match = psnr(shown.convertToFormat(QImage::Format_RGB32), rendered);
            return match >= 24.0;
        },
        8000);
    EXPECT_GE(match, 24.0);
}

TEST_F(DetailsWindowTest, TitleTypingChangesTheTitle) {
    w->add_title("Title");
    const QString id = w->project.clips.back()->id;
    w->select(id);
    EXPECT_TRUE(panel->g_text->is_expanded());
    EXPECT_TRUE(panel->title_text->isVisible());
    panel->title_text->setFocus();
    // The default text is selected, so the first key replaces it.
    panel->title_text->selectAll();
    QTest::keyClicks(panel->title_text, "Hello");
    // The title follows the keys before any undo step exists; the step comes with settled() below.
    EXPECT_EQ(clip(id).title->value("text", ""), "Hello");
    ASSERT_TRUE(settled(w->history.size()));
    EXPECT_EQ(w->labels.last(), "Edit Clip");
    // The commit must not overwrite or reset what was typed in the field.
    EXPECT_EQ(panel->title_text->toPlainText(), "Hello");
}

} // namespace
} // namespace qv::test
