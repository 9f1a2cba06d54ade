/*
 * Holds the main window's commands to one literal table, ROWS, and then uses the same data to
 * check the shortcut overview. The first test walks ROWS in creation order and, on the way,
 * collects the label and key pairs that the F1 dialog must show; the tools in TOOLS are appended
 * last. A hook on the fixture's boxes catches the dialog, its HTML is read back into plain rows,
 * and menus are flattened to string lists so that order and separators are compared in one step. A
 * new command with a shortcut needs a row at its place in creation order, or the overview
 * comparison fails.
 */
#include "ui_fixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>

#include <algorithm>
#include <set>

namespace qv::test {
namespace {

// One row of the window's command table: how to find the action and what it must look like.
struct ActionRow {
    // A function instead of a member pointer, because some actions are plain members and others
    // are elements of a list such as speed_actions. It runs once a window exists.
    std::function<QAction*(MainWindow&)> find;
    const char* text;
    // An empty string gives an empty key sequence, so such a row also demands that the action has
    // no shortcut.
    const char* shortcut; // portable text, "" for none
    // nullptr marks a row whose icon depends on the current theme; the test then expects "sun" or
    // "moon" instead of a fixed name.
    const char* icon;     // "" for none
    const char* tip_label;
};

// The lambda captures nothing, so the table can be built before there is any window. Both macros
// are undefined right after the table to keep their short names from leaking into the tests.
#define MEMBER(name) [](MainWindow& w) { return w.name; }
// at() checks the range, so a list that is shorter than the table expects throws instead of
// reading past its end.
#define AT(list, i) [](MainWindow& w) { return w.list.at(i); }

// Creation order, which is also the order of the shortcut overview.
const ActionRow ROWS[] = {
    {MEMBER(a_new), "&New Project\u2026", "Ctrl+N", "new", "New Project"},
    {MEMBER(a_open), "&Open Project\u2026", "Ctrl+O", "open", "Open Project"},
    {MEMBER(a_save), "&Save", "Ctrl+S", "save", "Save"},
    {MEMBER(a_saveas), "Save &As\u2026", "Ctrl+Shift+S", "saveas", "Save As"},
    {MEMBER(a_import), "&Import Media\u2026", "Ctrl+I", "import", "Import Media"},
    {MEMBER(a_title), "Add &Title", "Ctrl+T", "title", "Add Title"},
    {MEMBER(a_lower), "Add &Lower Third", "Ctrl+Shift+T", "lower_third", "Add Lower Third"},
    {MEMBER(a_subtitle), "Add &Subtitle", "Ctrl+Alt+T", "subtitle", "Add Subtitle"},
    {MEMBER(a_layer), "Add Video &Layer", "Ctrl+Shift+L", "layer_plus", "Add Video Layer"},
    {MEMBER(a_atrack), "Add &Audio Track", "Ctrl+Shift+A", "audio_plus", "Add Audio Track"},
    {MEMBER(a_record), "Record &Voiceover\u2026", "Ctrl+R", "mic", "Record Voiceover"},
    {MEMBER(a_prune), "&Remove Empty Layers", "", "prune", "Remove Empty Layers"},
    {MEMBER(a_export), "&Export Video\u2026", "Ctrl+M", "export", "Export Video"},
    {MEMBER(a_settings), "Project &Settings\u2026", "Ctrl+Alt+P", "settings", "Project Settings"},
    {MEMBER(a_marker), "Add Timeline Marker", "M", "", "Add Timeline Marker"},
    {MEMBER(a_marker_delete), "Delete Selected Marker", "Shift+M", "", "Delete Selected Marker"},
    {MEMBER(a_srt_import), "Import SRT Captions\u2026", "", "", "Import SRT Captions"},
    {MEMBER(a_srt_export), "Export SRT Captions\u2026", "", "", "Export SRT Captions"},
    {MEMBER(a_audio_processing), "Audio EQ / Noise Reduction / Loudness\u2026", "", "",
     "Audio EQ / Noise Reduction / Loudness"},
    {MEMBER(a_color_curves), "Color Curves && Scopes\u2026", "", "", "Color Curves & Scopes"},
    {AT(aspect_actions, 0), "16:9  \u00b7  YouTube / landscape", "", "", "16:9  \u00b7  YouTube / landscape"},
    {AT(aspect_actions, 1), "9:16  \u00b7  TikTok / Reels / Shorts", "", "", "9:16  \u00b7  TikTok / Reels / Shorts"},
    {AT(aspect_actions, 2), "1:1  \u00b7  Square", "", "", "1:1  \u00b7  Square"},
    {AT(aspect_actions, 3), "4:5  \u00b7  Instagram portrait", "", "", "4:5  \u00b7  Instagram portrait"},
    {MEMBER(a_bg_color), "Background: &Color Fill", "", "", "Background: Color Fill"},
    {MEMBER(a_bg_blur), "Background: &Blurred Picture", "", "", "Background: Blurred Picture"},
    {MEMBER(a_bg_pick), "Background Color\u2026", "", "", "Background Color"},
    {MEMBER(a_quit), "&Quit", "Ctrl+Q", "quit", "Quit"},
    {MEMBER(a_proxy_use), "Use &Proxies for Preview", "", "", "Use Proxies for Preview"},
    {MEMBER(a_proxy_all), "&Generate Proxies for All Video", "", "", "Generate Proxies for All Video"},
    {MEMBER(a_proxy_clear), "&Clear Proxy Cache", "", "", "Clear Proxy Cache"},
    {AT(quality_actions, 0), "Full (960 px)", "", "", "Full (960 px)"},
    {AT(quality_actions, 1), "Half (640 px)", "", "", "Half (640 px)"},
    {AT(quality_actions, 2), "Low (480 px)", "", "", "Low (480 px)"},
    {MEMBER(a_undo), "&Undo", "Ctrl+Z", "undo", "Undo"},
    {MEMBER(a_redo), "&Redo", "Ctrl+Y", "redo", "Redo"},
    {MEMBER(a_split), "&Split at Playhead", "S", "split", "Split at Playhead"},
    {MEMBER(a_split2), "Split at Playhead (alt)", "Ctrl+K", "", "Split at Playhead (alt)"},
    {MEMBER(a_delete), "&Delete Clip", "Del", "trash", "Delete Clip"},
    {MEMBER(a_ripple), "&Ripple Delete", "Shift+Del", "ripple_delete", "Ripple Delete"},
    {MEMBER(a_copy), "&Copy Clips", "Ctrl+C", "", "Copy Clips"},
    {MEMBER(a_paste), "&Paste Clips at Playhead", "Ctrl+V", "", "Paste Clips at Playhead"},
    {MEMBER(a_dup), "D&uplicate Clips", "Ctrl+D", "", "Duplicate Clips"},
    {MEMBER(a_reverse), "&Reverse Clip", "Alt+R", "", "Reverse Clip"},
    {MEMBER(a_detach), "Detach &Audio", "Ctrl+Alt+D", "", "Detach Audio"},
    {MEMBER(a_freeze), "&Freeze Frame (3 s)", "Ctrl+Alt+F", "", "Freeze Frame (3 s)"},
    {AT(speed_actions, 0), "0.25\u00d7", "", "", "0.25\u00d7"},
    {AT(speed_actions, 1), "0.5\u00d7", "", "", "0.5\u00d7"},
    {AT(speed_actions, 2), "1\u00d7  (normal)", "", "", "1\u00d7  (normal)"},
    {AT(speed_actions, 3), "2\u00d7", "", "", "2\u00d7"},
    {AT(speed_actions, 4), "4\u00d7", "", "", "4\u00d7"},
    {AT(speed_actions, 5), "8\u00d7", "", "", "8\u00d7"},
    {MEMBER(a_keyframe), "Add / Remove &Keyframe", "Alt+K", "keyframe", "Add / Remove Keyframe"},
    {MEMBER(a_kf_prev), "Previous Keyframe", "Alt+Left", "", "Previous Keyframe"},
    {MEMBER(a_kf_next), "Next Keyframe", "Alt+Right", "", "Next Keyframe"},
    {MEMBER(a_play), "&Play / Pause", "Space", "play", "Play / Pause"},
    {MEMBER(a_start), "Go to &Start", "Home", "skip_back", "Go to Start"},
    {MEMBER(a_end), "Go to &End", "End", "skip_fwd", "Go to End"},
    {MEMBER(a_prev), "Previous Frame", "Left", "step_back", "Previous Frame"},
    {MEMBER(a_next), "Next Frame", "Right", "step_fwd", "Next Frame"},
    {MEMBER(a_zin), "Zoom In", "=", "zoom_in", "Zoom In"},
    {MEMBER(a_zout), "Zoom Out", "-", "zoom_out", "Zoom Out"},
    {MEMBER(a_fit), "Fit Timeline", "\\", "fit", "Fit Timeline"},
    {MEMBER(a_snap), "Snapping", "N", "magnet", "Snapping"},
    {MEMBER(a_theme), "Toggle Dark / Light", "Ctrl+Shift+D", nullptr, "Toggle Dark / Light"},
    {MEMBER(a_view_left), "Media Panel", "Ctrl+1", "panel_media", "Media Panel"},
    {MEMBER(a_view_right), "Details Panel", "Ctrl+2", "panel_props", "Details Panel"},
    {MEMBER(a_focus), "Focus on Preview (hide side panels)", "Ctrl+Shift+F", "", "Focus on Preview (hide side panels)"},
    {MEMBER(a_reset_layout), "Reset Layout", "", "", "Reset Layout"},
    {MEMBER(a_shortcuts), "Keyboard Shortcuts", "F1", "keyboard", "Keyboard Shortcuts"},
};

#undef MEMBER
#undef AT

// The four editing tools: overview label and key, in the order they are made after the table.
const std::pair<const char*, const char*> TOOLS[] = {
    {"Select", "V"}, {"Ripple edit", "B"}, {"Slip", "Y"}, {"Razor", "C"}};

// Flattens a menu to its entry texts with "-" for each separator, so a moved or missing separator
// fails the comparison just like a wrong entry. Mnemonic marks stay in the text.
QStringList entries(const QMenu* menu) {
    QStringList out;
    for (const QAction* action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

// Finds a submenu by its exact text, including any "&" and trailing dots. The menu passed in must
// not be null; a title that isn't found gives nullptr, which the menu loop in the test turns into
// a failure.
QMenu* submenu(const QMenu* menu, const QString& title) {
    for (const QAction* action : menu->actions())
        if (action->menu() && action->text() == title)
            return action->menu();
    return nullptr;
}

// The (label, keys) rows of the overview's rich-text table, read back from the dialog.
std::vector<std::pair<QString, QString>> overview_rows(const QString& html) {
    std::vector<std::pair<QString, QString>> rows;
    // The groups are lazy so that each match stops at the first closing tag; greedy ones could
    // swallow several rows as one. "[^>]*" skips the cell's style attributes, and since "." does
    // not match a line break, the cell contents must stay on one line.
    const QRegularExpression row(QStringLiteral("<tr><td[^>]*>(.*?)</td><td[^>]*><b>(.*?)</b></td></tr>"));
    for (auto it = row.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Going through a text document turns entities and nested tags back into what the user
        // reads, so "&amp;" compares as "&".
        QTextDocument label, keys;
        label.setHtml(m.captured(1));
        keys.setHtml(m.captured(2));
        rows.emplace_back(label.toPlainText(), keys.toPlainText());
    }
    return rows;
}

// Gives the expected entries for menus built from an action list. The table loop has already
// checked those actions' texts, so the menu check that uses them is about membership and order.
QStringList texts(const std::vector<QAction*>& actions) {
    QStringList out;
    for (const QAction* action : actions)
        out << action->text();
    return out;
}

using ActionTableTest = UiTest;

// The order of the parts matters: the table loop fills expected_rows, the tools are added to it,
// and only then is the dialog opened and compared with it.
TEST_F(ActionTableTest, EveryCommandHasItsTextKeysIconTipMenuPlaceAndOverviewRow) {
    auto w = shown_window();
    const QList<QAction*> window_actions = w->actions();
    std::vector<std::pair<QString, QString>> expected_rows;
    // Starts at -1 so that index 0 is accepted for the first row, while an action missing from the
    // window, for which indexOf also returns -1, is still rejected.
    int last_index = -1;
    for (const ActionRow& row : ROWS) {
        SCOPED_TRACE(row.text);
        QAction* action = row.find(*w);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromUtf8(row.text));
        const QKeySequence keys(QString::fromUtf8(row.shortcut));
        EXPECT_EQ(action->shortcut(), keys);
        // An action with no registered icon name is read as an empty string, which is what "" in
        // the row stands for.
        if (row.icon)
            EXPECT_EQ(theme::registered_icon_name(action).value_or(QString()), QString::fromUtf8(row.icon));
        else // the theme action's icon shows the theme it switches to
            EXPECT_EQ(theme::registered_icon_name(action).value_or(QString()),
                      theme::current_name() == QLatin1String("dark") ? "sun" : "moon");
        // Tooltips and overview show keys in the platform's own notation, so the expected text is
        // converted too. With Ctrl+S shown as such, the tip is "Save  (Ctrl+S)", with two spaces;
        // without keys it is the bare label.
        const QString native = keys.toString(QKeySequence::NativeText);
        QString tip = QString::fromUtf8(row.tip_label);
        if (!native.isEmpty())
            tip += QStringLiteral("  (%1)").arg(native);
        EXPECT_EQ(action->toolTip(), tip);
        // Added to the window in table order, so its key works anywhere in the window.
        const int index = window_actions.indexOf(action);
        // Strictly greater, so two rows can't resolve to the same action and the table can't drift
        // from the order in which actions were added. Gaps are allowed: other actions may sit
        // between two rows.
        EXPECT_GT(index, last_index);
        last_index = index;
        // Commands without keys are left out here because the overview does not list them.
        if (!native.isEmpty())
            expected_rows.push_back({QString::fromUtf8(row.tip_label), native});
    }
    // Stops the test if the counts differ, since the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(w->tool_actions.size(), std::size(TOOLS));
    for (size_t i = 0; i < std::size(TOOLS); ++i) {
        // Each tool is compared with the last table row, not with the tool before it. The order
        // among the tools is checked later, through their rows in the overview.
        EXPECT_GT(window_actions.indexOf(w->tool_actions[i]), last_index);
        expected_rows.push_back({TOOLS[i].first, TOOLS[i].second});
    }

    // No two commands answer the same key.
    std::set<QString> taken;
    // Runs over everything added to the window and not just the table, so a clash with a tool or
    // another action is found as well. insert() reports false in "second" when the key is already
    // in the set.
    for (const QAction* action : window_actions) {
        // Without this skip, the second action that has no shortcut would count as a clash on the
        // empty string.
        if (action->shortcut().isEmpty())
            continue;
        const QString keys = action->shortcut().toString(QKeySequence::PortableText);
        EXPECT_TRUE(taken.insert(keys).second) << "shared shortcut " << keys.toStdString();
    }

    // The overview (F1) lists exactly the commands that have keys, in the order they were made.
    QString table;
    // Must be set before F1 is pressed. The label text is copied out while the dialog exists; if
    // no label has that name, table stays empty and the comparison below fails.
    boxes.on_dialog = [&](QDialog& dialog) {
        if (const QLabel* label = dialog.findChild<QLabel*>(QStringLiteral("shortcutTable")))
            table = label->text();
        return int(QDialog::Accepted);
    };
    // The table is read straight after this call, so the key press has to open and finish the
    // dialog before it returns.
    QTest::keyClick(w.get(), Qt::Key_F1);
    EXPECT_EQ(overview_rows(table), expected_rows);

    const QString dots = QStringLiteral("\u2026");
    // The top-bar menus and their submenus, entries in order.
    const QMenu* clip = w->menu("Clip");
    // The title is used for the failure trace alone; a submenu's title spells out its path, such
    // as "Clip > Speed".
    struct MenuCase {
        const char* title;
        const QMenu* menu;
        QStringList entries;
    };
    const MenuCase menus[] = {
        {"File",
         w->menu("File"),
         {"&New Project" + dots, "&Open Project" + dots, "&Save", "Save &As" + dots, "-", "&Import Media" + dots,
          "Import SRT Captions" + dots, "Export SRT Captions" + dots, "Export Timeline As" + dots,
          "Project &Settings" + dots, "-", "&Quit"}},
        {"Edit",
         w->menu("Edit"),
         {"&Undo", "&Redo", "-", "&Copy Clips", "&Paste Clips at Playhead", "D&uplicate Clips"}},
        {"Insert",
         w->menu("Insert"),
         {"Add &Title", "Add &Lower Third", "Add &Subtitle", "Add Timeline Marker", "Delete Selected Marker", "-",
          "Record &Voiceover" + dots, "-", "Add Video &Layer", "Add &Audio Track", "&Remove Empty Layers"}},
        {"Clip",
         clip,
         {"&Split at Playhead", "&Delete Clip", "&Ripple Delete", "&Reverse Clip", "Detach &Audio",
          "&Freeze Frame (3 s)", "-", "Audio EQ / Noise Reduction / Loudness" + dots, "Color Curves && Scopes" + dots,
          "-", "Speed", "-", "Add / Remove &Keyframe", "Previous Keyframe", "Next Keyframe"}},
        {"Canvas", w->menu("Canvas"),
         texts(w->aspect_actions) +
             QStringList{"-", "Background: &Color Fill", "Background: &Blurred Picture", "Background Color" + dots}},
        {"Playback",
         w->menu("Playback"),
         {"Use &Proxies for Preview", "&Generate Proxies for All Video", "&Clear Proxy Cache", "-", "Preview Quality"}},
        {"View",
         w->menu("View"),
         {"Media Panel", "Details Panel", "Focus on Preview (hide side panels)", "Reset Layout", "-",
          "Toggle Dark / Light", "-", "Keyboard Shortcuts"}},
        {"File > Export Timeline As",
         submenu(w->menu("File"), "Export Timeline As" + dots),
         {"MLT XML (Shotcut, Kdenlive)" + dots, "CMX 3600 EDL" + dots}},
        {"Clip > Speed", submenu(clip, "Speed"), texts(w->speed_actions)},
        {"Playback > Preview Quality", submenu(w->menu("Playback"), "Preview Quality"), texts(w->quality_actions)},
    };
    for (const MenuCase& m : menus) {
        SCOPED_TRACE(m.title);
        // Has to come before entries(), which dereferences the menu. It also catches a submenu
        // that was not found by its title.
        ASSERT_NE(m.menu, nullptr);
        EXPECT_EQ(entries(m.menu), m.entries);
    }
}

// The table test compares properties of the actions; this one follows a key press through to its
// effect, using a window whose timeline has no clips.
TEST_F(ActionTableTest, KeysOnlyCommandsRunTheirHandlers) {
    auto w = shown_window();
    // Ctrl+M reaches the export flow, which turns an empty timeline away.
    QTest::keyClick(w.get(), Qt::Key_M, Qt::ControlModifier);
    // back() needs at least one recorded box, so the test stops here if the key did nothing.
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().title, "Export");
    EXPECT_EQ(boxes.shown.back().text, "The timeline is empty \u2014 add some clips first.");
}

} // namespace
} // namespace qv::test
