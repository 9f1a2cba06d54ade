#include "ui/main_window.h"

#include "ui/theme.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QToolButton>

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
    a_settings = _act(
        QStringLiteral("Project &Settings\u2026"), [this] { project_settings(); }, QStringLiteral("Ctrl+Alt+P"),
        QStringLiteral("settings"));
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
    file->addAction(a_settings);
    file->addSeparator();
    file->addAction(a_quit);

    QMenu* canvas = menu(QStringLiteral("Canvas"));
    for (QAction* aspect : aspect_actions)
        canvas->addAction(aspect);
    canvas->addSeparator();
    canvas->addActions({a_bg_color, a_bg_blur, a_bg_pick});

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
