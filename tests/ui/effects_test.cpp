/*
 * Tests how effect values turn into pixels and how the animation and transition card panels behave
 * on top of that. The drawing tests call draw_effect and sample_frame directly and compare single
 * pixels. The card test advances a panel with tick(), rebuilds the expected picture from the
 * panel's own clock through values_at and draw_effect, and compares the two, so it relies on the
 * drawing being right. The other panel tests load sources or clips, click cards and move sliders,
 * then read the panel's state and the edits recorded by signal spies.
 */
#include "ui_fixture.h"

#include "core/project.h"
#include "support/pictures.h"
#include "ui/effects.h"
#include "ui/panels/gallery_cards.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace qv::test {
namespace {

// Four flat quadrants, so every move, turn and wipe shows in a few pixels.
QImage quadrants(QSize size = Cards::DRAW) {
    // A new QImage of this format starts with undefined pixels, so the four rectangles must cover
    // it completely. The right and bottom ones take the remainder for odd sizes: a width of 5
    // splits into 2 and 3.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const int w = size.width() / 2, h = size.height() / 2;
    p.fillRect(0, 0, w, h, Qt::red);
    p.fillRect(w, 0, size.width() - w, h, Qt::green);
    p.fillRect(0, h, w, size.height() - h, Qt::blue);
    p.fillRect(w, h, size.width() - w, size.height() - h, Qt::yellow);
    return image;
}

// Fractions from 0 to 1 map to the first and last pixel, so 1.0 still lies inside the image. The
// cast rounds down: 0.7 of a 320 pixel width is 223.3, so column 223.
QColor at(const QImage& image, double fx, double fy) {
    return image.pixelColor(static_cast<int>(fx * (image.width() - 1)), static_cast<int>(fy * (image.height() - 1)));
}

// Each colour channel must lie within the tolerance by itself. Alpha is not compared.
bool near(const QColor& a, const QColor& b, int tol = 12) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

// The id is the same for each clip made here, so loading a second one changes the content but not
// the id.
Clip clip_with(const Json& animation, const Json& transition = Json::object()) {
    Clip clip;
    clip.id = QStringLiteral("c1");
    clip.duration = 4.0;
    clip.animation = animation;
    clip.transition = transition;
    return clip;
}

TEST(DrawEffect, MovesTurnsScalesFadesAndWipesAsTheMonitorDoes) {
    const QImage still = quadrants();
    const QColor black(0, 0, 0);
    struct Case {
        const char* what;
        AnimationValues values;
        double fx, fy;
        QColor expected;
    };
    AnimationValues moved;
    moved.dx = 0.5; // the still's left half now covers the right half of the frame
    AnimationValues turned;
    turned.rotation = 180;
    AnimationValues shrunk;
    shrunk.scale = 0.5;
    AnimationValues faded;
    faded.opacity = 0.5;
    AnimationValues wiped;
    wiped.wipe = WipeState{QStringLiteral("left"), 0.25}; // the right-hand quarter is revealed
    // Each point shows one source spot, clear of the quadrant borders. Moved by 0.5, frame x 0.7
    // shows source 0.2, which is red, and 0.2 would need source -0.3, so it is black. Turned by
    // 180 degrees, (0.2, 0.2) shows (0.8, 0.8). At half size the picture spans 0.25 to 0.75, so
    // 0.05 is outside and 0.4 shows source 0.3. The wipe reveals from x 0.75 on, which leaves 0.6
    // hidden and 0.9 visible.
    const Case cases[] = {
        {"moved: left part empty", moved, 0.2, 0.2, black},
        {"moved: red shifted right", moved, 0.7, 0.2, Qt::red},
        {"turned: yellow top left", turned, 0.2, 0.2, Qt::yellow},
        {"shrunk: border empty", shrunk, 0.05, 0.05, black},
        {"shrunk: centre kept", shrunk, 0.4, 0.4, Qt::red},
        {"faded: half red", faded, 0.2, 0.2, QColor(128, 0, 0)},
        {"wiped: hidden part", wiped, 0.6, 0.8, black},
        {"wiped: revealed part", wiped, 0.9, 0.8, Qt::yellow},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(near(at(draw_effect(still, c.values), c.fx, c.fy), c.expected)) << c.what;

    // The outgoing picture goes under the still; a circle wipe at zero shows only it.
    QImage under(still.size(), QImage::Format_ARGB32_Premultiplied);
    // White occurs neither in the quadrants nor in the black background, so a white centre can
    // only come from the picture underneath.
    under.fill(Qt::white);
    AnimationValues closed;
    closed.wipe = WipeState{QStringLiteral("circle"), 0.0};
    EXPECT_TRUE(near(at(draw_effect(still, closed, &under), 0.5, 0.5), Qt::white));
}

TEST(SampleScene, PaintsSkySunHillsAndShapes) {
    const QImage scene = sample_frame();
    // The points below are absolute pixels of a 320x180 scene. With another size they would hit
    // other shapes or fall outside, so the test stops here.
    ASSERT_EQ(scene.size(), QSize(320, 180));
    struct Point {
        const char* what;
        int x, y;
        QColor expected;
        int tol;
    };
    const Point points[] = {
        {"sky at the top", 10, 0, QColor(QStringLiteral("#3f7fd6")), 6},
        {"sun centre", 230, 76, QColor(QStringLiteral("#fff4c2")), 10},
        {"red box", 40, 130, QColor(QStringLiteral("#d9453d")), 2},
        {"blue box", 90, 138, QColor(QStringLiteral("#2f6fe0")), 2},
        {"ball", 147, 144, QColor(QStringLiteral("#f2c9a0")), 2},
        {"front hill", 300, 175, QColor(QStringLiteral("#1f5a3a")), 2},
    };
    for (const Point& p : points)
        EXPECT_TRUE(near(scene.pixelColor(p.x, p.y), p.expected, p.tol)) << p.what;
    EXPECT_EQ(sample_frame(QSize(224, 126)).size(), QSize(224, 126));
}

// Adds nothing to UiTest; it only gives these tests a suite name of their own.
class GalleryTest : public UiTest {};

// Each card shows its preset on a virtual clip whose length sets the loop: an In over d plus a held
// 0.8 s, an Out after 0.8 s of neutral look, a Combo over 3 s, a transition over the dark scene.
TEST_F(GalleryTest, CardsLoopTheirPresetOnTheStillWithTheMonitorsValues) {
    AnimationPanel panel;
    panel.resize(360, 700);
    panel.show();
    const QImage picture = quadrants(QSize(320, 180));
    panel.set_source(QStringLiteral("m1@0"), QPixmap::fromImage(picture));
    EXPECT_TRUE(panel.animating());
    const QImage still = cover_crop(picture, Cards::DRAW);
    EXPECT_LT(mean_error(panel.still(), still), 1.0);

    struct Case {
        QString slot, preset;
        int tenths;
        double cycle;
    };
    // The slider counts tenths of a second, and the loop is that duration plus 0.8 s: 40 gives 4.0
    // + 0.8 = 4.8, 10 gives 1.8 and 5 gives 1.3. The combo stays at 3.0 although the slider is at
    // 40.
    const Case cases[] = {{"in", "slide_left", 40, 4.8},
                          {"in", "grow", 10, 1.8},
                          {"out", "spin", 5, 1.3},
                          {"combo", COMBO_PRESETS.front(), 40, 3.0}};
    for (const Case& c : cases) {
        panel.set_slot(c.slot);
        panel.slider->setValue(c.tenths);
        QCoreApplication::processEvents(); // lays the new cards out: only cards in view are redrawn
        // The ticks only move the loop away from its start. The time is read back from clock()
        // afterwards, so the test does not depend on how far one tick advances.
        for (int i = 0; i < 50; ++i)
            panel.tick();
        const double t = std::fmod(panel.clock(), c.cycle);
        Json anim = Json::object();
        const std::string slot = c.slot.toStdString();
        anim[slot] = c.preset.toStdString();
        // A combo gets no duration key, since its loop is the whole virtual clip.
        if (c.slot != "combo")
            anim[slot + "_dur"] = c.tenths / 10.0;
        // The cycle is passed as the clip length, which places an Out animation at the end of the
        // loop: with 1.3 s and a duration of 0.5 s it starts at 0.8 s.
        const QImage expected = draw_effect(panel.still(), values_at(anim, c.cycle, t));
        EXPECT_LT(mean_error(panel.card_frame(c.preset), expected), 0.5)
            << c.slot.toStdString() << " " << c.preset.toStdString();
        // The "None" card shows the still itself.
        EXPECT_LT(mean_error(panel.card_frame(QString()), panel.still()), 0.5);
    }

    TransitionPanel transitions;
    transitions.resize(360, 1400); // every card in view
    transitions.show();
    transitions.slider->setValue(30);
    QCoreApplication::processEvents();
    for (int i = 0; i < 100; ++i)
        transitions.tick();
    const double t = std::fmod(transitions.clock(), 3.8);
    // The expected picture treats the transition as an In animation of the same preset. The slider
    // value 30 means 3.0 s, and with the held 0.8 s this gives the 3.8 s loop used above.
    Json anim = {{"in", "wipe_circle"}, {"in_dur", 3.0}};
    QImage outgoing = cover_crop(sample_frame(), Cards::DRAW);
    {
        // The veil darkens the sample scene the way the panel's outgoing picture is darkened; its
        // colours must match the panel's for the error limit to hold. The block ends the painter
        // before the image is read.
        QPainter p(&outgoing);
        QLinearGradient veil(0, 0, 0, outgoing.height());
        veil.setColorAt(0.0, QColor(20, 30, 70, 175));
        veil.setColorAt(1.0, QColor(10, 10, 30, 205));
        p.fillRect(outgoing.rect(), veil);
    }
    EXPECT_LT(mean_error(transitions.card_frame(QStringLiteral("wipe_circle")),
                         draw_effect(transitions.still(), values_at(anim, 3.8, t), &outgoing)),
              0.5);

    // Hidden, the cards stop; shown again, they run.
    panel.hide();
    EXPECT_FALSE(panel.animating());
    panel.show();
    EXPECT_TRUE(panel.animating());
}

TEST_F(GalleryTest, SourceIsRedrawnOnlyForANewIdOrAfterTheProjectIsReplaced) {
    TransitionPanel panel;
    const QImage red = quadrants(QSize(320, 180));
    QImage blue(320, 180, QImage::Format_ARGB32_Premultiplied);
    blue.fill(Qt::blue);
    panel.set_source(std::nullopt, QPixmap());
    EXPECT_EQ(panel.source_id(), "sample");
    panel.set_source(QStringLiteral("m1"), QPixmap::fromImage(red));
    // A copy by value, so a later redraw in the panel cannot change it and the comparison below is
    // a real one.
    const QImage first = panel.still();
    // The same id is the same picture: nothing is redrawn.
    panel.set_source(QStringLiteral("m1"), QPixmap::fromImage(blue));
    EXPECT_EQ(panel.still(), first);
    // After a project replacement "m1" may name another file.
    panel.forget_source();
    panel.set_source(QStringLiteral("m1"), QPixmap::fromImage(blue));
    // This spot was red in the first picture, so blue here proves that the new one was drawn.
    EXPECT_TRUE(near(at(panel.still(), 0.2, 0.2), Qt::blue));
}

TEST_F(GalleryTest, AnimationPicksTabsCurvesAndHints) {
    AnimationPanel panel;
    panel.resize(360, 700);
    panel.show();
    QSignalSpy edits(&panel, &AnimationPanel::animationEdited);
    QSignalSpy curves(&panel, &AnimationPanel::easingEdited);

    // No clip: the hint asks for one, a pick still names its preset.
    EXPECT_TRUE(panel.hint->text().startsWith("Select a clip (or park the playhead on one)"));
    QTest::mouseClick(panel.card(QStringLiteral("fade")), Qt::LeftButton);
    ASSERT_EQ(edits.size(), 1);
    // takeFirst also empties the spy, so the count after load_animation shows that loading a clip
    // emits no edit.
    EXPECT_EQ(edits.takeFirst(), (QList<QVariant>{"in", "fade", 0.5}));

    Clip clip = clip_with({{"in", "fade"}, {"in_dur", 1.2}, {"out", "spin"}});
    panel.load_animation(&clip, true);
    EXPECT_EQ(edits.size(), 0);
    EXPECT_EQ(panel.tab("in")->text(), "In \u2022");
    EXPECT_EQ(panel.tab("out")->text(), "Out \u2022");
    EXPECT_EQ(panel.tab("combo")->text(), "Combo");
    EXPECT_TRUE(panel.card(QStringLiteral("fade"))->isChecked());
    EXPECT_FALSE(panel.card(QString())->isChecked());
    // The slider holds tenths of a second, so 1.2 s becomes 12.
    EXPECT_EQ(panel.slider->value(), 12);
    EXPECT_EQ(panel.value_label->text(), "1.2 s");
    EXPECT_EQ(panel.hint->text(), "Click an animation to apply it. Click it again to remove it.");

    // The checked card removes; another card replaces; the slider changes the duration.
    QTest::mouseClick(panel.card(QStringLiteral("fade")), Qt::LeftButton);
    QTest::mouseClick(panel.card(QStringLiteral("grow")), Qt::LeftButton);
    panel.slider->setValue(20);
    ASSERT_EQ(edits.size(), 3);
    EXPECT_EQ(edits[0], (QList<QVariant>{"in", "", 1.2}));
    EXPECT_EQ(edits[1], (QList<QVariant>{"in", "grow", 1.2}));
    // The slider reports "fade", not the "grow" just clicked. The panel only emits edits and
    // nobody applies them to the clip here, so the loaded clip still holds "fade" and that is the
    // preset whose duration changes.
    EXPECT_EQ(edits[2], (QList<QVariant>{"in", "fade", 2.0}));

    // A curve change for a slot that holds a preset is an edit of its own; the panel writes nothing.
    panel.easing->setCurrentIndex(panel.easing->findData("bounce"));
    ASSERT_EQ(curves.size(), 1);
    EXPECT_EQ(curves.takeFirst(), (QList<QVariant>{"in", "bounce"}));
    EXPECT_EQ(clip.animation.value("in_easing", ""), "");

    // Combo: no duration row, its own hint; an empty slot disables the row and the curve.
    panel.set_slot(QStringLiteral("combo"));
    EXPECT_TRUE(panel.duration_row->isHidden());
    EXPECT_FALSE(panel.easing->isEnabled());
    EXPECT_EQ(panel.hint->text(), "Combo animations loop for the whole clip and replace In / Out.");
    EXPECT_TRUE(panel.card(QString())->isChecked());
    // A disabled combo box still accepts setCurrentIndex from code, so the panel itself has to
    // hold back the edit while the slot is empty.
    panel.easing->setCurrentIndex(panel.easing->findData("linear"));
    EXPECT_EQ(curves.size(), 0);
    panel.set_slot(QStringLiteral("out"));
    EXPECT_FALSE(panel.duration_row->isHidden());
    EXPECT_TRUE(panel.card(QStringLiteral("spin"))->isChecked());
    // card() returns null for a preset that the current slot does not offer.
    EXPECT_EQ(panel.card(QStringLiteral("wipe_left")), nullptr); // Out cards have no wipes

    // The slot chosen last is Out, so the hint has to warn about the combo held in another slot.
    Clip combo = clip_with({{"combo", COMBO_PRESETS.front().toStdString()}});
    panel.load_animation(&combo, true);
    EXPECT_EQ(panel.hint->text(), "Picking an In or Out animation replaces the Combo.");

    // Audio hides the cards and stops them.
    panel.set_audio(true);
    EXPECT_FALSE(panel.animating());
    EXPECT_FALSE(panel.header->isVisible());
    EXPECT_FALSE(panel.duration_row->isVisible());
    EXPECT_EQ(panel.hint->text(), "Select a video or photo clip. These presets do not apply to audio.");
    panel.set_audio(false);
    EXPECT_TRUE(panel.animating());
    EXPECT_TRUE(panel.header->isVisible());
}

TEST_F(GalleryTest, TransitionPicksAndHints) {
    TransitionPanel panel;
    QSignalSpy edits(&panel, &TransitionPanel::transitionEdited);
    struct Case {
        bool eligible, has_prev;
        Json transition;
        const char* hint;
    };
    // Eligibility comes first. Without a preceding clip the hint depends on whether a transition
    // is already set: one that is set is reported as not showing yet, otherwise the missing
    // neighbour is named.
    const Case cases[] = {
        {false, false, Json::object(), "Select a video or photo clip, then pick a transition."},
        {true, false, {{"type", "fade"}, {"dur", 1.0}}, "Not showing yet: another clip on the same layer must end"},
        {true, false, Json::object(), "Needs another clip on the same layer that ends exactly where this one starts."},
        {true, true, Json::object(), "Click a transition to apply it. Click it again to remove it."},
    };
    for (const Case& c : cases) {
        Clip clip = clip_with(Json::object(), c.transition);
        panel.load_transition(&clip, c.eligible, c.has_prev);
        EXPECT_TRUE(panel.hint->text().startsWith(c.hint)) << panel.hint->text().toStdString();
    }
    EXPECT_EQ(edits.size(), 0);

    Clip clip = clip_with(Json::object(), {{"type", "fade"}, {"dur", 1.0}});
    panel.load_transition(&clip, true, true);
    EXPECT_TRUE(panel.card(QStringLiteral("fade"))->isChecked());
    EXPECT_TRUE(panel.duration_row->isEnabled());
    EXPECT_EQ(panel.slider->value(), 10);
    // 15 tenths become 1.5 s, and removing the transition still reports that length. The clip
    // keeps its own 1.0 s throughout, which is why the third edit falls back to it.
    panel.slider->setValue(15);
    QTest::mouseClick(panel.card(QStringLiteral("fade")), Qt::LeftButton);
    QTest::mouseClick(panel.card(QStringLiteral("spin")), Qt::LeftButton);
    ASSERT_EQ(edits.size(), 3);
    EXPECT_EQ(edits[0], (QList<QVariant>{"fade", 1.5}));
    EXPECT_EQ(edits[1], (QList<QVariant>{"", 1.5}));
    EXPECT_EQ(edits[2], (QList<QVariant>{"spin", 1.0})); // the reload showed the clip's length again

    // Without a transition the "None" card is the checked one and there is no length to set.
    Clip bare = clip_with(Json::object());
    panel.load_transition(&bare, true, true);
    EXPECT_TRUE(panel.card(QString())->isChecked());
    EXPECT_FALSE(panel.duration_row->isEnabled());
}

} // namespace
} // namespace qv::test
