/*
 * Creates the main window's commands as QActions, sorts them into the menu-bar menus and shows
 * their keys in a dialog. _build_actions has to run before _build_menus, because the menus are
 * filled from the action pointers and lists it stores in the window. Triggering an action runs a
 * small lambda that calls a window method or the timeline canvas. The list of shortcuts is not
 * written by hand: it is read back from the actions attached to the window. The editing tools form
 * an exclusive group whose actions keep the order of TOOL_HINTS, which select_tool relies on.
 */
#include "ui/main_window.h"

#include "core/filters.h"
#include "ui/message_boxes.h"
#include "ui/theme.h"
#include "ui/timeline/timeline.h"

#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace qv {

namespace {

// An action text as it reads: the mnemonic marks and the "…" dropped, "&&" read as one "&".
QString plain_text(const QString& text) {
    // "Color Curves && Scopes…" becomes "Color Curves & Scopes", and "&Save" becomes "Save".
    QString plain;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            // The ++i steps over the second "&" of a pair, so it is not taken for a mark of its
            // own. A single "&" at the very end has no partner and is dropped.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                plain += text[++i];
        } else if (text[i] != QChar(0x2026)) {
            plain += text[i];
        }
    }
    return plain;
}

} // namespace

// Makes one command: the window owns the action, and an empty shortcut or icon means none is set.
// The handler runs on triggered, which Qt emits for a user's click or key but not for
// setChecked(), so callers can set a starting check mark without running the command.
QAction* MainWindow::_act(const QString& text, std::function<void()> handler, const QString& shortcut,
                          const QString& icon, bool checkable) {
    auto* action = new QAction(text, this);
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut));
    if (!icon.isEmpty())
        theme::set_icon(action, icon, 20);
    action->setCheckable(checkable);
    // The checked flag that triggered carries is dropped here. A handler for a checkable action
    // has to read isChecked(), which already holds the new state by then.
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    // The tip is the plain label plus the key in the platform's spelling, such as "Add Title
    // (Ctrl+T)". It is fixed at this point, so a later change of text or key has to update it
    // separately.
    QString tip = plain_text(text);
    if (!shortcut.isEmpty())
        tip += QStringLiteral("  (%1)").arg(action->shortcut().toString(QKeySequence::NativeText));
    action->setToolTip(tip);
    // Attaching the action to the window makes its key work even when no menu holds it, as with
    // Play / Pause, and lets shortcut_rows() find it.
    addAction(action);
    return action;
}

// Meant to run once: the aspect, quality, speed and tool lists are appended to, so a second call
// would double them. use_proxies and quality_limit must already hold their values, since the check
// marks are taken from them here. _timeline is touched only inside the lambdas, so it is needed
// when a command runs and not while the actions are built.
void MainWindow::_build_actions() {
    a_new = _act(
        QStringLiteral("&New Project\u2026"), [this] { new_project(); }, QStringLiteral("Ctrl+N"),
        QStringLiteral("new"));
    a_open = _act(
        QStringLiteral("&Open Project\u2026"), [this] { open_project(); }, QStringLiteral("Ctrl+O"),
        QStringLiteral("open"));
    a_save = _act(
        QStringLiteral("&Save"), [this] { save_project(); }, QStringLiteral("Ctrl+S"), QStringLiteral("save"));
    a_saveas = _act(
        QStringLiteral("Save &As\u2026"), [this] { save_project(true); }, QStringLiteral("Ctrl+Shift+S"),
        QStringLiteral("saveas"));
    a_import = _act(
        QStringLiteral("&Import Media\u2026"), [this] { import_dialog(); }, QStringLiteral("Ctrl+I"),
        QStringLiteral("import"));
    a_title = _act(
        QStringLiteral("Add &Title"), [this] { add_title(QStringLiteral("Title")); }, QStringLiteral("Ctrl+T"),
        QStringLiteral("title"));
    a_lower = _act(
        QStringLiteral("Add &Lower Third"), [this] { add_title(QStringLiteral("Lower third")); },
        QStringLiteral("Ctrl+Shift+T"), QStringLiteral("lower_third"));
    a_subtitle = _act(
        QStringLiteral("Add &Subtitle"), [this] { add_title(QStringLiteral("Subtitle")); },
        QStringLiteral("Ctrl+Alt+T"), QStringLiteral("subtitle"));
    a_layer = _act(
        QStringLiteral("Add Video &Layer"), [this] { add_video_layer(); }, QStringLiteral("Ctrl+Shift+L"),
        QStringLiteral("layer_plus"));
    a_atrack = _act(
        QStringLiteral("Add &Audio Track"), [this] { add_audio_track(); }, QStringLiteral("Ctrl+Shift+A"),
        QStringLiteral("audio_plus"));
    a_record = _act(
        QStringLiteral("Record &Voiceover\u2026"), [this] { record_voiceover(); }, QStringLiteral("Ctrl+R"),
        QStringLiteral("mic"));
    a_prune = _act(
        QStringLiteral("&Remove Empty Layers"), [this] { remove_empty_layers(); }, QString(), QStringLiteral("prune"));
    a_export = _act(
        QStringLiteral("&Export Video\u2026"), [this] { export_video(); }, QStringLiteral("Ctrl+M"),
        QStringLiteral("export"));
    a_settings = _act(
        QStringLiteral("Project &Settings\u2026"), [this] { project_settings(); }, QStringLiteral("Ctrl+Alt+P"),
        QStringLiteral("settings"));
    a_marker = _act(
        QStringLiteral("Add Timeline Marker"), [this] { add_marker(); }, QStringLiteral("M"));
    a_marker_delete = _act(
        QStringLiteral("Delete Selected Marker"), [this] { delete_marker(); }, QStringLiteral("Shift+M"));
    // Offered only in a marker's own menu: no key and no menu-bar entry, so not one of the window's commands.
    a_marker_rename = new QAction(QStringLiteral("&Rename Marker\u2026"), this);
    connect(a_marker_rename, &QAction::triggered, this, [this] { rename_marker(); });
    a_srt_import = _act(QStringLiteral("Import SRT Captions\u2026"), [this] { import_srt(); });
    a_srt_export = _act(QStringLiteral("Export SRT Captions\u2026"), [this] { export_srt(); });
    a_audio_processing =
        _act(QStringLiteral("Audio EQ / Noise Reduction / Loudness\u2026"), [this] { edit_audio_processing(); });
    // The doubled "&&" shows as one "&" in a menu. A single one would be read as a mnemonic mark.
    a_color_curves = _act(QStringLiteral("Color Curves && Scopes\u2026"), [this] { edit_color_curves(); });
    a_export_mlt =
        _act(QStringLiteral("MLT XML (Shotcut, Kdenlive)\u2026"), [this] { export_timeline(InterchangeFormat::Mlt); });
    a_export_edl = _act(QStringLiteral("CMX 3600 EDL\u2026"), [this] { export_timeline(InterchangeFormat::Edl); });
    // Both numbers are copied into the lambda, so each action keeps its own pair. These actions
    // share no QActionGroup, so checking one does not uncheck the others by itself.
    for (const AspectPreset& aspect : ASPECTS) {
        const int aw = aspect.aw;
        const int ah = aspect.ah;
        aspect_actions.push_back(_act(
            aspect.label, [this, aw, ah] { switch_canvas(aw, ah); }, QString(), QString(), true));
    }
    a_bg_color =
        _act(QStringLiteral("Background: &Color Fill"), [this] { set_canvas_background(QStringLiteral("color")); });
    a_bg_blur =
        _act(QStringLiteral("Background: &Blurred Picture"), [this] { set_canvas_background(QStringLiteral("blur")); });
    a_bg_pick = _act(QStringLiteral("Background Color\u2026"), [this] { pick_canvas_color(); });
    a_quit = _act(
        QStringLiteral("&Quit"), [this] { close(); }, QStringLiteral("Ctrl+Q"), QStringLiteral("quit"));
    a_proxy_use = _act(
        QStringLiteral("Use &Proxies for Preview"), [this] { toggle_proxies(); }, QString(), QString(), true);
    // Shows the current setting without calling toggle_proxies(), because setChecked() does not
    // emit triggered.
    a_proxy_use->setChecked(use_proxies);
    a_proxy_all = _act(QStringLiteral("&Generate Proxies for All Video"), [this] { generate_proxies(true); });
    a_proxy_clear = _act(QStringLiteral("&Clear Proxy Cache"), [this] { clear_proxy_cache(); });
    auto* quality = new QActionGroup(this);
    quality->setExclusive(true);
    // Paired by index with QUALITY_LEVELS, so the order must match, and a fourth level would need
    // a fourth text or the loop would read past the end of this array.
    const QString quality_texts[] = {QStringLiteral("Full (960 px)"), QStringLiteral("Half (640 px)"),
                                     QStringLiteral("Low (480 px)")};
    for (size_t i = 0; i < std::size(QUALITY_LEVELS); ++i) {
        const int limit = QUALITY_LEVELS[i];
        QAction* level = _act(
            quality_texts[i], [this, limit] { set_playback_quality(limit); }, QString(), QString(), true);
        // If quality_limit equals none of the levels, no entry starts out checked.
        level->setChecked(limit == quality_limit);
        quality->addAction(level);
        quality_actions.push_back(level);
    }
    a_undo = _act(
        QStringLiteral("&Undo"), [this] { undo(); }, QStringLiteral("Ctrl+Z"), QStringLiteral("undo"));
    // Ctrl+Y has to stay first in the list set below: shortcut() returns the first key, and that
    // is the one shortcut_rows() shows. The tool tip made by _act also names it and is not
    // rebuilt.
    a_redo = _act(
        QStringLiteral("&Redo"), [this] { redo(); }, QStringLiteral("Ctrl+Y"), QStringLiteral("redo"));
    // Ctrl+Y as shown in the menu, and the platform's own redo keys (Ctrl+Shift+Z) as well.
    a_redo->setShortcuts({QKeySequence(QStringLiteral("Ctrl+Y")), QKeySequence(QStringLiteral("Ctrl+Shift+Z"))});
    a_split = _act(
        QStringLiteral("&Split at Playhead"), [this] { split_at_playhead(); }, QStringLiteral("S"),
        QStringLiteral("split"));
    // A second action for the same method, with its own label and key. _build_menus leaves it out,
    // so it is reached by key through the window.
    a_split2 = _act(
        QStringLiteral("Split at Playhead (alt)"), [this] { split_at_playhead(); }, QStringLiteral("Ctrl+K"));
    // This and Ripple Delete share delete_selected(); only the flag differs, false here and true
    // there.
    a_delete = _act(
        QStringLiteral("&Delete Clip"), [this] { delete_selected(false); }, QStringLiteral("Delete"),
        QStringLiteral("trash"));
    a_ripple = _act(
        QStringLiteral("&Ripple Delete"), [this] { delete_selected(true); }, QStringLiteral("Shift+Delete"),
        QStringLiteral("ripple_delete"));
    a_copy = _act(
        QStringLiteral("&Copy Clips"), [this] { copy_selected(); }, QStringLiteral("Ctrl+C"));
    a_paste = _act(
        QStringLiteral("&Paste Clips at Playhead"), [this] { paste_clips(); }, QStringLiteral("Ctrl+V"));
    a_dup = _act(
        QStringLiteral("D&uplicate Clips"), [this] { duplicate_selected(); }, QStringLiteral("Ctrl+D"));
    a_reverse = _act(
        QStringLiteral("&Reverse Clip"), [this] { reverse_selected(); }, QStringLiteral("Alt+R"));
    a_detach = _act(
        QStringLiteral("Detach &Audio"), [this] { detach_audio(); }, QStringLiteral("Ctrl+Alt+D"));
    a_freeze = _act(
        QStringLiteral("&Freeze Frame (3 s)"), [this] { freeze_frame(); }, QStringLiteral("Ctrl+Alt+F"));
    for (const double speed : SPEED_PRESETS) {
        QString text = decimal_text(speed, 2) + QChar(0x00d7);
        // The exact comparison works because 1.0 has an exact double value. A preset that came out
        // slightly off through arithmetic would miss the "(normal)" mark.
        if (speed == 1.0)
            text += QStringLiteral("  (normal)");
        speed_actions.push_back(_act(text, [this, speed] { _apply_speed(speed, false); }));
    }
    a_keyframe = _act(
        QStringLiteral("Add / Remove &Keyframe"), [this] { add_keyframe_at_playhead(); }, QStringLiteral("Alt+K"),
        QStringLiteral("keyframe"));
    a_kf_prev = _act(
        QStringLiteral("Previous Keyframe"), [this] { _goto_keyframe(-1); }, QStringLiteral("Alt+Left"));
    a_kf_next = _act(
        QStringLiteral("Next Keyframe"), [this] { _goto_keyframe(1); }, QStringLiteral("Alt+Right"));
    a_play = _act(
        QStringLiteral("&Play / Pause"), [this] { toggle_play(); }, QStringLiteral("Space"), QStringLiteral("play"));
    a_start = _act(
        QStringLiteral("Go to &Start"), [this] { _set_engine_time(0.0); }, QStringLiteral("Home"),
        QStringLiteral("skip_back"));
    // The duration is asked for when the command runs, so it follows later edits to the project.
    a_end = _act(
        QStringLiteral("Go to &End"), [this] { _set_engine_time(project.duration()); }, QStringLiteral("End"),
        QStringLiteral("skip_fwd"));
    a_prev = _act(
        QStringLiteral("Previous Frame"), [this] { step(-1); }, QStringLiteral("Left"), QStringLiteral("step_back"));
    a_next = _act(
        QStringLiteral("Next Frame"), [this] { step(1); }, QStringLiteral("Right"), QStringLiteral("step_fwd"));
    // The two zoom factors are reciprocals, 1.25 × 0.8 = 1, so as factors one step in and one step
    // out cancel.
    a_zin = _act(
        QStringLiteral("Zoom In"), [this] { _timeline->canvas->zoom_by(1.25); }, QStringLiteral("="),
        QStringLiteral("zoom_in"));
    a_zout = _act(
        QStringLiteral("Zoom Out"), [this] { _timeline->canvas->zoom_by(0.8); }, QStringLiteral("-"),
        QStringLiteral("zoom_out"));
    a_fit = _act(
        QStringLiteral("Fit Timeline"), [this] { _timeline->canvas->fit(); }, QStringLiteral("\\"),
        QStringLiteral("fit"));
    a_snap = _act(
        QStringLiteral("Snapping"), [this] { _toggle_snap(); }, QStringLiteral("N"), QStringLiteral("magnet"), true);
    // Sets the check mark only. _toggle_snap() does not run, so nothing is written to the canvas
    // here.
    a_snap->setChecked(true);
    // The icon stands for the theme the command would switch to: a sun while dark is in use,
    // otherwise a moon. The choice is made once, as the action is built.
    a_theme = _act(
        QStringLiteral("Toggle Dark / Light"), [this] { toggle_theme(); }, QStringLiteral("Ctrl+Shift+D"),
        theme::current_name() == QLatin1String("dark") ? QStringLiteral("sun") : QStringLiteral("moon"));
    a_view_left = _act(
        QStringLiteral("Media Panel"), [this] { _apply_panels(); }, QStringLiteral("Ctrl+1"),
        QStringLiteral("panel_media"), true);
    a_view_right = _act(
        QStringLiteral("Details Panel"), [this] { _apply_panels(); }, QStringLiteral("Ctrl+2"),
        QStringLiteral("panel_props"), true);
    // Both panels start out checked, and _apply_panels() is not called by this.
    a_view_left->setChecked(true);
    a_view_right->setChecked(true);
    a_focus = _act(
        QStringLiteral("Focus on Preview (hide side panels)"), [this] { _toggle_focus(); },
        QStringLiteral("Ctrl+Shift+F"));
    a_reset_layout = _act(QStringLiteral("Reset Layout"), [this] { reset_layout(); });
    a_shortcuts = _act(
        QStringLiteral("Keyboard Shortcuts"), [this] { show_shortcuts(); }, QStringLiteral("F1"),
        QStringLiteral("keyboard"));

    // The editing tools have no text: the toolbar shows them as icons, the tool tip names them.
    auto* tools = new QActionGroup(this);
    tools->setExclusive(true);
    for (const EditingTool& tool : TOOL_HINTS) {
        auto* action = new QAction(this);
        // The id is turned into a QString that the lambda keeps its own copy of.
        const QString id = QLatin1String(tool.id);
        action->setCheckable(true);
        action->setShortcut(QKeySequence(QLatin1String(tool.key)));
        // shortcut_rows() takes this tip apart again, so the two spaces before the bracket must
        // stay.
        action->setToolTip(QStringLiteral("%1  (%2)").arg(QLatin1String(tool.title), QLatin1String(tool.key)));
        theme::set_icon(action, QLatin1String(tool.icon), 20);
        connect(action, &QAction::triggered, this, [this, id] { select_tool(id); });
        tools->addAction(action);
        addAction(action);
        // Appended in TOOL_HINTS order, one action per entry, because select_tool() uses the same
        // index for both.
        tool_actions.push_back(action);
    }
    // Needs at least one entry in TOOL_HINTS, as front() on an empty vector is undefined. It marks
    // the first tool without calling select_tool().
    tool_actions.front()->setChecked(true);
}

// Looks the id up in TOOL_HINTS and brings the canvas, the checked action and the status bar into
// line. An unknown id changes nothing.
void MainWindow::select_tool(const QString& tool_id) {
    for (size_t i = 0; i < std::size(TOOL_HINTS); ++i) {
        if (tool_id != QLatin1String(TOOL_HINTS[i].id))
            continue;
        _timeline->canvas->set_tool(tool_id);
        // Needed when the call does not come from the action itself. The exclusive group unchecks
        // the previous tool, and since no triggered follows, this method is not entered again.
        tool_actions[i]->setChecked(true);
        // The hint clears after 5000 ms.
        statusBar()->showMessage(QLatin1String(TOOL_HINTS[i].hint), 5000);
        return;
    }
}

void MainWindow::_toggle_snap() {
    // Copies the check mark instead of flipping snap_on, so the action and the canvas agree after
    // every toggle.
    _timeline->canvas->snap_on = a_snap->isChecked();
}

// Walks the window's actions in the order they are attached, so a new command made by _act with a
// key is listed without further work.
std::vector<ShortcutRow> MainWindow::shortcut_rows() const {
    std::vector<ShortcutRow> rows;
    const QList<QAction*> all = actions();
    for (const QAction* action : all) {
        // Commands without a key, such as the speed presets, are left out.
        if (action->shortcut().isEmpty())
            continue;
        QString label = plain_text(action->text()).trimmed();
        if (label.isEmpty()) {
            // "Ripple edit: trim an edge and later clips follow  (B)" is listed as "Ripple edit".
            label = action->toolTip();
            // The last match is used, so a bracket earlier in the title survives. With the key
            // gone first, a colon found next belongs to the title; a title without one is kept
            // whole.
            const int keys = label.lastIndexOf(QStringLiteral("  ("));
            if (keys >= 0)
                label.truncate(keys);
            const int colon = label.indexOf(QLatin1Char(':'));
            if (colon >= 0)
                label.truncate(colon);
            label = label.trimmed();
        }
        const QString keys = action->shortcut().toString(QKeySequence::NativeText);
        // A row is dropped only if label and key both match an earlier one. The same label under
        // another key keeps its own row.
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const ShortcutRow& row) {
            return row.label == label && row.shortcut == keys;
        });
        if (!listed)
            rows.push_back({label, keys});
    }
    return rows;
}

void MainWindow::show_shortcuts() {
    QString html = QStringLiteral("<table>");
    // Escaping keeps a key or label containing "<" or "&" from being read as markup. Passing both
    // values to one arg() call fills them in a single pass, so a "%2" inside a label would stay as
    // it is.
    for (const ShortcutRow& row : shortcut_rows())
        html += QStringLiteral("<tr><td style=\"padding: 3px 18px 3px 0px;\">%1</td>"
                               "<td style=\"padding: 3px 0px;\"><b>%2</b></td></tr>")
                    .arg(row.label.toHtmlEscaped(), row.shortcut.toHtmlEscaped());
    html += QStringLiteral("</table>");

    // The dialog is on the stack and takes its layout and scroll area with it when the method
    // returns.
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    dialog.resize(420, 520);
    auto* layout = new QVBoxLayout(&dialog);
    auto* scroll = new QScrollArea(&dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Made without a parent, because setWidget() below hands the label over to the scroll area.
    auto* table = new QLabel(html);
    table->setObjectName(QStringLiteral("shortcutTable"));
    table->setTextFormat(Qt::RichText);
    // With a resizable widget the label can be taller than its text, and QLabel would then centre
    // the table vertically by default.
    table->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(table);
    layout->addWidget(scroll);
    _boxes.exec(dialog);
}

// The menus only refer to the actions, which stay owned by the window, so an action can also sit
// in a toolbar. Each title used here must already be in _menus, since the result of menu() is used
// without a null check.
void MainWindow::_build_menus() {
    QMenu* file = menu(QStringLiteral("File"));
    file->addActions({a_new, a_open, a_save, a_saveas});
    file->addSeparator();
    file->addActions({a_import, a_srt_import, a_srt_export});
    file->addMenu(QStringLiteral("Export Timeline As\u2026"))->addActions({a_export_mlt, a_export_edl});
    file->addAction(a_settings);
    file->addSeparator();
    file->addAction(a_quit);

    QMenu* edit = menu(QStringLiteral("Edit"));
    edit->addActions({a_undo, a_redo});
    edit->addSeparator();
    edit->addActions({a_copy, a_paste, a_dup});

    QMenu* insert = menu(QStringLiteral("Insert"));
    insert->addActions({a_title, a_lower, a_subtitle, a_marker, a_marker_delete});
    insert->addSeparator();
    insert->addAction(a_record);
    insert->addSeparator();
    insert->addActions({a_layer, a_atrack, a_prune});

    QMenu* clip = menu(QStringLiteral("Clip"));
    clip->addActions({a_split, a_delete, a_ripple, a_reverse, a_detach, a_freeze});
    clip->addSeparator();
    clip->addActions({a_audio_processing, a_color_curves});
    clip->addSeparator();
    QMenu* speed = clip->addMenu(QStringLiteral("Speed"));
    // The list was filled from SPEED_PRESETS, so a new preset appears here by itself.
    for (QAction* preset : speed_actions)
        speed->addAction(preset);
    clip->addSeparator();
    clip->addActions({a_keyframe, a_kf_prev, a_kf_next});

    QMenu* canvas = menu(QStringLiteral("Canvas"));
    for (QAction* aspect : aspect_actions)
        canvas->addAction(aspect);
    canvas->addSeparator();
    canvas->addActions({a_bg_color, a_bg_blur, a_bg_pick});

    QMenu* playback = menu(QStringLiteral("Playback"));
    playback->addActions({a_proxy_use, a_proxy_all, a_proxy_clear});
    playback->addSeparator();
    QMenu* quality = playback->addMenu(QStringLiteral("Preview Quality"));
    for (QAction* level : quality_actions)
        quality->addAction(level);

    QMenu* view = menu(QStringLiteral("View"));
    view->addActions({a_view_left, a_view_right, a_focus, a_reset_layout});
    view->addSeparator();
    view->addAction(a_theme);
    view->addSeparator();
    view->addAction(a_shortcuts);

    // A menu whose commands do not exist yet stays closed rather than opening empty.
    for (QToolButton* button : qAsConst(_menu_buttons))
        button->setEnabled(!button->menu()->isEmpty());
}

// Titles are matched exactly. For an unknown one value() returns a null pointer and adds no entry.
QMenu* MainWindow::menu(const QString& title) const {
    return _menus.value(title);
}

} // namespace qv
