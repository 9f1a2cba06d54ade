#include "ui_fixture.h"

#include "ui/timeline/timeline.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>

namespace qv::test {
namespace {

// The right-click menus of the timeline and the marker name field, driven with the mouse and keys on
// the real window and checked in the saved project.
class ContextMenuTest : public UiTest {
protected:
    std::unique_ptr<MainWindow> w = shown_window();
    TimelineCanvas* canvas = nullptr;

    void SetUp() override {
        UiTest::SetUp();
        w->resize(1280, 800);
        canvas = w->findChild<TimelineCanvas*>();
        ASSERT_NE(canvas, nullptr);
        canvas->snap_on = false;
        canvas->pps = 80.0;
        w->project.put_media({"m1", "/media/a.mp4", "video", 10.0, 640, 360, 30.0, false});
    }

    QPoint at(double t, int row) const {
        return QPoint(static_cast<int>(std::lround(canvas->t2x(t))), static_cast<int>(canvas->track_y(row)) + 18);
    }
    QPoint in_ruler(double t) const { return QPoint(static_cast<int>(std::lround(canvas->t2x(t))), RULER_H / 2); }

    // Right-clicks `p` and, once the menu is open, hands it to `use` (which must close it).
    void right_click(QPoint p, std::function<void(QMenu&)> use) {
        bool opened = false;
        auto* poll = new QTimer(w.get());
        QObject::connect(poll, &QTimer::timeout, poll, [&opened, poll, use] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            opened = true;
            use(*menu);
        });
        poll->start(10);
        QTest::mouseClick(canvas, Qt::RightButton, {}, p);
        if (!opened) {
            poll->stop();
            poll->deleteLater();
        }
        ASSERT_TRUE(opened) << "no menu opened";
    }
    static void pick(QMenu& menu, const QAction* action) {
        ASSERT_TRUE(menu.actions().contains(const_cast<QAction*>(action)));
        QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(const_cast<QAction*>(action)).center());
    }
    Project saved() {
        boxes.files = {dir.file("menus.qvproj")};
        EXPECT_TRUE(w->save_project());
        return Project::load(dir.file("menus.qvproj"));
    }
};

TEST_F(ContextMenuTest, AClipsMenuSelectsItFirstAndRunsTheWindowsCommands) {
    const QString a = w->project.place_clip("m1", 0, 0.0)->id;
    ASSERT_TRUE(w->project.trim_right(a, 2.0));
    const QString b = w->project.place_clip("m1", 0, 2.0)->id;
    ASSERT_TRUE(w->project.trim_right(b, 5.0));
    const QString c = w->project.place_clip("m1", 0, 5.0)->id;
    w->commit(QStringLiteral("Lay Out"));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(1.0, 0));
    ASSERT_EQ(w->selected(), a);

    // A right-click on the unselected middle clip selects it and offers the menu bar's own actions.
    const size_t steps = w->history.size();
    right_click(at(3.5, 0), [&](QMenu& menu) {
        EXPECT_EQ(w->selected_ids(), QStringList{b});
        QList<QAction*> expected{w->a_split,  w->a_copy,   w->a_paste,  w->a_dup,
                                 w->a_delete, w->a_ripple, w->a_detach, w->a_reverse};
        QList<QAction*> shown;
        QMenu* speed = nullptr;
        for (QAction* action : menu.actions()) {
            if (action->menu())
                speed = action->menu();
            else if (!action->isSeparator())
                shown << action;
        }
        EXPECT_EQ(shown, expected);
        ASSERT_NE(speed, nullptr);
        const QList<QAction*> presets = speed->actions();
        EXPECT_EQ(std::vector<QAction*>(presets.begin(), presets.end()), w->speed_actions);
        pick(menu, w->a_ripple);
    });
    ASSERT_EQ(w->history.size(), steps + 1);
    Project file = saved();
    EXPECT_EQ(file.clip(b), nullptr);
    ASSERT_NE(file.clip(c), nullptr);
    EXPECT_NEAR(file.clip(c)->start, 2.0, 1e-9) << "the row closed up";

    // Within a multi-selection the menu works on all of it: Duplicate copies both clips.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(1.0, 0));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ControlModifier, at(3.0, 0));
    ASSERT_EQ(w->selected_ids().size(), 2);
    right_click(at(1.0, 0), [&](QMenu& menu) { pick(menu, w->a_dup); });
    EXPECT_EQ(saved().clips.size(), 4u);
}

TEST_F(ContextMenuTest, MarkersAreRenamedInPlaceAndDeletedFromTheirMenu) {
    w->project.add_marker(3.0, QStringLiteral("Marker 1"));
    w->commit(QStringLiteral("Add Timeline Marker"));
    const QString id = w->project.markers[0].id;

    // A double-click opens the name field over the marker; Enter keeps the name as one step.
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, in_ruler(3.0));
    auto* field = canvas->findChild<QLineEdit*>(QStringLiteral("markerNameEdit"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isVisible());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->selectedText(), "Marker 1");
    size_t steps = w->history.size();
    QTest::keyClicks(field, "Chorus M2"); // letters that are also window shortcuts go to the field
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->isVisible());
    ASSERT_EQ(w->history.size(), steps + 1);
    EXPECT_EQ(w->labels.last(), "Rename Timeline Marker");
    EXPECT_EQ(w->project.markers.size(), 1u);
    EXPECT_EQ(saved().marker(id)->label, "Chorus M2");
    QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w->project.marker(id)->label, "Marker 1");

    // "Rename Marker…" in its menu opens the same field; Esc leaves the name as it was.
    steps = w->history.size();
    right_click(in_ruler(3.0), [&](QMenu& menu) {
        EXPECT_EQ(menu.actions(), (QList<QAction*>{w->a_marker_rename, w->a_marker_delete}));
        pick(menu, w->a_marker_rename);
    });
    ASSERT_TRUE(field->isVisible());
    QApplication::setActiveWindow(w.get()); // the window manager's part once the menu has gone
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000)) << "typing goes to the name";
    QTest::keyClicks(field, "Bridge");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());
    EXPECT_EQ(w->project.marker(id)->label, "Marker 1");
    EXPECT_EQ(w->history.size(), steps);

    // Delete from the menu of a marker that was not selected.
    w->project.add_marker(6.0);
    w->commit(QStringLiteral("Add Timeline Marker"));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, in_ruler(6.0));
    right_click(in_ruler(3.0), [&](QMenu& menu) { pick(menu, w->a_marker_delete); });
    const Project file = saved();
    ASSERT_EQ(file.markers.size(), 1u);
    EXPECT_DOUBLE_EQ(file.markers[0].time, 6.0);
}

} // namespace
} // namespace qv::test
