/*
 * Calls the main window's effect handlers for properties, keyframes, transitions, animations,
 * filters, speed and LUTs, and checks the model, the undo history and the status text after each.
 * A pick is committed at once, while a continuous control changes the project right away and is
 * recorded when it has been still for 500 ms, so those checks have to wait. Handlers act on the
 * selected clip and the playhead, which each test sets first. Setup that writes to the project
 * directly makes no undo step until it is committed.
 */
#include "ui_fixture.h"
#include "window_access.h"

#include "core/animation.h"
#include "support/media.h"
#include "support/wait.h"
#include "ui/preview/preview_engine.h"
#include "ui/timeline/timeline.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QStatusBar>
#include <QTest>

#include <functional>

namespace qv::test {
namespace {

// A valid 2-point cube that swaps red and blue.
const char* SWAP_CUBE = "LUT_3D_SIZE 2\n0 0 0\n0 0 1\n0 1 0\n0 1 1\n1 0 0\n1 0 1\n1 1 0\n1 1 1\n";

// Owns one shown window per test. Clips are looked up by id each time, because undo and a reload
// from a snapshot put other contents in the project.
class EffectCommandsTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        w = shown_window();
    }
    // Undoes SetUp in reverse: the window is closed and destroyed while the base fixture is still
    // standing.
    void TearDown() override {
        w->close();
        w.reset();
        UiTest::TearDown();
    }
    // Imports the files, waits for the batch and answers the clips in file order.
    std::vector<QString> import(const QStringList& files) {
        w->import_files(files);
        EXPECT_TRUE(wait_until([&] { return w->imports_running() == 0; }));
        QCoreApplication::processEvents();
        std::vector<QString> ids;
        // The outer loop runs over the files, so the ids come in the order asked for, whatever
        // order the clips are stored in. A file used by several clips gives several ids.
        for (const QString& file : files)
            for (const auto& clip : w->project.clips)
                if (const MediaItem* m = w->project.media_item(clip->media_id); m && m->path == file)
                    ids.push_back(clip->id);
        return ids;
    }
    QString video(const QString& name = QStringLiteral("v.mp4"), double seconds = 2.0) {
        return make_video(dir.file(name), seconds, {160, 120}, 25);
    }
    QString write_file(const QString& name, const QByteArray& text) {
        QFile file(dir.file(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // The file is closed when the local object goes, which writes out its contents before the
        // caller hands the path on.
        return file.fileName();
    }
    std::string status() const { return w->statusBar()->currentMessage().toStdString(); }
    // The id must belong to a clip in the project. Use the reference at once and do not keep it
    // across an undo or a new project.
    Clip& clip(const QString& id) { return *w->project.clip(id); }
    // Waits for the deferred step of a live edit.
    bool settled(size_t steps) {
        // Waits for more than the given number of steps, so the caller must count them before the
        // edit. Three seconds leave ample room for the 500 ms delay.
        return wait_until([&] { return w->history.size() > steps; }, 3000);
    }

    std::unique_ptr<MainWindow> w;
};

// Every handler records its own step under its own label (at once for a pick, 500 ms after the last
// change for a continuous control), and undo brings back exactly the project before it.
TEST_F(EffectCommandsTest, EachHandlerRecordsOneUndoStepUnderItsLabel) {
    const std::vector<QString> ids = import({video(QStringLiteral("a.mp4")), video(QStringLiteral("b.mp4"))});
    ASSERT_EQ(ids.size(), 2u);
    const QString a = ids[0];
    // With two clips of 2 s, b runs from 2.0 to 4.0 s.
    const QString b = ids[1]; // starts where a ends, on the same layer
    const QString in_name = IN_PRESETS.first();
    const QString out_name = OUT_PRESETS.first();
    const QString combo_name = COMBO_PRESETS.first();
    // The ampersand must come through into the name and the label unchanged, although Qt reads one
    // in a menu text as the mark of a shortcut key.
    const QString lut = write_file(QStringLiteral("Teal&Orange.cube"), SWAP_CUBE);

    // One run of a handler. When live is set, the step is expected after the delay and not at
    // once; an empty setup means the plain project is enough.
    struct Case {
        QString expected;
        bool live;
        std::function<void()> setup; // model changes made before the step, committed as their own step
        std::function<void()> act;
        std::function<void()> check;
    };
    // Stores the values the clip already has at that time, so the keyframe itself does not alter
    // the picture. It goes past the window and is recorded by the commit after the setup.
    auto keyframe_at = [this](const QString& id, double t) { clip(id).set_keyframe(t, clip(id).props_at(t)); };
    // Keyframe times count from the start of the clip: the playhead at 2.5 s over a clip starting
    // at 2.0 gives 0.50. Removing and toggling accept a near miss, so 0.52 finds the keyframe at
    // 0.5 and 1.0 the one at 1.01, while the label shows the time asked for. Picking another type
    // or name is a step at once; the same one with a new length or strength is a live change.
    const std::vector<Case> cases = {
        {"Edit Clip", true, nullptr, [&] { w->_on_property("opacity", 0.5); },
         [&] { EXPECT_DOUBLE_EQ(clip(b).opacity, 0.5); }},
        {"Edit Clip", true, [&] { keyframe_at(b, 0.0); }, [&] { w->_on_property("scale", 1.5); },
         [&] {
             ASSERT_EQ(clip(b).keyframes.size(), 2u); // a new keyframe at the playhead holds the change
             EXPECT_DOUBLE_EQ(*clip(b).keyframes[1].value("scale"), 1.5);
             // The clip's own value stays as it was: once there are keyframes, a change goes into
             // them.
             EXPECT_DOUBLE_EQ(clip(b).scale, 1.0);
         }},
        {"Add Keyframe @ 0.50s", false, nullptr, [&] { w->add_keyframe_at_playhead(); },
         [&] { EXPECT_EQ(clip(b).keyframes.size(), 1u); }},
        {"Remove Keyframe @ 0.52s", false, [&] { keyframe_at(b, 0.5); }, [&] { w->_on_keyframe_remove(0.52); },
         [&] { EXPECT_TRUE(clip(b).keyframes.empty()); }},
        {"Clear Keyframes", false,
         [&] {
             // Two of them, so that clearing is seen to take them all in a single step.
             keyframe_at(b, 0.2);
             keyframe_at(b, 0.8);
         },
         [&] { w->_on_keyframes_clear(); }, [&] { EXPECT_TRUE(clip(b).keyframes.empty()); }},
        {"Add Keyframe @ 1.00s", false, nullptr, [&] { w->_on_keyframe_toggle(1.0); },
         [&] { EXPECT_EQ(clip(b).keyframes.size(), 1u); }},
        {"Remove Keyframe @ 1.00s", false, [&] { keyframe_at(b, 1.01); }, [&] { w->_on_keyframe_toggle(1.0); },
         [&] { EXPECT_TRUE(clip(b).keyframes.empty()); }},
        {"Move Keyframe to 1.20s", false, [&] { keyframe_at(b, 0.5); }, [&] { w->_on_keyframe_moved(b, 0.5, 1.2); },
         [&] {
             EXPECT_NEAR(clip(b).keyframes[0].t, 1.2, 1e-9);
             // The selection follows the keyframe to its new time, so it can be dragged or deleted
             // again.
             ASSERT_TRUE(w->findChild<TimelineCanvas*>()->sel_kf);
             EXPECT_EQ(w->findChild<TimelineCanvas*>()->sel_kf->clip_id, b);
         }},
        {"Delete Keyframe @ 0.50s", false, [&] { keyframe_at(b, 0.5); },
         [&] { test::access(*w).on_keyframe_delete(b, 0.5); }, [&] { EXPECT_TRUE(clip(b).keyframes.empty()); }},
        {"Transition: Dissolve", false, nullptr, [&] { w->_on_transition("fade", 0.5); },
         [&] { EXPECT_EQ(clip(b).transition.value("type", ""), "fade"); }},
        {"Change Transition", true, [&] { w->project.set_transition(b, QStringLiteral("fade"), 0.5); },
         [&] { w->_on_transition("fade", 1.2); },
         [&] { EXPECT_NEAR(w->project.transition_overlap(clip(b)), 1.2, 1e-9); }},
        {"Remove Transition", false, [&] { w->project.set_transition(b, QStringLiteral("fade"), 0.5); },
         [&] { w->_on_transition("", 0.5); }, [&] { EXPECT_TRUE(clip(b).transition.empty()); }},
        {"Animation: " + preset_label("in", in_name), false, nullptr, [&] { w->_on_animation("in", in_name, 0.5); },
         [&] { EXPECT_EQ(qstr(clip(b).animation.value("in", "")), in_name); }},
        {"Edit Clip", true, [&] { w->project.set_animation(b, "out", out_name, 0.5); },
         [&] { w->_on_animation("out", out_name, 0.9); },
         [&] { EXPECT_DOUBLE_EQ(clip(b).animation.value("out_dur", 0.0), 0.9); }},
        {"Remove Combo Animation", false, [&] { w->project.set_animation(b, "combo", combo_name); },
         [&] { w->_on_animation("combo", "", 0.5); }, [&] { EXPECT_TRUE(clip(b).animation.empty()); }},
        {"Filter: Warm", false, nullptr, [&] { w->_on_filter("warm", 1.0, ""); },
         [&] { EXPECT_EQ(clip(b).filter.value("name", ""), "warm"); }},
        {"Change Filter Intensity", true, [&] { w->project.set_filter(b, QStringLiteral("warm")); },
         [&] { w->_on_filter("warm", 0.4, ""); },
         [&] { EXPECT_DOUBLE_EQ(clip(b).filter.value("intensity", 1.0), 0.4); }},
        {"Remove Filter", false, [&] { w->project.set_filter(b, QStringLiteral("cool")); },
         [&] { w->_on_filter("", 1.0, ""); }, [&] { EXPECT_TRUE(clip(b).filter.empty()); }},
        {"Change Speed", false, nullptr, [&] { w->_apply_speed(2.0, false); },
         [&] { EXPECT_NEAR(clip(b).duration, 1.0, 1e-9); }},
        {"Change Speed", true, nullptr, [&] { w->_apply_speed(0.5, true); },
         [&] { EXPECT_NEAR(clip(b).duration, 4.0, 1e-9); }},
        {"Reverse Clip", false, nullptr, [&] { w->reverse_selected(); }, [&] { EXPECT_TRUE(clip(b).reverse); }},
        {"Play Clip Forward", false, [&] { w->project.set_reverse(b, true); }, [&] { w->_on_reverse(false); },
         [&] { EXPECT_FALSE(clip(b).reverse); }},
        {"Change Fade", true, nullptr, [&] { w->_on_fade("out", 0.7); },
         [&] { EXPECT_DOUBLE_EQ(clip(b).fade_out, 0.7); }},
        {"Reset Clip Effects", false,
         [&] {
             // Sets something of each kind, both what the reset clears and what it leaves alone,
             // to tell the two apart afterwards.
             clip(b).brightness = 0.3;
             keyframe_at(b, 0.5);
             w->project.set_filter(b, QStringLiteral("warm"));
             w->project.set_speed(b, 2.0);
             w->project.set_fade(b, "in", 0.2);
         },
         [&] { w->_on_reset_props(); },
         [&] {
             EXPECT_DOUBLE_EQ(clip(b).brightness, 0.0);
             EXPECT_TRUE(clip(b).keyframes.empty());
             EXPECT_TRUE(clip(b).filter.empty());
             EXPECT_DOUBLE_EQ(clip(b).speed, 2.0); // speed and fades stay
             EXPECT_DOUBLE_EQ(clip(b).fade_in, 0.2);
         }},
        {"Import LUT: Teal&Orange", false, [&] { boxes.file_lists.push_back({lut}); }, [&] { w->import_lut(); },
         [&] {
             // One step covers both the LUT added to the project and the filter put on the
             // selected clip, so a single undo takes back the two together.
             ASSERT_EQ(w->project.luts.size(), 1u);
             EXPECT_EQ(clip(b).filter.value("name", ""), "lut");
             EXPECT_EQ(status(), "Imported 1 LUT.");
         }},
    };
    Q_UNUSED(a);
    // The state after the import, which each case starts from again. It keeps the clip ids, so a
    // and b stay valid in the projects read from it.
    const std::string plain = w->project.snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // Each case starts from the two plain clips, b selected, the playhead half a second into b.
        w->project = Project::from_snapshot(plain);
        // The project was replaced behind the window's back; the commit brings the window and its
        // history in line with it. Each case leaves up to two entries behind, and the count below
        // relies on the history staying under its limit, where it would stop growing.
        w->commit("plain");
        w->select(b);
        w->set_playhead(clip(b).start + 0.5);
        if (c.setup) {
            c.setup();
            w->commit("setup");
        }
        // Taken after the setup has its own step, so the undo at the end must take back the
        // handler's change and nothing of the setup.
        const std::string before = w->project.snapshot();
        const size_t steps = w->history.size();
        c.act();
        if (c.live) {
            // The model has already changed here; only the step is still to come.
            EXPECT_EQ(w->history.size(), steps) << "a continuous control waits for the edits to settle";
            ASSERT_TRUE(settled(steps));
        }
        // Exactly one: a handler that commits twice, or a pick that also starts the live timer, is
        // caught by the count or by the undo that follows.
        ASSERT_EQ(w->history.size(), steps + 1);
        EXPECT_EQ(w->labels.last(), c.expected);
        c.check();
        w->undo();
        EXPECT_EQ(w->project.snapshot(), before);
    }
}

TEST_F(EffectCommandsTest, LockedRowsRefuseEveryEditWithTheLockNote) {
    const std::vector<QString> ids = import({video()});
    const QString id = ids.at(0);
    // There has to be a keyframe, or the handlers that remove, clear and move one would have
    // nothing to refuse.
    clip(id).set_keyframe(0.5, clip(id).props_at(0.5));
    w->commit("keyframe");
    w->select(id);
    w->set_playhead(0.5);
    w->project.set_track_flag(clip(id).track, "locked", true);
    // Taken with the lock already on, so the comparison at the end sees the edits alone.
    const std::string before = w->project.snapshot();
    const size_t steps = w->history.size();
    // Picks, live controls and keyframe commands together. The title edit is aimed at a video clip
    // and still answers with the lock note, so the lock is asked about before the kind of clip.
    const std::vector<std::function<void()>> edits = {
        [&] { w->_on_property("opacity", 0.2); },
        [&] { w->add_keyframe_at_playhead(); },
        [&] { w->_on_keyframe_remove(0.5); },
        [&] { w->_on_keyframes_clear(); },
        [&] { w->_on_keyframe_toggle(1.0); },
        [&] { test::access(*w).on_keyframe_delete(id, 0.5); },
        [&] { w->_on_transition("fade", 0.5); },
        [&] { w->_on_animation("in", IN_PRESETS.first(), 0.5); },
        [&] { w->_on_filter("warm", 1.0, ""); },
        [&] { w->_apply_speed(2.0, false); },
        [&] { w->_apply_speed(2.0, true); },
        [&] { w->reverse_selected(); },
        [&] { w->_on_fade("in", 0.5); },
        [&] { w->_on_reset_props(); },
        [&] { w->_on_title_edit("text", "Hello"); },
    };
    for (size_t i = 0; i < edits.size(); ++i) {
        // Without this the note from the edit before would let a silent handler pass.
        w->statusBar()->clearMessage();
        edits[i]();
        EXPECT_EQ(status(), "Video is locked. Click its lock to edit.") << i;
    }
    // A keyframe drag on a locked row is dropped without a word.
    w->statusBar()->clearMessage();
    w->_on_keyframe_moved(id, 0.5, 1.0);
    EXPECT_EQ(status(), "");
    // Outlasts the delay of a live edit, so a step that one of the refused controls had started
    // would be in the history by now.
    QTest::qWait(600);
    EXPECT_EQ(w->project.snapshot(), before);
    EXPECT_EQ(w->history.size(), steps);
}

// The fastest speed is shown as a person would write it, never 6.999999999999999.
TEST_F(EffectCommandsTest, MenuSpeedAboveTheLimitStopsThereAndSaysSo) {
    const QString id = import({video()}).at(0);
    // The clip is cut to 0.7 s. At 8× it would last 0.0875 s, below the shortest length of 0.1 s,
    // so the limit is 0.7 / 0.1 = 7×.
    ASSERT_TRUE(w->project.trim_right(id, 0.7));
    w->commit("trim");
    w->select(id);
    // The Clip menu's Speed submenu lists the presets; 8x is the last.
    QMenu* speed = nullptr;
    // Searched by its text, so other entries can be added to the menu without breaking this.
    for (QAction* entry : w->menu("Clip")->actions())
        if (entry->menu() && entry->text() == "Speed")
            speed = entry->menu();
    ASSERT_TRUE(speed);
    ASSERT_EQ(speed->actions().size(), 6);
    speed->actions().back()->trigger();
    EXPECT_EQ(status(), "This clip can't go faster than 7×: it would be shorter than 0.1 s.");
    // The request is cut down and not refused: the clip takes the highest speed it can and the
    // change is a step like any other.
    EXPECT_EQ(w->labels.last(), "Change Speed");
    EXPECT_NEAR(clip(id).duration, 0.1, 1e-9);
    EXPECT_EQ(w->speed_actions[2]->text(), "1×  (normal)");
    EXPECT_EQ(w->speed_actions[0]->text(), "0.25×");

    // A photo cannot be retimed; nothing changes.
    const QString photo = import({make_image(dir.file("p.png"))}).at(0);
    w->select(photo);
    const size_t steps = w->history.size();
    // Alt+R is the key for reversing, which shares its refusal and its message with the speed
    // commands.
    QTest::keyClick(w.get(), Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(status(), "Photos and titles have no source to speed up or reverse: just trim them to the length you "
                        "want.");
    EXPECT_EQ(w->history.size(), steps);
}

TEST_F(EffectCommandsTest, ImportedLutsGoOnlyOnClipsThatTakeAFilter) {
    // The sound comes first in the list, and the helper answers in that order, so the first id is
    // the sound clip.
    const std::vector<QString> ids = import({make_audio(dir.file("s.wav")), video()});
    const QString sound = ids.at(0);
    const QString good = write_file(QStringLiteral("Teal&Orange.cube"), SWAP_CUBE);
    // A cube of size 2 needs 2 * 2 * 2 = 8 rows of colour and this one has a single row.
    const QString bad = write_file(QStringLiteral("broken.cube"), "LUT_3D_SIZE 2\n0 0 0\n");
    w->select(sound);
    // One answer of the picker with two files, the broken one first, so that its failure is seen
    // not to stop the good one.
    boxes.file_lists.push_back({bad, good});
    w->import_lut();
    // One error line for the broken file; the good one is in the project, the sound clip untouched.
    ASSERT_EQ(boxes.count("warning"), 1);
    EXPECT_EQ(boxes.shown.back().title, "Import LUT");
    EXPECT_FALSE(boxes.shown.back().text.contains('\n'));
    EXPECT_TRUE(boxes.shown.back().text.contains("broken"));
    ASSERT_EQ(w->project.luts.size(), 1u);
    EXPECT_EQ(w->project.luts[0].name, "Teal&Orange");
    // A sound has no picture to filter. The LUT is still added to the project, ready for other
    // clips.
    EXPECT_TRUE(clip(sound).filter.empty());
    EXPECT_EQ(w->labels.last(), "Import LUT: Teal&Orange");
    EXPECT_EQ(status(), "Imported 1 LUT.");

    // Nothing readable: no step at all.
    const size_t steps = w->history.size();
    // The answer is queued again because each call to import_lut asks for files anew.
    boxes.file_lists.push_back({bad});
    w->import_lut();
    EXPECT_EQ(w->history.size(), steps);
}

TEST_F(EffectCommandsTest, APickWithoutSelectionTakesThePictureUnderThePlayhead) {
    const QString id = import({video()}).at(0);
    // The import leaves its clip selected, so the selection has to be taken away for the playhead
    // to decide.
    w->select(std::nullopt);
    w->set_playhead(5.0); // past every clip
    // The clip ends at 2.0 s. With neither a selection nor a picture at 5.0 s the pick has no
    // target, and the message says what is needed.
    w->_on_filter("warm", 1.0, "");
    EXPECT_EQ(status(), "Put the playhead on a video or photo clip (or select one) to apply a filter.");
    w->_on_animation("in", IN_PRESETS.first(), 0.5);
    EXPECT_EQ(status(), "Put the playhead on a clip (or select one) to apply this.");
    EXPECT_FALSE(w->selected());

    w->set_playhead(1.0);
    w->_on_filter("cool", 1.0, "");
    // The clip found under the playhead is selected as well, so the next pick goes to the same
    // one.
    EXPECT_EQ(w->selected(), id);
    EXPECT_EQ(w->labels.last(), "Filter: Cool");
}

// Right after a pick the monitor plays it once and stops by itself.
TEST_F(EffectCommandsTest, TransitionAndAnimationPicksPlayOnceThenStop) {
    const std::vector<QString> ids = import({video(QStringLiteral("a.mp4")), video(QStringLiteral("b.mp4"))});
    auto* engine = w->findChild<PreviewEngine*>();
    ASSERT_TRUE(engine);

    // No clip ends where the first one starts: the transition is kept and explained.
    w->select(ids[0]);
    w->_on_transition("fade", 0.5);
    EXPECT_EQ(clip(ids[0]).transition.value("type", ""), "fade");
    // A match at position 0 means that the status begins with this text; the rest of the sentence
    // is left open.
    EXPECT_EQ(status().rfind("Transition set. It shows once another clip", 0), 0u);
    EXPECT_FALSE(engine->playing());

    w->select(ids[1]);
    w->_on_transition("fade", 0.5);
    EXPECT_TRUE(engine->playing());
    // The cut is at 2.0 s, so playing starts at 1.2 s and there is a moment of the first clip to
    // see before the transition.
    EXPECT_NEAR(engine->time(), 2.0 - 0.8, 0.05);
    EXPECT_TRUE(w->preview_stop_pending());
    // 0.8 s before the cut, 0.5 s of transition and 0.4 s after it.
    EXPECT_TRUE(wait_until([&] { return !engine->playing(); }, 6000));
    // The stop has run and is no longer waiting, so it cannot cut short something played later.
    EXPECT_FALSE(w->preview_stop_pending());
    // The whole pick played, however long the engine took to start.
    EXPECT_NEAR(engine->time(), 2.0 + 0.5 + 0.4, 0.15);

    // An Out animation plays the last out length plus half a second up to the clip's end.
    w->_on_animation("out", OUT_PRESETS.first(), 0.5);
    EXPECT_TRUE(engine->playing());
    // Half a second of animation and half a second before it make the 1.0 s ahead of the clip's
    // end. The end is read from the clip, so the check does not depend on where the transition
    // left it.
    EXPECT_NEAR(engine->time(), clip(ids[1]).end() - 1.0, 0.05);
    EXPECT_TRUE(wait_until([&] { return !engine->playing(); }, 4000));
}

// The keyframe commands from the keyboard, on the real window.
TEST_F(EffectCommandsTest, AltKAddsAndAltArrowsWalkKeyframes) {
    const QString id = import({video()}).at(0);
    w->select(std::nullopt);
    // With nothing selected both commands explain themselves; adding asks for a clip, walking for
    // a clip with keyframes.
    QTest::keyClick(w.get(), Qt::Key_K, Qt::AltModifier);
    EXPECT_EQ(status(), "Select a clip to add a keyframe.");
    QTest::keyClick(w.get(), Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(status(), "Select a clip with keyframes first.");

    w->select(id);
    // The clip starts at zero, so playhead and keyframe times are the same here. The repeated 1.25
    // replaces the keyframe already there.
    for (double t : {0.4, 1.25, 1.25}) {
        w->set_playhead(t);
        QTest::keyClick(w.get(), Qt::Key_K, Qt::AltModifier);
    }
    // Twice at the same playhead: one keyframe, two steps.
    ASSERT_EQ(clip(id).keyframes.size(), 2u);
    EXPECT_EQ(w->labels.mid(w->labels.size() - 2), QStringList({"Add Keyframe @ 1.25s", "Add Keyframe @ 1.25s"}));
    QTest::keyClick(w.get(), Qt::Key_Left, Qt::AltModifier);
    // The playhead stood on the keyframe at 1.25, and the walk goes to the one before it and does
    // not stop at the one it is on.
    EXPECT_NEAR(w->playhead(), 0.4, 1e-9);
    QTest::keyClick(w.get(), Qt::Key_Left, Qt::AltModifier); // nothing before the first
    EXPECT_NEAR(w->playhead(), 0.4, 1e-9);
    QTest::keyClick(w.get(), Qt::Key_Right, Qt::AltModifier);
    EXPECT_NEAR(w->playhead(), 1.25, 1e-9);
}

} // namespace
} // namespace qv::test
