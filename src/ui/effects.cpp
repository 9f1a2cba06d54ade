/*
 * Drives two galleries of looping preview cards, one for clip animations and one for transitions.
 * Cards holds the shared widgets, clock and source still, while each panel supplies prepare(),
 * which compiles its presets for the current duration, and frame_at(), which samples them at the
 * clock and draws through draw_effect. Loading a clip or picking a card ends in the panel's
 * _reload, which sets the controls from the stored record and repaints. Ticks redraw from what the
 * last prepare() compiled, so any change of slot, curve or duration has to go through
 * repaint_cards. User edits leave as signals, and _loading holds them back while _reload moves the
 * controls.
 */
#include "ui/effects.h"

#include "core/project.h"
#include "ui/panels/gallery_cards.h"
#include "ui/preview/composite.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Has to agree with Cards::FPS_MS (33 ms). The clock adds this fixed step and measures no real
// time, so late ticks slow the previews down instead of making them jump.
constexpr double TICK_SECONDS = 0.033;
constexpr double MAX_ANIMATION_SECONDS = 4.0;
constexpr double MAX_TRANSITION_SECONDS = 3.0;
constexpr double COMBO_CYCLE = 3.0;
constexpr double OUT_TAIL = 0.35; // neutral look after an Out card's lead-in, before the Out starts
constexpr double TRANSITION_HOLD = 0.8;

QString seconds_text(double seconds) {
    return QString::number(seconds, 'f', 1) + QStringLiteral(" s");
}

// The fallback covers both a missing key and a value that json_double can't turn into a number.
double json_number(const Json& record, const std::string& key, double fallback) {
    const Json* value = json_find(record, key);
    return value ? json_double(*value).value_or(fallback) : fallback;
}

// The picture a transition card starts from: the sample scene under a dark blue veil, so the incoming
// still stands out against it.
QImage outgoing_picture() {
    QImage picture = cover_crop(sample_frame(), Cards::DRAW);
    QPainter painter(&picture);
    QLinearGradient veil(0, 0, 0, picture.height());
    veil.setColorAt(0.0, QColor(20, 30, 70, 175));
    veil.setColorAt(1.0, QColor(10, 10, 30, 205));
    painter.fillRect(picture.rect(), veil);
    return picture;
}

} // namespace

QImage draw_effect(const QImage& still, const AnimationValues& values, const QImage* under, const QColor& background) {
    // A new QImage has undefined pixels, so the fill below must come before any drawing.
    QImage out(still.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(background);
    QPainter painter(&out);
    // Drawn before the clip is set, so it stays visible in the part a wipe has not revealed yet.
    if (under)
        painter.drawImage(0, 0, *under);
    const QRectF frame(0, 0, still.width(), still.height());
    // The clip is set before the transforms, which pins it to the frame: the still moves and turns
    // beneath it, and the wipe's edge does not travel along.
    painter.setClipRect(frame);
    if (values.wipe)
        painter.setClipPath(wipe_region(frame, values.wipe->kind, values.wipe->progress), Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Comes before the rotation and scale, so the shift is neither turned nor scaled: dx = 0.5 on
    // a 168 pixel wide frame is 84 pixels at any scale.
    painter.translate(values.dx * frame.width(), values.dy * frame.height());
    const QPointF centre = frame.center();
    // QPainter applies the last call to the points first: the centre goes to the origin, the still
    // is scaled, then turned, then put back. Swapping the two centre translations would make it
    // swing around another point.
    painter.translate(centre);
    painter.rotate(values.rotation);
    painter.scale(values.scale, values.scale);
    painter.translate(-centre);
    // Affects only the still, since the background and `under` are already painted. Fading
    // therefore shows them through.
    painter.setOpacity(std::clamp(values.opacity, 0.0, 1.0));
    painter.drawImage(0, 0, still);
    return out;
}

// ---- Cards ----------------------------------------------------------------------------------------

Cards::Cards(double max_seconds, QWidget* parent) : QWidget(parent) {
    // No cards are built here, because frame_at and picked are pure virtual at this point. Each
    // derived constructor calls build_cards once its own part exists.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    hint = new QLabel(this);
    hint->setObjectName(QStringLiteral("muted"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    header = new QWidget(this);
    header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(0, 0, 0, 0);
    header_layout->setSpacing(6);
    layout->addWidget(header);

    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    // Created without a parent because setWidget below hands its ownership to the scroll area.
    _grid_host = new QWidget();
    auto* host_layout = new QVBoxLayout(_grid_host);
    host_layout->setContentsMargins(0, 0, 4, 0);
    host_layout->setSpacing(8);
    _grid = make_card_grid();
    host_layout->addLayout(_grid);
    host_layout->addStretch(1);
    _scroll->setWidget(_grid_host);
    layout->addWidget(_scroll, 1);

    duration_row = new QWidget(this);
    auto* row = new QHBoxLayout(duration_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("Duration"), duration_row));
    slider = new QSlider(Qt::Horizontal, duration_row);
    // The lower bound of 1 keeps a duration at 0.1 s or more; a maximum of 4.0 s gives 40 steps.
    slider->setRange(1, static_cast<int>(std::lround(max_seconds * 10)));
    // Nothing listens to the slider yet, so the label below is given its matching 0.5 s by hand.
    slider->setValue(5);
    row->addWidget(slider, 1);
    value_label = new QLabel(seconds_text(0.5), duration_row);
    row->addWidget(value_label);
    layout->addWidget(duration_row);

    _timer = new QTimer(this);
    _timer->setInterval(FPS_MS);
    connect(_timer, &QTimer::timeout, this, &Cards::tick);

    // _source_id stays unset, so the first set_source call goes through even when it resolves to
    // "sample".
    _still = cover_crop(sample_frame(), DRAW);
}

// An id that arrives without a usable pixmap is recorded as "sample", not under its own name. When
// the real picture follows with the same id, the ids differ and it is drawn.
void Cards::set_source(const std::optional<QString>& source_id, const QPixmap& pixmap) {
    const bool present = source_id && !pixmap.isNull() && !pixmap.size().isEmpty();
    const QString id = present ? *source_id : QStringLiteral("sample");
    if (_source_id == id)
        return;
    _source_id = id;
    _still = cover_crop(present ? pixmap.toImage() : sample_frame(), DRAW);
    repaint_cards();
}

// The hint and the duration row are also written by the panels' _reload, so whichever runs last
// decides what they show.
void Cards::set_audio(bool on) {
    _audio = on;
    header->setVisible(!on);
    _scroll->setVisible(!on);
    duration_row->setVisible(!on);
    if (on)
        hint->setText(QStringLiteral("Select a video or photo clip. These presets do not apply to audio."));
    _update_timer();
}

// Leaves no lasting mark: a later showEvent, or set_audio(false) on a visible gallery, starts the
// timer again through _update_timer.
void Cards::shutdown() {
    _timer->stop();
}

bool Cards::animating() const {
    return _timer->isActive();
}

void Cards::tick() {
    _clock += TICK_SECONDS;
    for (size_t i = 0; i < _cards.size(); ++i) {
        // A card scrolled out of view waits for the tick after it comes back.
        if (!_cards[i].button->visibleRegion().isEmpty())
            _draw_card(i);
    }
}

// The pointer leads into _cards and is valid only until the next build_cards.
const Cards::Card* Cards::_find(const QString& preset) const {
    const auto hit = std::find_if(_cards.begin(), _cards.end(), [&](const Card& c) { return c.preset == preset; });
    return hit == _cards.end() ? nullptr : &*hit;
}

QToolButton* Cards::card(const QString& preset) const {
    const Card* c = _find(preset);
    return c ? c->button : nullptr;
}

// Gives a null image for an unknown preset and for a card that has not been drawn since it was
// built.
QImage Cards::card_frame(const QString& preset) const {
    const Card* c = _find(preset);
    return c ? c->frame : QImage();
}

void Cards::build_cards(const std::vector<PresetChoice>& choices) {
    // The buttons are deleted at once, so this must not run while one of them is still handling
    // its click. picked() goes through _reload, which keeps the cards, and not through here.
    for (Card& c : _cards)
        delete c.button;
    _cards.clear();
    std::vector<PresetChoice> all{{QString(), QStringLiteral("None")}};
    all.insert(all.end(), choices.begin(), choices.end());
    for (const PresetChoice& choice : all) {
        QToolButton* button = make_card(choice.label, QString(), _grid_host);
        add_card(_grid, button, static_cast<int>(_cards.size()));
        // Copied so that the handler owns its name; `choice` refers into a local list that is gone
        // when the click comes.
        const QString preset = choice.name;
        connect(button, &QToolButton::clicked, this, [this, preset] {
            if (!_loading)
                picked(preset);
        });
        // The picture is empty until the next repaint, so callers follow build_cards with a
        // _reload.
        _cards.push_back({preset, button, QImage()});
    }
}

void Cards::check_card(const QString& preset) {
    for (const Card& c : _cards)
        c.button->setChecked(c.preset == preset);
}

void Cards::repaint_cards() {
    // Runs even while hidden, so the compiled presets match the controls by the time the gallery
    // is shown.
    prepare();
    // A hidden gallery draws when it is shown: reloads follow every edit and selection.
    _stale = !isVisible();
    if (_stale)
        return;
    for (size_t i = 0; i < _cards.size(); ++i)
        _draw_card(i);
}

void Cards::_draw_card(size_t index) {
    Card& c = _cards[index];
    c.frame = frame_at(c.preset, _clock);
    c.button->setIcon(QIcon(QPixmap::fromImage(c.frame)));
}

double Cards::seconds() const {
    return slider->value() / 10.0;
}

// Signals are blocked because valueChanged would be taken for a user's edit. The label reads the
// slider back to show the value after rounding and clamping: 9.96 s becomes 100 steps, is held at
// 40 in the animation gallery, and reads "4.0 s".
void Cards::show_seconds(double seconds) {
    const QSignalBlocker block(slider);
    slider->setValue(static_cast<int>(std::lround(seconds * 10)));
    value_label->setText(seconds_text(slider->value() / 10.0));
}

void Cards::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up on repaints skipped while hidden, before the timer starts.
    if (_stale)
        repaint_cards();
    _update_timer();
}

void Cards::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _update_timer();
}

void Cards::_update_timer() {
    if (isVisible() && !_audio)
        _timer->start();
    else
        _timer->stop();
}

// ---- AnimationPanel --------------------------------------------------------------------------------

AnimationPanel::AnimationPanel(QWidget* parent) : Cards(MAX_ANIMATION_SECONDS, parent) {
    auto* tabs = new QHBoxLayout();
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    _tab_group = new QButtonGroup(this);
    _tab_group->setExclusive(true);
    for (int i = 0; i < TABS.size(); ++i) {
        auto* button = new QToolButton(header);
        button->setObjectName(QStringLiteral("catTab"));
        button->setText(TABS[i]);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The id is the tab's index and serves both TABS and SLOTS, so the two lists must keep the
        // same order.
        _tab_group->addButton(button, i);
        _tabs.push_back(button);
        tabs->addWidget(button);
    }
    _tabs.front()->setChecked(true);
    header_layout->addLayout(tabs);

    auto* curve_row = new QHBoxLayout();
    curve_row->setContentsMargins(0, 0, 0, 0);
    curve_row->setSpacing(8);
    curve_row->addWidget(new QLabel(QStringLiteral("Easing"), header));
    easing = new QComboBox(header);
    easing->setToolTip(QStringLiteral("Curve used by this animation's motion"));
    // The label is what the user sees; the name travels as item data, which _curve and findData
    // work with.
    for (const PresetChoice& choice : easing_presets())
        easing->addItem(choice.label, choice.name);
    curve_row->addWidget(easing, 1);
    header_layout->addLayout(curve_row);

    // idClicked reacts to clicks and not to setChecked, so _reload can check a tab without coming
    // back into set_slot.
    connect(_tab_group, &QButtonGroup::idClicked, this, [this](int id) { set_slot(SLOTS[id]); });
    connect(slider, &QSlider::valueChanged, this, [this] {
        show_seconds(seconds());
        repaint_cards();
        // The cards have already taken on the new duration; an edit is sent only when the slot
        // holds a preset to apply it to.
        if (_loading || !_eligible || _current().isEmpty())
            return;
        emit animationEdited(_slot, _current(), seconds());
    });
    connect(easing, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        if (_loading)
            return;
        if (!_eligible || _current().isEmpty()) {
            repaint_cards();
            return;
        }
        emit easingEdited(_slot, _curve());
        // Sets the picker from _animation again, so the new curve stays selected only if the owner
        // loaded the changed record during the signal.
        _reload();
    });

    build_cards(presets(_slot));
    load_animation(nullptr, false);
}

QToolButton* AnimationPanel::tab(const QString& slot) const {
    const int i = SLOTS.indexOf(slot);
    return i < 0 ? nullptr : _tabs[static_cast<size_t>(i)];
}

void AnimationPanel::set_slot(const QString& slot) {
    if (!SLOTS.contains(slot))
        return;
    // Must be set before the calls below: _current and prepare both read it. The clock restarts so
    // that the new cards begin at the start of their loop.
    _slot = slot;
    reset_clock();
    build_cards(presets(slot));
    _reload();
}

void AnimationPanel::load_animation(const Clip* clip, bool eligible) {
    // False for a null clip, so the next line reads the clip only when there is one.
    _eligible = eligible && clip;
    _animation = _eligible ? clean(clip->animation) : Json::object();
    _reload();
}

QString AnimationPanel::_current() const {
    return json_text_at(_animation, _slot.toStdString());
}

QString AnimationPanel::_curve() const {
    return easing->currentData().toString();
}

void AnimationPanel::_reload() {
    // Setting the easing index below emits currentIndexChanged, which would otherwise go out as an
    // easingEdited the user never made.
    _loading = true;
    for (int i = 0; i < SLOTS.size(); ++i) {
        QToolButton* button = _tabs[static_cast<size_t>(i)];
        const bool set = !json_text_at(_animation, SLOTS[i].toStdString()).isEmpty();
        button->setText(TABS[i] + (set ? QStringLiteral(" \u2022") : QString()));
        button->setChecked(SLOTS[i] == _slot);
    }
    const QString current = _current();
    check_card(current);
    const bool combo = _slot == QLatin1String("combo");
    duration_row->setHidden(combo);
    duration_row->setEnabled(!current.isEmpty());
    easing->setEnabled(!current.isEmpty());
    // findData gives -1 for a curve the picker lacks; the max turns that into the first entry
    // instead of an empty box.
    easing->setCurrentIndex(std::max(0, easing->findData(easing_for(_animation, _slot))));
    // An empty slot leaves the slider where it was, and picked() sends that value with the next
    // preset.
    if (!current.isEmpty())
        show_seconds(json_number(_animation, (_slot + QStringLiteral("_dur")).toStdString(), DEFAULT_DURATION));
    if (!_eligible)
        hint->setText(QStringLiteral(
            "Select a clip (or park the playhead on one), then pick an animation. The cards play a live preview."));
    else if (combo)
        hint->setText(QStringLiteral("Combo animations loop for the whole clip and replace In / Out."));
    else if (!json_text_at(_animation, "combo").isEmpty())
        hint->setText(QStringLiteral("Picking an In or Out animation replaces the Combo."));
    else
        hint->setText(QStringLiteral("Click an animation to apply it. Click it again to remove it."));
    _loading = false;
    repaint_cards();
}

void AnimationPanel::picked(const QString& preset) {
    // Pressing the card of the preset already on the clip gives an empty name, which removes it.
    // Without an eligible clip the name is sent as it is.
    const QString name = _eligible && preset == _current() ? QString() : preset;
    emit animationEdited(_slot, name, seconds());
    // Puts the check mark back on the preset in the record, whether or not the owner accepted the
    // pick.
    _reload();
}

void AnimationPanel::prepare() {
    const double d = std::min(seconds(), MAX_ANIMATION_SECONDS);
    const std::string slot = _slot.toStdString();
    // With d = 0.5 an In card loops over 0.5 + 0.8 = 1.3 s and an Out card over 0.45 + 0.5 + 0.35
    // = 1.3 s. A Combo has no duration and uses the fixed 3 s.
    _cycle = _slot == QLatin1String("combo") ? COMBO_CYCLE
             : _slot == QLatin1String("out") ? LEAD + d + OUT_TAIL
                                             : d + HOLD;
    _compiled.clear();
    for (const PresetChoice& choice : presets(_slot)) {
        Json anim = Json::object();
        anim[slot] = choice.name.toStdString();
        if (_slot != QLatin1String("combo"))
            anim[slot + "_dur"] = d;
        anim[slot + "_easing"] = _curve().toStdString();
        // Compiled for a clip exactly _cycle long, the same length frame_at wraps the clock by, so
        // the two must change together.
        _compiled.emplace_back(choice.name, CompiledAnimation::from(anim, _cycle));
    }
}

// Wraps the running clock into the loop: t = 2.0 with a cycle of 1.3 samples 0.7. "None" and names
// that were not compiled show the plain still.
QImage AnimationPanel::frame_at(const QString& preset, double t) const {
    if (preset.isEmpty())
        return still();
    for (const auto& [name, compiled] : _compiled)
        if (name == preset)
            return draw_effect(still(), compiled.at(std::fmod(t, _cycle)));
    return still();
}

// ---- TransitionPanel -------------------------------------------------------------------------------

TransitionPanel::TransitionPanel(QWidget* parent) : Cards(MAX_TRANSITION_SECONDS, parent) {
    header->hide();
    // Drawn once from the sample scene; set_source changes only the incoming still.
    _outgoing = outgoing_picture();
    std::vector<PresetChoice> choices;
    for (const TransitionChoice& t : TRANSITIONS)
        choices.push_back({t.name, t.label});
    build_cards(choices);
    connect(slider, &QSlider::valueChanged, this, [this] {
        show_seconds(seconds());
        repaint_cards();
        if (_loading || !_eligible || _current().isEmpty())
            return;
        emit transitionEdited(_current(), seconds());
    });
    load_transition(nullptr, false, false);
}

void TransitionPanel::load_transition(const Clip* clip, bool eligible, bool has_prev) {
    _eligible = eligible && clip;
    _transition = _eligible ? clean_transition(clip->transition) : Json::object();
    // Affects only the hint: a transition can be picked and stored without a preceding clip.
    _has_prev = has_prev;
    _reload();
}

QString TransitionPanel::_current() const {
    return json_text_at(_transition, "type");
}

void TransitionPanel::_reload() {
    _loading = true;
    const QString current = _current();
    check_card(current);
    duration_row->setEnabled(!current.isEmpty());
    if (!current.isEmpty())
        show_seconds(json_number(_transition, "dur", DEFAULT_DURATION));
    if (!_eligible)
        hint->setText(
            QStringLiteral("Select a video or photo clip, then pick a transition. The cards play a live preview."));
    else if (!_has_prev && !current.isEmpty())
        hint->setText(QStringLiteral("Not showing yet: another clip on the same layer must end exactly where this "
                                     "one starts. Its last frame is then held under the transition."));
    else if (!_has_prev)
        hint->setText(QStringLiteral("Needs another clip on the same layer that ends exactly where this one starts."));
    else
        hint->setText(QStringLiteral("Click a transition to apply it. Click it again to remove it."));
    _loading = false;
    repaint_cards();
}

void TransitionPanel::picked(const QString& preset) {
    const QString name = _eligible && preset == _current() ? QString() : preset;
    emit transitionEdited(name, seconds());
    _reload();
}

// A transition is previewed as an "in" animation bearing its name, so both galleries share one
// compiled form. With d = 0.5 the loop lasts 0.5 + 0.8 = 1.3 s, the last 0.8 s being the hold.
void TransitionPanel::prepare() {
    const double d = std::min(seconds(), MAX_TRANSITION_SECONDS);
    _cycle = d + TRANSITION_HOLD;
    _compiled.clear();
    for (const TransitionChoice& t : TRANSITIONS) {
        Json anim = Json::object();
        anim["in"] = t.name.toStdString();
        anim["in_dur"] = d;
        _compiled.emplace_back(t.name, CompiledAnimation::from(anim, _cycle));
    }
}

// Passes _outgoing as the picture beneath, so the still comes in over it; the "None" card shows
// the still alone.
QImage TransitionPanel::frame_at(const QString& preset, double t) const {
    if (preset.isEmpty())
        return still();
    for (const auto& [name, compiled] : _compiled)
        if (name == preset)
            return draw_effect(still(), compiled.at(std::fmod(t, _cycle)), &_outgoing);
    return still();
}

} // namespace qv
