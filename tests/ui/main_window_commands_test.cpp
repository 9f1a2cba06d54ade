// Every command of the window reached the way a user reaches it: its key on the focused widget, or its
// entry in the menu that lists it, and what each one changed in the project or the window.
#include "ui_fixture.h"

#include "support/media.h"
#include "support/microphones.h"
#include "support/project_builder.h"
#include "support/wait.h"
#include "ui/effect_controls.h"
#include "ui/panels/media_bin.h"
#include "ui/panels/properties_panel.h"
#include "ui/timeline/timeline.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <set>

namespace qv::test {
namespace {

// The titles of the top-bar menus, in bar order.
const char* const MENUS[] = {"File", "Edit", "Insert", "Clip", "Canvas", "Playback", "View"};

// The menu (or submenu) of the top bar that lists `action`; null when none does.
QMenu* menu_listing(MainWindow& w, const QAction* action) {
    // The list doubles as a work queue: it starts with the seven top-level menus, and submenus
    // found on the way join its end, so the search goes level by level rather than diving into the
    // first submenu.
    std::vector<QMenu*> open;
    for (const char* title : MENUS)
        open.push_back(w.menu(QLatin1String(title)));
    // Loops by index and re-reads the size because push_back below grows the vector while it is
    // being walked; an iterator or range-for could be invalidated by that.
    for (size_t i = 0; i < open.size(); ++i) {
        for (QAction* entry : open[i]->actions()) {
            // The match is tested before the submenu, so an action that opens a submenu is itself
            // found in its parent menu.
            if (entry == action)
                return open[i];
            if (entry->menu())
                open.push_back(entry->menu());
        }
    }
    return nullptr;
}

// Presses the first key combination of `keys` on whatever widget has the focus.
void press(MainWindow& w, const QKeySequence& keys) {
    // A Qt key combination packs the key and its modifiers into one integer. Ctrl+Z is 0x04000000
    // | 0x5A: masking the modifiers out leaves Key_Z, and masking the key out leaves
    // ControlModifier. An empty sequence has no key to send, so run_command() checks for that
    // before calling here.
    const int combo = keys[0];
    // Sending the key to the focused widget rather than straight to the window gives that widget
    // the chance to keep it, which the focus and typing tests depend on. The window is the target
    // when nothing has the focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &w;
    QTest::keyClick(target, Qt::Key(combo & ~Qt::KeyboardModifierMask),
                    Qt::KeyboardModifiers(combo & Qt::KeyboardModifierMask));
}

// Opens the menu that lists `action` and clicks its entry.
void choose(MainWindow& w, QAction* action) {
    QMenu* menu = menu_listing(w, action);
    // A failed ASSERT returns from this helper alone, not from the test, so the caller goes on to
    // its own check after the failure is recorded.
    ASSERT_NE(menu, nullptr) << action->text().toStdString() << " is in no menu";
    // popup() returns at once, where exec() would block in its own event loop and the click below
    // would never be reached.
    menu->popup(w.mapToGlobal(QPoint(40, 60)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // The entry's rectangle is in the menu's own coordinates, which is also what mouseClick()
    // expects, so no mapping is needed. It is read after the menu is exposed, when its layout is
    // done.
    const QRect entry = menu->actionGeometry(action);
    ASSERT_TRUE(entry.isValid());
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, entry.center());
    // Lets events queued by the click be handled before the caller checks the result.
    QCoreApplication::processEvents();
}

// The way a user reaches the command: by its key when it has one, else through its menu.
void run_command(MainWindow& w, QAction* action) {
    // shortcut() is the action's primary key, and press() sends its first combination, so further
    // shortcuts on the same action are not tried here.
    if (!action->shortcut().isEmpty())
        press(w, action->shortcut());
    else
        choose(w, action);
}

// Shared ground for the tests below. scene() builds a fresh window and refills the clip ids, while
// message boxes and modal dialogs go through the fixture's boxes object, which records them
// instead of waiting for a user.
class CommandsTest : public UiTest {
protected:
    // Declared before video because members are initialised in order and the video file is created
    // inside this directory.
    TempDir files;
    // The length, size and frame rate here are repeated by hand in scene() when the media is
    // registered, so change both together.
    QString video = make_video(files.file("v.mp4"), 4.0, {160, 90}, 25, 440.0);
    // Both ids belong to the window scene() built last; calling it again replaces them.
    QString clip_a;
    QString clip_b;
    QStringList dialogs;     // titles of the modal dialogs shown, in order
    double pps_before = 0.0; // the timeline's zoom just before the command

    // The scene every command starts from: one video with sound placed twice on the picture row, one
    // undo step recorded, the first clip selected, the playhead one second in and the timeline focused.
    std::unique_ptr<MainWindow> scene() {
        MainWindowOptions options;
        options.boxes = &boxes;
        options.environment = [] { return EnvironmentFacts{}; };
        options.autosave_dir = autosave_dir();
        options.proxy_dir = files.file("Proxies");
        options.freeze_dir = files.file("Freeze Frames");
        options.voiceover_dir = files.file("Voiceovers");
        options.microphones = microphones_of({std::make_shared<FakeMicrophone>(QStringLiteral("Desk mic"))});
        // Has to run before the window is constructed. The panel commands store layout2/left_on
        // and layout2/right_on, and a stored "false" would otherwise carry over into the next
        // case.
        QSettings(SETTINGS_ORG, SETTINGS_APP).clear(); // the layout the last window left stays with it
        auto w = std::make_unique<MainWindow>(std::move(options));
        const QString media = QStringLiteral("m1");
        w->project.put_media({media, video, QStringLiteral("video"), 4.0, 160, 90, 25.0, true});
        // The clips cover 0 to 4 and 4 to 8 seconds without a gap. The table relies on this: End
        // lands on 8.0, and a ripple delete of the first clip brings the second from 4.0 to 0.0.
        clip_a = put_clip(w->project, media, 0, 0.0, 4.0)->id;
        clip_b = put_clip(w->project, media, 0, 4.0, 4.0)->id;
        // This step is what the undo case takes back, leaving a project with no clips.
        w->commit(QStringLiteral("Scene"));
        w->show();
        QApplication::setActiveWindow(w.get());
        // Key presses go to QApplication::focusWidget(), which is set only while a window of the
        // application is active, so activation is waited for before the focus is given out.
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        w->select(clip_a);
        // One second lies inside the first clip, so Split has something to cut and there is room
        // to step a frame or jump to a keyframe on either side.
        w->set_playhead(1.0);
        canvas(*w)->setFocus();
        boxes.shown.clear();
        dialogs.clear();
        // Stands in for running a modal dialog: the title is noted and Rejected comes back, so the
        // command ends as if the user had cancelled. A test that needs the dialog accepted
        // replaces this handler.
        boxes.on_dialog = [this](QDialog& d) {
            dialogs << d.windowTitle();
            return int(QDialog::Rejected);
        };
        return w;
    }
    static TimelineCanvas* canvas(MainWindow& w) { return w.findChild<TimelineCanvas*>(); }
    // Returns null once the clip is gone, which is how the delete checks recognise success. The
    // lookup is repeated for each check instead of keeping a pointer across edits.
    static const Clip* clip(MainWindow& w, const QString& id) { return w.project.clip(id); }
    QString last_shown() const {
        // Joins kind and title, so a file chooser reads as "open: Import media". Gives an empty
        // string when no box was shown.
        return boxes.shown.empty() ? QString() : boxes.shown.back().kind + ": " + boxes.shown.back().title;
    }
};

// One command: how to find it, what to set up first, and what it must have changed.
struct CommandCase {
    const char* name;
    // Takes the window as a parameter because each case runs in a new one, so the action pointers
    // do not exist yet when the table is built.
    std::function<QAction*(MainWindow&)> find;
    std::function<void(MainWindow&)> prepare; // may be empty
    std::function<void(MainWindow&)> check;
};

// Walks a table of commands. Each case gets its own scene, an optional preparation, the real key
// or menu click and a check; the actions met on the way are then compared with the window's own
// list, so a newly added command fails here until it has a row.
TEST_F(CommandsTest, EveryCommandRunsItsHandlerFromItsKeyOrMenu) {
#define ACT(member) [](MainWindow& w) { return w.member; }
// The index is the action's position in the window's list, so reordering that list means
// reordering the rows here.
#define AT(list, i) [](MainWindow& w) { return w.list.at(i); }
    auto with_label = [](const char* label) {
        return [label](MainWindow& w) { EXPECT_EQ(w.labels.back(), QLatin1String(label)); };
    };
    // Compares the whole list, so a command that opens a second dialog fails as well as one that
    // opens none.
    auto dialog = [this](const char* title) {
        return [this, title](MainWindow&) { EXPECT_EQ(dialogs, QStringList{QLatin1String(title)}); };
    };
    auto shown = [this](const char* what) {
        return [this, what](MainWindow&) { EXPECT_EQ(last_shown(), QLatin1String(what)); };
    };
    // Captures this rather than the id, because the table is built before the first scene() call
    // and clip_a is still empty then. The id is read when the check runs.
    auto speed = [this](double value) {
        return [this, value](MainWindow& w) { EXPECT_DOUBLE_EQ(clip(w, clip_a)->speed, value); };
    };
    // Cross-multiplies to stay in whole numbers: 1080 x 1920 passes as 9:16 because 1080 * 16 and
    // 1920 * 9 are both 17280.
    auto aspect = [](int aw, int ah) {
        return [aw, ah](MainWindow& w) { EXPECT_EQ(w.project.width * ah, w.project.height * aw); };
    };
    auto quality = [](int limit) { return [limit](MainWindow& w) { EXPECT_EQ(w.quality_limit, limit); }; };
    auto tool = [](const char* id) {
        return [id](MainWindow& w) { EXPECT_EQ(tool_name(canvas(w)->tool), QLatin1String(id)); };
    };
    // A keyframe on the first clip at t, the playhead back at one second.
    auto keyframe_at = [](double t) {
        return [t](MainWindow& w) {
            w.set_playhead(t);
            w.add_keyframe_at_playhead();
            w.set_playhead(1.0);
        };
    };
    auto playhead_at = [](double t) { return [t](MainWindow& w) { EXPECT_NEAR(w.playhead(), t, 1e-9); }; };
    // The answer is queued ahead of the command, since the question is asked and answered while
    // the command is still running.
    auto discard = [this](MainWindow&) { boxes.answers.push_back(QMessageBox::Discard); };
    // A step is a thirtieth of a second although the video has 25 frames per second: one step back
    // from 1.0 gives about 0.9667, not 0.96.
    const double frame = 1.0 / 30.0;

    const std::vector<CommandCase> cases = {
        {"new", ACT(a_new), discard, dialog("New Project")},
        {"open", ACT(a_open), discard, shown("open: Open project")},
        {"save", ACT(a_save), [this](MainWindow& w) { w.path = files.file("s.qvproj"); },
         [this](MainWindow& w) {
             // The path was set in the preparation, so Save writes there directly, without a file
             // chooser.
             EXPECT_TRUE(QFile::exists(files.file("s.qvproj")));
             EXPECT_FALSE(w.dirty);
         }},
        {"save as", ACT(a_saveas), {}, shown("save: Save project")},
        {"import", ACT(a_import), {}, shown("open: Import media")},
        {"title", ACT(a_title), {}, with_label("Add Title")},
        {"lower third", ACT(a_lower), {}, with_label("Add Lower third")},
        {"subtitle", ACT(a_subtitle), {}, with_label("Add Subtitle")},
        {"layer", ACT(a_layer), {}, [](MainWindow& w) { EXPECT_EQ(w.project.video_track_count(), 2); }},
        {"audio track",
         ACT(a_atrack),
         {},
         [](MainWindow& w) {
             EXPECT_EQ(w.project.tracks.size(), 3u);
             EXPECT_EQ(w.project.tracks.back().kind, "audio");
         }},
        {"record", ACT(a_record), {}, dialog("Record Voiceover")},
        {"prune", ACT(a_prune), [](MainWindow& w) { w.add_video_layer(); },
         [](MainWindow& w) { EXPECT_EQ(w.project.video_track_count(), 1); }},
        {"export", ACT(a_export), {}, dialog("Export Video")},
        {"settings", ACT(a_settings), {}, dialog("Project Settings")},
        {"marker",
         ACT(a_marker),
         {},
         [](MainWindow& w) {
             // ASSERT rather than EXPECT, because front() on an empty list is undefined behaviour.
             ASSERT_EQ(w.project.markers.size(), 1u);
             EXPECT_DOUBLE_EQ(w.project.markers.front().time, 1.0);
         }},
        {"delete marker", ACT(a_marker_delete),
         [](MainWindow& w) {
             w.add_marker();
             w.selected_marker = w.project.markers.front().id;
         },
         [](MainWindow& w) { EXPECT_TRUE(w.project.markers.empty()); }},
        {"srt import", ACT(a_srt_import), {}, shown("open: Import SRT captions")},
        {"srt export", ACT(a_srt_export), {}, shown("information: Export captions")},
        {"audio processing", ACT(a_audio_processing), {}, dialog("Audio processing")},
        {"color curves", ACT(a_color_curves), {}, dialog("Color Curves & Scopes")},
        {"export mlt", ACT(a_export_mlt), {}, shown("save: Export MLT XML")},
        {"export edl", ACT(a_export_edl), {}, shown("save: Export EDL")},
        {"aspect 16:9", AT(aspect_actions, 0), [](MainWindow& w) { w.switch_canvas(1, 1); }, aspect(16, 9)},
        {"aspect 9:16", AT(aspect_actions, 1), {}, aspect(9, 16)},
        {"aspect 1:1", AT(aspect_actions, 2), {}, aspect(1, 1)},
        {"aspect 4:5", AT(aspect_actions, 3), {}, aspect(4, 5)},
        {"background color", ACT(a_bg_color), [](MainWindow& w) { w.set_canvas_background("blur"); },
         [](MainWindow& w) { EXPECT_EQ(w.project.bg_mode, "color"); }},
        {"background blur", ACT(a_bg_blur), {}, [](MainWindow& w) { EXPECT_EQ(w.project.bg_mode, "blur"); }},
        {"background pick", ACT(a_bg_pick), {}, shown("color: Canvas color")},
        {"quit", ACT(a_quit), discard, [](MainWindow& w) { EXPECT_FALSE(w.isVisible()); }},
        {"use proxies", ACT(a_proxy_use), {}, [](MainWindow& w) { EXPECT_FALSE(w.use_proxies); }},
        {"generate proxies",
         ACT(a_proxy_all),
         {},
         [](MainWindow& w) {
             // The scene's video is just 160 x 90, so there is nothing to generate and the command
             // answers in the status bar.
             EXPECT_EQ(w.statusBar()->currentMessage(),
                       "Nothing to do: every video is already small enough or has a proxy.");
         }},
        {"clear proxies",
         ACT(a_proxy_clear),
         {},
         [](MainWindow& w) { EXPECT_EQ(w.statusBar()->currentMessage(), "Removed 0 proxy file(s) (0 MB)."); }},
        {"quality full", AT(quality_actions, 0), [](MainWindow& w) { w.set_playback_quality(480); }, quality(960)},
        {"quality half", AT(quality_actions, 1), {}, quality(640)},
        {"quality low", AT(quality_actions, 2), {}, quality(480)},
        {"undo", ACT(a_undo), {}, [](MainWindow& w) { EXPECT_TRUE(w.project.clips.empty()); }},
        {"redo", ACT(a_redo), [](MainWindow& w) { w.undo(); },
         [](MainWindow& w) { EXPECT_EQ(w.project.clips.size(), 2u); }},
        {"split", ACT(a_split), {}, [](MainWindow& w) { EXPECT_EQ(w.project.clips.size(), 3u); }},
        {"split alt", ACT(a_split2), {}, [](MainWindow& w) { EXPECT_EQ(w.project.clips.size(), 3u); }},
        {"delete",
         ACT(a_delete),
         {},
         [this](MainWindow& w) {
             EXPECT_EQ(clip(w, clip_a), nullptr);
             // A plain delete leaves a gap: the second clip stays at 4.0. Ripple delete, the next
             // case, closes it.
             EXPECT_DOUBLE_EQ(clip(w, clip_b)->start, 4.0);
         }},
        {"ripple delete",
         ACT(a_ripple),
         {},
         [this](MainWindow& w) {
             EXPECT_EQ(clip(w, clip_a), nullptr);
             EXPECT_DOUBLE_EQ(clip(w, clip_b)->start, 0.0);
         }},
        {"copy", ACT(a_copy), {}, [](MainWindow& w) { EXPECT_TRUE(w.clipboard().has_value()); }},
        {"paste", ACT(a_paste), [](MainWindow& w) { w.copy_selected(); },
         [](MainWindow& w) { EXPECT_EQ(w.project.clips.size(), 3u); }},
        {"duplicate", ACT(a_dup), {}, [](MainWindow& w) { EXPECT_EQ(w.project.clips.size(), 3u); }},
        {"reverse", ACT(a_reverse), {}, [this](MainWindow& w) { EXPECT_TRUE(clip(w, clip_a)->reverse); }},
        {"detach",
         ACT(a_detach),
         {},
         [](MainWindow& w) {
             // The sound becomes a third clip on row 1, beside the two picture clips that stay on
             // row 0.
             EXPECT_EQ(w.project.clips.size(), 3u);
             EXPECT_EQ(w.project.clips.back()->track, 1);
         }},
        {"freeze", ACT(a_freeze), {}, with_label("Freeze Frame")},
        {"speed 0.25", AT(speed_actions, 0), {}, speed(0.25)},
        {"speed 0.5", AT(speed_actions, 1), {}, speed(0.5)},
        {"speed 1", AT(speed_actions, 2), [](MainWindow& w) { w._apply_speed(2.0, false); }, speed(1.0)},
        {"speed 2", AT(speed_actions, 3), {}, speed(2.0)},
        {"speed 4", AT(speed_actions, 4), {}, speed(4.0)},
        {"speed 8", AT(speed_actions, 5), {}, speed(8.0)},
        {"keyframe", ACT(a_keyframe), {}, [this](MainWindow& w) { EXPECT_EQ(clip(w, clip_a)->keyframes.size(), 1u); }},
        {"previous keyframe", ACT(a_kf_prev), keyframe_at(0.5), playhead_at(0.5)},
        {"next keyframe", ACT(a_kf_next), keyframe_at(2.0), playhead_at(2.0)},
        {"play",
         ACT(a_play),
         {},
         [](MainWindow& w) {
             // Playback may take a moment to start, so the state is polled for up to five seconds.
             // It is then stopped before the window is destroyed.
             EXPECT_TRUE(wait_until([&] { return w.playing(); }, 5000));
             w.toggle_play();
         }},
        {"start", ACT(a_start), {}, playhead_at(0.0)},
        {"end", ACT(a_end), {}, playhead_at(8.0)},
        {"previous frame", ACT(a_prev), {}, playhead_at(1.0 - frame)},
        {"next frame", ACT(a_next), {}, playhead_at(1.0 + frame)},
        {"zoom in", ACT(a_zin), {}, [this](MainWindow& w) { EXPECT_NEAR(canvas(w)->pps, pps_before * 1.25, 1e-9); }},
        {"zoom out", ACT(a_zout), {}, [this](MainWindow& w) { EXPECT_NEAR(canvas(w)->pps, pps_before * 0.8, 1e-9); }},
        {"fit", ACT(a_fit), [](MainWindow& w) { canvas(w)->zoom_by(8.0); },
         [](MainWindow& w) { EXPECT_GE(canvas(w)->view_seconds(), 8.0); }},
        {"snapping", ACT(a_snap), {}, [](MainWindow& w) { EXPECT_FALSE(canvas(w)->snap_on); }},
        {"theme",
         ACT(a_theme),
         {},
         [](MainWindow& w) {
             // The theme belongs to the whole process, not to one window, so it is switched back
             // for the cases that follow.
             EXPECT_EQ(theme::current_name(), "light");
             w.toggle_theme();
         }},
        {"media panel",
         ACT(a_view_left),
         {},
         [this](MainWindow&) { EXPECT_EQ(setting("layout2/left_on").toString(), "false"); }},
        {"details panel",
         ACT(a_view_right),
         {},
         [this](MainWindow&) { EXPECT_EQ(setting("layout2/right_on").toString(), "false"); }},
        {"focus",
         ACT(a_focus),
         {},
         [this](MainWindow&) {
             EXPECT_EQ(setting("layout2/left_on").toString(), "false");
             EXPECT_EQ(setting("layout2/right_on").toString(), "false");
         }},
        {"reset layout", ACT(a_reset_layout), [](MainWindow& w) { w.a_focus->trigger(); },
         [this](MainWindow&) {
             EXPECT_EQ(setting("layout2/left_on").toString(), "true");
             EXPECT_EQ(setting("layout2/right_on").toString(), "true");
         }},
        {"shortcuts", ACT(a_shortcuts), {}, dialog("Keyboard Shortcuts")},
        {"tool select", AT(tool_actions, 0), [](MainWindow& w) { w.select_tool("razor"); }, tool("select")},
        {"tool ripple", AT(tool_actions, 1), {}, tool("ripple")},
        {"tool slip", AT(tool_actions, 2), {}, tool("slip")},
        {"tool razor", AT(tool_actions, 3), {}, tool("razor")},
    };
#undef ACT
#undef AT

    // Keyed by text and tooltip instead of by pointer, because the actions compared at the end
    // belong to a different window. Two commands sharing both strings would count as one.
    std::set<QString> covered;
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = scene();
        QAction* action = c.find(*w);
        ASSERT_NE(action, nullptr);
        // Noted before anything is prepared or run, so the strings come from an untouched scene,
        // as they do in the closing loop.
        covered.insert(action->text() + action->toolTip());
        if (c.prepare)
            c.prepare(*w);
        canvas(*w)->setFocus();
        // Drops what the preparation itself showed. The queued answers are left alone, or the
        // Discard put there by the preparation would be lost.
        boxes.shown.clear();
        dialogs.clear();
        // Read after the preparation, so the zoom checks compare with the scale in force when the
        // key was pressed.
        pps_before = canvas(*w)->pps;
        run_command(*w, action);
        c.check(*w);
    }
    // Every command of the window is in the table.
    auto w = scene();
    for (const QAction* action : w->actions())
        EXPECT_TRUE(covered.count(action->text() + action->toolTip())) << action->toolTip().toStdString();
}

// Commands refuse what they cannot do with a message of their own, so every one stays enabled; only
// undo and redo follow the history.
TEST_F(CommandsTest, OnlyUndoAndRedoFollowTheHistoryEveryOtherCommandStaysEnabled) {
    // One window serves all the situations and each starts from what the previous one left, so
    // their order matters: the undo needs the steps recorded before it, and the new project must
    // come last.
    auto w = scene();
    struct Situation {
        const char* name;
        std::function<void(MainWindow&)> make;
        bool undo;
        bool redo;
    };
    const Situation situations[] = {
        {"a clip selected", [](MainWindow&) {}, true, false},
        {"nothing selected", [](MainWindow& w) { w.select(std::nullopt); }, true, false},
        {"a title selected", [](MainWindow& w) { w.add_title(); }, true, false},
        {"a clip on a locked row",
         [this](MainWindow& w) {
             w.project.set_track_flag(0, QStringLiteral("locked"), true);
             w.commit(QStringLiteral("Lock"));
             w.select(clip_a);
         },
         true, false},
        {"after an undo", [](MainWindow& w) { w.undo(); }, true, true},
        {"back at the first step",
         [](MainWindow& w) {
             // Index 0 is the first recorded state. Nothing can be undone from there, while the
             // steps above it can still be redone.
             while (w.index > 0)
                 w.undo();
         },
         false, true},
        {"a new project",
         [this](MainWindow& w) {
             boxes.answers.push_back(QMessageBox::Discard);
             // Replaces the scene's handler, which rejects dialogs; with a rejected dialog no new
             // project would be made. The queued Discard answers the question about the current
             // one.
             boxes.on_dialog = [](QDialog&) { return int(QDialog::Accepted); };
             w.new_project();
         },
         false, false},
    };
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.name);
        s.make(*w);
        for (const QAction* action : w->actions()) {
            const bool expected = action == w->a_undo ? s.undo : action == w->a_redo ? s.redo : true;
            EXPECT_EQ(action->isEnabled(), expected) << action->toolTip().toStdString();
        }
    }
    // Shows that the last situation really replaced the project, rather than being cancelled with
    // the clips still there.
    EXPECT_TRUE(w->project.clips.empty());
}

// The keys reach the window from whatever widget holds the focus.
TEST_F(CommandsTest, KeysWorkFromEveryFocusedWidget) {
    struct Target {
        const char* name;
        std::function<QWidget*(MainWindow&)> find;
    };
    const Target targets[] = {
        {"timeline", [](MainWindow& w) -> QWidget* { return canvas(w); }},
        {"media bin", [](MainWindow& w) -> QWidget* { return w.media_bin()->list; }},
        {"monitor", [](MainWindow& w) -> QWidget* { return w.findChild<QWidget*>(QStringLiteral("previewView")); }},
        {"details field",
         [](MainWindow& w) -> QWidget* {
             // The panel also holds fields that are not visible at the moment, and a hidden widget
             // cannot take the focus.
             for (ScrubField* field : w.properties_panel()->findChildren<ScrubField*>())
                 if (field->isVisible())
                     return field;
             return nullptr;
         }},
        {"category tab", [](MainWindow& w) -> QWidget* { return w.findChild<QToolButton*>(QStringLiteral("catTab")); }},
        {"play button", [](MainWindow& w) -> QWidget* { return w.findChild<QToolButton*>(QStringLiteral("playBtn")); }},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        auto w = scene();
        // Run again before most keys, because a command may change the selection or move the
        // focus. It selects the clip first, since the details field is looked up among the fields
        // visible for the selection, and finds the widget anew each time.
        auto focus = [&] {
            w->select(clip_a);
            QWidget* widget = target.find(*w);
            ASSERT_NE(widget, nullptr);
            widget->setFocus();
            ASSERT_TRUE(widget->hasFocus());
        };
        focus();
        press(*w, QKeySequence(Qt::Key_M));
        EXPECT_EQ(w->project.markers.size(), 1u);
        focus();
        press(*w, QKeySequence(Qt::Key_Delete));
        EXPECT_EQ(clip(*w, clip_a), nullptr);
        // Pressed without restoring the focus, so undo has to work from wherever the deletion left
        // it.
        press(*w, QKeySequence(QKeySequence::Undo));
        EXPECT_NE(clip(*w, clip_a), nullptr);
        focus();
        press(*w, QKeySequence(Qt::Key_Right));
        // The marker, the deletion and its undo leave the playhead at 1.0, so one step right gives
        // 1.0 + 1/30.
        EXPECT_NEAR(w->playhead(), 1.0 + 1.0 / 30.0, 1e-9);
        focus();
        press(*w, QKeySequence(Qt::Key_F1));
        EXPECT_EQ(dialogs, QStringList{"Keyboard Shortcuts"});
        focus();
        // A focused QToolButton normally takes Space as a click on itself, so the tab and the
        // button are the demanding targets here.
        press(*w, QKeySequence(Qt::Key_Space));
        EXPECT_TRUE(wait_until([&] { return w->playing(); }, 5000));
        w->toggle_play();
    }
}

// While the user types a title, the keys of typing stay in the box: letters, Space, Delete and the
// arrows edit the text, and only the commands typing has no use for (Ctrl+S, F1) still reach the window.
TEST_F(CommandsTest, TheTitleBoxKeepsTheKeysOfTyping) {
    auto w = scene();
    w->add_title();
    // Dereferencing is valid because add_title() leaves the new title selected.
    const QString title = *w->selected();
    QPlainTextEdit* box = w->properties_panel()->title_text;
    ASSERT_TRUE(box->isVisible());
    box->setFocus();
    box->selectAll();
    // Counted after the title was added, so any later difference comes from the keys typed below.
    const int clips = static_cast<int>(w->project.clips.size());
    const double playhead = w->playhead();
    QTest::keyClicks(box, QStringLiteral("Sun mvcby"));
    // Starting from "Sun mvcby" with the cursor at the end: Left and Delete remove the y, Home and
    // Right go past the S, and Delete removes the u, which leaves "Sn mvcb".
    for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Delete, Qt::Key_Home, Qt::Key_Right, Qt::Key_Delete, Qt::Key_End})
        press(*w, QKeySequence(key));
    EXPECT_EQ(box->toPlainText(), "Sn mvcb");
    // The text reaches the project as it is typed; no Enter or change of focus is needed.
    EXPECT_EQ(QString::fromStdString(clip(*w, title)->title->value("text", "")), "Sn mvcb");
    EXPECT_EQ(static_cast<int>(w->project.clips.size()), clips);
    EXPECT_TRUE(w->project.markers.empty());
    EXPECT_DOUBLE_EQ(w->playhead(), playhead);
    EXPECT_FALSE(w->playing());
    EXPECT_TRUE(canvas(*w)->snap_on);
    EXPECT_EQ(tool_name(canvas(*w)->tool), "select");
    EXPECT_TRUE(box->hasFocus());

    // With a path set, Ctrl+S can save without asking for a file name.
    w->path = files.file("typed.qvproj");
    press(*w, QKeySequence(QKeySequence::Save));
    EXPECT_FALSE(w->dirty);
    press(*w, QKeySequence(Qt::Key_F1));
    EXPECT_EQ(dialogs, QStringList{"Keyboard Shortcuts"});
}

// A Details field passes the window's keys on while it only shows its value; once a click turns it into
// a text box, the keys of typing are the field's until the edit ends.
TEST_F(CommandsTest, AnEditedDetailsFieldKeepsTheKeysOfTyping) {
    auto w = scene();
    ScrubField* field = nullptr;
    for (ScrubField* f : w->properties_panel()->findChildren<ScrubField*>())
        if (!field && f->isVisible())
            field = f;
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_TRUE(field->editing());
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("125"));
    // From "125" with the cursor at the end, Left and Delete remove the 5; Home, Right and End
    // then move the cursor without changing "12".
    for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Delete, Qt::Key_Home, Qt::Key_Right, Qt::Key_End})
        press(*w, QKeySequence(key));
    EXPECT_EQ(field->text(), "12");
    // Had Delete reached the window, the selected clip would be gone; had the arrows reached it,
    // the playhead would have left 1.0.
    EXPECT_NE(clip(*w, clip_a), nullptr);
    EXPECT_DOUBLE_EQ(w->playhead(), 1.0);
    // Escape ends the edit, after which the same Right key that moved the text cursor steps the
    // playhead by one frame.
    press(*w, QKeySequence(Qt::Key_Escape));
    EXPECT_FALSE(field->editing());
    press(*w, QKeySequence(Qt::Key_Right));
    EXPECT_NEAR(w->playhead(), 1.0 + 1.0 / 30.0, 1e-9);
}

} // namespace
} // namespace qv::test
