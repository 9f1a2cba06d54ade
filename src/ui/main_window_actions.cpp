#include "ui/main_window.h"

#include "ui/theme.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QToolButton>

#include <iterator>

namespace qv {

QAction* MainWindow::_act(const QString& text, std::function<void()> handler, const QString& shortcut,
                          const QString& icon, bool checkable) {
    auto* action = new QAction(text, this);
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut));
    if (!icon.isEmpty())
        theme::set_icon(action, icon, 20);
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    QString tip = QString(text).remove(QLatin1Char('&')).remove(QChar(0x2026));
    if (!shortcut.isEmpty())
        tip += QStringLiteral("  (%1)").arg(action->shortcut().toString(QKeySequence::NativeText));
    action->setToolTip(tip);
    addAction(action);
    return action;
}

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
    a_prune = _act(
        QStringLiteral("&Remove Empty Layers"), [this] { remove_empty_layers(); }, QString(), QStringLiteral("prune"));
    a_settings = _act(
        QStringLiteral("Project &Settings\u2026"), [this] { project_settings(); }, QStringLiteral("Ctrl+Alt+P"),
        QStringLiteral("settings"));
    a_marker = _act(
        QStringLiteral("Add Timeline Marker"), [this] { add_marker(); }, QStringLiteral("M"));
    a_marker_delete = _act(
        QStringLiteral("Delete Selected Marker"), [this] { delete_marker(); }, QStringLiteral("Shift+M"));
    a_srt_import = _act(QStringLiteral("Import SRT Captions\u2026"), [this] { import_srt(); });
    a_srt_export = _act(QStringLiteral("Export SRT Captions\u2026"), [this] { export_srt(); });
    for (const AspectPreset& aspect : ASPECTS) {
        const int aw = aspect.aw;
        const int ah = aspect.ah;
        aspect_actions.push_back(_act(aspect.label, [this, aw, ah] { switch_canvas(aw, ah); }));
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
    a_proxy_use->setChecked(use_proxies);
    a_proxy_all = _act(QStringLiteral("&Generate Proxies for All Video"), [this] { generate_proxies(true); });
    a_proxy_clear = _act(QStringLiteral("&Clear Proxy Cache"), [this] { clear_proxy_cache(); });
    auto* quality = new QActionGroup(this);
    quality->setExclusive(true);
    const QString quality_texts[] = {QStringLiteral("Full (960 px)"), QStringLiteral("Half (640 px)"),
                                     QStringLiteral("Low (480 px)")};
    for (size_t i = 0; i < std::size(QUALITY_LEVELS); ++i) {
        const int limit = QUALITY_LEVELS[i];
        QAction* level = _act(
            quality_texts[i], [this, limit] { set_playback_quality(limit); }, QString(), QString(), true);
        level->setChecked(limit == quality_limit);
        quality->addAction(level);
        quality_actions.push_back(level);
    }
    a_undo = _act(
        QStringLiteral("&Undo"), [this] { undo(); }, QStringLiteral("Ctrl+Z"), QStringLiteral("undo"));
    a_redo = _act(
        QStringLiteral("&Redo"), [this] { redo(); }, QStringLiteral("Ctrl+Y"), QStringLiteral("redo"));
    a_split = _act(
        QStringLiteral("&Split at Playhead"), [this] { split_at_playhead(); }, QStringLiteral("S"),
        QStringLiteral("split"));
    a_split2 = _act(
        QStringLiteral("Split at Playhead (alt)"), [this] { split_at_playhead(); }, QStringLiteral("Ctrl+K"));
    a_delete = _act(
        QStringLiteral("&Delete Clip"), [this] { delete_selected(false); }, QStringLiteral("Delete"),
        QStringLiteral("trash"));
    a_ripple = _act(
        QStringLiteral("&Ripple Delete"), [this] { delete_selected(true); }, QStringLiteral("Shift+Delete"),
        QStringLiteral("ripple_delete"));
    a_theme = _act(
        QStringLiteral("Toggle Dark / Light"), [this] { toggle_theme(); }, QStringLiteral("Ctrl+Shift+D"),
        theme::current_name() == QLatin1String("dark") ? QStringLiteral("sun") : QStringLiteral("moon"));
    a_view_left = _act(
        QStringLiteral("Media Panel"), [this] { _apply_panels(); }, QStringLiteral("Ctrl+1"),
        QStringLiteral("panel_media"), true);
    a_view_right = _act(
        QStringLiteral("Details Panel"), [this] { _apply_panels(); }, QStringLiteral("Ctrl+2"),
        QStringLiteral("panel_props"), true);
    a_view_left->setChecked(true);
    a_view_right->setChecked(true);
    a_focus = _act(
        QStringLiteral("Focus on Preview (hide side panels)"), [this] { _toggle_focus(); },
        QStringLiteral("Ctrl+Shift+F"));
    a_reset_layout = _act(QStringLiteral("Reset Layout"), [this] { reset_layout(); });
}

void MainWindow::_build_menus() {
    QMenu* file = menu(QStringLiteral("File"));
    file->addActions({a_new, a_open, a_save, a_saveas});
    file->addSeparator();
    file->addActions({a_import, a_srt_import, a_srt_export, a_settings});
    file->addSeparator();
    file->addAction(a_quit);

    menu(QStringLiteral("Edit"))->addActions({a_undo, a_redo});

    QMenu* insert = menu(QStringLiteral("Insert"));
    insert->addActions({a_title, a_lower, a_subtitle, a_marker, a_marker_delete});
    insert->addSeparator();
    insert->addActions({a_layer, a_atrack, a_prune});

    menu(QStringLiteral("Clip"))->addActions({a_split, a_delete, a_ripple});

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

    // A menu whose commands do not exist yet stays closed rather than opening empty.
    for (QToolButton* button : qAsConst(_menu_buttons))
        button->setEnabled(!button->menu()->isEmpty());
}

QMenu* MainWindow::menu(const QString& title) const {
    return _menus.value(title);
}

} // namespace qv
