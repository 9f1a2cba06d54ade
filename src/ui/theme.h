#pragma once

#include <QColor>
#include <QIcon>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

class QApplication;
class QDialog;
class QObject;

namespace qv {

// Where the editor keeps its settings (Qt's settings store).
inline const QString SETTINGS_ORG = QStringLiteral("Quorvel");
inline const QString SETTINGS_APP = QStringLiteral("VideoEditor");

namespace theme {

// The whole look of the editor: two sets of colour tokens, the live token map every widget reads
// while it paints or builds, the fonts, the line-icon set and the application icon.
// Interface thread only. Before `init` the dark tokens are live.

using TokenMap = QMap<QString, QString>; // token name -> "#RRGGBB"

const TokenMap& light_tokens();
const TokenMap& dark_tokens();

// The live token map. The same object for the whole run; a theme switch swaps its contents.
const TokenMap& T();
// The live value of one token ("" for an unknown name), and the same as a colour.
QString token(const QString& name);
QColor color(const QString& name);
// The current theme name; it keeps an unknown stored name as it was given.
QString current_name();

// Monospace families for timecodes and numeric fields, first choice first.
inline const QStringList MONO = {QStringLiteral("JetBrains Mono"), QStringLiteral("SF Mono"), QStringLiteral("Menlo"),
                                 QStringLiteral("Consolas"), QStringLiteral("monospace")};
// The same list written as a stylesheet font-family value.
QString mono_css();
constexpr double FONT_SCALE = 0.85;
constexpr double BASE_PT = 8.5;
inline const QString THEME_KEY = QStringLiteral("theme_v2");

// Base font, then the saved theme.
void init(QApplication& app);
// "dark" gives the dark tokens, any other name the light ones; restyles the application, re-tints
// every registered icon and remembers the name in the settings.
void set_theme(QApplication& app, const QString& name);

// Font sizes set in code pass through this scale (sizes below 6 points stay as they are).
double fs(double points);
// Rewrites every "font-size: N pt" of a stylesheet through `fs`.
QString scale_font_sizes(const QString& sheet);

// A themed icon: normal in `color` (or the live text colour), checked/active in `color` (or the live
// accent), disabled in the live faint colour. Empty for an unknown name.
QIcon icon(const QString& name, int size = 20, const std::optional<QColor>& color = std::nullopt);
// One picture in one colour at device pixel ratio 2; transparent for an unknown name.
QPixmap pixmap(const QString& name, const QColor& color, int size = 20, double stroke = 1.75);
// The 24 x 24 stroke drawing behind a semantic or line-icon name, as an SVG document; absent when
// there is no drawing for it.
std::optional<QByteArray> line_icon_svg(const QString& name, const QColor& color, double stroke = 1.75);
// The names of the drawings themselves, sorted (semantic names only point at them).
QStringList line_drawing_names();

// Sets an icon on an action, a button or a label (labels get a pixmap, muted unless `color_token`
// says otherwise) and registers the target so `refresh_icons` re-tints it. A later call for the same
// target replaces the registration. The registry never keeps a target alive.
QObject* set_icon_on(QObject* target, const QString& name, int size = 20,
                     const std::optional<QString>& color_token = std::nullopt);
template <class Target>
Target* set_icon(Target* target, const QString& name, int size = 20,
                 const std::optional<QString>& color_token = std::nullopt) {
    set_icon_on(target, name, size, color_token);
    return target;
}
// Re-applies every registered icon with the live tokens and forgets targets that are gone.
void refresh_icons();
// Registered targets that still exist.
int registered_icon_count();
// The icon name a target was registered with, or absent.
std::optional<QString> registered_icon_name(const QObject* target);

// The application icon: the icon file from an "assets" folder when one is found, else a generated tile.
QIcon app_icon();
QPixmap app_pixmap(int size = 64);
std::optional<QString> get_app_icon_path();
inline const QString APP_ICON_FILE = QStringLiteral("Quorvel_video_editor.ico");
// The generated tile at one size: a violet rounded square with the white spark.
QPixmap app_tile(int size);

// Common finishing of dialogs: bare spin boxes, the OK button as the accent default button,
// at least 360 wide, margins 22, 20, 22, 18 and vertical spacing 12.
void tidy(QDialog* dialog);

// The application stylesheet for a token map, font sizes already scaled.
QString qss(const TokenMap& tokens);

} // namespace theme
} // namespace qv
