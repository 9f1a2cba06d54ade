/*
 * Sends synthetic mouse events to a PreviewView and checks the signals, boxes and cursors that
 * come back. Each test builds a ViewFixture whose half-size picture has a box that can be worked
 * out by hand. The events are handled before the sending call returns, so a signal count can be
 * read right after it. Presses pick a layer or grab a handle, moves report new clip values, and
 * the release closes the gesture. The expected pixels rest on a 400x225 frame at (10, 10), so the
 * widget size, the aspect and the clip's placement can only be changed together with them.
 */
#include "core/animation.h"
#include "core/project.h"
#include "support/project_builder.h"
#include "ui/preview/preview_view.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qv {
namespace {

// The project is declared before the view, so it is destroyed after the view that was given a
// pointer to it. Both callbacks capture this, so a fixture has to stay where it was built and must
// not be copied.
struct ViewFixture {
    Project project{320, 180, 25, false};
    PreviewView view;
    QString clip_id;
    bool editable = true;

    ViewFixture() {
        project.put_media({"m1", "/media/a.png", "image", 0.0, 320, 180, 0.0, false});
        Clip* clip = test::put_clip(project, "m1", 1, 0.0, 2.0);
        clip->scale = 0.5;
        // The picture's box follows from this: half of 400x225 is 200x112.5, centred on x = 10 +
        // 0.25 * 400 = 110 and y = 10 + 0.5 * 225 = 122.5.
        clip->pos_x = 0.25;
        clip_id = clip->id;
        view.resize(420, 245); // frame 400x225 at (10, 10)
        view.set_aspect(320, 180);
        view.set_project(&project);
        view.set_layer_image(clip_id, QImage(32, 18, QImage::Format_RGB32));
        view.selection_provider = [this] { return std::optional<QString>(clip_id); };
        // The flag is read at each call, so a test can lock the layer midway by clearing it.
        view.editable_rule = [this](const QString&) { return editable; };
    }
};

TEST(PreviewViewDrag, MoveSnapsClampsAndEndsInOneGesture) {
    ViewFixture f;
    ASSERT_EQ(f.view.frame(), QRect(10, 10, 400, 225));
    QSignalSpy dragged(&f.view, &PreviewView::clipDragged);
    QSignalSpy picked(&f.view, &PreviewView::titlePicked);
    QSignalSpy done(&f.view, &PreviewView::titleGestureDone);
    const QPoint centre(10 + 100, 10 + 112); // the picture's centre: x 0.25, y 0.5
    QTest::mousePress(&f.view, Qt::LeftButton, {}, centre);
    QTest::mouseRelease(&f.view, Qt::LeftButton, {}, centre);
    EXPECT_EQ(picked.count(), 1);
    EXPECT_EQ(done.count(), 0); // no movement, no undo step

    QTest::mousePress(&f.view, Qt::LeftButton, {}, centre);
    // 102 of 400 pixels are 0.255, which would take pos_x from 0.25 to 0.505, and 2 of 225 pixels
    // would take pos_y to about 0.509. Both are close enough to the middle to snap to exactly 0.5.
    QMouseEvent near(QEvent::MouseMove, QPointF(centre.x() + 102, centre.y() + 2), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&f.view, &near);
    ASSERT_EQ(dragged.count(), 1);
    EXPECT_DOUBLE_EQ(dragged.last().at(1).toMap().value("pos_x").toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(dragged.last().at(1).toMap().value("pos_y").toDouble(), 0.5);
    // The pointer is where it was, but Alt turns the snapping off, so the raw 0.25 + 102 / 400 =
    // 0.505 comes through.
    QMouseEvent alt(QEvent::MouseMove, QPointF(centre.x() + 102, centre.y() + 2), Qt::LeftButton, Qt::LeftButton,
                    Qt::AltModifier);
    QCoreApplication::sendEvent(&f.view, &alt);
    EXPECT_NEAR(dragged.last().at(1).toMap().value("pos_x").toDouble(), 0.505, 1e-9);
    // 2000 pixels to the left would give 0.25 - 5 = -4.75; the position is held at -0.5.
    QMouseEvent far(QEvent::MouseMove, QPointF(centre.x() - 2000, centre.y()), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(&f.view, &far);
    EXPECT_DOUBLE_EQ(dragged.last().at(1).toMap().value("pos_x").toDouble(), -0.5);
    QTest::mouseRelease(&f.view, Qt::LeftButton, {}, centre);
    // However many moves it had, the gesture ends once, on the release, and carries the label for
    // its undo step.
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.last().at(1).toString(), "Move Clip");
}

TEST(PreviewViewDrag, ResizeIsBoundedAndLockedLayersBlock) {
    ViewFixture f;
    QSignalSpy dragged(&f.view, &PreviewView::clipDragged);
    QSignalSpy done(&f.view, &PreviewView::titleGestureDone);
    // Box: 200x112.5 around (110, 122.5); its bottom-right corner handle.
    const QPoint corner(210, 178);
    QTest::mousePress(&f.view, Qt::LeftButton, {}, corner);
    // Far outside the widget, so the growth runs into the upper bound of the scale, 10.0.
    QMouseEvent out(QEvent::MouseMove, QPointF(2000, 1500), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.view, &out);
    EXPECT_DOUBLE_EQ(dragged.last().at(1).toMap().value("scale").toDouble(), 10.0);
    // Back at the centre of the box the size would shrink to almost nothing; the lower bound of
    // 0.05 keeps the layer large enough to have a box.
    QMouseEvent in(QEvent::MouseMove, QPointF(110, 122), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.view, &in);
    EXPECT_DOUBLE_EQ(dragged.last().at(1).toMap().value("scale").toDouble(), 0.05);
    QTest::mouseRelease(&f.view, Qt::LeftButton, {}, QPoint(110, 122));
    EXPECT_EQ(done.last().at(1).toString(), "Resize Clip");

    f.editable = false;
    QSignalSpy picked(&f.view, &PreviewView::titlePicked);
    // The press is in the middle of the picture, where an editable layer would be picked.
    QTest::mousePress(&f.view, Qt::LeftButton, {}, QPoint(110, 122));
    QTest::mouseRelease(&f.view, Qt::LeftButton, {}, QPoint(110, 122));
    EXPECT_EQ(picked.count(), 0);
}

// Gives nullopt when the view offers no box for the clip, so callers check the result before they
// dereference it.
std::optional<QRectF> box_of(const PreviewView& view, const QString& id) {
    for (const PreviewView::Box& box : view.boxes())
        if (box.clip_id == id)
            return box.rect;
    return std::nullopt;
}

// A title sliding in is drawn off its resting box: its selection box and click target go with it, and
// settle on the resting box when the slide is over.
TEST(PreviewViewBoxes, AnAnimatedTitleBoxFollowsItsSlide) {
    ViewFixture f;
    f.project.put_media({TEXT_MEDIA_ID, QString(), TEXT_KIND, TEXT_DEFAULT_DURATION});
    Clip* title = test::put_clip(f.project, TEXT_MEDIA_ID, 0, 0.0, 2.0);
    title->title = Json{{"text", "Hello"}, {"pos_x", 0.2}, {"pos_y", 0.1}, {"size", 40}};
    title->animation = Json{{"in", "slide_left"}, {"in_dur", 1.0}};
    const QString id = title->id;
    f.view.selection_provider = [id] { return std::optional<QString>(id); };
    // The slide lasts 1.0 s, so at 1.5 s the title is at rest; 0.4 s below is in the middle of the
    // motion.
    f.view.set_time(1.5);
    const std::optional<QRectF> resting = box_of(f.view, id);
    ASSERT_TRUE(resting);
    f.view.set_time(0.4);
    const AnimationValues a = values_at(title->animation, title->duration, 0.4, 25);
    // dx is a fraction of the frame's width. More than 0.3 means over 120 pixels of offset, so a
    // box that ignored the slide could not pass the 0.5 pixel tolerance below.
    ASSERT_GT(std::fabs(a.dx), 0.3);
    const std::optional<QRectF> sliding = box_of(f.view, id);
    ASSERT_TRUE(sliding);
    ASSERT_TRUE(QRectF(f.view.frame()).contains(sliding->center()));
    EXPECT_NEAR(sliding->left(), resting->left() + a.dx * f.view.frame().width(), 0.5);
    EXPECT_NEAR(sliding->top(), resting->top(), 0.5);
    EXPECT_NEAR(sliding->width(), resting->width(), 0.5);

    QSignalSpy picked(&f.view, &PreviewView::titlePicked);
    QTest::mouseClick(&f.view, Qt::LeftButton, {}, sliding->center().toPoint());
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.last().first().toString(), id);
    // The click may still pick another layer lying there, so the check counts the picks of this
    // title and not all picks.
    QTest::mouseClick(&f.view, Qt::LeftButton, {}, resting->center().toPoint());
    // It is not drawn where it rests now.
    EXPECT_EQ(std::count_if(picked.begin(), picked.end(), [&](const QList<QVariant>& m) { return m.first() == id; }),
              1);
    // Its handles are at the corners of what is drawn.
    QSignalSpy resized(&f.view, &PreviewView::titleDragged);
    // A title reports through titleDragged and changes its size, where a picture reports a scale
    // through clipDragged.
    QTest::mousePress(&f.view, Qt::LeftButton, {}, sliding->bottomRight().toPoint());
    QMouseEvent out(QEvent::MouseMove, sliding->bottomRight() + QPointF(30, 30), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(&f.view, &out);
    QTest::mouseRelease(&f.view, Qt::LeftButton, {}, (sliding->bottomRight() + QPointF(30, 30)).toPoint());
    ASSERT_GE(resized.count(), 1);
    EXPECT_TRUE(resized.last().at(1).toMap().contains("size"));
}

// The box, the handles and the hover cursors come from the clip, not from its decoded image.
TEST(PreviewViewBoxes, HoverCursorsAndABoxBeforeTheImage) {
    ViewFixture f;
    f.view.clear_layers();
    const std::optional<QRectF> box = box_of(f.view, f.clip_id);
    ASSERT_TRUE(box);
    // Left is 110 - 100 = 10 and top is 122.5 - 56.25 = 66.25, the same box as with an image
    // loaded.
    EXPECT_EQ(*box, QRectF(10, 66.25, 200, 112.5));
    f.view.show();
    struct Case {
        QPoint at;
        Qt::CursorShape shape;
    };
    // Opposite corners share a diagonal cursor. The points are whole pixels near corners at 66.25
    // and 178.75, so a handle has to reach a little beyond its exact corner. x = 350 is well past
    // the right edge at 210.
    for (const Case& c : {Case{QPoint(10, 66), Qt::SizeFDiagCursor}, Case{QPoint(210, 178), Qt::SizeFDiagCursor},
                          Case{QPoint(210, 66), Qt::SizeBDiagCursor}, Case{QPoint(10, 178), Qt::SizeBDiagCursor},
                          Case{QPoint(110, 122), Qt::SizeAllCursor}, Case{QPoint(350, 122), Qt::ArrowCursor}}) {
        QTest::mouseMove(&f.view, c.at);
        EXPECT_EQ(f.view.cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
    }
    // The last case left an arrow, so the pointer first goes back over the picture; otherwise the
    // leave event would have nothing to reset.
    QTest::mouseMove(&f.view, QPoint(110, 122));
    ASSERT_EQ(f.view.cursor().shape(), Qt::SizeAllCursor);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&f.view, &leave);
    EXPECT_EQ(f.view.cursor().shape(), Qt::ArrowCursor);
    f.editable = false; // a locked layer is not pickable
    QTest::mouseMove(&f.view, QPoint(110, 120));
    EXPECT_EQ(f.view.cursor().shape(), Qt::ArrowCursor);
}

} // namespace
} // namespace qv
