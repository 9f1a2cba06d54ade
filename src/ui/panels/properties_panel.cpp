/*
 * Shows the settings of one clip as groups of rows and reports the user's edits as signals; the
 * clip itself is only read. The constructor builds the widgets once, then set_clip decides which
 * groups fit the clip and fills them, while set_playhead_clip_time keeps the clip pointer and the
 * clip time _t current and refreshes animated rows. Filling a widget can fire the same signals as
 * a user's edit, so loading code raises _loading and the edit handlers stay silent while it is
 * set. Rows work in display units and the model in its own, with the scale in SPEC converting
 * between them.
 */
#include "ui/panels/properties_panel.h"

#include "core/animation.h"
#include "core/filters.h"
#include "ui/docks.h"
#include "ui/effect_controls.h"
#include "ui/theme.h"
#include "ui/timeline/timeline.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace qv {

// One entry per row: name in the model, label, lowest, highest and default row value, scale,
// whether it can be keyframed, and group. A row shows the model value times the scale, so a volume
// of 1.0 shows as 100, while rotation has scale 1 and passes through unchanged. Table order is row
// order inside a group. The group text must equal a key of the map in _build_rows, or the lookup
// there yields a null group.
const std::vector<PropertySpec> SPEC = {
    {"volume", "Volume", 0, 200, 100, 100, false, "Audio"},
    {"opacity", "Opacity", 0, 100, 100, 100, true, "Opacity"},
    {"brightness", "Brightness", -100, 100, 0, 100, false, "Colour correction"},
    {"contrast", "Contrast", 0, 200, 100, 100, false, "Colour correction"},
    {"saturation", "Saturation", 0, 300, 100, 100, false, "Colour correction"},
    {"temperature", "Temperature", -100, 100, 0, 100, false, "Colour correction"},
    {"tint", "Tint", -100, 100, 0, 100, false, "Colour correction"},
    {"highlights", "Highlights", -100, 100, 0, 100, false, "Colour correction"},
    {"shadows", "Shadows", -100, 100, 0, 100, false, "Colour correction"},
    {"sharpen", "Sharpen", 0, 100, 0, 100, false, "Blur & sharpen"},
    {"blur", "Blur", 0, 100, 0, 100, false, "Blur & sharpen"},
    {"scale", "Scale", 5, 400, 100, 100, true, "Transform"},
    {"pos_x", "Position X", -50, 150, 50, 100, true, "Transform"},
    {"pos_y", "Position Y", -50, 150, 50, 100, true, "Transform"},
    {"rotation", "Rotation", -180, 180, 0, 1, true, "Transform"},
};

namespace {

// These lists name the rows that one group's reset covers. Each name must exist in SPEC, because
// _reset_rows and _unfold_what_is_set use the result of spec_of without a null check.
const QStringList TRANSFORM = {"scale", "pos_x", "pos_y", "rotation"};
const QStringList COLOUR = {"brightness", "contrast", "saturation", "temperature", "tint", "highlights", "shadows"};
const QStringList BLUR = {"sharpen", "blur"};

// Linear search by model name; null for a name that has no row. Code that walks keyframe values
// relies on that null to handle names outside the table.
const PropertySpec* spec_of(const QString& name) {
    for (const PropertySpec& spec : SPEC)
        if (name == QLatin1String(spec.name))
            return &spec;
    return nullptr;
}

// The button is made without a parent; it gets one when its layout is attached to a widget. An
// empty icon name gives a text-only button.
QPushButton* ae_button(const QString& text, const QString& icon, const QString& tip) {
    auto* button = new QPushButton(text);
    button->setObjectName(QStringLiteral("aeButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tip);
    if (!icon.isEmpty()) {
        button->setIconSize(QSize(11, 11));
        theme::set_icon(button, icon, 11);
    }
    return button;
}

QString seconds2(double s) {
    return QString::number(s, 'f', 2);
}

} // namespace

// Logarithmic scale with 100 steps per factor of ten, so halving and doubling lie equally far from
// the middle: 0.5 gives -30, 1 gives 0, 2 gives 30. The speed must be above zero.
int speed_to_slider(double speed) {
    return static_cast<int>(std::lround(100.0 * std::log10(speed)));
}

// Inverse of speed_to_slider, rounded to hundredths so that the steps land on tidy speeds: 30
// gives 10^0.3 = 1.995, which becomes 2.0. The round trip is not exact for other speeds: 1.33 maps
// to step 12, which maps back to 1.32.
double slider_to_speed(int value) {
    return std::round(std::pow(10.0, value / 100.0) * 100.0) / 100.0;
}

// Sorts a copy by model name, so lines list their properties in a stable order whatever order the
// keyframe stores. A keyframe at 1.5 s with scale 1.2 reads "  1.50s  Scale 120"; the time is
// padded to six characters to line the entries up. A name without a SPEC entry is shown raw and
// unscaled.
QString keyframe_line(const Keyframe& keyframe) {
    std::vector<KeyframeValue> values = keyframe.values;
    std::sort(values.begin(), values.end(),
              [](const KeyframeValue& a, const KeyframeValue& b) { return a.name < b.name; });
    QStringList parts;
    for (const KeyframeValue& v : values) {
        const PropertySpec* spec = spec_of(v.name);
        const QString label = spec ? QString::fromUtf8(spec->label) : v.name;
        parts << label + QLatin1Char(' ') + QString::number(v.value * (spec ? spec->scale : 1), 'f', 0);
    }
    return QStringLiteral("%1s  ").arg(keyframe.t, 6, 'f', 2) + parts.join(QStringLiteral("  "));
}

// Longest fade for a clip, in tenths of a second, cut down to whole tenths: 2.57 s gives 25. The
// lower bound of 1 keeps the row's range from collapsing on very short clips, so 0.04 s gives 1
// and not 0.
int fade_limit_tenths(double duration) {
    // A length such as 2.0999999999999996 is 2.1 s to the user: the rounding error must not cost a tenth.
    return std::max(1, static_cast<int>(std::trunc(duration * 10.0 + 1e-6)));
}

// ---- building ---------------------------------------------------------------------------------------

PropertiesPanel::PropertiesPanel(MessageBoxes* boxes, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("propertiesPanel"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // The header adds itself to this widget's layout, so root has to exist before this call, and
    // calling it first puts the header above the pages.
    _build_header(this);

    pages = new QStackedWidget(this);
    scroll = new QScrollArea(pages);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // The groups are created before the build steps below, which put their rows into them.
    g_text = new EffectGroup(QStringLiteral("Source Text"), false, true, content);
    g_transform = new EffectGroup(QStringLiteral("Transform"), false, true, content);
    g_opacity = new EffectGroup(QStringLiteral("Opacity"), false, true, content);
    g_audio = new EffectGroup(QStringLiteral("Audio"), false, true, content);
    g_time = new EffectGroup(QStringLiteral("Time"), false, true, content);
    g_color = new EffectGroup(QStringLiteral("Colour correction"), true, false, content);
    g_blur = new EffectGroup(QStringLiteral("Blur & sharpen"), true, false, content);
    g_filters = new EffectGroup(QStringLiteral("Filters"), true, false, content);
    g_luts = new EffectGroup(QStringLiteral("LUTs (.cube)"), true, false, content);
    g_anim = new EffectGroup(QStringLiteral("Animation presets"), true, false, content);
    g_transition = new EffectGroup(QStringLiteral("Transition"), true, false, content);
    g_keyframes = new EffectGroup(QStringLiteral("Keyframes"), false, false, content);
    for (EffectGroup* group : groups()) {
        stack->addWidget(group);
        // A request from one group to fold or unfold everything is passed to the groups now
        // visible. Hidden ones keep their state for the next clip that shows them.
        connect(group, &EffectGroup::allToggled, this, [this](bool expanded) {
            for (EffectGroup* each : groups())
                if (!each->isHidden())
                    each->set_expanded(expanded);
        });
    }
    stack->addStretch(1);
    scroll->setWidget(content);
    pages->addWidget(scroll);

    empty_hint = new QLabel(QStringLiteral("Select a clip on the timeline\nto edit its effects here."), pages);
    empty_hint->setObjectName(QStringLiteral("emptyHint"));
    empty_hint->setAlignment(Qt::AlignCenter);
    empty_hint->setWordWrap(true);
    pages->addWidget(empty_hint);
    root->addWidget(pages, 1);

    _build_title_group(boxes);
    _build_rows();
    _build_time_group();
    _build_filter_groups(boxes);
    _build_animation_group();
    _build_transition_group();
    _build_keyframe_group();

    // Each reset goes through the same signals as a manual edit, so the receiver needs no separate
    // path for it.
    g_transform->set_reset([this] { _reset_rows(TRANSFORM); });
    g_opacity->set_reset([this] { _reset_rows({QStringLiteral("opacity")}); });
    g_audio->set_reset([this] {
        _reset_rows({QStringLiteral("volume")});
        // Without a clip there are no fades to read, and during loading nothing may be reported as
        // an edit.
        if (!_clip || _loading)
            return;
        // The model's fades, not the rows, decide: a fade the rows cannot show is still reset.
        for (auto [row, which, now] : {std::tuple<PropertyRow*, const char*, double>{fade_in, "in", _clip->fade_in},
                                       {fade_out, "out", _clip->fade_out}}) {
            if (!row->isEnabled())
                continue;
            row->set_value(0);
            if (std::fabs(now) > 1e-9)
                emit fadeEdited(QLatin1String(which), 0.0);
        }
    });
    g_time->set_reset([this] { _choose_speed(1.0, nullptr); });
    g_color->set_reset([this] { _reset_rows(COLOUR); });
    g_blur->set_reset([this] { _reset_rows(BLUR); });
    // Puts the finished panel into its "no clip" state. It touches rows, fades, speed controls and
    // the keyframe list, so it must follow all the build steps.
    set_clip(nullptr, nullptr, 30);
}

// The order here is the order on screen. The constructor, the fold-all handler and retint() all
// walk this list, so a group left out would be missing from the layout and from theme changes.
std::vector<EffectGroup*> PropertiesPanel::groups() const {
    return {g_text, g_transform, g_opacity, g_audio, g_time,       g_color,
            g_blur, g_filters,   g_luts,    g_anim,  g_transition, g_keyframes};
}

void PropertiesPanel::_build_header(QWidget* host) {
    auto* header = new QFrame(host);
    header->setObjectName(QStringLiteral("aeHeader"));
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(3);
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    clip_name = new QLabel(QStringLiteral("No clip selected"), header);
    clip_name->setObjectName(QStringLiteral("aeClipName"));
    clip_name->setWordWrap(true);
    line->addWidget(clip_name, 1);
    reset_all = ae_button(QStringLiteral(" Reset all"), QStringLiteral("reset"),
                          QStringLiteral("Reset every effect on this clip to its default"));
    connect(reset_all, &QPushButton::clicked, this, &PropertiesPanel::resetRequested);
    line->addWidget(reset_all);
    layout->addLayout(line);
    clip_info = new QLabel(header);
    clip_info->setObjectName(QStringLiteral("aeClipInfo"));
    clip_info->setWordWrap(true);
    layout->addWidget(clip_info);
    // The cast relies on the host having a QVBoxLayout already, as the constructor arranges.
    static_cast<QVBoxLayout*>(host->layout())->addWidget(header);
}

// Makes one PropertyRow per SPEC entry, stores it in rows under its model name and connects it.
// The two fade rows are added right after volume, which puts them below it in the Audio group;
// they are kept in fade_in and fade_out, not in rows, so loops over SPEC do not touch them.
void PropertiesPanel::_build_rows() {
    const QMap<QString, EffectGroup*> by_group = {{"Audio", g_audio},
                                                  {"Opacity", g_opacity},
                                                  {"Colour correction", g_color},
                                                  {"Blur & sharpen", g_blur},
                                                  {"Transform", g_transform}};
    // Transform rows come first in their group, in table order.
    for (const PropertySpec& spec : SPEC) {
        const QString name = QLatin1String(spec.name);
        const QString unit = name == QLatin1String("rotation") ? QStringLiteral("\u00b0") : QStringLiteral("%");
        auto* row =
            new PropertyRow(QString::fromUtf8(spec.label), spec.lo, spec.hi, spec.default_value, unit, spec.keyframed);
        rows.insert(name, row);
        by_group.value(QString::fromUtf8(spec.group))->add(row);
        const double scale = spec.scale;
        // Converts back to model units before reporting: 150 on the scale row is sent as 1.5.
        connect(row, &PropertyRow::changed, this, [this, name, scale](double v) {
            if (!_loading)
                emit propertyEdited(name, v / scale);
        });
        if (spec.keyframed) {
            // The request carries only the clip time and not the row's name, so toggling from one
            // animated row or another asks for the same thing.
            connect(row, &PropertyRow::keyframeToggled, this, [this] {
                if (_clip)
                    emit keyframeToggleRequested(_t);
            });
            connect(row, &PropertyRow::keyframeSeek, this, &PropertiesPanel::_seek_keyframe);
        }
        if (name == QLatin1String("volume")) {
            for (const bool in : {true, false}) {
                // Fade rows count tenths of a second: a row value of 15 is reported as 1.5 s. The
                // maximum of 100 is a starting value that refresh_fades replaces with the clip's
                // own limit.
                auto* fade = new PropertyRow(in ? QStringLiteral("Fade in") : QStringLiteral("Fade out"), 0, 100, 0,
                                             QStringLiteral(" s"), false, 10);
                fade->slider->setToolTip(
                    (in ? QStringLiteral("Fade in: the sound ramps up from")
                        : QStringLiteral("Fade out: the sound ramps down to")) +
                    QStringLiteral(" silence over this many seconds (double-click to switch off)"));
                g_audio->add(fade);
                const QString which = in ? QStringLiteral("in") : QStringLiteral("out");
                connect(fade, &PropertyRow::changed, this, [this, which](double v) {
                    if (!_loading)
                        emit fadeEdited(which, v / 10.0);
                });
                (in ? fade_in : fade_out) = fade;
            }
        }
    }
}

// Builds the speed box, slider and preset chips, three views of one speed. They all lead to
// _choose_speed, which updates the other views and reports the speed.
void PropertiesPanel::_build_time_group() {
    auto* line = new QHBoxLayout();
    line->setContentsMargins(2, 0, 2, 0);
    line->setSpacing(6);
    auto* label = new QLabel(QStringLiteral("Speed"));
    label->setObjectName(QStringLiteral("aeName"));
    line->addWidget(label, 1);
    speed_box = new QDoubleSpinBox();
    speed_box->setObjectName(QStringLiteral("aeSpin"));
    speed_box->setFixedWidth(84);
    speed_box->setRange(MIN_SPEED, MAX_SPEED);
    speed_box->setDecimals(2);
    speed_box->setSingleStep(0.25);
    speed_box->setSuffix(QStringLiteral(" \u00d7"));
    // With tracking off the box reports a value when it is committed, not after each key, so
    // typing 12 does not first set the speed to 1.
    speed_box->setKeyboardTracking(false);
    line->addWidget(speed_box);
    g_time->add_layout(line);

    speed_slider = new QSlider(Qt::Horizontal);
    // Both ends go through the same mapping as the values, so the slider covers exactly the span
    // of the box.
    speed_slider->setRange(speed_to_slider(MIN_SPEED), speed_to_slider(MAX_SPEED));
    speed_slider->setToolTip(QStringLiteral("Playback speed (double-click to reset to 1\u00d7)"));
    speed_slider->installEventFilter(this);
    g_time->add(speed_slider);

    auto* chips = new QHBoxLayout();
    chips->setSpacing(3);
    for (const double preset : SPEED_PRESETS) {
        QToolButton* chip = make_chip(decimal_text(preset, 2) + QChar(0x00d7));
        // The preset is stored on the chip so that _choose_speed and _show_speed can tell which
        // chip matches the current speed.
        chip->setProperty("speed", preset);
        connect(chip, &QToolButton::clicked, this, [this, preset, chip] { _choose_speed(preset, chip); });
        chips->addWidget(chip);
        speed_chips.push_back(chip);
    }
    g_time->add_layout(chips);

    reverse_box = new QCheckBox(QStringLiteral("Play in reverse"));
    reverse_box->setToolTip(QStringLiteral("Play this clip backwards, picture and sound (Alt+R)"));
    g_time->add(reverse_box);
    speed_info = new QLabel();
    speed_info->setObjectName(QStringLiteral("aeHint"));
    speed_info->setWordWrap(true);
    g_time->add(speed_info);

    connect(speed_slider, &QSlider::valueChanged, this,
            [this](int v) { _choose_speed(slider_to_speed(v), speed_slider); });
    // Only a committed value that differs from the one shown counts: tabbing through the box must not
    // round a clip at 0.3333x to 0.33x.
    auto commit_box = [this] {
        if (std::fabs(speed_box->value() - _speed_shown) > 1e-9)
            _choose_speed(speed_box->value(), speed_box);
    };
    // Committing text can fire both signals. The first call brings _speed_shown up to the new
    // value, so the second finds no difference and sends nothing.
    connect(speed_box, qOverload<double>(&QDoubleSpinBox::valueChanged), this, commit_box);
    connect(speed_box, &QDoubleSpinBox::editingFinished, this, commit_box);
    // clicked comes from the user and not from setChecked, so loading a clip does not trigger it.
    connect(reverse_box, &QCheckBox::clicked, this, [this](bool on) {
        if (!_loading)
            emit reverseEdited(on);
    });
}

void PropertiesPanel::_build_keyframe_group() {
    auto* nav = new QHBoxLayout();
    nav->setSpacing(4);
    kf_prev =
        ae_button(QString(), QStringLiteral("step_back"), QStringLiteral("Jump to the previous keyframe (Alt+Left)"));
    kf_prev->setFixedWidth(30);
    kf_add = ae_button(QStringLiteral(" Add keyframe"), QStringLiteral("keyframe"),
                       QStringLiteral("Record the current position, scale, rotation and opacity as a keyframe at the "
                                      "playhead.\nAfter that, moving / resizing / rotating the picture on any other "
                                      "frame adds a keyframe there by itself."));
    kf_next = ae_button(QString(), QStringLiteral("step_fwd"), QStringLiteral("Jump to the next keyframe (Alt+Right)"));
    kf_next->setFixedWidth(30);
    nav->addWidget(kf_prev);
    nav->addWidget(kf_add, 1);
    nav->addWidget(kf_next);
    g_keyframes->add_layout(nav);
    auto* edit = new QHBoxLayout();
    edit->setSpacing(4);
    kf_remove =
        ae_button(QStringLiteral("Remove"), QString(), QStringLiteral("Remove the keyframe under the playhead"));
    kf_clear = ae_button(QStringLiteral("Clear all"), QString(), QStringLiteral("Remove all keyframes from this clip"));
    edit->addWidget(kf_remove);
    edit->addWidget(kf_clear);
    g_keyframes->add_layout(edit);
    kf_list = new QListWidget();
    kf_list->setObjectName(QStringLiteral("aeKfList"));
    kf_list->setFixedHeight(104);
    // The list serves as a set of jump targets: a click seeks, but no entry stays selected and the
    // list takes no keyboard focus.
    kf_list->setSelectionMode(QAbstractItemView::NoSelection);
    kf_list->setFocusPolicy(Qt::NoFocus);
    g_keyframes->add(kf_list);

    // Both buttons send the current clip time and leave it to the receiver to change the clip.
    connect(kf_add, &QPushButton::clicked, this, [this] { emit keyframeAdded(_t); });
    connect(kf_remove, &QPushButton::clicked, this, [this] { emit keyframeRemoved(_t); });
    connect(kf_clear, &QPushButton::clicked, this, &PropertiesPanel::keyframesCleared);
    connect(kf_prev, &QPushButton::clicked, this, [this] { _seek_keyframe(-1); });
    connect(kf_next, &QPushButton::clicked, this, [this] { _seek_keyframe(1); });
    connect(kf_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QVariant t = item->data(Qt::UserRole);
        // The "(no keyframes)" line carries no time, so a click on it does nothing.
        if (t.isValid())
            emit keyframeSeek(t.toDouble());
    });
}

// A double-click on the slider resets the speed to 1. Returning true keeps the event from the
// slider, which would otherwise handle it as a press of its own.
bool PropertiesPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == speed_slider && event->type() == QEvent::MouseButtonDblClick) {
        _choose_speed(1.0, nullptr);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- user choices -------------------------------------------------------------------------------------

void PropertiesPanel::_reset_rows(const QStringList& names) {
    if (!_clip || _loading)
        return;
    // The model value decides, not the row: a scale of 1.003 shows as 100 % and must still be reset.
    for (const QString& name : names) {
        PropertyRow* row = rows.value(name);
        const PropertySpec* spec = spec_of(name);
        // Disabled rows do not apply to this clip, such as volume on a silent video, and are left
        // alone.
        if (!row->isEnabled())
            continue;
        // The default is stored in row units, so it is scaled first: 100 / 100 = 1.0 for contrast.
        // An edit is sent only for a real difference, so resetting untouched rows causes no edits.
        const double target = static_cast<double>(spec->default_value) / spec->scale;
        const bool differs = std::fabs(_model_value(name) - target) > 1e-9;
        row->set_value(spec->default_value);
        if (differs)
            emit propertyEdited(name, target);
    }
}

// Applies a speed picked by the user and reports it. `origin` is the control the choice came from;
// it is not written again, so a dragged handle or typed text is not disturbed. Null, or a chip,
// updates both slider and box.
void PropertiesPanel::_choose_speed(double speed, QObject* origin) {
    if (_loading)
        return;
    speed = std::clamp(speed, MIN_SPEED, MAX_SPEED);
    {
        // Without the blockers, setting the slider would call back in here with its rounded speed:
        // 1.33 from the box would come back as 1.32.
        const QSignalBlocker slider_block(speed_slider);
        const QSignalBlocker box_block(speed_box);
        if (origin != speed_slider)
            speed_slider->setValue(speed_to_slider(speed));
        if (origin != speed_box)
            speed_box->setValue(speed);
        // Read back from the box because it rounds to two decimals; the commit check compares
        // against this shown value, not against the exact speed.
        _speed_shown = speed_box->value();
    }
    // Runs for every choice, so a speed that matches no preset leaves the chips unchecked.
    for (QToolButton* chip : speed_chips)
        chip->setChecked(std::fabs(chip->property("speed").toDouble() - speed) < 0.001);
    emit speedEdited(speed);
}

// The display half of _choose_speed, for loading: it updates the controls but reports nothing. A
// clip at 0.3333x shows as 0.33 and keeps its exact speed until the user commits something else.
void PropertiesPanel::_show_speed(double speed) {
    const QSignalBlocker slider_block(speed_slider);
    const QSignalBlocker box_block(speed_box);
    speed_slider->setValue(speed_to_slider(speed));
    speed_box->setValue(speed);
    _speed_shown = speed_box->value();
    for (QToolButton* chip : speed_chips)
        chip->setChecked(std::fabs(chip->property("speed").toDouble() - speed) < 0.001);
}

// Negative looks backwards from _t, otherwise forwards. With no keyframe on that side nothing is
// sent; otherwise the target time is reported and the receiver moves the playhead.
void PropertiesPanel::_seek_keyframe(int direction) {
    if (!_clip || !_clip->has_keyframes())
        return;
    const std::optional<int> kf = direction < 0 ? _clip->prev_keyframe(_t) : _clip->next_keyframe(_t);
    if (kf)
        emit keyframeSeek(_clip->keyframes[static_cast<size_t>(*kf)].t);
}

// ---- loading -----------------------------------------------------------------------------------------

double PropertiesPanel::_model_value(const QString& name) const {
    if (!_clip)
        return 0.0;
    // An animated property has no single value, so the one in force at _t counts. If the keyframes
    // do not hold this property, the clip's fixed value is used.
    if (_clip->has_keyframes() && KEYFRAMED_PROPS.contains(name)) {
        for (const KeyframeValue& v : _clip->props_at(_t))
            if (v.name == name)
                return v.value;
    }
    return _clip->look(name).value_or(0.0);
}

// Loads a clip, or the empty state for null. A title shows text, opacity and animation; video and
// images show the picture groups; video and audio show sound and time. _loading stays set from
// here to whichever of the three exits is taken, and each exit has to clear it, or later edits
// would be ignored.
void PropertiesPanel::set_clip(const Clip* clip, const MediaItem* media, int fps) {
    _loading = true;
    _clip = clip;
    const bool title = clip && clip->is_title();
    // The kind stays empty for titles and for clips without media, which makes all the tests below
    // false.
    const QString kind = clip && !title && media ? media->kind : QString();
    const bool video = kind == QLatin1String("video");
    const bool image = kind == QLatin1String("image");
    const bool audio = kind == QLatin1String("audio");
    const bool picture = video || image;
    // A video without a sound track still shows the Audio group, but its volume and fade rows are
    // disabled.
    const bool sounds = audio || (video && media->has_audio);

    g_text->setVisible(title);
    g_transform->setVisible(picture);
    g_opacity->setVisible(title || picture);
    g_audio->setVisible(video || audio);
    g_time->setVisible(video || audio);
    for (EffectGroup* group : {g_color, g_blur, g_filters, g_luts, g_keyframes, g_transition})
        group->setVisible(picture);
    g_anim->setVisible(title || picture);

    if (video || audio) {
        _show_speed(clip->speed);
        reverse_box->setChecked(clip->reverse);
        refresh_speed_info(*clip);
    } else {
        _show_speed(1.0);
        speed_info->clear();
    }
    _load_filter();
    pages->setCurrentWidget(clip ? static_cast<QWidget*>(scroll) : empty_hint);
    reset_all->setEnabled(clip != nullptr);

    // Groups are unfolded only when a different clip arrives. Reloading the same one after an edit
    // keeps whatever the user has folded.
    if (clip && clip->id != _shown_id)
        _unfold_what_is_set();
    // Moving from a non-title to a title opens the text group and scrolls up to it; going from one
    // title to another leaves the view where it is.
    if (title && !_shown_title) {
        g_text->set_expanded(true);
        scroll->verticalScrollBar()->setValue(0);
    }
    _show_animation();
    _show_rows();
    for (PropertyRow* fade : {fade_in, fade_out}) {
        fade->setVisible(!title);
        fade->setEnabled(clip && sounds);
    }
    if (clip && sounds)
        refresh_fades(*clip);

    // Recorded after the comparisons above, which need the previous clip's id and kind.
    // set_playhead_clip_time later accepts only a clip with this id.
    _shown_id = clip ? std::optional<QString>(clip->id) : std::nullopt;
    _shown_title = title;
    if (!clip) {
        clip_name->setText(QStringLiteral("No clip selected"));
        clip_info->clear();
        set_keyframes({});
        _loading = false;
        return;
    }
    const QString timing =
        QStringLiteral("Start %1 \u00b7 Length %2").arg(format_tc(clip->start, fps), format_tc(clip->duration, fps));
    if (title) {
        load_title(*clip->title);
        clip_name->setText(QStringLiteral("Title"));
        clip_info->setText(timing);
        _sync_icons();
        _loading = false;
        return;
    }
    clip_name->setText(media ? media->name() : QString());
    clip_info->setText(timing + QStringLiteral("\nSource in ") + format_tc(clip->in_point, fps));
    // _show_rows enabled every row because a clip is present; this narrows that to what the media
    // has. An image gets its picture rows but no volume, a sound file the reverse.
    for (const PropertySpec& spec : SPEC) {
        const QString name = QLatin1String(spec.name);
        rows.value(name)->setEnabled(name == QLatin1String("volume") ? sounds : picture);
    }
    set_keyframes(picture ? clip->keyframes : std::vector<Keyframe>{});
    _loading = false;
}

// Opens the groups whose settings differ from the defaults, so that existing effects are noticed.
// It closes nothing, and it needs a clip, which set_clip checks before calling.
void PropertiesPanel::_unfold_what_is_set() {
    auto differs = [this](const QStringList& names) {
        return std::any_of(names.begin(), names.end(), [this](const QString& name) {
            const PropertySpec* spec = spec_of(name);
            // Compared in model units: a contrast of 1.2 differs from 100 / 100 = 1.0 and unfolds
            // its group, while rounding noise below 1e-6 does not.
            return std::fabs(_clip->look(name).value_or(0.0) - double(spec->default_value) / spec->scale) > 1e-6;
        });
    };
    const bool has_filter = !_clip->filter.empty();
    if (has_filter)
        g_filters->set_expanded(true);
    // A LUT is stored as the clip's filter, so it opens both the Filters and the LUTs group.
    if (has_filter && _clip->filter.value("name", "") == utf8(filters::LUT))
        g_luts->set_expanded(true);
    if (!_clip->transition.empty())
        g_transition->set_expanded(true);
    if (std::any_of(SLOTS.begin(), SLOTS.end(),
                    [this](const QString& slot) { return _clip->animation.contains(utf8(slot)); }))
        g_anim->set_expanded(true);
    if (_clip->has_keyframes())
        g_keyframes->set_expanded(true);
    if (differs(COLOUR))
        g_color->set_expanded(true);
    if (differs(BLUR))
        g_blur->set_expanded(true);
}

// Fills the rows from the clip, or with defaults and disabled when there is none. Keyframed values
// at _t replace the fixed ones: an opacity of 0.8 that the keyframes bring to 0.5 at this moment
// shows as 50. For a title only the opacity row stays visible.
void PropertiesPanel::_show_rows() {
    const bool title = _clip && _clip->is_title();
    std::vector<KeyframeValue> motion;
    if (_clip && _clip->has_keyframes())
        motion = _clip->props_at(_t);
    for (const PropertySpec& spec : SPEC) {
        const QString name = QLatin1String(spec.name);
        PropertyRow* row = rows.value(name);
        row->setEnabled(_clip != nullptr);
        row->setVisible(!title || name == QLatin1String("opacity"));
        if (!_clip) {
            row->set_value(spec.default_value);
            continue;
        }
        double value = _clip->look(name).value_or(0.0);
        for (const KeyframeValue& v : motion)
            if (v.name == name)
                value = v.value;
        row->set_value(value * spec.scale);
    }
}

// Rebuilds the list from scratch and keeps each keyframe's exact time on its entry, since the text
// is rounded to hundredths and would seek slightly off.
void PropertiesPanel::set_keyframes(const std::vector<Keyframe>& keyframes) {
    kf_list->clear();
    if (keyframes.empty())
        kf_list->addItem(QStringLiteral("(no keyframes)"));
    for (const Keyframe& k : keyframes) {
        auto* item = new QListWidgetItem(QStringLiteral("  ") + keyframe_line(k), kf_list);
        item->setData(Qt::UserRole, k.t);
    }
    _sync_icons();
}

// Sets two marks per animated row: whether some keyframe of the clip holds the property, and
// whether the keyframe found at the playhead does. Both depend on _t and on the clip, so this runs
// after either changes.
void PropertiesPanel::_sync_icons() {
    const std::optional<int> here = _clip ? _clip->keyframe_at(_t, KF_SNAP) : std::nullopt;
    for (const PropertySpec& spec : SPEC) {
        if (!spec.keyframed)
            continue;
        const QString name = QLatin1String(spec.name);
        PropertyRow* row = rows.value(name);
        bool animated = false;
        if (_clip)
            for (const Keyframe& k : _clip->keyframes)
                animated = animated || k.has(name);
        row->set_animated(animated);
        // `here` has a value only when _clip is set, so the pointer is not followed when null.
        row->set_keyframe_active(here && _clip->keyframes[static_cast<size_t>(*here)].has(name));
    }
}

// Takes over the playhead position in clip time along with the current pointer to the clip. A null
// clip, or one with another id than the clip loaded last, drops the pointer, and resets and
// keyframe seeks then do nothing.
void PropertiesPanel::set_playhead_clip_time(double t, const Clip* clip) {
    // After a project replacement the clip shown is gone; the live clip of the same id replaces it
    // until the next load.
    if (!clip || !_shown_id || clip->id != *_shown_id) {
        _clip = nullptr;
        return;
    }
    _clip = clip;
    _t = std::max(0.0, t);
    _sync_icons();
    // Without keyframes the values do not depend on time, so the rows are already right.
    if (!_clip->has_keyframes() || _loading)
        return;
    // The rows follow the animation as the playhead moves; the flag keeps these updates from being
    // reported as edits.
    const bool was_loading = std::exchange(_loading, true);
    for (const KeyframeValue& v : _clip->props_at(_t))
        if (const PropertySpec* spec = spec_of(v.name))
            rows.value(v.name)->set_value(v.value * spec->scale);
    _loading = was_loading;
}

void PropertiesPanel::refresh_fades(const Clip& clip) {
    const int limit = fade_limit_tenths(clip.duration);
    // set_clip calls this while it is loading, so the former state is restored instead of plain
    // false, which would let the rest of that load send edits.
    const bool was_loading = std::exchange(_loading, true);
    // The limits go first so that the values meet this clip's range and not the last one's: a 5 s
    // clip allows 50 tenths, and a 2 s fade is 20.
    fade_in->set_maximum(limit);
    fade_out->set_maximum(limit);
    fade_in->set_value(clip.fade_in * 10.0);
    fade_out->set_value(clip.fade_out * 10.0);
    _loading = was_loading;
}

// Sets the source length against the time on the timeline: a span of 4 s played in 2 s reads
// "Plays 4.00 s of the source in 2.00 s".
void PropertiesPanel::refresh_speed_info(const Clip& clip) {
    QString text =
        QStringLiteral("Plays %1 s of the source in %2 s").arg(seconds2(clip.span()), seconds2(clip.duration));
    if (clip.reverse)
        text += QStringLiteral(" \u00b7 backwards");
    speed_info->setText(text);
}

// Sets the icons again after a theme change. The names and the size of 11 repeat those given when
// the header and keyframe buttons were built, so a changed icon has to be changed in both places.
void PropertiesPanel::retint() {
    for (EffectGroup* group : groups())
        group->retint();
    theme::set_icon(reset_all, QStringLiteral("reset"), 11);
    theme::set_icon(kf_prev, QStringLiteral("step_back"), 11);
    theme::set_icon(kf_add, QStringLiteral("keyframe"), 11);
    theme::set_icon(kf_next, QStringLiteral("step_fwd"), 11);
    theme::set_icon(import_lut, QStringLiteral("import"), 11);
    _sync_icons();
}

} // namespace qv
