#include "ui_fixture.h"

#include "ui/docks.h"
#include "ui/effect_controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv::test {
namespace {

class EffectControlsTest : public UiTest {
protected:
    // A shown, active window holding the widget under test and a line edit to move the focus to.
    template <class W> W* host(W* widget) {
        auto* layout = new QVBoxLayout(&_window);
        layout->addWidget(widget);
        other = new QLineEdit(&_window);
        layout->addWidget(other);
        _window.show();
        QApplication::setActiveWindow(&_window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&_window));
        return widget;
    }
    // A drag of `dx` pixels from the middle of `w` with the given keys held, as the mouse sends it.
    static void drag(QWidget* w, const std::vector<int>& xs, Qt::KeyboardModifiers mods = Qt::NoModifier,
                     bool release = true) {
        const QPoint start = w->rect().center();
        QTest::mousePress(w, Qt::LeftButton, mods, start);
        for (int dx : xs) {
            const QPoint local = start + QPoint(dx, 0);
            QMouseEvent move(QEvent::MouseMove, local, w->mapToGlobal(local), Qt::NoButton, Qt::LeftButton, mods);
            QApplication::sendEvent(w, &move);
        }
        if (release)
            QTest::mouseRelease(w, Qt::LeftButton, mods, start + QPoint(xs.empty() ? 0 : xs.back(), 0));
    }
    // Clicks the row's value open, types `text` and presses Enter.
    static void type_into(PropertyRow* row, const QString& text) {
        QTest::mouseClick(row->val, Qt::LeftButton);
        EXPECT_TRUE(row->val->editing());
        row->val->selectAll();
        QTest::keyClicks(row->val, text);
        QTest::keyClick(row->val, Qt::Key_Return);
    }

    QWidget _window;
    QLineEdit* other = nullptr;
};

TEST_F(EffectControlsTest, TypedNumbersAreTheFirstSignedDecimalInTheText) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {{"1,5", 1.5},     {"120%", 120.0}, {"  -40 ", -40.0},  {".5", 0.5}, {"-.5", -0.5},
                          {"+.25 s", 0.25}, {"5.", 5.0},     {"x 3 and 4", 3.0}, {"abc", {}}, {"-", {}},
                          {".", {}},        {"1.2.3", 1.2},  {"scale 1e3", 1.0}};
    for (const Case& c : cases)
        EXPECT_EQ(first_number(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST_F(EffectControlsTest, ScrubDragStepsCarryFractionsAndAShortDragIsAClick) {
    auto* field = host(new ScrubField());
    QSignalSpy steps(field, &ScrubField::scrubbed);

    // Ctrl: ten pixels a step, emitted during the drag, the half step kept for the next move.
    drag(field, {5, 10, 15, 20, 25}, Qt::ControlModifier, false);
    ASSERT_EQ(steps.count(), 2);
    EXPECT_EQ(steps[0][0].toInt(), 1);
    EXPECT_EQ(steps[1][0].toInt(), 1);
    EXPECT_NEAR(field->carried(), 0.5, 1e-9);
    QTest::mouseRelease(field, Qt::LeftButton, Qt::ControlModifier, field->rect().center() + QPoint(25, 0));
    EXPECT_FALSE(field->editing()); // a drag never opens the text box

    // Shift: ten steps a pixel; plain: one. Leftwards is negative.
    steps.clear();
    drag(field, {4}, Qt::ShiftModifier);
    drag(field, {-5});
    ASSERT_EQ(steps.count(), 2);
    EXPECT_EQ(steps[0][0].toInt(), 40);
    EXPECT_EQ(steps[1][0].toInt(), -5);

    // Two pixels are still a click and open editing; three are a drag.
    steps.clear();
    drag(field, {3});
    EXPECT_FALSE(field->editing());
    drag(field, {2});
    EXPECT_TRUE(field->editing());
    EXPECT_EQ(steps.count(), 1); // only the three-pixel drag stepped
    EXPECT_TRUE(field->property("editing").toBool());
    EXPECT_FALSE(field->isReadOnly());
}

TEST_F(EffectControlsTest, RowTypingScalesClampsAndRestoresText) {
    auto* fade = host(new PropertyRow(QStringLiteral("Fade in"), 0, 100, 0, QStringLiteral(" s"), false, 10));
    QSignalSpy changed(fade, &PropertyRow::changed);
    type_into(fade, QStringLiteral("1,5"));
    EXPECT_EQ(fade->value(), 15);
    EXPECT_EQ(fade->val->text(), "1.5 s");
    type_into(fade, QStringLiteral(".5"));
    EXPECT_EQ(fade->value(), 5);
    EXPECT_EQ(fade->val->text(), "0.5 s");
    type_into(fade, QStringLiteral("abc"));
    EXPECT_EQ(fade->value(), 5);
    EXPECT_EQ(fade->val->text(), "0.5 s");
    type_into(fade, QStringLiteral("-40"));
    EXPECT_EQ(fade->value(), 0);
    ASSERT_EQ(changed.count(), 3);
    EXPECT_DOUBLE_EQ(changed[0][0].toDouble(), 15.0);
    EXPECT_DOUBLE_EQ(changed[2][0].toDouble(), 0.0);
}

TEST_F(EffectControlsTest, NegativeFractionWithoutLeadingDigitKeepsItsSign) {
    auto* row = host(new PropertyRow(QStringLiteral("Tint"), -100, 100, 0, QStringLiteral("%"), false, 10));
    type_into(row, QStringLiteral("-.5"));
    EXPECT_EQ(row->value(), -5);
    EXPECT_EQ(row->val->text(), "-0.5%");
}

TEST_F(EffectControlsTest, EscapeCancelsAndLeavingTheFieldCommits) {
    auto* row = host(new PropertyRow(QStringLiteral("Opacity"), 0, 100, 100, QStringLiteral("%"), true));
    QSignalSpy changed(row, &PropertyRow::changed);
    QSignalSpy edited(row->val, &ScrubField::edited);

    QTest::mouseClick(row->val, Qt::LeftButton);
    EXPECT_EQ(row->val->text(), "100"); // the bare number while typing
    row->val->selectAll();
    QTest::keyClicks(row->val, QStringLiteral("40"));
    QTest::keyClick(row->val, Qt::Key_Escape);
    EXPECT_FALSE(row->val->editing());
    EXPECT_EQ(row->val->text(), "100%");
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(changed.count(), 0);

    QTest::mouseClick(row->val, Qt::LeftButton);
    row->val->selectAll();
    QTest::keyClicks(row->val, QStringLiteral("40"));
    QTest::mouseClick(other, Qt::LeftButton); // the focus leaves: the typed value counts
    EXPECT_FALSE(row->val->editing());
    EXPECT_EQ(row->value(), 40);
    EXPECT_EQ(row->val->text(), "40%");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_DOUBLE_EQ(changed[0][0].toDouble(), 40.0);
}

TEST_F(EffectControlsTest, SetValueIsSilentResetEmitsOnlyAChange) {
    auto* row = host(new PropertyRow(QStringLiteral("Scale"), 5, 400, 100, QStringLiteral("%"), true));
    QSignalSpy changed(row, &PropertyRow::changed);
    row->set_value(150.5); // an exact half goes to the even neighbour
    EXPECT_EQ(row->value(), 150);
    row->set_value(151.5);
    EXPECT_EQ(row->value(), 152);
    EXPECT_EQ(row->val->text(), "152%");
    row->set_maximum(120.9); // whole part; the value is clamped without a word
    EXPECT_EQ(row->value(), 120);
    EXPECT_EQ(changed.count(), 0);

    row->reset();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_DOUBLE_EQ(changed[0][0].toDouble(), 100.0);
    row->reset();
    EXPECT_EQ(changed.count(), 1);

    // A double-click on the name or the slider resets as well.
    row->set_value(30);
    QTest::mouseDClick(row->name, Qt::LeftButton);
    EXPECT_EQ(row->value(), 100);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(EffectControlsTest, StopwatchWaitsForThePanelAndButtonsAskForKeyframes) {
    auto* row = host(new PropertyRow(QStringLiteral("Rotation"), -180, 180, 0, QStringLiteral("\u00b0"), true));
    QSignalSpy toggled(row, &PropertyRow::keyframeToggled);
    QSignalSpy seek(row, &PropertyRow::keyframeSeek);
    QTest::mouseClick(row->stopwatch, Qt::LeftButton);
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_FALSE(row->stopwatch->isChecked());
    row->set_animated(true);
    EXPECT_TRUE(row->stopwatch->isChecked());
    EXPECT_TRUE(row->name->property("animated").toBool());
    QTest::mouseClick(row->stopwatch, Qt::LeftButton);
    EXPECT_TRUE(row->stopwatch->isChecked()); // still lit until the panel says otherwise
    QTest::mouseClick(row->kf_button, Qt::LeftButton);
    EXPECT_EQ(toggled.count(), 3);
    QTest::mouseClick(row->kf_prev, Qt::LeftButton);
    QTest::mouseClick(row->kf_next, Qt::LeftButton);
    ASSERT_EQ(seek.count(), 2);
    EXPECT_EQ(seek[0][0].toInt(), -1);
    EXPECT_EQ(seek[1][0].toInt(), 1);

    // The arrow unfolds the slider; scrubbing moves it within its range.
    EXPECT_FALSE(row->slider->isVisible());
    QTest::mouseClick(row->twirl, Qt::LeftButton);
    EXPECT_TRUE(row->slider->isVisible());
    drag(row->val, {400}, Qt::NoModifier);
    EXPECT_EQ(row->value(), 180);
}

TEST_F(EffectControlsTest, GroupBarFoldsAndAltClickOnlyAsks) {
    auto* group = host(new EffectGroup(QStringLiteral("Blur & sharpen"), true, false));
    QSignalSpy all(group, &EffectGroup::allToggled);
    QSignalSpy toggled(group, &EffectGroup::toggled);
    EXPECT_EQ(group->badge->text(), "fx");
    EXPECT_FALSE(group->reset_link->isVisibleTo(group));

    QTest::mouseClick(group->bar, Qt::LeftButton, Qt::AltModifier, QPoint(3, 3));
    ASSERT_EQ(all.count(), 1);
    EXPECT_TRUE(all[0][0].toBool());
    EXPECT_FALSE(group->is_expanded());
    EXPECT_EQ(toggled.count(), 0);

    // A click on the title goes through to the bar.
    QTest::mouseClick(group->title, Qt::LeftButton);
    EXPECT_TRUE(group->is_expanded());
    EXPECT_TRUE(group->body->isVisible());
    group->set_expanded(true); // reports even without a change
    EXPECT_EQ(toggled.count(), 2);

    int resets = 0;
    group->set_reset([&] { ++resets; });
    QTest::mouseClick(group->reset_link, Qt::LeftButton);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(group->is_expanded()); // the link does not fold
}

// The window system hands an ignored wheel event on to the parents, so the panel scrolls.
TEST_F(EffectControlsTest, WheelOverAValueIsLeftToThePanel) {
    auto* row = host(new PropertyRow(QStringLiteral("Volume"), 0, 200, 100));
    const QPoint at = row->val->rect().center();
    QWheelEvent wheel(at, row->val->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(row->val, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_EQ(row->value(), 100);
}

TEST_F(EffectControlsTest, ChipsShowAmpersandsAsWritten) {
    std::unique_ptr<QToolButton> chip(make_chip(QStringLiteral("B&W"), QStringLiteral("tip"), 26));
    EXPECT_EQ(chip->objectName(), "aeChip");
    EXPECT_TRUE(chip->isCheckable());
    EXPECT_EQ(chip->minimumHeight(), 26);
    EXPECT_EQ(chip->text(), "B&&W"); // drawn as B&W, no mnemonic
    EXPECT_EQ(chip->toolTip(), "tip");
    std::unique_ptr<QFrame> line(vsep());
    EXPECT_EQ(line->objectName(), "vsep");
    EXPECT_EQ(line->size(), QSize(1, 18));
}

} // namespace
} // namespace qv::test
