/*
 * Builds the application's style sheet text from one template and a token map. `qss` copies the
 * template, makes sure the pictures it refers to are registered, then fills the placeholders in a
 * fixed order: the arrow theme, the tokens, the monospace family, and last the font scaling. It
 * applies nothing itself, so the caller has to set the returned text again after a theme switch.
 * The arrow is chosen by comparing the whole map with the dark tokens, so a map that differs from
 * them in a single value gets the light arrow.
 */
#include "ui/theme.h"

// The pictures the sheet refers to live in a resource of this static library; nothing else names
// them, so the linker would drop them without this call.
static void load_theme_resources() {
    // The macro declares the resource's initialiser function at the place where it is used. Inside
    // a namespace that declaration would name a function belonging to the namespace, and linking
    // would fail, which is why this helper stands at global scope, before `qv::theme` opens. The
    // argument has to match the base name of the resource file, so renaming that file means
    // changing this word too.
    Q_INIT_RESOURCE(theme);
}

namespace qv::theme {

// The rules are written with @token@ placeholders and filled from the token map, so both themes share
// one text.
QString qss(const TokenMap& tokens) {
    // `#name` selectors match a widget's object name, so renaming a widget in code silently drops
    // its style. Selectors such as `[editing="true"]` read a property when the widget is polished;
    // changing it later needs a repolish to show. Transparent borders hold space so that a state
    // change recolours without moving content: `catTab` has 9px padding above, and 7px plus a 2px
    // border below. Slider handles overhang their groove through negative margins: 4px groove plus
    // 4px on each side gives the 12px handle, and 3 + 3 + 3 gives the 9px one.
    QString sheet = QStringLiteral(R"(
* { outline: 0; }
QMainWindow, QDialog, QMessageBox { background: @bg@; }
QWidget { color: @text@; }
QToolTip { background: #232634; color: #F1F2F7; border: 1px solid #323649; padding: 5px 9px; border-radius: 6px; }
QLabel { background: transparent; }
QLabel[placeholder="true"] { color: @faint@; }

QMenu { background: @surface@; border: 1px solid @border_strong@; border-radius: 10px; padding: 6px; }
QMenu::item { padding: 7px 30px 7px 12px; border-radius: 6px; }
QMenu::item:selected { background: @accent_soft@; color: @text@; }
QMenu::item:disabled { color: @faint@; }
QMenu::separator { height: 1px; background: @border@; margin: 5px 8px; }

QFrame#topBar { background: @bg@; border: none; border-bottom: 1px solid @border@; }
QLabel#projectName { color: @muted@; font-size: 9.5pt; font-weight: 500; }
QToolButton#menuBtn { background: transparent; border: none; border-radius: 8px; padding: 6px 10px; font-weight: 500; }
QToolButton#menuBtn:hover { background: @surface@; }
QToolButton#menuBtn::menu-indicator { image: none; width: 0px; }
QStatusBar { background: @bg@; color: @muted@; border-top: 1px solid @border@; padding: 0px 10px; font-size: 8.5pt; }
QStatusBar::item { border: none; }

QToolButton { background: transparent; border: 1px solid transparent; border-radius: 8px; padding: 5px; }
QToolButton:hover { background: @surface@; }
QToolButton:pressed { background: @border@; }
QToolButton:checked { background: @accent_soft@; color: @accent@; }
QToolButton:disabled { background: transparent; color: @faint@; }
QPushButton { background: @surface@; border: 1px solid @border_strong@; border-radius: 8px; padding: 7px 14px; font-weight: 500; }
QPushButton:hover { background: @border@; }
QPushButton:pressed { background: @border_strong@; }
QPushButton:disabled { color: @faint@; border-color: @border@; }
QPushButton#primary { background: @accent@; border: 1px solid @accent@; color: @on_accent@; font-weight: 700; }
QPushButton#primary:hover { background: @accent_hover@; border-color: @accent_hover@; }
QPushButton#primary:disabled { background: @sunken@; border-color: @border@; color: @faint@; }

QFrame#panelFrame { background: @panel@; border: 1px solid @border@; border-radius: 0px; }
QFrame#panelHead { background: transparent; border: none; border-bottom: 1px solid @border@; }
QLabel#panelTitle { font-size: 9pt; font-weight: 600; color: @muted@; }
QSplitter::handle { background: @bg@; }
QSplitter::handle:horizontal { width: 6px; }
QSplitter::handle:vertical { height: 6px; }
QSplitter::handle:hover { background: @accent_soft@; }
QToolButton#catTab { background: transparent; border: none; border-bottom: 2px solid transparent; border-radius: 0px; padding: 9px 4px 7px 4px; color: @muted@; font-size: 8.5pt; font-weight: 600; }
QToolButton#catTab:hover { color: @text@; background: transparent; }
QToolButton#catTab:checked { color: @text@; border-bottom: 2px solid @accent@; background: transparent; }
QToolButton#filterCard { background: @surface@; border: 2px solid transparent; border-radius: 8px; padding: 4px 4px 5px 4px; color: @muted@; font-size: 8.5pt; font-weight: 600; }
QToolButton#filterCard:hover { border-color: @border_strong@; color: @text@; }
QToolButton#filterCard:checked { border-color: @accent@; color: @text@; background: @accent_soft@; }

QFrame#section { background: transparent; border: none; border-bottom: 1px solid @border@; border-radius: 0px; }
QToolButton#sectionHead { background: transparent; border: none; border-radius: 6px; padding: 9px 2px; font-weight: 600; font-size: 9.5pt; text-align: left; }
QToolButton#sectionHead:hover { background: transparent; color: @accent@; }
QLabel#emptyHint { color: @muted@; font-size: 10pt; padding: 24px; }
QLabel#muted { color: @muted@; font-size: 9pt; }

QSpinBox, QDoubleSpinBox, QLineEdit, QPlainTextEdit, QComboBox { background: @sunken@; border: 1px solid @border@; border-radius: 8px; padding: 6px 10px; selection-background-color: @accent@; selection-color: @on_accent@; }
QSpinBox:focus, QDoubleSpinBox:focus, QLineEdit:focus, QPlainTextEdit:focus, QComboBox:focus { border: 1px solid @accent@; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox::down-arrow { image: url(:/theme/combo_arrow_@arrow@.svg); width: 12px; height: 12px; }
QLineEdit#search { border-radius: 16px; padding: 6px 14px; }
QComboBox QAbstractItemView { background: @surface@; border: 1px solid @border_strong@; selection-background-color: @accent_soft@; selection-color: @text@; padding: 4px; }
QCheckBox { spacing: 8px; }
QCheckBox::indicator { width: 16px; height: 16px; border-radius: 4px; border: 1.5px solid @border_strong@; background: @sunken@; }
QCheckBox::indicator:checked { background: @accent@; border-color: @accent@; }
QDialogButtonBox { padding-top: 6px; }
QSlider::groove:horizontal { height: 4px; background: @border_strong@; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @accent@; border-radius: 2px; }
QSlider::handle:horizontal { background: @text@; width: 12px; height: 12px; margin: -4px 0px; border-radius: 6px; }
QSlider::handle:horizontal:hover { background: @accent@; }

QListWidget { background: transparent; border: none; padding: 2px; }
QListWidget::item { padding: 6px; border-radius: 8px; color: @muted@; }
QListWidget::item:hover { background: @surface@; }
QListWidget::item:selected { background: @accent_soft@; color: @text@; border: 1px solid @accent@; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { width: 10px; background: transparent; margin: 2px; }
QScrollBar:horizontal { height: 10px; background: transparent; margin: 2px; }
QScrollBar::handle { background: @border_strong@; border-radius: 3px; }
QScrollBar::handle:vertical { min-height: 32px; }
QScrollBar::handle:horizontal { min-width: 32px; }
QScrollBar::handle:hover { background: @faint@; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QFrame#dropzone { background: @sunken@; border: 1.5px dashed @border_strong@; border-radius: 12px; }
QPushButton#card { background: @surface@; border: 1px solid @border@; border-radius: 10px; padding: 16px 10px; font-weight: 600; text-align: center; }
QPushButton#card:hover { border-color: @accent@; background: @accent_soft@; }

QWidget#monitor { background: @canvas@; }
QFrame#transport { background: @panel@; border: none; border-top: 1px solid @border@; }
QLabel#tcMain { font-family: @mono@; font-size: 11pt; font-weight: 700; color: @accent@; }
QLabel#tcDur { font-family: @mono@; font-size: 10pt; color: @muted@; }
QLabel#fmtLabel { color: @muted@; font-size: 8.5pt; padding: 2px 4px; }
QToolButton#transportBtn { border-radius: 8px; padding: 6px; }
QToolButton#playBtn { background: @accent@; border: none; border-radius: 18px; padding: 8px; }
QToolButton#playBtn:hover { background: @accent_hover@; }

QFrame#aeHeader { background: @panel@; border: none; border-bottom: 1px solid @border@; }
QLabel#aeClipName { font-size: 10pt; font-weight: 600; }
QLabel#aeClipInfo { font-family: @mono@; font-size: 8.5pt; color: @muted@; }
QFrame#aeGroup { background: transparent; border: none; border-bottom: 1px solid @border@; }
QFrame#aeGroupBar { background: @group_head@; border: none; }
QToolButton#aeTwirl { background: transparent; border: none; border-radius: 3px; padding: 0px; }
QToolButton#aeTwirl:hover { background: @border@; }
QLabel#aeGroupName { font-size: 9pt; font-weight: 700; }
QLabel#aeFx { font-style: italic; font-weight: 700; font-size: 8.5pt; color: @accent@; min-width: 16px; }
QToolButton#aeLink { background: transparent; border: none; border-radius: 3px; padding: 1px 4px; color: @muted@; font-size: 8.5pt; text-decoration: underline; }
QToolButton#aeLink:hover { color: @scrub@; background: transparent; }
QToolButton#aeLink:disabled { color: @faint@; }
QWidget#aeRow { background: transparent; }
QLabel#aeName { color: @text@; font-size: 9pt; }
QLabel#aeName[animated="true"] { font-weight: 600; }
QLabel#aeName:disabled { color: @faint@; }
QToolButton#aeStopwatch, QToolButton#aeKfNav { background: transparent; border: none; border-radius: 3px; padding: 0px; }
QToolButton#aeStopwatch:hover, QToolButton#aeKfNav:hover { background: @border@; }
QToolButton#aeStopwatch:checked { background: @accent_soft@; }
QLineEdit#aeScrub { background: transparent; border: none; border-bottom: 1px dashed transparent; border-radius: 0px; padding: 1px 2px; color: @scrub@; font-family: @mono@; font-size: 9pt; selection-background-color: @accent@; }
QLineEdit#aeScrub:hover { border-bottom: 1px dashed @scrub@; }
QLineEdit#aeScrub:disabled { color: @faint@; border-bottom: 1px dashed transparent; }
QLineEdit#aeScrub[editing="true"] { background: @sunken@; border: 1px solid @accent@; border-radius: 3px; color: @text@; }
QWidget#aeRow QSlider::groove:horizontal { height: 3px; background: @border_strong@; border-radius: 1px; }
QWidget#aeRow QSlider::sub-page:horizontal { background: @scrub@; border-radius: 1px; }
QWidget#aeRow QSlider::handle:horizontal { background: @text@; width: 9px; height: 9px; margin: -3px 0px; border-radius: 2px; }
QToolButton#aeChip { background: @sunken@; border: 1px solid @border@; border-radius: 3px; padding: 3px 4px; font-size: 8.5pt; }
QToolButton#aeChip:hover { border-color: @border_strong@; background: @surface@; }
QToolButton#aeChip:checked { background: @accent_soft@; border-color: @accent@; color: @text@; }
QToolButton#aeChip:disabled { color: @faint@; }
QToolButton#aeTab { background: transparent; border: none; border-bottom: 2px solid transparent; border-radius: 0px; padding: 4px 8px; color: @muted@; font-size: 8.5pt; }
QToolButton#aeTab:hover { color: @text@; }
QToolButton#aeTab:checked { color: @text@; border-bottom: 2px solid @scrub@; }
QPushButton#aeButton { background: @surface@; border: 1px solid @border_strong@; border-radius: 3px; padding: 3px 8px; font-size: 8.5pt; }
QPushButton#aeButton:hover { border-color: @scrub@; }
QPushButton#aeButton:disabled { color: @faint@; border-color: @border@; }
QListWidget#aeKfList { background: @sunken@; border: 1px solid @border@; border-radius: 3px; font-family: @mono@; font-size: 8.5pt; }
QListWidget#aeKfList::item { padding: 3px 6px; border-radius: 2px; color: @muted@; }
QListWidget#aeKfList::item:hover { background: @surface@; color: @text@; }
QDoubleSpinBox#aeSpin { background: @sunken@; border: 1px solid @border@; border-radius: 3px; padding: 2px 4px; color: @scrub@; font-family: @mono@; font-size: 9pt; }
QDoubleSpinBox#aeSpin:focus { border: 1px solid @accent@; }
QLabel#aeHint { color: @muted@; font-size: 8.5pt; padding: 2px 0px; }

QLabel#dragReadout { background: @surface@; color: @text@; border: 1px solid @border_strong@; border-radius: 5px; padding: 3px 7px; font-family: @mono@; font-size: 8.5pt; }
QFrame#tlBar { background: @panel@; border: none; border-bottom: 1px solid @border@; }
QFrame#tlBar QFrame#vsep { background: @border@; min-width: 1px; max-width: 1px; }
QToolButton#tlBtn { border-radius: 6px; padding: 5px; }
QToolButton#tlBtn:checked { background: @accent_soft@; border: 1px solid transparent; }
QToolButton#tlText { border-radius: 6px; padding: 5px 9px; font-size: 9pt; font-weight: 500; }
)");
    // The static makes the registration run once, on the first call, however many sheets are built
    // later. The comma expression is there because the helper returns nothing: it is called for
    // its effect, and `true` becomes the value that initialises the variable. It has to happen
    // before the sheet is put to use, because Qt opens the `:/theme/` picture paths when it
    // applies the rules, and an unregistered path would leave the combo boxes without their arrow.
    static const bool loaded = (load_theme_resources(), true);
    // Nothing reads the variable, so this keeps the compiler from warning about it.
    Q_UNUSED(loaded);
    // Drop-down arrows are pictures, one per theme in the muted text colour.
    sheet.replace(QStringLiteral("@arrow@"),
                  tokens == dark_tokens() ? QStringLiteral("dark") : QStringLiteral("light"));
    // The closing @ is part of the search text, so a token whose name begins another is not
    // mistaken for it: "@accent@" does not match inside "@accent_soft@", and the order of the keys
    // makes no difference. A map with "#FFFFFF" for "text" turns "color: @text@;" into "color:
    // #FFFFFF;" everywhere. A placeholder with no key in the map stays in the sheet as written,
    // and Qt cannot read it as a colour, so a new placeholder needs an entry in both token maps.
    // Keys that the sheet does not use have no effect.
    for (auto it = tokens.constBegin(); it != tokens.constEnd(); ++it)
        sheet.replace(QLatin1Char('@') + it.key() + QLatin1Char('@'), it.value());
    // The family list is not a colour and is the same in both themes, so it comes from `mono_css`
    // and not from the map. Because this runs after the loop, a token named "mono" would already
    // have taken the placeholder and this replacement would find nothing.
    sheet.replace(QStringLiteral("@mono@"), mono_css());
    // Scaling works on the finished text, so it also reaches any size that a replacement might
    // bring in. The point sizes in the template are therefore sizes before scaling, not what
    // appears on screen, and a new rule should give its font size in pt to follow the common
    // scale. Lengths in px, such as padding and radii, are not font sizes and keep their values.
    // Running the result through `scale_font_sizes` again would scale the text twice.
    return scale_font_sizes(sheet);
}

} // namespace qv::theme
