/*
 * Checks the window around the editor: its parts, menus, titles, theme, stored layout and start-up
 * warnings, and how a project passes through new, open, save, discard and close. Message boxes and
 * file, colour and project dialogs are answered by the fixture's boxes: a test queues answers,
 * files, colors or on_dialog before the call and reads what was asked from shown afterwards.
 * Layout and theme go through QSettings, so a later window in the same test starts from what an
 * earlier one stored. commit() records a step and sets the dirty flag, while confirm_discard()
 * also weighs whether the content differs from the baseline.
 */
#include "ui_fixture.h"

#include "core/fileio.h"
#include "core/message_text.h"
#include "ui/effects.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

#include <unistd.h>

namespace qv::test {
namespace {

// The tail of the window titles, build tag included, so changing the tag in the application means
// changing it here too.
const QString SUFFIX = QStringLiteral(" \u2014 Quorvel Video [build oct18-g]");

// Has no window of its own: tests call make_window() themselves, because some need several windows
// in turn or must prepare settings, environment or probe before one is built.
class MainWindowTest : public UiTest {};

// Keeps the order in which findChildren() returned the widgets, so callers check order as well as
// wording unless they sort first.
template <class W> QStringList texts(const QList<W*>& widgets) {
    QStringList out;
    for (W* w : widgets)
        out << w->text();
    return out;
}

TEST_F(MainWindowTest, BuildsTheFourAreasWithTheirNamedParts) {
    auto w = make_window();
    EXPECT_EQ(w->size(), QSize(1480, 900));
    EXPECT_TRUE(w->acceptDrops());
    EXPECT_EQ(w->findChild<QFrame*>("topBar")->height(), 48);
    EXPECT_EQ(w->findChild<QLabel*>("projectName")->text(), "Untitled");
    EXPECT_EQ(texts(w->findChildren<QToolButton*>("menuBtn")),
              QStringList({"File", "Edit", "Insert", "Clip", "Canvas", "Playback", "View"}));
    EXPECT_EQ(w->findChild<QPushButton*>("primary")->text(), " Export");
    EXPECT_EQ(w->findChild<QPushButton*>("primary")->toolTip(), "Export video (Ctrl+M)");
    QList<QToolButton*> category_tabs = w->findChildren<QToolButton*>("catTab");
    // The animation gallery's In / Out / Combo tabs share the look but are no panel switches.
    category_tabs.erase(std::remove_if(category_tabs.begin(), category_tabs.end(),
                                       [&w](QToolButton* tab) { return w->animation_panel()->isAncestorOf(tab); }),
                        category_tabs.end());
    EXPECT_EQ(texts(category_tabs), QStringList({"Media", "Text", "Filters", "Animation", "Transition"}));
    QStringList titles = texts(w->findChildren<QLabel*>("panelTitle"));
    // Sorted because only the set of titles matters here, not where the panels sit in the widget
    // tree.
    titles.sort();
    EXPECT_EQ(titles, QStringList({"Details", "Player"}));
    EXPECT_EQ(w->findChildren<QFrame*>("panelFrame").size(), 4);
    for (QFrame* head : w->findChildren<QFrame*>("panelHead"))
        EXPECT_TRUE(head->height() == 38 || head->height() == 54);
    EXPECT_EQ(w->findChild<QLabel*>("tcMain")->text(), "00:00:00:00");
    EXPECT_EQ(w->findChild<QLabel*>("tcDur")->text(), "/ 00:00:00:00");
    EXPECT_EQ(w->findChild<QLabel*>("fmtLabel")->text(), "1920\u00d71080 \u00b7 30 fps");
    EXPECT_EQ(w->findChild<QToolButton*>("playBtn")->size(), QSize(36, 36));
    EXPECT_EQ(w->findChildren<QToolButton*>("transportBtn").size(), 2);
    EXPECT_EQ(w->findChild<QFrame*>("tlBar")->height(), 40);
    EXPECT_EQ(texts(w->findChildren<QToolButton*>("tlText")), QStringList({" Record", " Layer", " Audio"}));
    for (const char* name : {"monitor", "transport", "previewView", "timelineWidget", "mediaBin", "textPanel",
                             "filterPanel", "animationPanel", "transitionPanel", "propertiesPanel"})
        EXPECT_TRUE(w->findChild<QWidget*>(name)) << name;

    // The left panel's pages follow the category tabs.
    auto* stack = qobject_cast<QStackedWidget*>(w->findChild<QWidget*>("mediaBin")->parentWidget());
    // QStackedWidget is the parent of its pages, so the bin's parent is the stack. Wrapping the
    // bin in another widget would make this cast null.
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->widget(4)->objectName(), "transitionPanel");
    // This list is not filtered like category_tabs above. Indexes 2 and 3 mean Filters and
    // Animation only while the category tabs come before the animation gallery's own tabs in the
    // widget tree.
    w->findChildren<QToolButton*>("catTab")[2]->click();
    EXPECT_EQ(stack->currentWidget()->objectName(), "filterPanel");
    // Switching from code instead of by a click: the page and the checked tab button must both
    // follow.
    test::access(*w).set_left_tab(3);
    EXPECT_EQ(stack->currentWidget()->objectName(), "animationPanel");
    EXPECT_TRUE(w->findChildren<QToolButton*>("catTab")[3]->isChecked());

    // A typed project with the two default rows, one history step.
    EXPECT_TRUE(w->project.typed);
    ASSERT_EQ(w->project.tracks.size(), 2u);
    EXPECT_EQ(w->project.tracks[0].name, "Video");
    EXPECT_EQ(w->project.tracks[1].name, "Audio");
    EXPECT_EQ(w->history.size(), 1u);
    EXPECT_EQ(w->labels, QStringList{"New Project"});
    EXPECT_EQ(w->index, 0);
}

TEST_F(MainWindowTest, MenusAndActionsCarryTheirTextsAndShortcuts) {
    auto w = make_window();
    EXPECT_EQ(w->a_save->toolTip(), "Save  (Ctrl+S)");
    EXPECT_EQ(w->a_new->toolTip(), "New Project  (Ctrl+N)");
    EXPECT_EQ(w->a_saveas->shortcut(), QKeySequence("Ctrl+Shift+S"));
    EXPECT_EQ(w->a_focus->shortcut(), QKeySequence("Ctrl+Shift+F"));
    EXPECT_EQ(w->a_theme->shortcut(), QKeySequence("Ctrl+Shift+D"));
    EXPECT_EQ(w->a_reset_layout->toolTip(), "Reset Layout");
    QStringList file;
    // Separators become "-", so the comparison also fixes where the groups of the menu are
    // divided.
    for (QAction* a : w->menu("File")->actions())
        file << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(file, QStringList({"&New Project\u2026", "&Open Project\u2026", "&Save", "Save &As\u2026", "-",
                                 "&Import Media\u2026", "Import SRT Captions\u2026", "Export SRT Captions\u2026",
                                 "Export Timeline As\u2026", "Project &Settings\u2026", "-", "&Quit"}));
    EXPECT_EQ(w->menu("Canvas")->actions().size(), 8);
    EXPECT_EQ(w->menu("Canvas")->actions()[1]->text(), "9:16  \u00b7  TikTok / Reels / Shorts");
    // Every action is on the window, so its shortcut works everywhere.
    EXPECT_TRUE(w->actions().contains(w->a_quit));
}

TEST_F(MainWindowTest, TitleFollowsPathAndDirtyFlag) {
    auto w = make_window();
    EXPECT_EQ(w->windowTitle(), "Untitled" + SUFFIX);
    // Nothing in the project changed, yet the star appears: the title follows the dirty flag that
    // commit() sets, not a comparison of content.
    w->commit("Edit");
    EXPECT_EQ(w->windowTitle(), "Untitled*" + SUFFIX);
    EXPECT_EQ(w->findChild<QLabel*>("projectName")->text(), "Untitled*");
    // The project has no path yet, so save_project() asks for a file and takes this one. The title
    // then shows the bare file name without its folder.
    boxes.files = {dir.file("story.qvproj")};
    ASSERT_TRUE(w->save_project());
    EXPECT_EQ(w->windowTitle(), "story.qvproj" + SUFFIX);
    EXPECT_EQ(w->findChild<QLabel*>("projectName")->text(), "story.qvproj");
}

TEST_F(MainWindowTest, ThemeSwitchReTintsAndPersists) {
    auto w = make_window();
    // The icon shows the theme a click would lead to: a sun while dark, a moon while light.
    EXPECT_EQ(theme::registered_icon_name(w->a_theme), QStringLiteral("sun"));
    auto* export_button = w->findChild<QPushButton*>("primary");
    // Compared as rendered pixels, since QIcon has no equality operator. The picture must differ
    // in the light theme and be the same again after switching back.
    const QImage before = w->a_save->icon().pixmap(20).toImage();
    w->a_theme->trigger();
    EXPECT_EQ(theme::current_name(), "light");
    EXPECT_EQ(setting("theme_v2").toString(), "light");
    EXPECT_EQ(theme::registered_icon_name(w->a_theme), QStringLiteral("moon"));
    EXPECT_NE(w->a_save->icon().pixmap(20).toImage(), before);
    // Only the theme action changes to another icon; the export button keeps its icon name through
    // the switch.
    EXPECT_EQ(theme::registered_icon_name(export_button), QStringLiteral("export"));
    w->toggle_theme();
    EXPECT_EQ(setting("theme_v2").toString(), "dark");
    EXPECT_EQ(w->a_save->icon().pixmap(20).toImage(), before);

    // A window built in the light theme shows the moon.
    theme::set_theme(*qApp, "light");
    auto light = make_window();
    EXPECT_EQ(theme::registered_icon_name(light->a_theme), QStringLiteral("moon"));
}

TEST_F(MainWindowTest, PanelSwitchesAndFocusPersistAcrossWindows) {
    {
        auto w = make_window();
        // isVisible() is false for a child of a window that is not shown, so the visibility checks
        // below need show() first.
        w->show();
        EXPECT_TRUE(w->a_view_left->isChecked() && w->a_view_right->isChecked());
        w->a_view_left->trigger();
        EXPECT_FALSE(w->findChild<QWidget*>("mediaBin")->isVisible());
        // Read while the window is still open: a panel switch is stored at once, not at close, and
        // both sides are written as the texts "false" and "true".
        EXPECT_EQ(setting("layout2/left_on").toString(), "false");
        EXPECT_EQ(setting("layout2/right_on").toString(), "true");
    }
    {
        auto w = make_window();
        w->show();
        EXPECT_FALSE(w->a_view_left->isChecked());
        EXPECT_TRUE(w->a_view_right->isChecked());
        EXPECT_FALSE(w->findChild<QWidget*>("mediaBin")->isVisible());
        EXPECT_TRUE(w->findChild<QWidget*>("propertiesPanel")->isVisible());
        test::access(*w).toggle_focus(); // one side on: both go off
        EXPECT_FALSE(w->a_view_left->isChecked() || w->a_view_right->isChecked());
        EXPECT_FALSE(w->findChild<QWidget*>("propertiesPanel")->isVisible());
    }
    {
        auto w = make_window();
        EXPECT_FALSE(w->a_view_left->isChecked() || w->a_view_right->isChecked());
        w->a_focus->trigger(); // both off: both come back
        EXPECT_TRUE(w->a_view_left->isChecked() && w->a_view_right->isChecked());
    }
    // Text values from any writer: "0" and "FALSE" are off, anything else on.
    QSettings(SETTINGS_ORG, SETTINGS_APP).setValue("layout2/left_on", "0");
    QSettings(SETTINGS_ORG, SETTINGS_APP).setValue("layout2/right_on", "FALSE");
    // The unnamed window lives until the end of the statement, long enough to read its action. A
    // new window is needed for every value because the settings are read when it is built.
    EXPECT_FALSE(make_window()->a_view_left->isChecked());
    EXPECT_FALSE(make_window()->a_view_right->isChecked());
    QSettings(SETTINGS_ORG, SETTINGS_APP).setValue("layout2/left_on", "yes");
    EXPECT_TRUE(make_window()->a_view_left->isChecked());
}

TEST_F(MainWindowTest, SplitterStateIsRestoredOrFallsBackToDefaults) {
    // Sizes are read from real windows and never written as constants, because QSplitter adapts
    // requested sizes to the room and the minimum widths it has.
    QList<int> fresh_h, fresh_v, moved_h;
    {
        auto w = make_window();
        w->show();
        fresh_h = test::access(*w).hsplit()->sizes();
        fresh_v = test::access(*w).vsplit()->sizes();
        test::access(*w).hsplit()->setSizes({420, 600, 390});
        test::access(*w).vsplit()->setSizes({400, 480});
        // Read back after setSizes(), as the splitter may not grant exactly 420, 600 and 390.
        moved_h = test::access(*w).hsplit()->sizes();
        // If the move had no effect, the restore check below would pass without proving anything.
        ASSERT_NE(moved_h, fresh_h);
        // The splitter states are stored on closing, so the test closes the window instead of just
        // letting it go out of scope.
        ASSERT_TRUE(w->close());
    }
    EXPECT_TRUE(setting("layout2/h").isValid());
    {
        auto w = make_window();
        w->show();
        EXPECT_EQ(test::access(*w).hsplit()->sizes(), moved_h);
        w->reset_layout();
        EXPECT_EQ(test::access(*w).hsplit()->sizes(), fresh_h);
        EXPECT_EQ(test::access(*w).vsplit()->sizes(), fresh_v);
    }
    // A state the splitters refuse, even for one of the two, gives the defaults for both.
    for (bool h_good : {false, true}) {
        // Round one stores a bad state for both splitters. Round two keeps the good "layout2/h"
        // written at the end of round one and spoils only "layout2/v"; both splitters must still
        // fall back to the defaults.
        QSettings settings(SETTINGS_ORG, SETTINGS_APP);
        if (!h_good)
            settings.setValue("layout2/h", QByteArray("not a splitter state"));
        // The length is given because the data starts with a zero byte, where a plain C string
        // would end: 2 bytes and 7 letters make 9.
        settings.setValue("layout2/v", QByteArray("\x00\x01garbage", 9));
        // Writes both values out now, since settings is still alive when the window below reads
        // them through another QSettings object.
        settings.sync();
        auto w = make_window();
        w->show();
        EXPECT_EQ(test::access(*w).hsplit()->sizes(), fresh_h) << h_good;
        EXPECT_EQ(test::access(*w).vsplit()->sizes(), fresh_v) << h_good;
        // The state kept for round two must differ from the defaults. Otherwise restoring the
        // horizontal half alone would look the same as falling back for both.
        test::access(*w).hsplit()->setSizes({420, 600, 390});
        ASSERT_TRUE(w->close()); // writes a good state again for the next round
        QSettings(SETTINGS_ORG, SETTINGS_APP).setValue("layout2/h", test::access(*w).hsplit()->saveState());
    }
}

TEST_F(MainWindowTest, APanelHiddenAtCloseComesBackAtItsSize) {
    {
        auto w = make_window();
        w->show();
        // A hidden widget has size 0 in QSplitter::sizes(). Closing in this state must still leave
        // enough behind for the panel to return with a usable width.
        w->a_view_left->trigger();
        ASSERT_TRUE(w->close());
    }
    auto w = make_window();
    w->show();
    QWidget* bin = w->findChild<QWidget*>("mediaBin");
    EXPECT_FALSE(bin->isVisible());
    w->a_view_left->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(bin->isVisible());
    // Entry 0 is the left column. A lower bound is enough, because the point is that the panel
    // does not come back collapsed.
    EXPECT_GE(test::access(*w).hsplit()->sizes()[0], 330);
}

TEST_F(MainWindowTest, FfmpegNotFoundMessage) {
    // Keeps the three values to put back later. qgetenv() returns a null array for an unset
    // variable, which tells it apart from one set to nothing.
    const QByteArray old_path = qgetenv("PATH");
    const QByteArray old_ffmpeg = qgetenv("QUORVEL_FFMPEG");
    const QByteArray old_ffprobe = qgetenv("QUORVEL_FFPROBE");
    // All three ways to FFmpeg lead nowhere: the search path holds only the test's own folder, and
    // both overrides name files that do not exist. The result is the same on a machine with FFmpeg
    // installed.
    qputenv("PATH", dir.path().toUtf8());
    qputenv("QUORVEL_FFMPEG", dir.file("no-ffmpeg").toUtf8());
    qputenv("QUORVEL_FFPROBE", dir.file("no-ffprobe").toUtf8());
    // Passes the real probe, whereas the tests below hand in made-up facts.
    auto w = make_window(probe_environment);
    test::access(*w).check_environment();
    // The environment is restored before the first ASSERT, because a failing one returns from the
    // test and would leave later tests without FFmpeg.
    qputenv("PATH", old_path);
    old_ffmpeg.isNull() ? qunsetenv("QUORVEL_FFMPEG") : qputenv("QUORVEL_FFMPEG", old_ffmpeg);
    old_ffprobe.isNull() ? qunsetenv("QUORVEL_FFPROBE") : qputenv("QUORVEL_FFPROBE", old_ffprobe);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "warning");
    EXPECT_EQ(boxes.shown[0].title, "FFmpeg not found");
    EXPECT_EQ(boxes.shown[0].text, "Quorvel Video needs FFmpeg (ffmpeg + ffprobe) to import media and export video.\n\n"
                                   "Install it and make sure it is on your PATH:\n"
                                   "  \u2022 Windows: winget install Gyan.FFmpeg\n"
                                   "  \u2022 macOS: brew install ffmpeg\n"
                                   "  \u2022 Linux: sudo apt install ffmpeg\n\n"
                                   "Or place ffmpeg(.exe) and ffprobe(.exe) in an 'ffmpeg' folder next to the app.");
}

TEST_F(MainWindowTest, EnvironmentCheckRunsOnceAfterConstruction) {
    // Declared before the window, so the counter that the probe captures by reference outlives it.
    int probes = 0;
    auto w = make_window([&probes] {
        ++probes;
        EnvironmentFacts facts;
        facts.ffmpeg_found = false;
        return facts;
    });
    // Construction must not probe by itself; the check comes later from the event loop, which
    // qWait() keeps running.
    EXPECT_EQ(probes, 0);
    QTest::qWait(450);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(boxes.count("warning"), 1);
}

TEST_F(MainWindowTest, OldFfmpegAndSilentPreviewMessages) {
    auto old = make_window([] {
        EnvironmentFacts facts;
        facts.ffmpeg_too_old = true;
        facts.ffmpeg_info = "FFmpeg: /opt/ffmpeg\nffmpeg version 3.4.8";
        facts.audio_output = false; // the first case that applies wins
        return facts;
    });
    // Called directly to avoid waiting for the delayed check that the test above covers.
    test::access(*old).check_environment();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "FFmpeg is too old");
    EXPECT_TRUE(boxes.shown[0].text.startsWith("The FFmpeg being used is very old and will fail on many exports:\n\n"
                                               "FFmpeg: /opt/ffmpeg\nffmpeg version 3.4.8\n\n"
                                               "Install a current build (4.4 or newer):\n"
                                               "  \u2022 Windows: winget install Gyan.FFmpeg\n\n"));
    EXPECT_TRUE(boxes.shown[0].text.contains("'ffmpeg' folder"));

    // Without sound the status bar says which is missing: Qt's sound back-end, or only a device.
    auto no_backend = make_window([] {
        EnvironmentFacts facts;
        facts.multimedia = false;
        facts.audio_output = false;
        return facts;
    });
    test::access(*no_backend).check_environment();
    // Still the one box from the old FFmpeg above, since boxes is shared by all windows of the
    // test: missing sound is only worth a status message.
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(no_backend->statusBar()->currentMessage(),
              "QtMultimedia not available: the preview plays silently (video and export still work).");
    auto no_device = make_window([] {
        EnvironmentFacts facts;
        // The other facts keep their defaults, which describe a working machine, so this is the
        // only thing wrong.
        facts.audio_output = false;
        return facts;
    });
    test::access(*no_device).check_environment();
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(no_device->statusBar()->currentMessage(),
              "No sound device found: the preview plays silently (video and export still work).");
    EXPECT_TRUE(probe_environment().multimedia) << "this machine has Qt's PulseAudio back-end";
}

TEST_F(MainWindowTest, OpenFailedKeepsTheCurrentProject) {
    auto w = make_window();
    // A marker counts as real work, so opening another project has to ask first, and its survival
    // shows that nothing was replaced.
    w->project.markers.push_back({"mk1", 2.0, "Keep me", ""});
    w->commit("Add Marker");
    struct Case {
        QString name;
        std::string content;
    };
    // Three ways to fail: text that is not JSON, a byte order mark in front of valid JSON, and a
    // file that is never written because its content is empty.
    for (const Case& c :
         {Case{"bad.qvproj", "{ not json"}, Case{"bom.qvproj", "\xEF\xBB\xBF{}"}, Case{"missing.qvproj", ""}}) {
        const QString file = dir.file(c.name);
        if (!c.content.empty())
            atomic_write_text(file, c.content);
        QString expected;
        try {
            // The expected reason comes from the loader itself, so this test fixes how the message
            // is built and not the parser's wording. Should the load succeed, expected stays empty
            // and the assertion below stops the test.
            Project::load(file);
        } catch (const std::exception& error) {
            expected = open_failed_text(file, QString::fromStdString(error.what()));
        }
        ASSERT_FALSE(expected.isEmpty());
        boxes.shown.clear();
        boxes.answers = {QMessageBox::Discard};
        boxes.files = {file};
        w->open_project();
        // The question about unsaved changes, the file dialog and the error, in that order. The
        // user has already agreed to discard, yet the old project must stay until the new one has
        // loaded.
        ASSERT_EQ(boxes.shown.size(), 3u) << c.name.toStdString();
        EXPECT_EQ(boxes.shown[1].title, "Open project");
        EXPECT_EQ(boxes.last_filter, "Quorvel Video project (*.qvproj)");
        EXPECT_EQ(boxes.shown[2].kind, "critical");
        EXPECT_EQ(boxes.shown[2].title, "Open failed");
        EXPECT_EQ(boxes.shown[2].text, expected);
        EXPECT_EQ(w->project.markers.size(), 1u);
        EXPECT_TRUE(w->dirty);
        EXPECT_FALSE(w->path);
    }
}

TEST_F(MainWindowTest, OpenAdoptsTheFileAndListsAtMost15MissingFiles) {
    Project source(1280, 720, 25, true);
    for (int i = 0; i < 20; ++i) {
        MediaItem item;
        item.id = source.new_media_id();
        // The number is padded to two digits, giving clip00.mp4 to clip19.mp4. None of these files
        // is ever created, so all 20 count as missing.
        item.path = dir.file(QStringLiteral("gone/clip%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
        item.kind = "video";
        item.duration = 2.0;
        source.put_media(item);
    }
    const QString file = dir.file("moved.qvproj");
    source.save(file);

    auto w = make_window();
    boxes.files = {file};
    w->open_project();
    ASSERT_EQ(boxes.count("warning"), 1);
    const auto& warning = boxes.shown.back();
    EXPECT_EQ(warning.title, "Missing media");
    QStringList names;
    // The first 15 in media order, clip00 to clip14; the exact comparison below also shows that
    // nothing follows them to hint at the other 5.
    for (int i = 0; i < 15; ++i)
        names << QStringLiteral("clip%1.mp4").arg(i, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(warning.text, "These files could not be found:\n\n" + names.join('\n'));
    EXPECT_EQ(w->project.width, 1280);
    // Missing files are reported but stay in the project.
    EXPECT_EQ(w->project.media().size(), 20u);
    EXPECT_EQ(w->path, file);
    EXPECT_FALSE(w->dirty);
    EXPECT_EQ(w->labels, QStringList{"Open Project"});
    EXPECT_EQ(w->windowTitle(), "moved.qvproj" + SUFFIX);
    EXPECT_EQ(w->findChild<QLabel*>("fmtLabel")->text(), "1280\u00d7720 \u00b7 25 fps");
}

TEST_F(MainWindowTest, SaveAsAppendsTheExtensionCaseSensitively) {
    struct Case {
        QString chosen, written;
    };
    // Only the lower-case ending counts as present, so "upper.QVPROJ" is given a second one.
    for (const Case& c : {Case{"plain", "plain.qvproj"}, Case{"done.qvproj", "done.qvproj"},
                          Case{"upper.QVPROJ", "upper.QVPROJ.qvproj"}}) {
        auto w = make_window();
        w->commit("Edit");
        boxes.shown.clear();
        boxes.files = {dir.file(c.chosen)};
        ASSERT_TRUE(w->save_project(true));
        EXPECT_EQ(boxes.shown[0].title, "Save project");
        // For a file dialog, text holds the path it was opened with; a project without a path
        // suggests this name.
        EXPECT_EQ(boxes.shown[0].text, "Untitled.qvproj");
        EXPECT_EQ(w->path, dir.file(c.written));
        EXPECT_TRUE(QFileInfo::exists(dir.file(c.written))) << c.written.toStdString();
        EXPECT_FALSE(w->dirty);
        EXPECT_EQ(w->statusBar()->currentMessage(), "Project saved.");
        // A reload gives the same document.
        EXPECT_EQ(Project::load(dir.file(c.written)).snapshot(), w->project.snapshot());
        // With a path, Save writes without asking; Save As asks, seeded with the path.
        boxes.shown.clear();
        ASSERT_TRUE(w->save_project());
        EXPECT_TRUE(boxes.shown.empty());
        // The only queued file was used by the first save, and a file dialog without a queued
        // answer counts as cancelled.
        EXPECT_FALSE(w->save_project(true)); // cancelled
        EXPECT_EQ(boxes.shown[0].text, dir.file(c.written));
    }
}

TEST_F(MainWindowTest, SaveIntoAReadOnlyFolderFails) {
    QDir(dir.path()).mkpath("locked");
    // Read and execute without write: the folder can be entered and listed, but no file can be
    // created in it.
    QFile::setPermissions(dir.file("locked"), QFile::ReadOwner | QFile::ExeOwner);
    // Permission bits do not stop the superuser; a folder of /proc stops everyone.
    const QString target =
        ::geteuid() == 0 ? QStringLiteral("/proc/qv-test-locked.qvproj") : dir.file("locked/story.qvproj");
    auto w = make_window();
    w->switch_canvas(9, 16);
    boxes.files = {target};
    EXPECT_FALSE(w->save_project());
    // Write permission returns before an ASSERT can leave the test, so that the folder can be
    // cleaned up whatever it holds.
    QFile::setPermissions(dir.file("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(boxes.count("critical"), 1);
    EXPECT_EQ(boxes.shown.back().title, "Save failed");
    EXPECT_FALSE(boxes.shown.back().text.isEmpty());
    EXPECT_TRUE(w->dirty);
    EXPECT_FALSE(w->path);
    EXPECT_FALSE(QFileInfo::exists(target));
    // Hidden entries are listed too, so a temporary file left over from the failed write would be
    // found even under a dotted name.
    EXPECT_TRUE(QDir(dir.file("locked")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_EQ(w->windowTitle(), "Untitled*" + SUFFIX);
}

TEST_F(MainWindowTest, NewProjectTakesTheDialogValues) {
    auto w = make_window();
    w->project.markers.push_back({"mk1", 1.0, "Old", ""});
    w->commit("Add Marker");
    boxes.answers = {QMessageBox::Discard};
    QString title;
    boxes.on_dialog = [&title](QDialog& dialog) {
        // A cast to a reference throws std::bad_cast if some other dialog turns up, so the wrong
        // dialog cannot pass unnoticed.
        auto& pd = dynamic_cast<ProjectDialog&>(dialog);
        title = pd.windowTitle();
        EXPECT_EQ(pd.values().width, 1920);
        EXPECT_EQ(pd.values().fps, 30);
        pd.preset_box()->setCurrentIndex(1); // 720p
        pd.fps_box()->setCurrentIndex(1);    // 25 fps
        pd.mode_box()->setCurrentIndex(1);   // blurred
        return int(QDialog::Accepted);
    };
    w->new_project();
    EXPECT_EQ(title, "New Project");
    EXPECT_EQ(w->project.width, 1280);
    EXPECT_EQ(w->project.height, 720);
    EXPECT_EQ(w->project.fps, 25);
    EXPECT_EQ(w->project.bg_mode, "blur");
    EXPECT_TRUE(w->project.typed);
    EXPECT_TRUE(w->project.markers.empty());
    EXPECT_FALSE(w->dirty);
    EXPECT_FALSE(w->path);
    EXPECT_EQ(w->labels, QStringList{"New Project"});
    EXPECT_EQ(w->findChild<QLabel*>("fmtLabel")->text(), "1280\u00d7720 \u00b7 25 fps");
    // The new canvas is the baseline: closing it untouched asks nothing.
    boxes.shown.clear();
    // Sets the dirty flag without changing anything, so whether the next line asks depends only on
    // the comparison with the 1280x720 baseline.
    w->commit("Nothing");
    EXPECT_TRUE(test::access(*w).confirm_discard());
    EXPECT_TRUE(boxes.shown.empty());

    // A cancelled dialog changes nothing.
    boxes.on_dialog = nullptr;
    w->switch_canvas(1, 1);
    boxes.answers = {QMessageBox::Discard};
    w->new_project();
    // The square canvas made from 1280x720 keeps the shorter side, 720. It is still there and
    // still dirty although the question was answered with Discard, because cancelling the dialog
    // stops the replacement.
    EXPECT_EQ(w->project.width, 720);
    EXPECT_TRUE(w->dirty);
}

TEST_F(MainWindowTest, CanvasCommandsCommitTheirLabels) {
    auto w = make_window();
    boxes.on_dialog = [](QDialog& dialog) {
        auto& pd = dynamic_cast<ProjectDialog&>(dialog);
        EXPECT_EQ(pd.windowTitle(), "Project Settings");
        EXPECT_EQ(pd.values().width, 1920);
        pd.width_box()->setValue(1000);
        pd.height_box()->setValue(800);
        pd.fps_box()->setCurrentIndex(4);
        return int(QDialog::Accepted);
    };
    w->a_settings->trigger();
    EXPECT_EQ(w->project.width, 1000);
    EXPECT_EQ(w->project.height, 800);
    EXPECT_EQ(w->project.fps, 60);
    EXPECT_TRUE(w->dirty);
    w->aspect_actions[1]->trigger();
    EXPECT_EQ(w->project.width, 800);
    // 9:16 keeps the shorter side of 1000x800 as its width: 800 * 16 / 9 = 1422.2, rounded to
    // 1422.
    EXPECT_EQ(w->project.height, 1422);
    w->a_bg_blur->trigger();
    EXPECT_EQ(w->project.bg_mode, "blur");
    boxes.colors = {QColor("#ABCDEF")};
    w->a_bg_pick->trigger();
    EXPECT_EQ(boxes.shown.back().title, "Canvas color");
    // Picking a colour also switches the mode, which was "blur" a moment ago, and the colour is
    // stored in lower case.
    EXPECT_EQ(w->project.bg_mode, "color");
    EXPECT_EQ(w->project.bg_color, "#abcdef");
    w->pick_canvas_color(); // cancelled: no step
    // "Canvas Background" appears twice, for the blur and for the picked colour; a step from the
    // cancelled picker would be a third.
    EXPECT_EQ(w->labels, QStringList({"New Project", "Project Settings", "Canvas 9:16", "Canvas Background",
                                      "Canvas Background"}));
}

TEST_F(MainWindowTest, ConfirmDiscardAsksExactlyWhenWorkWouldBeLost) {
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> change;
        bool asks;
    };
    const std::vector<Case> cases = {
        {"nothing", [](MainWindow&) {}, false},
        {"marker",
         [](MainWindow& w) {
             w.project.markers.push_back({"mk1", 1.0, "A", ""});
         },
         true},
        {"caption",
         [](MainWindow& w) {
             w.project.captions.push_back({0.0, 1.0, "Hello", ""});
         },
         true},
        {"lut",
         [](MainWindow& w) {
             w.project.luts.push_back({"Warm", "/tmp/warm.cube"});
         },
         true},
        {"size", [](MainWindow& w) { w.project.set_canvas(1, 1); }, true},
        {"rate", [](MainWindow& w) { w.project.fps = 60; }, true},
        {"background", [](MainWindow& w) { w.project.set_background("blur"); }, true},
        {"colour", [](MainWindow& w) { w.project.set_background("color", QStringLiteral("#ff0000")); }, true},
        {"canvas and back",
         [](MainWindow& w) {
             // 1920x1080 becomes 1080x1080 and then 1920x1080 again. The result equals the
             // baseline, so there is nothing to lose even though the canvas was changed on the
             // way.
             w.project.set_canvas(1, 1);
             w.project.set_canvas(16, 9);
         },
         false},
        {"media",
         [](MainWindow& w) {
             MediaItem item;
             item.id = w.project.new_media_id();
             item.path = "/tmp/a.mp4";
             item.kind = "video";
             w.project.put_media(item);
         },
         true},
    };
    for (const Case& c : cases) {
        auto w = make_window();
        // Changes the project directly, without commit(), so the dirty flag is still off and the
        // first check must not ask even where the content differs.
        c.change(*w);
        boxes.shown.clear();
        EXPECT_TRUE(test::access(*w).confirm_discard()) << c.name << ": clean projects never ask";
        EXPECT_TRUE(boxes.shown.empty()) << c.name;
        w->commit("Edit");
        boxes.answers = {QMessageBox::Cancel};
        // Cancel is queued in every round, but it only matters if the question comes up. The call
        // therefore returns false exactly in the cases that ask.
        EXPECT_EQ(test::access(*w).confirm_discard(), !c.asks) << c.name;
        EXPECT_EQ(boxes.count("question"), c.asks ? 1 : 0) << c.name;
        if (c.asks) {
            EXPECT_EQ(boxes.shown[0].title, "Unsaved changes");
            EXPECT_EQ(boxes.shown[0].text, "Save changes to this project first?");
        }
    }

    auto w = make_window();
    w->project.markers.push_back({"mk1", 1.0, "A", ""});
    w->commit("Add Marker");
    boxes.answers = {QMessageBox::Discard};
    // Discard allows the caller to go on but does not clear the dirty flag, which is why the same
    // window asks again below.
    EXPECT_TRUE(test::access(*w).confirm_discard());
    boxes.answers = {QMessageBox::Save}; // and then the save dialog is cancelled
    EXPECT_FALSE(test::access(*w).confirm_discard());
    boxes.answers = {QMessageBox::Save};
    boxes.files = {dir.file("kept")};
    // Saving counts as consent only when the file was really written. "kept" gets its extension on
    // the way, as in Save As.
    EXPECT_TRUE(test::access(*w).confirm_discard());
    EXPECT_TRUE(QFileInfo::exists(dir.file("kept.qvproj")));
    EXPECT_FALSE(w->dirty);

    // After a save the saved canvas is the baseline.
    auto s = make_window();
    s->switch_canvas(1, 1);
    boxes.files = {dir.file("square")};
    ASSERT_TRUE(s->save_project());
    // Makes the saved project dirty again without a difference, so silence here means that the
    // square canvas is now what it is compared with.
    s->commit("Nothing");
    boxes.shown.clear();
    EXPECT_TRUE(test::access(*s).confirm_discard());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MainWindowTest, CloseAsksOnlyForRealWork) {
    auto w = make_window();
    w->show();
    w->commit("Edit"); // dirty but empty
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(boxes.shown.empty());

    auto busy = make_window();
    busy->show();
    busy->project.markers.push_back({"mk1", 1.0, "A", ""});
    busy->commit("Add Marker");
    boxes.answers = {QMessageBox::Cancel};
    // close() returns false when the close is refused, and the window and its marker must be left
    // as they were.
    EXPECT_FALSE(busy->close());
    EXPECT_TRUE(busy->isVisible());
    EXPECT_EQ(busy->project.markers.size(), 1u);
    boxes.answers = {QMessageBox::Discard};
    busy->a_quit->trigger();
    EXPECT_FALSE(busy->isVisible());
}

TEST_F(MainWindowTest, DropsCarryLocalFilesOnly) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.mp4"), QUrl("https://example.invalid/b.mp4"),
                  QUrl::fromLocalFile("/tmp/c d.wav")});
    // The web address is left out, the order is kept, and the space in "c d.wav" comes back as a
    // plain space.
    EXPECT_EQ(dropped_local_files(data), QStringList({"/tmp/a.mp4", "/tmp/c d.wav"}));

    auto w = make_window();
    // The event holds only a pointer to data, which must therefore live as long as the event is in
    // use.
    QDragEnterEvent with_urls(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &with_urls);
    EXPECT_TRUE(with_urls.isAccepted());
    QMimeData text;
    text.setText("hello");
    QDragEnterEvent without(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Starts out ignored, so an accepted state afterwards could only come from the window.
    without.ignore();
    QApplication::sendEvent(w.get(), &without);
    EXPECT_FALSE(without.isAccepted());
}

} // namespace
} // namespace qv::test
