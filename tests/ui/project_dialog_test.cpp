/*
 * Checks how ProjectDialog turns its constructor arguments into control states, and how the
 * controls feed values() and background(). The size flows both ways: a given size selects a
 * preset, while picking a preset or an aspect rewrites the size. Arguments the dialog does not
 * know fall back to defaults. Presets and aspects are picked by index, so reordering the entries
 * in the dialog breaks these tests. The colour picker is replaced by the fixture's boxes object,
 * which supplies the answer and records what was asked.
 */
#include "ui_fixture.h"

#include "ui/panels/project_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>

namespace qv::test {
namespace {

class ProjectDialogTest : public UiTest {};

TEST_F(ProjectDialogTest, StartsOnTheMatchingPresetOrCustom) {
    struct Case {
        int w, h;
        QString preset;
    };
    // 1000 x 1000 matches no preset, so the box shows Custom and the size is kept as given, not
    // moved to the nearest preset.
    for (const Case& c : {Case{1280, 720, QStringLiteral("720p  \u00b7  1280 \u00d7 720")},
                          Case{1920, 1080, QStringLiteral("1080p  \u00b7  1920 \u00d7 1080")},
                          Case{1000, 1000, QStringLiteral("Custom")}}) {
        ProjectDialog dialog(nullptr, c.w, c.h);
        EXPECT_EQ(dialog.preset_box()->currentText(), c.preset);
        EXPECT_EQ(dialog.values().width, c.w);
        EXPECT_EQ(dialog.values().height, c.h);
    }
    ProjectDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "New Project");
    EXPECT_EQ(dialog.preset_box()->count(), 6);
    EXPECT_EQ(dialog.aspect_box()->itemText(0), "Keep current");
    EXPECT_EQ(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->objectName(), "primary");
    EXPECT_EQ(dialog.width_box()->buttonSymbols(), QAbstractSpinBox::NoButtons);
    EXPECT_EQ(dialog.width_box()->minimum(), 64);
    EXPECT_EQ(dialog.width_box()->maximum(), 7680);
}

TEST_F(ProjectDialogTest, PresetsAndAspectsRewriteTheSize) {
    ProjectDialog dialog(nullptr, 1920, 1080);
    // The shorter side survives an aspect change: 1080 becomes the width, and the height is 1080 *
    // 16 / 9 = 1920.
    dialog.aspect_box()->setCurrentIndex(2); // 9:16
    EXPECT_EQ(dialog.values().width, 1080);
    EXPECT_EQ(dialog.values().height, 1920);

    ProjectDialog other(nullptr, 1000, 720);
    // The shorter side is 720 here, so the result is 720 wide and 720 * 5 / 4 = 900 high; the old
    // width of 1000 is dropped.
    other.aspect_box()->setCurrentIndex(4); // 4:5
    EXPECT_EQ(other.values().width, 720);
    EXPECT_EQ(other.values().height, 900);
    other.aspect_box()->setCurrentIndex(0); // keep current: nothing changes
    EXPECT_EQ(other.values().width, 720);

    other.preset_box()->setCurrentIndex(2); // 4K
    EXPECT_EQ(other.values().width, 3840);
    EXPECT_EQ(other.values().height, 2160);
    other.preset_box()->setCurrentIndex(5); // Custom leaves the size
    EXPECT_EQ(other.values().width, 3840);
}

TEST_F(ProjectDialogTest, FrameRateFallsBackToTheFirstEntry) {
    EXPECT_EQ(ProjectDialog(nullptr, 1920, 1080, 25).values().fps, 25);
    // 29 is not on the list, so the first entry is taken, not the closest rate.
    ProjectDialog odd(nullptr, 1920, 1080, 29);
    EXPECT_EQ(odd.fps_box()->currentText(), "24 fps");
    EXPECT_EQ(odd.values().fps, 24);
}

TEST_F(ProjectDialogTest, BackgroundModeColourAndSwatch) {
    ProjectDialog dark(nullptr, 1920, 1080, 30, "Project Settings", "color", "#202020");
    EXPECT_EQ(dark.windowTitle(), "Project Settings");
    EXPECT_EQ(dark.swatch()->text(), "#202020");
    // The label has to stay readable on its own colour: white text on a dark swatch, black on a
    // light one.
    EXPECT_TRUE(dark.swatch()->styleSheet().contains("color: #fff"));
    EXPECT_TRUE(dark.swatch()->isEnabled());
    // Blur does not use the colour, so the swatch is disabled, but background() still reports the
    // colour and a switch back does not lose it.
    dark.mode_box()->setCurrentIndex(1);
    EXPECT_FALSE(dark.swatch()->isEnabled());
    EXPECT_EQ(dark.background().mode, "blur");
    EXPECT_EQ(dark.background().color, "#202020");

    ProjectDialog light(nullptr, 1920, 1080, 30, "New Project", "blur", "#E0E0E0");
    // The stored colour is lower case whatever the input, while the swatch shows it in upper case.
    EXPECT_EQ(light.background().color, "#e0e0e0");
    EXPECT_EQ(light.swatch()->text(), "#E0E0E0");
    EXPECT_TRUE(light.swatch()->styleSheet().contains("color: #000"));
    EXPECT_FALSE(light.swatch()->isEnabled());

    // An unknown mode and an unreadable colour are each replaced on their own, by "color" and
    // black.
    ProjectDialog invalid(nullptr, 1920, 1080, 30, "New Project", "plaid", "not a colour");
    EXPECT_EQ(invalid.background().mode, "color");
    EXPECT_EQ(invalid.background().color, "#000000");
}

TEST_F(ProjectDialogTest, SwatchPicksThroughTheSeam) {
    ProjectDialog dialog(nullptr, 1920, 1080, 30, "New Project", "color", "#112233", &boxes);
    // One answer is queued and the click uses it up, so the pick_color() at the end finds none and
    // counts as cancelled.
    boxes.colors = {QColor("#ABCDEF")};
    dialog.swatch()->click();
    ASSERT_EQ(boxes.count("color"), 1);
    EXPECT_EQ(boxes.shown[0].title, "Canvas color");
    // The picker opens on the current colour, not on a default.
    EXPECT_EQ(boxes.shown[0].text, "#112233");
    EXPECT_EQ(dialog.background().color, "#abcdef");
    EXPECT_EQ(dialog.swatch()->text(), "#ABCDEF");
    dialog.pick_color(); // cancelled
    EXPECT_EQ(dialog.background().color, "#abcdef");
}

} // namespace
} // namespace qv::test
