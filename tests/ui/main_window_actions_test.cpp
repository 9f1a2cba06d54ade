/*
 * Drives the main window with real key presses and direct calls, then checks that window, timeline
 * canvas, toolbar and status bar agree. The tests cover tools, snapping, zoom, frame stepping,
 * following playback, and the menus and shortcut overview. Those that need content change the
 * project directly and commit it before looking at the view. Playback is imitated by calling the
 * window's time and playing handlers through test::access, so no engine has to play the clip.
 */
#include "ui_fixture.h"

#include "ui/timeline/timeline.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

namespace qv::test {
namespace {

class ActionsTest : public UiTest {
protected:
    // Finds the canvas by type anywhere below the window. The result is dereferenced without a
    // check, so every window used here must contain one.
    static TimelineCanvas* canvas(MainWindow& w) { return w.findChild<TimelineCanvas*>(); }
    static QStringList entries(QMenu* menu) {
        QStringList out;
        for (const QAction* action : menu->actions())
            out << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return out;
    }
};

// The window starts on Select, so V is tried last: pressed first, it would pass without having
// changed anything.
TEST_F(ActionsTest, ToolKeysChooseTheCanvasToolCheckTheButtonAndShowTheHint) {
    auto w = shown_window();
    ASSERT_EQ(w->tool_actions.size(), 4u);
    EXPECT_TRUE(w->tool_actions[0]->isChecked());
    EXPECT_EQ(w->tool_actions[1]->toolTip(), "Ripple edit: trim an edge and later clips follow  (B)");
    struct Case {
        Qt::Key key;
        const char* tool;
        size_t index;
        const char* hint;
    };
    const Case cases[] = {
        {Qt::Key_C, "razor", 3, "Razor: click a clip to cut it (S cuts at the playhead)."},
        {Qt::Key_Y, "slip", 2, "Slip: drag inside a clip to change which part of the source plays."},
        {Qt::Key_B, "ripple", 1, "Ripple edit: drag a clip edge; later clips follow so no gap is left."},
        {Qt::Key_V, "select", 0, "Select: drag clips to move, drag clip edges to trim."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        QTest::keyClick(w.get(), c.key);
        EXPECT_EQ(tool_name(canvas(*w)->tool), c.tool);
        EXPECT_EQ(w->statusBar()->currentMessage(), c.hint);
        // Compares each action's state with "is this the chosen one", so a previous tool that
        // stays checked fails as well as a new one that isn't checked.
        for (size_t i = 0; i < w->tool_actions.size(); ++i)
            EXPECT_EQ(w->tool_actions[i]->isChecked(), i == c.index);
    }
    // The razor button in the timeline toolbar shows the checked state.
    QTest::keyClick(w.get(), Qt::Key_C);
    // The loop above ended on Select, hence the extra press of C. The button is recognised by its
    // default action, and one checked match among all tool buttons is enough.
    bool razor_button_checked = false;
    for (const QToolButton* button : w->findChildren<QToolButton*>())
        razor_button_checked |= button->defaultAction() == w->tool_actions[3] && button->isChecked();
    EXPECT_TRUE(razor_button_checked);
}

// The setting is visible in two places, the action and the canvas flag, and the key has to move
// both together.
TEST_F(ActionsTest, SnappingStartsOnAndNTurnsItOffAndOn) {
    auto w = shown_window();
    EXPECT_TRUE(w->a_snap->isChecked());
    EXPECT_TRUE(canvas(*w)->snap_on);
    QTest::keyClick(w.get(), Qt::Key_N);
    EXPECT_FALSE(w->a_snap->isChecked());
    EXPECT_FALSE(canvas(*w)->snap_on);
    QTest::keyClick(w.get(), Qt::Key_N);
    EXPECT_TRUE(canvas(*w)->snap_on);
}

TEST_F(ActionsTest, ZoomAndFitKeysDriveTheTimeline) {
    auto w = shown_window();
    // A clip of 60 s gives Fit a known length to work with.
    w->project.put_media({"m1", "/media/a.mp4", "video", 60.0, 640, 360, 25.0, true});
    w->project.place_clip("m1", std::nullopt, 0.0);
    w->commit(QStringLiteral("Add Clip"));
    TimelineCanvas* c = canvas(*w);
    const double pps = c->pps;
    QTest::keyClick(w.get(), Qt::Key_Equal);
    // One step in multiplies the scale by 1.25 and one step out undoes it, so the scale must be
    // back at its start value before Fit is tried.
    EXPECT_NEAR(c->pps, pps * 1.25, 1e-9);
    QTest::keyClick(w.get(), Qt::Key_Minus);
    EXPECT_NEAR(c->pps, pps, 1e-9);
    QTest::keyClick(w.get(), Qt::Key_Backslash);
    // Fit leaves 5% spare: 60 s counts as 63 s. With 630 px left after HEADER_W and the 40 px, the
    // scale is 10 px per second; below 252 px the lower limit of 4 applies.
    EXPECT_NEAR(c->pps, std::max(4.0, (c->width() - HEADER_W - 40) / (60.0 * 1.05)), 1e-9);
    EXPECT_DOUBLE_EQ(c->scroll, 0.0);
}

TEST_F(ActionsTest, FrameSteppingGoesToTheNearestFrameAndNeverBeforeZero) {
    auto w = shown_window();
    // At 25 fps a frame lasts 0.04 s. A step rounds the time to a frame, adds the count and
    // converts back: 0.999 s is frame 24.975, so 25, plus 1 is 26, which is 1.04 s.
    w->project.fps = 25;
    struct Case {
        double from;
        int frames;
        double to;
    };
    const Case cases[] = {
        {0.02, 1, 0.08},  // half a frame rounds up to frame 1, one more is frame 2
        {0.02, -1, 0.0},  // frame 1 back to frame 0
        {0.0, -1, 0.0},   // nothing before the start
        {1.0, 3, 1.12},   // whole frames stay whole
        {0.999, 1, 1.04}, // a time just short of a frame counts as that frame
    };
    // The timeline is still empty here, yet steps forward are expected to land past 0, so its end
    // must not limit them. Each case sets its own start and does not depend on the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        w->set_playhead(c.from);
        w->step(c.frames);
        EXPECT_NEAR(w->playhead(), c.to, 1e-9);
        EXPECT_NEAR(canvas(*w)->playhead, c.to, 1e-9);
    }
    // The arrow keys, Home and End step and jump the same way.
    w->project.put_media({"m1", "/media/a.mp4", "video", 6.0, 640, 360, 25.0, true});
    w->project.place_clip("m1", std::nullopt, 0.0);
    w->commit(QStringLiteral("Add Clip"));
    // The last case left the playhead at 1.04, so it is put back on frame 25. Right gives frame
    // 26, and two presses of Left give frame 24, or 0.96 s.
    w->set_playhead(1.0);
    QTest::keyClick(w.get(), Qt::Key_Right);
    EXPECT_NEAR(w->playhead(), 1.04, 1e-9);
    QTest::keyClick(w.get(), Qt::Key_Left);
    QTest::keyClick(w.get(), Qt::Key_Left);
    EXPECT_NEAR(w->playhead(), 0.96, 1e-9);
    QTest::keyClick(w.get(), Qt::Key_End);
    // The single clip starts at 0 and lasts 6 s, so End lands on 6.0.
    EXPECT_NEAR(w->playhead(), 6.0, 1e-9);
    EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("tcMain"))->text(), "00:00:06:00");
    QTest::keyClick(w.get(), Qt::Key_Home);
    EXPECT_NEAR(w->playhead(), 0.0, 1e-9);
}

TEST_F(ActionsTest, TheTimelineFollowsTheEngineTimeOnlyWhilePlaying) {
    auto w = shown_window();
    w->project.put_media({"m1", "/media/a.mp4", "video", 600.0, 640, 360, 25.0, true});
    w->project.place_clip("m1", std::nullopt, 0.0);
    w->commit(QStringLiteral("Add Clip"));
    TimelineCanvas* c = canvas(*w);
    // Three view widths away, so the time is certain to be outside the visible part whatever the
    // window size.
    const double far = c->view_seconds() * 3;
    test::access(*w).on_time(far);
    EXPECT_DOUBLE_EQ(c->playhead, far);
    EXPECT_DOUBLE_EQ(c->scroll, 0.0); // paused: the view stays where the user left it
    test::access(*w).on_playing(true);
    EXPECT_TRUE(w->playing());
    test::access(*w).on_time(far * 2);
    // The view has to contain the playhead, but where in the view is left open. If it shows 20 s,
    // the time is 120 and scroll may be anything from 100 to 120.
    EXPECT_GT(c->scroll, 0.0);
    EXPECT_LE(c->scroll, far * 2);
    EXPECT_GE(c->scroll + c->view_seconds(), far * 2);
    test::access(*w).on_playing(false);
    EXPECT_FALSE(w->playing());
}

TEST_F(ActionsTest, MenusTipsAndTheShortcutOverviewFollowTheActions) {
    auto w = shown_window();
    EXPECT_EQ(entries(w->menu("Edit")),
              (QStringList{"&Undo", "&Redo", "-", "&Copy Clips", "&Paste Clips at Playhead", "D&uplicate Clips"}));
    EXPECT_EQ(entries(w->menu("Clip")),
              (QStringList{"&Split at Playhead", "&Delete Clip", "&Ripple Delete", "&Reverse Clip", "Detach &Audio",
                           "&Freeze Frame (3 s)", "-", "Audio EQ / Noise Reduction / Loudness\u2026",
                           "Color Curves && Scopes\u2026", "-", "Speed", "-", "Add / Remove &Keyframe",
                           "Previous Keyframe", "Next Keyframe"}));
    EXPECT_EQ(w->a_keyframe->toolTip(), "Add / Remove Keyframe  (Alt+K)");
    // Looks at the last two entries alone, so commands added higher up in this menu don't affect
    // the check.
    EXPECT_EQ(entries(w->menu("View")).mid(entries(w->menu("View")).size() - 2),
              (QStringList{"-", "Keyboard Shortcuts"}));
    EXPECT_EQ(w->a_copy->toolTip(), "Copy Clips  (Ctrl+C)");
    EXPECT_EQ(w->a_freeze->toolTip(), "Freeze Frame (3 s)  (Ctrl+Alt+F)");
    EXPECT_EQ(w->a_fit->shortcut(), QKeySequence(Qt::Key_Backslash));

    const std::vector<ShortcutRow> rows = w->shortcut_rows();
    // Label and keys must both match exactly within one row. That is why an empty key string can
    // be used below to show that a command without a shortcut has no row.
    auto has = [&rows](const QString& label, const QString& keys) {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const ShortcutRow& r) { return r.label == label && r.shortcut == keys; });
    };
    EXPECT_TRUE(has("Ripple edit", "B"));
    EXPECT_TRUE(has("Razor", "C"));
    EXPECT_TRUE(has("Split at Playhead", "S"));
    EXPECT_TRUE(has("Split at Playhead (alt)", "Ctrl+K"));
    EXPECT_TRUE(has("New Project", "Ctrl+N"));
    EXPECT_TRUE(has("Keyboard Shortcuts", "F1"));
    // Rows follow the order the actions were made in; actions without a shortcut are left out.
    EXPECT_EQ(rows.front().label, "New Project");
    EXPECT_FALSE(has("Reset Layout", ""));

    // Filled inside the hook and checked after the key press, because the dialog may be gone by
    // then.
    QString title;
    QSize size;
    QString table;
    boxes.on_dialog = [&](QDialog& dialog) {
        title = dialog.windowTitle();
        size = dialog.size();
        table = dialog.findChild<QLabel*>(QStringLiteral("shortcutTable"))->text();
        EXPECT_EQ(dialog.findChild<QScrollArea*>()->frameShape(), QFrame::NoFrame);
        return QDialog::Accepted;
    };
    QTest::keyClick(w.get(), Qt::Key_F1);
    EXPECT_EQ(title, "Keyboard Shortcuts");
    EXPECT_EQ(size, QSize(420, 520));
    // Compared as raw HTML, so a change to the cell padding fails here even when the visible text
    // stays the same.
    EXPECT_TRUE(table.contains("<td style=\"padding: 3px 18px 3px 0px;\">Ripple edit</td>"));
    EXPECT_TRUE(table.contains("<b>Ctrl+Shift+S</b>"));
}

} // namespace
} // namespace qv::test
