/*
 * Holds the active colour tokens and theme name in function-local statics and pushes them out to
 * the palette, the style sheet and the icons. Startup goes through init(), which picks a font,
 * reads the stored theme name and hands it to set_theme(). That function replaces the token map
 * first, because the palette, the sheet and the token-coloured icons are then built from it. Icons
 * set through set_icon_on() are remembered in a registry so that a theme change can redraw them.
 * The remaining helpers scale font sizes, find or draw the application icon and adjust dialogs.
 */
#include "ui/theme.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv::theme {

namespace {

// Stores the token's name, not its colour, so each apply() resolves it against the current theme.
// The QPointer does not own the target and turns null when the object is destroyed, which leaves a
// dead entry for later pruning.
struct Registration {
    QPointer<QObject> target;
    QString name;
    int size;
    std::optional<QString> token;
};

// Starts as a copy of the dark map. set_theme() assigns over it in place, so a reference obtained
// through T() stays valid but shows the new theme's values afterwards.
TokenMap& live() {
    static TokenMap tokens = dark_tokens();
    return tokens;
}

QString& live_name() {
    static QString name = QStringLiteral("dark");
    return name;
}

std::vector<Registration>& registry() {
    static std::vector<Registration> entries;
    return entries;
}

// A dead target is ignored, and so is one that is not an action, button or label. Actions and
// buttons pass a missing colour on to icon(), while a label needs a definite one and falls back to
// the "muted" token.
void apply(const Registration& entry) {
    QObject* target = entry.target.data();
    if (!target)
        return;
    std::optional<QColor> colour;
    if (entry.token)
        colour = color(*entry.token);
    if (auto* action = qobject_cast<QAction*>(target)) {
        action->setIcon(icon(entry.name, entry.size, colour));
    } else if (auto* button = qobject_cast<QAbstractButton*>(target)) {
        button->setIcon(icon(entry.name, entry.size, colour));
    } else if (auto* label = qobject_cast<QLabel*>(target)) {
        label->setPixmap(pixmap(entry.name, colour.value_or(color(QStringLiteral("muted"))), entry.size));
    }
}

// Setting a role without a group writes it for all groups, so the Disabled overrides have to come
// last or they would be overwritten.
void apply_palette(QApplication& app) {
    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, color("bg"));
    palette.setColor(QPalette::Base, color("surface"));
    palette.setColor(QPalette::AlternateBase, color("panel"));
    palette.setColor(QPalette::Button, color("surface"));
    palette.setColor(QPalette::Text, color("text"));
    palette.setColor(QPalette::WindowText, color("text"));
    palette.setColor(QPalette::ButtonText, color("text"));
    palette.setColor(QPalette::Highlight, color("accent"));
    palette.setColor(QPalette::HighlightedText, color("on_accent"));
    palette.setColor(QPalette::PlaceholderText, color("faint"));
    // Without this, disabled labels and buttons would read exactly like enabled ones.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, color("faint"));
    app.setPalette(palette);
}

} // namespace

const TokenMap& light_tokens() {
    static const TokenMap tokens = {
        {"bg", "#F3F4F6"},        {"surface", "#FFFFFF"},       {"panel", "#FFFFFF"},        {"sunken", "#E9EBEF"},
        {"border", "#E1E4E9"},    {"border_strong", "#CBD0D8"}, {"text", "#16181D"},         {"muted", "#6B7280"},
        {"faint", "#A3A9B4"},     {"accent", "#7C3AED"},        {"accent_hover", "#6D28D9"}, {"accent_soft", "#EDE4FD"},
        {"on_accent", "#FFFFFF"}, {"canvas", "#E4E6EB"},        {"scrub", "#1D6FD8"},        {"group_head", "#EEF0F4"},
    };
    return tokens;
}

const TokenMap& dark_tokens() {
    static const TokenMap tokens = {
        {"bg", "#0D0E13"},        {"surface", "#1B1D26"},       {"panel", "#14161D"},        {"sunken", "#0A0B0F"},
        {"border", "#232634"},    {"border_strong", "#323649"}, {"text", "#F1F2F7"},         {"muted", "#9396A8"},
        {"faint", "#5C6074"},     {"accent", "#7B6CFF"},        {"accent_hover", "#9A8EFF"}, {"accent_soft", "#232050"},
        {"on_accent", "#FFFFFF"}, {"canvas", "#07080B"},        {"scrub", "#8FB8FF"},        {"group_head", "#1E212B"},
    };
    return tokens;
}

const TokenMap& T() {
    return live();
}
// An unknown name gives a null string rather than an error, and color() then returns an invalid
// QColor. Both token maps therefore need the same keys.
QString token(const QString& name) {
    return live().value(name);
}
QColor color(const QString& name) {
    return QColor(token(name));
}
QString current_name() {
    return live_name();
}

QString mono_css() {
    QStringList parts;
    for (const QString& family : MONO)
        parts << (family.contains(' ') ? QStringLiteral("\"%1\"").arg(family) : family);
    return parts.join(QStringLiteral(", "));
}

// Sizes under 6 points pass through unscaled. Others are scaled, then rounded to half points by
// doubling, rounding and halving: a scaled 10.3 becomes 20.6, then 21, then 10.5, and a scaled
// 10.25 ties at 20.5 and gives 10.
double fs(double points) {
    if (points < 6.0)
        return points;
    return std::nearbyint(points * FONT_SCALE * 2.0) / 2.0; // ties go to the even half step
}

// Copies the sheet piece by piece, with `last` marking the end of the previous match, and rewrites
// only sizes given in pt. The result still matches the pattern, so a second pass would scale it
// again.
QString scale_font_sizes(const QString& sheet) {
    static const QRegularExpression size(QStringLiteral("font-size:\\s*([0-9]*\\.?[0-9]+)\\s*pt"));
    QString out;
    int last = 0;
    auto it = size.globalMatch(sheet);
    while (it.hasNext()) {
        QRegularExpressionMatch match = it.next();
        out += sheet.mid(last, match.capturedStart() - last);
        out += QStringLiteral("font-size: %1pt").arg(QString::number(fs(match.captured(1).toDouble()), 'g', 10));
        last = match.capturedEnd();
    }
    out += sheet.mid(last);
    return out;
}

void init(QApplication& app) {
    static const QStringList families = {"Inter",  "SF Pro Text", "Segoe UI Variable", "Segoe UI", "Helvetica Neue",
                                         "Ubuntu", "Arial"};
    const QStringList present = QFontDatabase().families();
    QFont font = app.font();
    auto chosen = std::find_if(families.begin(), families.end(), [&](const QString& f) { return present.contains(f); });
    // With no listed family installed, the application's own font stays and only its size changes.
    if (chosen != families.end())
        font = QFont(*chosen);
    font.setPointSizeF(BASE_PT);
    app.setFont(font);
    QSettings settings(SETTINGS_ORG, SETTINGS_APP);
    set_theme(app, settings.value(THEME_KEY, QStringLiteral("dark")).toString());
}

// Any name other than "dark" selects the light tokens, yet the name is kept and saved exactly as
// given.
void set_theme(QApplication& app, const QString& name) {
    live_name() = name;
    live() = name == QLatin1String("dark") ? dark_tokens() : light_tokens();
    apply_palette(app);
    app.setStyleSheet(qss(live()));
    refresh_icons();
    QSettings settings(SETTINGS_ORG, SETTINGS_APP);
    settings.setValue(THEME_KEY, name);
}

QObject* set_icon_on(QObject* target, const QString& name, int size, const std::optional<QString>& color_token) {
    if (!target)
        return target;
    Registration entry{target, name, size, color_token};
    apply(entry);
    auto& entries = registry();
    // Dropping the target's earlier entry keeps one entry per object. Otherwise
    // registered_icon_name() would find the old name first and a refresh would apply both icons in
    // turn.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Registration& e) { return e.target.isNull() || e.target == target; }),
                  entries.end());
    entries.push_back(std::move(entry));
    return target;
}

void refresh_icons() {
    auto& entries = registry();
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [](const Registration& e) { return e.target.isNull(); }),
        entries.end());
    for (const Registration& entry : entries)
        apply(entry);
}

// Dead entries stay in the registry until the next set_icon_on() or refresh_icons(), so they are
// skipped here.
int registered_icon_count() {
    return static_cast<int>(
        std::count_if(registry().begin(), registry().end(), [](const Registration& e) { return !e.target.isNull(); }));
}

std::optional<QString> registered_icon_name(const QObject* target) {
    for (const Registration& entry : registry()) {
        // The null check keeps a null argument from matching an entry whose target has been
        // destroyed.
        if (!entry.target.isNull() && entry.target.data() == target)
            return entry.name;
    }
    return std::nullopt;
}

std::optional<QString> get_app_icon_path() {
    const QString app_dir = QCoreApplication::applicationDirPath();
    // absolutePath() treats the last component as a file name, so it yields the parent:
    // /opt/app/bin gives /opt/app. The first folder holding the file wins.
    const QStringList folders = {app_dir, QFileInfo(app_dir).absolutePath(), QDir::currentPath()};
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).filePath(QStringLiteral("assets/") + APP_ICON_FILE);
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    }
    return std::nullopt;
}

QPixmap app_tile(int size) {
    QPixmap tile(size, size);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Taken from the light map directly, so the tile looks the same in either theme.
    painter.setBrush(QColor(light_tokens().value("accent")));
    const double radius = 0.22 * size;
    painter.drawRoundedRect(QRectF(0, 0, size, size), radius, radius);
    // For size 64 the margin is 12.8 rounded down to 12, which leaves a 40-pixel mark; using the
    // margin on both sides keeps it centred.
    const int margin = static_cast<int>(std::floor(0.2 * size));
    const QPixmap mark = pixmap(QStringLiteral("spark"), QColor("#FFFFFF"), size - 2 * margin, 2.6);
    painter.drawPixmap(QRect(margin, margin, size - 2 * margin, size - 2 * margin), mark);
    painter.end();
    return tile;
}

QIcon app_icon() {
    if (std::optional<QString> path = get_app_icon_path())
        return QIcon(*path);
    // An installed editor finds its icon in the icon theme, where the install put it.
    const QIcon installed = QIcon::fromTheme(QStringLiteral("quorvel-video"));
    if (!installed.isNull())
        return installed;
    QIcon generated;
    for (int size : {16, 32, 48, 64, 128, 256})
        generated.addPixmap(app_tile(size));
    return generated;
}

// Requests twice the pixels and marks them as ratio 2: for size 32, a 64-pixel image occupies 32
// logical pixels and stays sharp on dense screens.
QPixmap app_pixmap(int size) {
    QPixmap out = app_icon().pixmap(2 * size, 2 * size);
    out.setDevicePixelRatio(2.0);
    return out;
}

// Call this once the dialog's widgets and layouts exist, since the searches find only children
// already present.
void tidy(QDialog* dialog) {
    if (!dialog)
        return;
    for (QAbstractSpinBox* spin : dialog->findChildren<QAbstractSpinBox*>())
        spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
        // The style's stock pictures (a tick, a cross) clash with the line icons of the rest of the program.
        for (QAbstractButton* button : box->buttons())
            button->setIcon(QIcon());
        // button() returns null for a box without an OK button, which is then left without a
        // primary one.
        if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) {
            ok->setObjectName(QStringLiteral("primary"));
            ok->setDefault(true);
            // A widget styled before its rename keeps the old rules until it is polished again.
            ok->style()->unpolish(ok);
            ok->style()->polish(ok);
        }
    }
    // Only ever raises the minimum: 300 becomes 360, while 500 stays.
    dialog->setMinimumWidth(std::max(360, dialog->minimumWidth()));
    if (QLayout* layout = dialog->layout()) {
        layout->setContentsMargins(22, 20, 22, 18);
        // The search covers the dialog's own layout and every layout nested in it.
        for (QLayout* inner : dialog->findChildren<QLayout*>()) {
            if (auto* form = qobject_cast<QFormLayout*>(inner))
                form->setVerticalSpacing(12);
            else if (auto* grid = qobject_cast<QGridLayout*>(inner))
                grid->setVerticalSpacing(12);
        }
    }
}

} // namespace qv::theme
