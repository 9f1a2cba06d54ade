#include "ui/main_window.h"

#include "ui/theme.h"

#include <QAction>
#include <QFrame>
#include <QSettings>
#include <QSplitter>

namespace qv {

namespace {

QString key(const char* name) {
    return LAYOUT_KEY + QLatin1Char('/') + QLatin1String(name);
}

// Stored switches are read back as text, so "false"/"0" from any writer means off and anything else on.
bool switch_on(const QSettings& settings, const char* name) {
    const QString text = settings.value(key(name), true).toString().toLower();
    return text != QLatin1String("false") && text != QLatin1String("0");
}

} // namespace

void MainWindow::_default_sizes() {
    _hsplit->setSizes({320, 760, 330});
    _vsplit->setSizes({560, 320});
}

void MainWindow::_apply_panels() {
    _left_panel->setVisible(a_view_left->isChecked());
    _right_panel->setVisible(a_view_right->isChecked());
    QSettings settings(SETTINGS_ORG, SETTINGS_APP);
    settings.setValue(key("left_on"), a_view_left->isChecked());
    settings.setValue(key("right_on"), a_view_right->isChecked());
}

void MainWindow::_toggle_focus() {
    const bool any_on = a_view_left->isChecked() || a_view_right->isChecked();
    a_view_left->setChecked(!any_on);
    a_view_right->setChecked(!any_on);
    _apply_panels();
}

void MainWindow::reset_layout() {
    a_view_left->setChecked(true);
    a_view_right->setChecked(true);
    _apply_panels();
    _default_sizes();
}

void MainWindow::_restore_layout() {
    QSettings settings(SETTINGS_ORG, SETTINGS_APP);
    const QVariant h = settings.value(key("h"));
    const QVariant v = settings.value(key("v"));
    // A state from another build may be refused by either splitter; then both take the defaults,
    // so a half-restored layout never stands.
    const bool restored =
        h.isValid() && v.isValid() && _hsplit->restoreState(h.toByteArray()) && _vsplit->restoreState(v.toByteArray());
    if (!restored)
        _default_sizes();
    a_view_left->setChecked(switch_on(settings, "left_on"));
    a_view_right->setChecked(switch_on(settings, "right_on"));
    _apply_panels();
}

void MainWindow::_save_layout() {
    QSettings settings(SETTINGS_ORG, SETTINGS_APP);
    settings.setValue(key("h"), _hsplit->saveState());
    settings.setValue(key("v"), _vsplit->saveState());
}

} // namespace qv
