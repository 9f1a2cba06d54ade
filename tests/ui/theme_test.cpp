/*
 * Checks the theme layer through what it leaves behind: token maps, the application's palette,
 * font and style sheet, saved settings, rendered icon pixels and a tidied dialog. Theme switches
 * act on state shared by the whole process, so a test that names colours either switches first or
 * relies on the theme in force when it starts. Icon tests go from a name or a registered widget to
 * a pixmap, then reduce that to one colour which can be compared with a token's hex value.
 * Settings and the working folder are changed for real, and the steps that put them back are part
 * of the tests.
 */
#include "ui_fixture.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSvgRenderer>
#include <QToolButton>

namespace qv::test {
namespace {

using namespace qv::theme;

// The colour of the most opaque pixel: the stroke colour itself, free of edge blending.
QColor stroke_colour(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    // Starting at alpha 0 means a fully transparent picture comes back with alpha 0, which is how
    // the tests below recognise a blank drawing.
    QColor best(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            // The comparison is strict, so among equally opaque pixels the first one from the top
            // left wins. On a picture with several solid colours the result therefore depends on
            // scan order.
            if (c.alpha() > best.alpha())
                best = c;
        }
    }
    return best;
}

QColor normal_colour(const QIcon& icon, QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off) {
    return stroke_colour(icon.pixmap(20, mode, state));
}

class ThemeTest : public UiTest {};

TEST_F(ThemeTest, FontScaleFollowsTheHalfPointRule) {
    struct Case {
        double in, out;
    };
    // The expected sizes are all multiples of half a point. The reduction grows with the size: 8.5
    // loses 1.5 points and 15 loses 2, while 5 stays as it is.
    for (Case c : {Case{5, 5}, {8.5, 7}, {9, 7.5}, {9.5, 8}, {10, 8.5}, {10.5, 9}, {11, 9.5}, {12, 10}, {15, 13}})
        EXPECT_DOUBLE_EQ(fs(c.in), c.out) << c.in;
    // The second rule has no space after the colon and one before the unit; it must still be
    // found, and comes back in the same spacing as the others, with 12 turned into 10.
    EXPECT_EQ(scale_font_sizes("a { font-size: 9pt; } b { font-size:12 pt; } c { font-size: 5pt; }"),
              QStringLiteral("a { font-size: 7.5pt; } b { font-size: 10pt; } c { font-size: 5pt; }"));
}

TEST_F(ThemeTest, TokenSetsAreCompleteUpperCaseHex) {
    // Anchored and without lower-case letters, so a short form, an alpha pair or "#7c3aed" would
    // fail.
    const QRegularExpression hex(QStringLiteral("^#[0-9A-F]{6}$"));
    EXPECT_EQ(light_tokens().keys(), dark_tokens().keys());
    // Adding a token means adding it to both sets and raising this number.
    EXPECT_EQ(light_tokens().size(), 16);
    for (const TokenMap* set : {&light_tokens(), &dark_tokens()})
        for (const QString& value : *set)
            EXPECT_TRUE(hex.match(value).hasMatch()) << value.toStdString();
    EXPECT_EQ(dark_tokens().value("bg"), "#0D0E13");
    EXPECT_EQ(light_tokens().value("accent"), "#7C3AED");
}

TEST_F(ThemeTest, SwitchSwapsTheLiveMapInPlaceAndPersists) {
    // The address is taken before the switch: code that keeps a reference to the map must see the
    // new colours through it, so the contents may change but the object may not be replaced.
    const TokenMap* live = &T();
    set_theme(*qApp, QStringLiteral("light"));
    EXPECT_EQ(&T(), live);
    EXPECT_EQ(T(), light_tokens());
    EXPECT_EQ(setting(THEME_KEY).toString(), "light");
    EXPECT_EQ(qApp->palette().color(QPalette::Window), QColor("#F3F4F6"));
    EXPECT_EQ(qApp->palette().color(QPalette::Highlight), QColor("#7C3AED"));
    EXPECT_TRUE(qApp->styleSheet().contains("QFrame#topBar { background: #F3F4F6;"));
    EXPECT_TRUE(qApp->styleSheet().contains("font-size: 8pt")); // the project name's 9.5pt, scaled
    EXPECT_FALSE(qApp->styleSheet().contains("@"));
    // The drop-down arrow the sheet names is there, in the theme's own colour.
    EXPECT_TRUE(qApp->styleSheet().contains("url(:/theme/combo_arrow_light.svg)"));
    // A path beginning with ":/" is looked up in Qt's resource system, not on disk, so the arrow
    // has to be registered there for the sheet's url to work.
    QFile arrow(":/theme/combo_arrow_light.svg");
    ASSERT_TRUE(arrow.open(QIODevice::ReadOnly));
    EXPECT_TRUE(arrow.readAll().contains("#6B7280"));

    // An unknown stored name gives the light tokens but keeps its own text.
    set_theme(*qApp, QStringLiteral("sepia"));
    EXPECT_EQ(T(), light_tokens());
    EXPECT_EQ(current_name(), "sepia");
    set_theme(*qApp, QStringLiteral("dark"));
    EXPECT_EQ(T(), dark_tokens());
}

TEST_F(ThemeTest, InitReadsTheSavedTheme) {
    // Written straight to the settings rather than through set_theme, so the live theme can only
    // become light if init reads the key.
    QSettings(SETTINGS_ORG, SETTINGS_APP).setValue(THEME_KEY, "light");
    init(*qApp);
    EXPECT_EQ(current_name(), "light");
    EXPECT_DOUBLE_EQ(qApp->font().pointSizeF(), BASE_PT);
    // With the key gone, init must fall back to dark even though light is still the live theme.
    QSettings(SETTINGS_ORG, SETTINGS_APP).remove(THEME_KEY);
    init(*qApp);
    EXPECT_EQ(current_name(), "dark");
}

TEST_F(ThemeTest, RegisteredIconsFollowTheThemeAndGoneTargetsAreDropped) {
    QToolButton button;
    QLabel label;
    QAction pinned(nullptr);
    set_icon(&button, QStringLiteral("save"));
    set_icon(&label, QStringLiteral("film"), 16);
    set_icon(&pinned, QStringLiteral("play"), 16, QStringLiteral("on_accent"));
    auto* doomed = new QToolButton();
    set_icon(doomed, QStringLiteral("trash"));
    // Counted while the doomed button is still alive, and only ever compared relatively, so
    // entries registered elsewhere don't matter. Later checks expect exactly one fewer.
    const int before = registered_icon_count();
    delete doomed;

    EXPECT_EQ(normal_colour(button.icon()).rgb(), QColor("#F1F2F7").rgb());
    EXPECT_EQ(normal_colour(button.icon(), QIcon::Normal, QIcon::On).rgb(), QColor("#7B6CFF").rgb());
    // A label holds a finished pixmap rather than an icon, so the switch has to draw it again; the
    // same label is read once more after the change to light.
    EXPECT_EQ(stroke_colour(label.pixmap(Qt::ReturnByValue)).rgb(), QColor("#9396A8").rgb());
    set_theme(*qApp, QStringLiteral("light"));
    EXPECT_EQ(registered_icon_count(), before - 1);
    EXPECT_EQ(normal_colour(button.icon()).rgb(), QColor("#16181D").rgb());
    EXPECT_EQ(normal_colour(button.icon(), QIcon::Normal, QIcon::On).rgb(), QColor("#7C3AED").rgb());
    EXPECT_EQ(normal_colour(button.icon(), QIcon::Disabled).rgb(), QColor("#A3A9B4").rgb());
    EXPECT_EQ(stroke_colour(label.pixmap(Qt::ReturnByValue)).rgb(), QColor("#6B7280").rgb());
    // A pinned colour holds for normal and checked; disabled still follows the theme.
    EXPECT_EQ(normal_colour(pinned.icon()).rgb(), QColor("#FFFFFF").rgb());
    EXPECT_EQ(normal_colour(pinned.icon(), QIcon::Normal, QIcon::On).rgb(), QColor("#FFFFFF").rgb());

    // Registering the same target again replaces its entry.
    set_icon(&button, QStringLiteral("open"));
    EXPECT_EQ(registered_icon_name(&button), QStringLiteral("open"));
    EXPECT_EQ(registered_icon_count(), before - 1);
}

TEST_F(ThemeTest, EverySemanticNameHasADrawingAndUnknownNamesAreEmpty) {
    // The list is kept by hand: a new icon is covered only once its name is added here.
    const QStringList names = {"new",          "open",        "save",          "saveas",         "import",
                               "export",       "settings",    "quit",          "undo",           "redo",
                               "split",        "razor",       "trash",         "ripple_delete",  "duplicate",
                               "reset",        "check",       "text",          "title",          "lower_third",
                               "subtitle",     "layer_plus",  "mic",           "audio_plus",     "prune",
                               "plus",         "play",        "pause",         "skip_back",      "skip_fwd",
                               "step_back",    "step_fwd",    "zoom_in",       "zoom_out",       "fit",
                               "magnet",       "moon",        "sun",           "move",           "ripple",
                               "slip",         "hand",        "zoom",          "film",           "music",
                               "image",        "layers",      "eye",           "eye_off",        "lock",
                               "unlock",       "volume_off",  "volume",        "arrow_up",       "arrow_down",
                               "panel_media",  "panel_props", "panel_history", "panel_timeline", "sliders",
                               "history",      "panels",      "workspace",     "float",          "close",
                               "search",       "grid",        "list",          "chevron_right",  "chevron_down",
                               "palette",      "adjust",      "bold",          "italic",         "align_left",
                               "align_center", "align_right", "keyboard",      "info",           "spark",
                               "keyframe",     "stopwatch",   "tab_speed",     "tab_anim",       "tab_trans",
                               "tab_filter"};
    for (const QString& name : names) {
        std::optional<QByteArray> svg = line_icon_svg(name, QColor("#123456"));
        // Stops the test here because the lines below dereference the optional.
        ASSERT_TRUE(svg) << name.toStdString();
        EXPECT_TRUE(svg->contains("viewBox=\"0 0 24 24\"") && svg->contains("fill=\"none\"") &&
                    svg->contains("stroke=\"#123456\"") && svg->contains("stroke-linecap=\"round\""));
        EXPECT_TRUE(QSvgRenderer(*svg).isValid()) << name.toStdString();
        // Markup can parse well and still paint nothing, so the rendered pixels must hold a nearly
        // opaque one too.
        EXPECT_GT(stroke_colour(pixmap(name, Qt::red)).alpha(), 200) << name.toStdString();
    }
    EXPECT_TRUE(icon(QStringLiteral("no_such_icon")).isNull());
    // An unknown name still yields a pixmap of the full size, only transparent. Sizes are logical:
    // 20 at a pixel ratio of 2 gives 40 by 40 real pixels.
    const QPixmap blank = pixmap(QStringLiteral("no_such_icon"), Qt::red, 20);
    EXPECT_EQ(blank.size(), QSize(40, 40));
    EXPECT_DOUBLE_EQ(blank.devicePixelRatio(), 2.0);
    EXPECT_EQ(stroke_colour(blank).alpha(), 0);
    const QPixmap drawn = pixmap(QStringLiteral("play"), Qt::red, 16);
    EXPECT_EQ(drawn.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(drawn.devicePixelRatio(), 2.0);
}

TEST_F(ThemeTest, AppIconUsesTheAssetFileOrAVioletTile) {
    // The working folder belongs to the whole process, so it is remembered here and restored as
    // soon as the lookup is done, ahead of the assertion that could leave the test early.
    const QString old_cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // The drawn tile is checked only if the lookup finds no icon file from the empty folder;
    // otherwise this block is skipped.
    if (!get_app_icon_path()) {
        const QPixmap tile = app_tile(64);
        const QImage image = tile.toImage();
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // rounded corner
        EXPECT_EQ(image.pixelColor(8, 32).rgb(), QColor("#7C3AED").rgb());
        // The tile also contains white, but the scan meets the violet rows above the drawing first
        // and keeps that colour.
        EXPECT_EQ(stroke_colour(tile).rgb(), QColor("#7C3AED").rgb());
        bool white = false;
        for (int y = 0; y < 64 && !white; ++y)
            for (int x = 0; x < 64 && !white; ++x)
                white = image.pixelColor(x, y).rgb() == QColor("#FFFFFF").rgb();
        EXPECT_TRUE(white);
        EXPECT_EQ(app_icon().availableSizes().size(), 6);
        EXPECT_EQ(app_pixmap(32).size(), QSize(64, 64));
    }
    // With the file in an "assets" folder of the working folder, that file is the icon.
    QDir(dir.path()).mkpath("assets");
    // QFile::copy neither creates folders nor overwrites a file, so the assets folder must be made
    // first.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_SOURCE_DIR "/assets/") + APP_ICON_FILE,
                            dir.file(QStringLiteral("assets/") + APP_ICON_FILE)));
    std::optional<QString> found = get_app_icon_path();
    QDir::setCurrent(old_cwd);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->endsWith("assets/Quorvel_video_editor.ico"));
    // The icon is loaded after the working folder has been put back, so the path found must not
    // depend on that folder.
    EXPECT_FALSE(QIcon(*found).isNull());
    EXPECT_GE(QIcon(*found).availableSizes().size(), 5);
}

TEST_F(ThemeTest, TidyFinishesDialogs) {
    QDialog dialog;
    auto* form = new QFormLayout(&dialog);
    auto* spin = new QSpinBox(&dialog);
    form->addRow("Width", spin);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    // Called once the form is complete, since the checks concern widgets already inside the
    // dialog.
    tidy(&dialog);
    EXPECT_EQ(spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->objectName(), "primary");
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Ok)->isDefault());
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Cancel)->icon().isNull());
    EXPECT_EQ(dialog.minimumWidth(), 360);
    // The order is left, top, right, bottom, so the bottom margin is 2 pixels smaller than the top
    // one.
    EXPECT_EQ(form->contentsMargins(), QMargins(22, 20, 22, 18));
    EXPECT_EQ(form->verticalSpacing(), 12);
}

} // namespace
} // namespace qv::test
