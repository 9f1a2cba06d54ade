// The preset groups of the Details panel: transition, animation presets, filter looks and LUTs, and the
// source text of a title clip. Each user choice leaves as one signal, then the group shows the clip again.
#include "ui/panels/properties_panel.h"

#include "core/animation.h"
#include "core/filters.h"
#include "ui/docks.h"
#include "ui/effect_controls.h"
#include "ui/panels/media_bin.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <cmath>
#include <tuple>
#include <utility>

namespace qv {

namespace {

// Shared by the transition, animation and filter look grids. The LUT grid passes its own count of
// 2 to `add_to_grid`.
constexpr int CHIP_COLUMNS = 3;

QGridLayout* chip_grid(int top) {
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, top, 0, 2);
    grid->setSpacing(3);
    return grid;
}

// Fills the grid row by row, so index 4 with 3 columns lands in row 1, column 1. Setting the same
// stretch on the columns shares spare width equally between them. Callers pass the size of their
// chip vector before pushing the new chip, so vector order and grid order agree.
void add_to_grid(QGridLayout* grid, QWidget* chip, int index, int columns) {
    grid->addWidget(chip, index / columns, index % columns);
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
}

QLabel* hint_label() {
    auto* hint = new QLabel();
    hint->setObjectName(QStringLiteral("aeHint"));
    hint->setWordWrap(true);
    return hint;
}

// A missing key and a value that is not a string both give an empty string. The callers read that
// as "nothing set", which is also the name carried by the "None" chips, so a plain comparison
// checks the right chip.
QString text_of(const Json& record, const char* key) {
    const Json* value = json_find(record, key);
    return value && value->is_string() ? qstr(value->get<std::string>()) : QString();
}

// The fallback covers a missing key as well as a value that `json_double` can't turn into a
// number.
double number_of(const Json& record, const char* key, double fallback) {
    const Json* value = json_find(record, key);
    return value ? json_double(*value).value_or(fallback) : fallback;
}

bool flag_of(const Json& record, const char* key) {
    const Json* value = json_find(record, key);
    return value && json_truthy(*value);
}

// Rounds to the nearest tenth, halves away from zero: 0.75 s becomes 8 and 1.24 s becomes 12. The
// duration rows hold these whole tenths and divide by 10 again when they emit.
int tenths(double seconds) {
    return static_cast<int>(std::lround(seconds * 10.0));
}

// The first string is shown, the second is kept as item data and goes into the signal. "Left" must
// stay first, because `load_title` falls back to index 0 for an unknown alignment.
const std::vector<std::pair<QString, QString>> ALIGNMENTS = {
    {"Left", "left"}, {"Center", "center"}, {"Right", "right"}};

} // namespace

// ---- transition -----------------------------------------------------------------------------------

void PropertiesPanel::_build_transition_group() {
    QGridLayout* grid = chip_grid(2);
    // An empty name means no transition. Putting that choice first makes it an ordinary chip that
    // goes through `_pick_transition` like the others.
    std::vector<std::pair<QString, QString>> choices = {{QString(), QStringLiteral("None")}};
    for (const TransitionChoice& choice : TRANSITIONS)
        choices.emplace_back(choice.name, choice.label);
    for (const auto& [name, label] : choices) {
        QToolButton* chip = make_chip(label);
        chip->setProperty("name", name);
        // The name is copied into the handler with an initialiser, since a structured binding
        // can't be captured directly in C++17 and the loop variable is gone when the click comes.
        connect(chip, &QToolButton::clicked, this, [this, name = name] { _pick_transition(name); });
        add_to_grid(grid, chip, static_cast<int>(transition_chips.size()), CHIP_COLUMNS);
        transition_chips.push_back(chip);
    }
    g_transition->add_layout(grid);
    // The row counts tenths of a second: 1 to 30 is 0.1 to 3.0 s, starting at 5, which is 0.5 s.
    transition_duration = new PropertyRow(QStringLiteral("Duration"), 1, 30, 5, QStringLiteral(" s"), false, 10);
    g_transition->add(transition_duration);
    transition_hint = hint_label();
    g_transition->add(transition_hint);
    // A new length is sent together with the type the clip already has, so the receiver gets a
    // full transition. Values set by `load_transition` are stopped by `_loading`, and without a
    // transition on the clip there is nothing to resize.
    connect(transition_duration, &PropertyRow::changed, this, [this](double v) {
        if (_loading || !_clip || _clip->transition.empty())
            return;
        emit transitionEdited(text_of(_clip->transition, "type"), v / 10.0);
    });
    g_transition->set_reset([this] { _pick_transition(QString()); });
}

void PropertiesPanel::_pick_transition(const QString& name) {
    if (_loading)
        return;
    // The signal carries the length now in the row, so switching from one transition to another
    // keeps the length that was set. An empty name asks for removal.
    emit transitionEdited(name, transition_duration->value() / 10.0);
    // The window has reloaded the panel when the pick changed anything; this shows a refused pick too.
    if (_clip)
        load_transition(_clip, _has_prev, transition_duration->value() / 10.0);
}

// Shows the clip's transition without emitting. A null clip is treated like one with no
// transition, which checks "None" and disables the duration row. `has_prev` affects the hint and
// is remembered, so `_pick_transition` can call this again without asking the window.
void PropertiesPanel::load_transition(const Clip* clip, bool has_prev, double length) {
    // The old flag is saved and put back at the end instead of being cleared. When this runs
    // inside another load, the outer load stays guarded after it returns.
    const bool was_loading = std::exchange(_loading, true);
    _has_prev = has_prev;
    const QString type = clip ? text_of(clip->transition, "type") : QString();
    for (QToolButton* chip : transition_chips)
        chip->setChecked(chip->property("name").toString() == type);
    transition_duration->setEnabled(!type.isEmpty());
    // With a type set, a length of zero or less gives way to `DEFAULT_TRANSITION`; a length of 1.2
    // s puts 12 in the row. Without a type the row returns to 5, so the next pick starts at 0.5 s
    // instead of the last clip's length.
    transition_duration->set_value(type.isEmpty() ? 5 : tenths(length > 0.0 ? length : DEFAULT_TRANSITION));
    // The two hints differ by whether a transition is stored: one explains why it has no effect
    // yet, the other what is needed before picking one.
    if (has_prev)
        transition_hint->clear();
    else if (!type.isEmpty())
        transition_hint->setText(QStringLiteral("Not showing yet: another clip on the same layer must end exactly "
                                                "where this one starts. Its last frame is then held under the "
                                                "transition."));
    else
        transition_hint->setText(
            QStringLiteral("Needs another clip on the same layer that ends exactly where this one starts."));
    _loading = was_loading;
}

// ---- animation presets ----------------------------------------------------------------------------

void PropertiesPanel::_build_animation_group() {
    auto* tabs = new QHBoxLayout();
    tabs->setSpacing(0);
    const std::pair<QString, QString> tab_specs[] = {{"in", "In"}, {"out", "Out"}, {"combo", "Combo"}};
    for (const auto& [slot, label] : tab_specs) {
        auto* tab = new QToolButton();
        tab->setObjectName(QStringLiteral("aeTab"));
        tab->setText(label);
        // `_show_animation` compares this key with `_anim_slot` and uses it to look up the slot in
        // the clip's animation record. The plain label is stored too, because the visible text can
        // gain a bullet.
        tab->setProperty("slot", slot);
        tab->setProperty("label", label);
        tab->setCheckable(true);
        tab->setCursor(Qt::PointingHandCursor);
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Switching tabs changes what the panel shows and emits nothing. The chips must be rebuilt
        // before `_show_animation`, which checks the one matching the new slot's preset.
        connect(tab, &QToolButton::clicked, this, [this, slot = slot] {
            _anim_slot = slot;
            _fill_animation_chips();
            _show_animation();
        });
        tabs->addWidget(tab, 1);
        anim_tabs.push_back(tab);
    }
    g_anim->add_layout(tabs);
    _anim_grid = chip_grid(4);
    g_anim->add_layout(_anim_grid);
    // Again in tenths of a second, here 0.1 to 4.0 s with 0.5 s as the default.
    anim_duration = new PropertyRow(QStringLiteral("Duration"), 1, 40, 5, QStringLiteral(" s"), false, 10);
    g_anim->add(anim_duration);
    anim_hint = hint_label();
    g_anim->add(anim_hint);
    connect(anim_duration, &PropertyRow::changed, this, [this](double v) {
        if (_loading || !_clip)
            return;
        // The preset is read from the clip at the moment of the change, so the signal pairs the
        // new length with what the visible slot holds. An empty slot sends nothing.
        const QString name = text_of(_clip->animation, utf8(_anim_slot).c_str());
        if (!name.isEmpty())
            emit animationEdited(_anim_slot, name, v / 10.0);
    });
    g_anim->set_reset([this] { _reset_animations(); });
    // Comes last because it fills `_anim_grid`, which has to exist by now. The chips get their
    // check marks later, from `_show_animation`.
    _fill_animation_chips();
}

// Rebuilds the chips for the slot in `_anim_slot`, as the slots have their own preset lists. The
// old chips are deleted at once, which also takes them out of the grid, so this must not run from
// a click handler of one of these chips; the tab handler and the builder call it.
void PropertiesPanel::_fill_animation_chips() {
    for (QToolButton* chip : anim_chips)
        delete chip;
    anim_chips.clear();
    std::vector<PresetChoice> choices = {{QString(), QStringLiteral("None")}};
    for (const PresetChoice& choice : presets(_anim_slot))
        choices.push_back(choice);
    for (const PresetChoice& choice : choices) {
        QToolButton* chip = make_chip(choice.label);
        chip->setProperty("name", choice.name);
        connect(chip, &QToolButton::clicked, this, [this, name = choice.name] { _pick_animation(name); });
        add_to_grid(_anim_grid, chip, static_cast<int>(anim_chips.size()), CHIP_COLUMNS);
        anim_chips.push_back(chip);
    }
}

void PropertiesPanel::_pick_animation(const QString& name) {
    if (_loading)
        return;
    // The length goes along even for the combo slot, where the row is hidden, and for "None",
    // where the name is empty.
    emit animationEdited(_anim_slot, name, anim_duration->value() / 10.0);
    // A click may have toggled the chip by itself, so the check marks are taken from the clip
    // again. If the pick was not applied, the former preset shows as checked.
    _show_animation();
}

// Clears the slots one by one, sending a signal with an empty name for those that hold a preset.
// Slots that are already empty are skipped, so a clip without animations causes no edit.
void PropertiesPanel::_reset_animations() {
    if (!_clip || _loading)
        return;
    // Read before the loop, since a reload during an emit can change the value in the row.
    const double seconds = anim_duration->value() / 10.0;
    // A copy of the id, not the pointer, is kept for the comparison: the clip object may be
    // replaced while a signal is handled. If another clip or none is selected by then, the loop
    // stops before it edits the wrong one.
    const QString id = _clip->id;
    for (const QString& slot : SLOTS) {
        // Each emit may reload the panel; the clip is read again before the next slot.
        if (!_clip || _clip->id != id)
            break;
        if (!text_of(_clip->animation, utf8(slot).c_str()).isEmpty())
            emit animationEdited(slot, QString(), seconds);
    }
    _show_animation();
}

// Brings the tabs, chips, duration row and hint in line with the clip's animation record and
// `_anim_slot`. With no clip it works on an empty record, so the tabs lose their bullets and
// "None" is checked.
void PropertiesPanel::_show_animation() {
    const bool was_loading = std::exchange(_loading, true);
    // A named object, because `anim` is a reference that may be bound to it until the end of the
    // method.
    const Json none = Json::object();
    const Json& anim = _clip ? _clip->animation : none;
    for (QToolButton* tab : anim_tabs) {
        const QString slot = tab->property("slot").toString();
        tab->setChecked(slot == _anim_slot);
        const bool set = !text_of(anim, utf8(slot).c_str()).isEmpty();
        // The text is built anew from the stored label, so repeated calls don't pile up bullets.
        // The bullet marks a slot that holds a preset, even when its tab is not the open one.
        tab->setText(tab->property("label").toString() + (set ? QStringLiteral(" \u2022") : QString()));
    }
    const QString current = text_of(anim, utf8(_anim_slot).c_str());
    for (QToolButton* chip : anim_chips)
        chip->setChecked(chip->property("name").toString() == current);
    const bool combo = _anim_slot == QLatin1String("combo");
    anim_duration->setVisible(!combo);
    anim_duration->setEnabled(!current.isEmpty());
    // The length sits beside the preset under the slot name plus "_dur", such as "in_dur" for
    // "in". A stored 0.8 s shows as 8, a missing length as `DEFAULT_DURATION`, and an empty slot
    // as 5.
    anim_duration->set_value(
        current.isEmpty() ? 5 : tenths(number_of(anim, (utf8(_anim_slot) + "_dur").c_str(), DEFAULT_DURATION)));
    if (combo)
        anim_hint->setText(QStringLiteral("Combo animations loop for the whole clip and replace In / Out."));
    else if (!text_of(anim, "combo").isEmpty())
        anim_hint->setText(QStringLiteral("Picking an In or Out animation replaces any Combo."));
    else
        anim_hint->clear();
    _loading = was_loading;
}

// ---- filter looks and LUTs ------------------------------------------------------------------------

void PropertiesPanel::_build_filter_groups(MessageBoxes* boxes) {
    Q_UNUSED(boxes);
    QGridLayout* grid = chip_grid(2);
    // The "None" look has an empty key; picking it sends an empty name and an empty LUT path, the
    // same as the group's reset.
    std::vector<filters::Preset> looks = {{QString(), QStringLiteral("None")}};
    looks.insert(looks.end(), filters::PRESETS.begin(), filters::PRESETS.end());
    for (const filters::Preset& look : looks) {
        QToolButton* chip = make_chip(look.label);
        chip->setProperty("name", look.key);
        connect(chip, &QToolButton::clicked, this, [this, name = look.key] { _pick_filter(name, QString()); });
        add_to_grid(grid, chip, static_cast<int>(filter_chips.size()), CHIP_COLUMNS);
        filter_chips.push_back(chip);
    }
    g_filters->add_layout(grid);
    // Whole percent from 0 to 100, starting at 100. The signal carries a fraction, so 35 leaves as
    // 0.35.
    intensity = new PropertyRow(QStringLiteral("Intensity"), 0, 100, 100);
    intensity->slider->setToolTip(QStringLiteral("How strongly the filter or LUT is applied (double-click for 100 %)"));
    g_filters->add(intensity);
    connect(intensity, &PropertyRow::changed, this, [this](double v) {
        if (_loading || !_clip || _clip->filter.empty())
            return;
        // The name and LUT path are sent unchanged with the new strength, because the signal
        // describes the whole filter and not just the part that moved.
        emit filterEdited(text_of(_clip->filter, "name"), v / 100.0, text_of(_clip->filter, "lut"));
    });
    g_filters->set_reset([this] { _pick_filter(QString(), QString()); });

    _lut_grid = chip_grid(2);
    g_luts->add_layout(_lut_grid);
    lut_hint = hint_label();
    g_luts->add(lut_hint);
    import_lut = new QPushButton(QStringLiteral(" Import LUT\u2026"));
    import_lut->setObjectName(QStringLiteral("aeButton"));
    import_lut->setCursor(Qt::PointingHandCursor);
    import_lut->setToolTip(
        QStringLiteral("Add a 3D LUT (.cube file) to this project, then pick it for the selected clip"));
    import_lut->setIconSize(QSize(11, 11));
    theme::set_icon(import_lut, QStringLiteral("import"), 11);
    // The button forwards its click as a signal and adds nothing to the list here; new LUTs reach
    // the panel through `set_luts`.
    connect(import_lut, &QPushButton::clicked, this, &PropertiesPanel::lutImportRequested);
    g_luts->add(import_lut);
}

void PropertiesPanel::set_luts(const std::vector<LutEntry>& luts) {
    // Equal means the same names and paths in the same order. The size test must come first,
    // because `std::equal` with three iterators reads as many entries from `_luts` as `luts` has.
    // Leaving early on an equal list also keeps a chip alive when a reload arrives during its own
    // click.
    const bool same = luts.size() == _luts.size() &&
                      std::equal(luts.begin(), luts.end(), _luts.begin(), [](const LutEntry& a, const LutEntry& b) {
                          return a.name == b.name && a.path == b.path;
                      });
    if (same)
        return;
    // `_load_filter` consults this copy to tell whether a clip's LUT is listed and whether the
    // list is empty. The check marks and the hint are set there, not here.
    _luts = luts;
    for (QToolButton* chip : lut_chips)
        delete chip;
    lut_chips.clear();
    for (const LutEntry& lut : luts) {
        QToolButton* chip = make_chip(lut.name, lut.path);
        chip->setProperty("path", lut.path);
        // LUT chips share the name `filters::LUT` and differ by path, which is why `_pick_filter`
        // compares both.
        connect(chip, &QToolButton::clicked, this, [this, path = lut.path] { _pick_filter(filters::LUT, path); });
        add_to_grid(_lut_grid, chip, static_cast<int>(lut_chips.size()), 2);
        lut_chips.push_back(chip);
    }
}

void PropertiesPanel::_pick_filter(const QString& name, const QString& path) {
    if (_loading)
        return;
    // Working copies, which the toggle below can empty. For example, a click on a LUT chip whose
    // path the clip already uses ends up sending an empty name and path. "None" is left out of
    // that test, as its name is empty to begin with.
    QString wanted = name;
    QString lut = path;
    // Clicking the checked look switches it off.
    if (_clip && !name.isEmpty() && text_of(_clip->filter, "name") == name && text_of(_clip->filter, "lut") == path) {
        wanted.clear();
        lut.clear();
    }
    // The strength in the row is passed on, so going from one look to another at 40 % sends 0.4
    // again.
    emit filterEdited(wanted, intensity->value() / 100.0, lut);
    _load_filter();
}

// Shows the clip's filter without emitting. No clip and a title clip are both shown as having no
// filter, through an empty record.
void PropertiesPanel::_load_filter() {
    const bool was_loading = std::exchange(_loading, true);
    const bool picture = _clip && !_clip->is_title();
    const Json none = Json::object();
    const Json& filter = picture ? _clip->filter : none;
    const QString name = text_of(filter, "name");
    const QString path = text_of(filter, "lut");
    const bool is_lut = name == filters::LUT;
    for (QToolButton* chip : filter_chips) {
        const QString chip_name = chip->property("name").toString();
        // With a LUT in use no look chip is checked, "None" included; the mark belongs to the LUT
        // chip with the same path. With an empty name "None" matches.
        chip->setChecked(is_lut ? false : chip_name == name);
    }
    for (QToolButton* chip : lut_chips)
        chip->setChecked(is_lut && chip->property("path").toString() == path);
    intensity->setEnabled(!name.isEmpty());
    // A clip without a look starts a pick at full strength, whatever the last clip had.
    intensity->set_value(name.isEmpty() ? 100 : std::lround(number_of(filter, "intensity", 1.0) * 100.0));
    // Paths are compared as plain strings, so a different spelling of the same file counts as not
    // listed.
    const bool listed =
        std::any_of(_luts.begin(), _luts.end(), [&path](const LutEntry& lut) { return lut.path == path; });
    // The order of the hints matters: a missing file is reported first, even if it is listed, then
    // an existing file outside the list. The last two cases concern clips without such a problem,
    // where the import prompt shows while the list is empty.
    if (!path.isEmpty() && !QFileInfo::exists(path))
        lut_hint->setText(QStringLiteral("The LUT file is missing, so the clip shows no filter: ") + path);
    else if (!path.isEmpty() && !listed)
        lut_hint->setText(QStringLiteral("This clip uses ") + QFileInfo(path).fileName() +
                          QStringLiteral(", which is not in this project's list."));
    else if (!_luts.empty())
        lut_hint->clear();
    else
        lut_hint->setText(QStringLiteral("No LUTs yet. Import a .cube file to use it as a filter."));
    _loading = was_loading;
}

// ---- source text ----------------------------------------------------------------------------------

void PropertiesPanel::_build_title_group(MessageBoxes* boxes) {
    title_text = new QPlainTextEdit();
    title_text->setFixedHeight(70);
    title_text->setPlaceholderText(QStringLiteral("Type your title\u2026"));
    g_text->add(title_text);
    connect(title_text, &QPlainTextEdit::textChanged, this,
            [this] { _emit_title(QStringLiteral("text"), title_text->toPlainText()); });

    title_font = new QFontComboBox();
    g_text->add(title_font);
    connect(title_font, &QFontComboBox::currentFontChanged, this,
            [this](const QFont& font) { _emit_title(QStringLiteral("font"), font.family()); });

    auto* style_line = new QHBoxLayout();
    style_line->setSpacing(4);
    title_size = new QSpinBox();
    // The range is set before the signal is connected: raising the minimum to 8 moves the box off
    // its initial 0, which would otherwise count as an edit.
    title_size->setRange(8, 600);
    title_size->setSuffix(QStringLiteral(" px"));
    connect(title_size, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int size) { _emit_title(QStringLiteral("size"), size); });
    title_bold = new QToolButton();
    title_bold->setCheckable(true);
    title_bold->setToolTip(QStringLiteral("Bold"));
    theme::set_icon(title_bold, QStringLiteral("bold"), 12);
    connect(title_bold, &QToolButton::toggled, this, [this](bool on) { _emit_title(QStringLiteral("bold"), on); });
    title_italic = new QToolButton();
    title_italic->setCheckable(true);
    title_italic->setToolTip(QStringLiteral("Italic"));
    theme::set_icon(title_italic, QStringLiteral("italic"), 12);
    connect(title_italic, &QToolButton::toggled, this, [this](bool on) { _emit_title(QStringLiteral("italic"), on); });
    title_align = new QComboBox();
    for (const auto& [label, value] : ALIGNMENTS)
        title_align->addItem(label, value);
    // Connected after the items are added, because the first item moves the index from -1 to 0 and
    // would emit an alignment nobody chose.
    connect(title_align, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int) { _emit_title(QStringLiteral("align"), title_align->currentData().toString()); });
    style_line->addWidget(title_size);
    style_line->addWidget(title_bold);
    style_line->addWidget(title_italic);
    style_line->addWidget(title_align, 1);
    g_text->add_layout(style_line);

    auto* fill_line = new QHBoxLayout();
    fill_line->setContentsMargins(2, 0, 2, 0);
    auto* fill_label = new QLabel(QStringLiteral("Fill colour"));
    fill_label->setObjectName(QStringLiteral("aeName"));
    // The starting colours here and for the box match the fallbacks in `load_title`, so a title
    // without stored colours looks the same before and after loading.
    title_color = new ColorButton(QStringLiteral("#FFFFFF"), QStringLiteral("Text colour"), nullptr, boxes);
    title_stroke = new QCheckBox(QStringLiteral("Stroke"));
    fill_line->addWidget(fill_label);
    fill_line->addWidget(title_color);
    fill_line->addSpacing(10);
    fill_line->addWidget(title_stroke);
    fill_line->addStretch(1);
    g_text->add_layout(fill_line);
    connect(title_color, &ColorButton::colorChanged, this,
            [this](const QString& color) { _emit_title(QStringLiteral("color"), color); });
    connect(title_stroke, &QCheckBox::toggled, this, [this](bool on) { _emit_title(QStringLiteral("stroke"), on); });

    auto* box_line = new QHBoxLayout();
    box_line->setContentsMargins(2, 0, 2, 0);
    title_box = new QCheckBox(QStringLiteral("Background box"));
    title_box_color = new ColorButton(QStringLiteral("#000000"), QStringLiteral("Background colour"), nullptr, boxes);
    box_line->addWidget(title_box);
    box_line->addWidget(title_box_color);
    box_line->addStretch(1);
    g_text->add_layout(box_line);
    connect(title_box, &QCheckBox::toggled, this, [this](bool on) { _emit_title(QStringLiteral("box"), on); });
    connect(title_box_color, &ColorButton::colorChanged, this,
            [this](const QString& color) { _emit_title(QStringLiteral("box_color"), color); });

    // The rows work in percent while the title stores fractions: 55 leaves as 0.55. The first
    // entry of each tuple is the address of the member that receives the row, so the loop can fill
    // three different fields.
    const std::tuple<PropertyRow**, const char*, const char*, int> fraction_rows[] = {
        {&title_box_opacity, "Box opacity", "box_opacity", 55},
        {&title_x, "Position X", "pos_x", 50},
        {&title_y, "Position Y", "pos_y", 50}};
    for (const auto& [target, label, key, fallback] : fraction_rows) {
        auto* row = new PropertyRow(QLatin1String(label), 0, 100, fallback);
        g_text->add(row);
        // A named copy for the handler to capture, since `key` is a structured binding.
        const QString field = QLatin1String(key);
        connect(row, &PropertyRow::changed, this, [this, field](double v) { _emit_title(field, v / 100.0); });
        *target = row;
    }
}

// The one exit for title edits, which makes `_loading` enough to silence the whole group.
void PropertiesPanel::_emit_title(const QString& key, const QVariant& value) {
    if (!_loading)
        emit titleEdited(key, value);
}

// Fills the group from a title record and replaces missing values with defaults. It must hold
// `_loading` throughout, as the setters trigger the same change signals as typing does.
void PropertiesPanel::load_title(const Json& title) {
    const bool was_loading = std::exchange(_loading, true);
    const QString text = text_of(title, "text");
    // Replacing the same text would move the cursor while the user types.
    if (title_text->toPlainText() != text)
        title_text->setPlainText(text);
    const QString family = text_of(title, "font");
    // Without a stored family the panel's own font is shown.
    title_font->setCurrentFont(family.isEmpty() ? font() : QFont(family));
    // A fraction is cut off, so 64.7 becomes 64, and the spin box then limits the number to 8 to
    // 600. A stored 700 therefore shows as 600, without an edit being sent.
    title_size->setValue(static_cast<int>(number_of(title, "size", 64)));
    title_bold->setChecked(flag_of(title, "bold"));
    title_italic->setChecked(flag_of(title, "italic"));
    const int align = title_align->findData(text_of(title, "align"));
    // `findData` returns -1 for a missing or unknown alignment; the maximum turns that into 0,
    // which is "Left".
    title_align->setCurrentIndex(std::max(0, align));
    title_color->set_color(text_of(title, "color").isEmpty() ? QStringLiteral("#FFFFFF") : text_of(title, "color"));
    title_box_color->set_color(text_of(title, "box_color").isEmpty() ? QStringLiteral("#000000")
                                                                     : text_of(title, "box_color"));
    title_stroke->setChecked(flag_of(title, "stroke"));
    title_box->setChecked(flag_of(title, "box"));
    // The fallbacks are fractions like the stored values and match the rows' own defaults of 55,
    // 50 and 50 after scaling.
    title_box_opacity->set_value(number_of(title, "box_opacity", 0.55) * 100.0);
    title_x->set_value(number_of(title, "pos_x", 0.5) * 100.0);
    title_y->set_value(number_of(title, "pos_y", 0.5) * 100.0);
    _loading = was_loading;
}

} // namespace qv
