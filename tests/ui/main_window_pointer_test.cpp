/*
 * Drives the timeline through synthetic clicks, keys and wheel events on a shown MainWindow, then
 * checks the project and what the canvas draws. SetUp() leaves one clip at 0 s as a committed
 * step, so a single Ctrl+Z gives an empty project. Tests set the view by writing pps (pixels per
 * second) and scroll (seconds) on the canvas, find click positions with t2x() and turn pixels back
 * into times with x2t(). Drawn texts are read from text_boxes() through overlaps() and has_text(),
 * not from pixels.
 */
#include "ui_fixture.h"

#include "core/ffmpeg_tools.h"
#include "ui/timeline/timeline.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

namespace qv::test {
namespace {

// The timeline as a user drives it with the pointer and the keys, on the real window.
class PointerTest : public UiTest {
protected:
    // Built together with the fixture object, so the window already exists when SetUp() starts,
    // and it is destroyed before the members of UiTest.
    std::unique_ptr<MainWindow> w = shown_window();
    TimelineCanvas* canvas = nullptr;
    QString clip_id;

    void SetUp() override {
        UiTest::SetUp();
        w->resize(1280, 800);
        canvas = w->findChild<TimelineCanvas*>();
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests use canvas
        // without checking it.
        ASSERT_NE(canvas, nullptr);
        w->project.put_media({"m1", "/media/a.mp4", "video", 10.0, 640, 360, 30.0, true});
        clip_id = w->project.place_clip("m1", 0, 0.0)->id;
        w->commit(QStringLiteral("Add Clip"));
    }
    // True when t times fps is a whole number, give or take floating-point error. At 30 fps, 1.2 s
    // is frame 36 and passes; 1.27 s is 38.1 and fails.
    static bool on_grid(double t, int fps) { return std::abs(t * fps - std::round(t * fps)) < 1e-6; }
};

TEST_F(PointerTest, ARulerClickPutsThePlayheadOnAFrameThatMarkersAndSplitsUse) {
    const int fps = w->project.fps;
    canvas->snap_on = false;
    // Pixels that fall between frames at three zoom levels.
    for (double pps : {80.0, 37.0, 400.0}) {
        SCOPED_TRACE(pps);
        canvas->pps = pps;
        canvas->scroll = 0.0;
        // The cast drops the fraction and `| 1` makes the pixel odd: 100 becomes 101, 101 stays.
        const int x = static_cast<int>(canvas->t2x(1.27)) | 1;
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(x, RULER_H / 2));
        const double t = w->playhead();
        EXPECT_TRUE(on_grid(t, fps)) << t;
        // Rounding to the nearest frame moves a time by half a frame at most, 1/60 s at 30 fps;
        // the 1e-9 absorbs floating-point error.
        EXPECT_NEAR(t, canvas->x2t(x), 0.5 / fps + 1e-9);
        EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("tcMain"))->text(), format_tc(t, fps));
    }
    const double t = w->playhead();
    QTest::keyClick(w.get(), Qt::Key_M);
    QTest::keyClick(w.get(), Qt::Key_S);
    ASSERT_EQ(w->project.markers.size(), 1u);
    EXPECT_DOUBLE_EQ(w->project.markers[0].time, t);
    ASSERT_EQ(w->project.clips.size(), 2u);
    // The left piece keeps the id of the clip that was split. It starts at 0 s, so its duration
    // must equal the playhead time itself.
    const Clip* left = w->project.clip(clip_id);
    // Both pieces are whole frames long.
    EXPECT_DOUBLE_EQ(left->duration, t);
    EXPECT_TRUE(on_grid(left->duration, fps));
    for (const auto& clip : w->project.clips)
        EXPECT_TRUE(on_grid(clip->duration, fps)) << clip->duration;
}

// Every pair of texts the canvas draws, as far as they overlap.
QStringList overlaps(const TimelineCanvas& canvas) {
    QStringList out;
    const std::vector<TimelineCanvas::TextBox> boxes = canvas.text_boxes();
    // The inner loop starts after i, so a pair is tested once and no box meets itself: 4 boxes
    // make 6 tests.
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j)
            if (boxes[i].rect.intersects(boxes[j].rect))
                out << boxes[i].text + QStringLiteral(" / ") + boxes[j].text;
    return out;
}

// Compares whole texts, so a name cut short with an ellipsis does not count as present.
bool has_text(const TimelineCanvas& canvas, const QString& text) {
    for (const TimelineCanvas::TextBox& box : canvas.text_boxes())
        if (box.text == text)
            return true;
    return false;
}

TEST_F(PointerTest, TheEmptyProjectsHintsStayApartAtEveryHeight) {
    QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier); // back to the empty project
    ASSERT_TRUE(w->project.clips.empty());
    // 800 is the height SetUp() chose; the other two make the window lower and then higher than
    // that.
    for (int height : {800, 600, 1000}) {
        SCOPED_TRACE(height);
        w->resize(1280, height);
        QApplication::processEvents();
        EXPECT_TRUE(has_text(*canvas, "Drag media here, or press Ctrl+I to import"));
        EXPECT_TRUE(has_text(*canvas, "Drop here for a new audio track"));
        EXPECT_EQ(overlaps(*canvas), QStringList());
    }
}

TEST_F(PointerTest, MarkerNamesGiveWayToEachOtherAndTheRulerNumbersToThem) {
    canvas->snap_on = false;
    canvas->pps = 80.0;
    // Two markers a frame apart (a pixel or two at this zoom), and one between two labelled seconds.
    for (double t : {2.0, 2.05, 4.5}) {
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(static_cast<int>(canvas->t2x(t)), RULER_H / 2));
        QTest::keyClick(w.get(), Qt::Key_M);
    }
    ASSERT_EQ(w->project.markers.size(), 3u);
    // The markers were made in order of time, so indexes 0, 1 and 2 are the ones near 2.0, 2.05
    // and 4.5 s.
    w->project.markers[0].label = "Opening titles start";
    w->project.markers[1].label = "Cut to the wide shot";
    w->project.markers[2].label = "Chorus";
    w->commit(QStringLiteral("Rename Markers"));
    EXPECT_EQ(overlaps(*canvas), QStringList());
    EXPECT_TRUE(has_text(*canvas, "Chorus"));
    EXPECT_TRUE(has_text(*canvas, "0:01")) << "numbers away from names stay";
    // Zoomed in, the first name shows again, cut short before the second marker.
    canvas->pps = 3000.0;
    // One frame at 30 fps is 100 px wide at this zoom. Scrolling to 1.98 s puts the marker at 2.0
    // s 60 px into the view (0.02 * 3000).
    canvas->scroll = 1.98;
    canvas->invalidate();
    EXPECT_EQ(overlaps(*canvas), QStringList());
    bool cut_short = false;
    for (const TimelineCanvas::TextBox& box : canvas->text_boxes())
        cut_short |= box.text.startsWith("Open") && box.text.endsWith(QChar(0x2026));
    EXPECT_TRUE(cut_short);
}

TEST_F(PointerTest, ZoomKeepsThePlayheadOnScreenOrElseThePointersTime) {
    canvas->snap_on = false;
    canvas->pps = 80.0;
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(static_cast<int>(canvas->t2x(3.0)), RULER_H / 2));
    // The playhead's pixel before any zoom; the three zoom steps that follow must all leave it
    // there.
    const double at = canvas->t2x(w->playhead());
    // One wheel notch is a delta of 120. sendEvent() delivers at once, so the new zoom can be read
    // as soon as this returns.
    auto ctrl_wheel = [&](QPoint pos, int delta) {
        QWheelEvent wheel(pos, canvas->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas, &wheel);
    };
    QTest::keyClick(w.get(), Qt::Key_Equal);
    EXPECT_GT(canvas->pps, 80.0);
    EXPECT_NEAR(canvas->t2x(w->playhead()), at, 0.5);
    // The pointer is far to the right of the playhead, so zooming about the pointer would visibly
    // move the playhead.
    ctrl_wheel(QPoint(canvas->width() - 50, 60), 120);
    EXPECT_NEAR(canvas->t2x(w->playhead()), at, 0.5);
    QTest::keyClick(w.get(), Qt::Key_Minus);
    EXPECT_NEAR(canvas->t2x(w->playhead()), at, 0.5);
    // Scrolled away from the playhead, the wheel zooms about the pointer.
    canvas->pps = 400.0;
    canvas->set_scroll(6.0);
    // The playhead at 3 s is now 3 * 400 = 1200 px left of the visible start, hidden behind the
    // track headers.
    ASSERT_LT(canvas->t2x(w->playhead()), HEADER_W);
    const QPoint pointer(HEADER_W + 300, 60);
    const double under = canvas->x2t(pointer.x());
    ctrl_wheel(pointer, 120);
    EXPECT_NEAR(canvas->x2t(pointer.x()), under, 1e-6);
}

TEST_F(PointerTest, TheCanvasMenuMarksTheAspectTheProjectHas) {
    // Collects the first word of every ticked entry. A list, not one value, so that two ticks at
    // once or none at all also fail.
    auto checked = [&] {
        QStringList out;
        for (const QAction* a : w->menu("Canvas")->actions())
            if (a->isChecked())
                out << a->text().section(' ', 0, 0);
        return out;
    };
    EXPECT_EQ(checked(), QStringList{"16:9"});
    for (const char* aspect : {"9:16", "1:1", "4:5"}) {
        SCOPED_TRACE(aspect);
        QMenu* canvas_menu = w->menu("Canvas");
        canvas_menu->popup(w->mapToGlobal(QPoint(10, 10)));
        // popup() returns without waiting, and the click below needs the menu on screen with its
        // entries laid out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return canvas_menu->isVisible(); }, 2000));
        QAction* chosen = nullptr;
        for (QAction* a : canvas_menu->actions())
            if (a->text().startsWith(QLatin1String(aspect) + ' '))
                chosen = a;
        ASSERT_NE(chosen, nullptr);
        QTest::mouseClick(canvas_menu, Qt::LeftButton, {}, canvas_menu->actionGeometry(chosen).center());
        EXPECT_EQ(checked(), QStringList{aspect});
    }
    QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier); // undo marks the aspect it goes back to
    // The three choices were three steps, so undoing 4:5 lands on 1:1 and not on the 16:9 of the
    // start.
    EXPECT_EQ(checked(), QStringList{"1:1"});
}

TEST_F(PointerTest, RedoAnswersCtrlYAndCtrlShiftZ) {
    for (QKeySequence redo_keys : {QKeySequence("Ctrl+Y"), QKeySequence("Ctrl+Shift+Z")}) {
        SCOPED_TRACE(redo_keys.toString().toStdString());
        // Each round undoes the clip and redoes it, so the second shortcut starts from the same
        // state as the first.
        QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(w->project.clips.empty());
        QTest::keySequence(w.get(), redo_keys);
        EXPECT_EQ(w->project.clips.size(), 1u);
    }
}

} // namespace
} // namespace qv::test
