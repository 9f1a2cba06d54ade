#include "core/project.h"
#include "support/project_builder.h"
#include "ui/preview/preview_view.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {
namespace {

struct ViewFixture {
    Project project{320, 180, 25, false};
    PreviewView view;
    QString clip_id;
    bool editable = true;

    ViewFixture() {
        project.put_media({"m1", "/media/a.png", "image", 0.0, 320, 180, 0.0, false});
        Clip* clip = test::put_clip(project, "m1", 1, 0.0, 2.0);
        clip->scale = 0.5;
        clip->pos_x = 0.25;
        clip_id = clip->id;
        view.resize(420, 245); // frame 400x225 at (10, 10)
        view.set_aspect(320, 180);
        view.set_project(&project);
        view.set_layer_image(clip_id, QImage(32, 18, QImage::Format_RGB32));
        view.selection_provider = [this] { return std::optional<QString>(clip_id); };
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
    QMouseEvent near(QEvent::MouseMove, QPointF(centre.x() + 102, centre.y() + 2), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&f.view, &near);
    ASSERT_EQ(dragged.count(), 1);
    EXPECT_DOUBLE_EQ(dragged.last().at(1).toMap().value("pos_x").toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(dragged.last().at(1).toMap().value("pos_y").toDouble(), 0.5);
    QMouseEvent alt(QEvent::MouseMove, QPointF(centre.x() + 102, centre.y() + 2), Qt::LeftButton, Qt::LeftButton,
                    Qt::AltModifier);
    QCoreApplication::sendEvent(&f.view, &alt);
    EXPECT_NEAR(dragged.last().at(1).toMap().value("pos_x").toDouble(), 0.505, 1e-9);
    QMouseEvent far(QEvent::MouseMove, QPointF(centre.x() - 2000, centre.y()), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(&f.view, &far);
    EXPECT_DOUBLE_EQ(dragged.last().at(1).toMap().value("pos_x").toDouble(), -0.5);
    QTest::mouseRelease(&f.view, Qt::LeftButton, {}, centre);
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
    QMouseEvent out(QEvent::MouseMove, QPointF(2000, 1500), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.view, &out);
    EXPECT_DOUBLE_EQ(dragged.last().at(1).toMap().value("scale").toDouble(), 10.0);
    QMouseEvent in(QEvent::MouseMove, QPointF(110, 122), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.view, &in);
    EXPECT_DOUBLE_EQ(dragged.last().at(1).toMap().value("scale").toDouble(), 0.05);
    QTest::mouseRelease(&f.view, Qt::LeftButton, {}, QPoint(110, 122));
    EXPECT_EQ(done.last().at(1).toString(), "Resize Clip");

    f.editable = false;
    QSignalSpy picked(&f.view, &PreviewView::titlePicked);
    QTest::mousePress(&f.view, Qt::LeftButton, {}, QPoint(110, 122));
    QTest::mouseRelease(&f.view, Qt::LeftButton, {}, QPoint(110, 122));
    EXPECT_EQ(picked.count(), 0);
}

} // namespace
} // namespace qv
