/*
 * Provides the number field, the property row and the foldable group from which effect panels are
 * built. A row keeps its value in its slider alone: drags and typed text from the field move the
 * slider, whose change refreshes the text and is emitted. Values set by program take the same path
 * with a flag raised that holds back the signal. Keyframe buttons only send requests, and their
 * lit state is set by whoever answers them. Groups stack rows in a body they can hide, and pass a
 * request to fold all groups on to their owner.
 */
#include "ui/effect_controls.h"

#include "ui/theme.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace qv {

// Takes the first number found anywhere in the text, so a typed unit does no harm: "-3,5 dB" gives
// -3.5 and "abc" gives nothing. A comma counts as a decimal point, so "1,000" gives 1.
std::optional<double> first_number(const QString& text) {
    static const QRegularExpression number(QStringLiteral("[-+]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)"));
    const QRegularExpressionMatch match = number.match(QString(text).replace(QLatin1Char(','), QLatin1Char('.')));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = match.captured(0).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Style sheet rules that test a dynamic property are evaluated when a widget is polished, so a
// changed property shows only after this.
void restyle(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

namespace {

// Nearest whole number, an exact half going to the even neighbour.
int whole(double v) {
    // 2.5 gives 2 and 3.5 gives 4 under the default rounding mode, which nearbyint follows.
    return static_cast<int>(std::nearbyint(v));
}

QToolButton* small_button(const QString& object_name, int w, int h, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(object_name);
    button->setFixedSize(w, h);
    button->setCursor(Qt::PointingHandCursor);
    // Without focus of its own, a click on the button leaves the focus where it is and so does not
    // end an edit in a ScrubField.
    button->setFocusPolicy(Qt::NoFocus);
    if (!tip.isEmpty())
        button->setToolTip(tip);
    return button;
}

} // namespace

// ---- ScrubField ---------------------------------------------------------------------------------

ScrubField::ScrubField(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("aeScrub"));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setCursor(Qt::SizeHorCursor);
    setFixedWidth(SCRUB_W);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    // The field is a drag handle until begin_edit makes it a line edit, and _end_edit turns it
    // back.
    setReadOnly(true);
    setProperty("editing", false);
    setToolTip(QStringLiteral("Drag to change \u00b7 Shift = faster \u00b7 Ctrl = finer \u00b7 Click to type a value"));
}

// During an edit the new text is only stored, so a value arriving from outside does not overwrite
// what is being typed; _end_edit shows it afterwards.
void ScrubField::set_display(const QString& text, const QString& raw) {
    _display = text;
    _raw = raw;
    if (!_editing)
        setText(text);
}

// Swaps the shown text for the raw one, which leaves out the unit, and selects it so that typing
// replaces it. A second call during an edit returns early and keeps the typed text.
void ScrubField::begin_edit() {
    if (_editing || !isEnabled())
        return;
    _editing = true;
    setReadOnly(false);
    setCursor(Qt::IBeamCursor);
    setProperty("editing", true);
    restyle(this);
    setText(_raw);
    setFocus(Qt::MouseFocusReason);
    selectAll();
}

// The typed text is read before _display replaces it. `edited` goes out last, once _editing is
// false, so that a receiver's set_display appears at once instead of being held back.
void ScrubField::_end_edit(bool commit) {
    const QString typed = text();
    _editing = false;
    setReadOnly(true);
    setCursor(Qt::SizeHorCursor);
    setProperty("editing", false);
    restyle(this);
    deselect();
    setText(_display);
    // Clearing the focus would come back here through focusOutEvent; editing has already ended.
    if (hasFocus())
        clearFocus();
    if (commit)
        emit edited(typed);
}

void ScrubField::mousePressEvent(QMouseEvent* event) {
    if (_editing) {
        QLineEdit::mousePressEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        event->ignore();
        return;
    }
    // A set _press_x marks a left press outside an edit. mouseMoveEvent and mouseReleaseEvent
    // depend on it to tell a drag from stray events.
    _press_x = event->globalX();
    _last_x = event->globalX();
    _moved = false;
    _acc = 0.0;
    event->accept();
}

void ScrubField::mouseMoveEvent(QMouseEvent* event) {
    if (_editing) {
        QLineEdit::mouseMoveEvent(event);
        return;
    }
    if (!_press_x) {
        event->ignore();
        return;
    }
    const int x = event->globalX();
    if (!_moved) {
        // Small movements may still turn out to be a click. _last_x is left at the press
        // meanwhile, so the first movement past the threshold counts the whole distance.
        if (std::abs(x - *_press_x) < SCRUB_THRESHOLD)
            return;
        _moved = true;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Read on each move, so pressing or letting go of a key during a drag affects only the
    // movement that follows. Shift wins when both keys are held.
    const double factor = mods & Qt::ShiftModifier ? 10.0 : (mods & Qt::ControlModifier ? 0.1 : 1.0);
    _acc += (x - _last_x) * factor;
    _last_x = x;
    // Only whole steps are sent and the rest stays in _acc: 25 pixels with Ctrl held make 2.5, so
    // 2 steps go out and 0.5 carries over. Truncation towards zero makes drags to the left behave
    // like drags to the right.
    const int steps = static_cast<int>(std::trunc(_acc));
    if (steps != 0) {
        _acc -= steps;
        emit scrubbed(steps);
    }
}

void ScrubField::mouseReleaseEvent(QMouseEvent* event) {
    if (_editing) {
        QLineEdit::mouseReleaseEvent(event);
        return;
    }
    // Worked out before the press state is cleared. A press that never crossed the threshold opens
    // the edit, while the end of a scrub does not.
    const bool click = _press_x && !_moved && event->button() == Qt::LeftButton;
    _press_x.reset();
    _moved = false;
    if (click)
        begin_edit();
}

// The first click of the pair normally opens the edit on its release, so the second one reaches
// QLineEdit and selects as usual.
void ScrubField::mouseDoubleClickEvent(QMouseEvent* event) {
    if (_editing)
        QLineEdit::mouseDoubleClickEvent(event);
    else
        event->accept();
}

void ScrubField::wheelEvent(QWheelEvent* event) {
    event->ignore(); // the panel scrolls; the value stays
}

bool ScrubField::event(QEvent* event) {
    // Outside an edit the field only shows a value: the window's keys (the arrows, Home, End, Delete,
    // Ctrl+C) belong to their commands rather than to a read-only line edit.
    if (event->type() == QEvent::ShortcutOverride && !_editing) {
        // Accepting a ShortcutOverride would make Qt deliver the key to this field instead of
        // running the shortcut. During an edit QLineEdit decides, so its editing keys work.
        event->ignore();
        return true;
    }
    return QLineEdit::event(event);
}

// Outside an edit keys are ignored and so pass on to the parent. In an edit, Return and Enter
// commit, while Escape brings back the displayed value and emits nothing.
void ScrubField::keyPressEvent(QKeyEvent* event) {
    if (!_editing) {
        event->ignore();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        _end_edit(true);
        return;
    case Qt::Key_Escape:
        _end_edit(false);
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void ScrubField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (_editing)
        _end_edit(true); // leaving the field commits what was typed
}

// ---- PropertyRow --------------------------------------------------------------------------------

PropertyRow::PropertyRow(const QString& label, int lo, int hi, double default_value, const QString& unit, bool has_kf,
                         int div, QWidget* parent)
    : QWidget(parent), _default(default_value), _unit(unit), _div(std::max(1, div)), _has_kf(has_kf) {
    setObjectName(QStringLiteral("aeRow"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 1, 2, 1);
    outer->setSpacing(2);

    auto* top = new QHBoxLayout();
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(3);
    twirl = small_button(QStringLiteral("aeTwirl"), 14, 18, QStringLiteral("Show / hide the slider"), this);
    twirl->setCheckable(true);
    top->addWidget(twirl);
    if (has_kf) {
        stopwatch = small_button(QStringLiteral("aeStopwatch"), 18, 18,
                                 QStringLiteral("Stopwatch: add / remove a keyframe at the playhead.\n"
                                                "Lit = this clip is animated."),
                                 this);
        stopwatch->setCheckable(true);
        top->addWidget(stopwatch);
    } else {
        // Keeps the stopwatch's 18 pixels free, so the name does not move left by a button's width
        // in rows without keyframes.
        top->addSpacing(18);
    }
    name = new QLabel(label, this);
    name->setObjectName(QStringLiteral("aeName"));
    name->setProperty("animated", false);
    name->setToolTip(QStringLiteral("Double-click to reset to the default"));
    name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    name->installEventFilter(this);
    top->addWidget(name, 1);
    val = new ScrubField(this);
    top->addWidget(val);

    // Added at full width even when it holds no buttons, so the value fields line up across rows
    // with and without keyframes.
    auto* nav = new QWidget(this);
    nav->setFixedWidth(NAV_W);
    auto* nav_layout = new QHBoxLayout(nav);
    nav_layout->setContentsMargins(0, 0, 0, 0);
    nav_layout->setSpacing(0);
    if (has_kf) {
        kf_prev = small_button(QStringLiteral("aeKfNav"), 18, 18, QStringLiteral("Previous keyframe (Alt+Left)"), nav);
        kf_button = small_button(QStringLiteral("aeKfNav"), 18, 18,
                                 QStringLiteral("Add / remove a keyframe at the playhead"), nav);
        kf_next = small_button(QStringLiteral("aeKfNav"), 18, 18, QStringLiteral("Next keyframe (Alt+Right)"), nav);
        for (QToolButton* b : {kf_prev, kf_button, kf_next})
            nav_layout->addWidget(b);
        connect(kf_prev, &QToolButton::clicked, this, [this] { emit keyframeSeek(-1); });
        connect(kf_next, &QToolButton::clicked, this, [this] { emit keyframeSeek(1); });
        connect(kf_button, &QToolButton::clicked, this, [this] { emit keyframeToggled(); });
        // A checkable button has already flipped itself when clicked arrives. Restoring _animated
        // after the signal undoes that, unless a receiver has called set_animated in the meantime.
        connect(stopwatch, &QToolButton::clicked, this, [this] {
            emit keyframeToggled();
            // Lit only when the panel answers that the clip is animated.
            stopwatch->setChecked(_animated);
        });
    }
    top->addWidget(nav);
    outer->addLayout(top);

    _slider_host = new QWidget(this);
    auto* host_layout = new QHBoxLayout(_slider_host);
    host_layout->setContentsMargins(38, 0, 6 + NAV_W, 2);
    slider = new QSlider(Qt::Horizontal, _slider_host);
    slider->setRange(lo, hi);
    slider->installEventFilter(this);
    host_layout->addWidget(slider);
    // Hiding affects only the view: the slider still holds the value and still reports changes.
    _slider_host->setVisible(false);
    outer->addWidget(_slider_host);

    _setting = true;
    slider->setValue(static_cast<int>(default_value));
    _setting = false;
    // The slider is not connected yet, so the first text has to be filled in directly.
    _refresh_text();

    connect(twirl, &QToolButton::toggled, this, &PropertyRow::_set_open);
    connect(slider, &QSlider::valueChanged, this, [this](int v) {
        _refresh_text();
        if (!_setting)
            emit changed(v);
    });
    // The slider limits the value to its range, so scrubbing past an end stops there, and nothing
    // is emitted while the value stays the same.
    connect(val, &ScrubField::scrubbed, this, [this](int steps) { slider->setValue(slider->value() + steps); });
    connect(val, &ScrubField::edited, this, &PropertyRow::_on_edited);
    retint();
}

// For values that come from outside: _setting holds back `changed`, so they are not reported as
// user edits. The value is in slider units, rounded and limited to the slider's range.
void PropertyRow::set_value(double v) {
    _setting = true;
    slider->setValue(whole(v));
    _setting = false;
    _refresh_text();
}

int PropertyRow::value() const {
    return slider->value();
}

// The fraction is cut off and the maximum is at least 1. Lowering it below the current value pulls
// the value down too, without `changed`, so a caller that keeps its own copy must read value()
// again.
void PropertyRow::set_maximum(double hi) {
    _setting = true;
    slider->setMaximum(std::max(1, static_cast<int>(hi)));
    _setting = false;
    _refresh_text();
}

// _setting is not raised, so a reset is reported like a user's edit, but only if the value really
// changes.
void PropertyRow::reset() {
    slider->setValue(static_cast<int>(_default));
}

void PropertyRow::set_keyframe_active(bool active) {
    // kf_button exists only in rows with keyframes, so this check also guards the pointer used
    // below.
    if (!_has_kf || active == _active)
        return;
    _active = active;
    theme::set_icon(kf_button, QStringLiteral("keyframe"), 11,
                    active ? QStringLiteral("scrub") : QStringLiteral("faint"));
}

// setChecked does not emit clicked, so lighting the stopwatch here cannot send keyframeToggled
// back. The name is restyled only when its property changes.
void PropertyRow::set_animated(bool animated) {
    _animated = animated;
    if (stopwatch)
        stopwatch->setChecked(animated);
    if (name->property("animated").toBool() != animated) {
        name->setProperty("animated", animated);
        restyle(name);
    }
}

// Sets every icon again from the row's present state, so it can be repeated at any time;
// EffectGroup::retint calls it for its rows.
void PropertyRow::retint() {
    theme::set_icon(twirl, twirl->isChecked() ? QStringLiteral("chevron_down") : QStringLiteral("chevron_right"), 8,
                    QStringLiteral("muted"));
    if (!_has_kf)
        return;
    theme::set_icon(stopwatch, QStringLiteral("stopwatch"), 12);
    theme::set_icon(kf_prev, QStringLiteral("step_back"), 10, QStringLiteral("muted"));
    theme::set_icon(kf_next, QStringLiteral("step_fwd"), 10, QStringLiteral("muted"));
    theme::set_icon(kf_button, QStringLiteral("keyframe"), 11,
                    _active ? QStringLiteral("scrub") : QStringLiteral("faint"));
}

bool PropertyRow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && (watched == name || watched == slider)) {
        // Only the double click is caught; the first click still reaches the slider and may move
        // it before the reset.
        reset();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PropertyRow::_refresh_text() {
    const int v = slider->value();
    // The slider holds whole units of 1/_div: with a _div of 10, position 15 shows as "1.5"
    // followed by the unit. The raw text leaves the unit out for editing.
    const QString number = _div == 1 ? QString::number(v) : QString::number(static_cast<double>(v) / _div, 'f', 1);
    val->set_display(number + _unit, number);
}

// Reverses _refresh_text: "1.5" with a _div of 10 sets the slider to 15. Text without a number
// leaves the value alone.
void PropertyRow::_on_edited(const QString& text) {
    if (const std::optional<double> number = first_number(text))
        slider->setValue(whole(*number * _div));
    _refresh_text();
}

void PropertyRow::_set_open(bool open) {
    _slider_host->setVisible(open);
    theme::set_icon(twirl, open ? QStringLiteral("chevron_down") : QStringLiteral("chevron_right"), 8,
                    QStringLiteral("muted"));
}

// ---- EffectGroup --------------------------------------------------------------------------------

EffectGroup::EffectGroup(const QString& title_text, bool fx, bool expanded, QWidget* parent)
    : QFrame(parent), _expanded(expanded) {
    setObjectName(QStringLiteral("aeGroup"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("aeGroupBar"));
    bar->setCursor(Qt::PointingHandCursor);
    bar->setToolTip(QStringLiteral("Click to fold \u00b7 Alt+click folds every group"));
    bar->installEventFilter(this);
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(6, 3, 6, 3);
    bar_layout->setSpacing(4);
    arrow = small_button(QStringLiteral("aeTwirl"), 16, 18, QString(), bar);
    arrow->setCheckable(true);
    badge = new QLabel(fx ? QStringLiteral("fx") : QString(), bar);
    badge->setObjectName(QStringLiteral("aeFx"));
    title = new QLabel(title_text, bar);
    title->setObjectName(QStringLiteral("aeGroupName"));
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Clicks on these children fall through to the bar, whose event filter does the folding. The
    // arrow therefore never toggles itself and follows _apply_arrow. reset_link is left out so
    // that it gets its own clicks.
    for (QWidget* through : std::initializer_list<QWidget*>{arrow, badge, title})
        through->setAttribute(Qt::WA_TransparentForMouseEvents);
    reset_link = new QToolButton(bar);
    reset_link->setObjectName(QStringLiteral("aeLink"));
    reset_link->setText(QStringLiteral("Reset"));
    reset_link->setCursor(Qt::PointingHandCursor);
    reset_link->setFocusPolicy(Qt::NoFocus);
    reset_link->setToolTip(QStringLiteral("Reset every property in this group"));
    reset_link->setVisible(false);
    bar_layout->addWidget(arrow);
    bar_layout->addWidget(badge);
    bar_layout->addWidget(title, 1);
    bar_layout->addWidget(reset_link);
    outer->addWidget(bar);

    body = new QWidget(this);
    _body_layout = new QVBoxLayout(body);
    _body_layout->setContentsMargins(8, 4, 8, 8);
    _body_layout->setSpacing(1);
    outer->addWidget(body);
    body->setVisible(expanded);
    _apply_arrow();
}

// Emits toggled on every call, even when the state stays the same, so a handler that calls this
// again on the same group would recurse.
void EffectGroup::set_expanded(bool on) {
    _expanded = on;
    body->setVisible(on);
    _apply_arrow();
    emit toggled(on);
}

// Adding to the layout makes the widget a child of `body`, which is where retint looks for rows.
// The pointer is handed back so that a caller can create and add in one expression.
QWidget* EffectGroup::add(QWidget* widget) {
    _body_layout->addWidget(widget);
    return widget;
}

QLayout* EffectGroup::add_layout(QLayout* layout) {
    _body_layout->addLayout(layout);
    return layout;
}

// The callback must not be empty, as calling an empty std::function throws. Each call adds a
// connection, so an earlier callback keeps running beside the new one.
void EffectGroup::set_reset(std::function<void()> callback) {
    reset_link->setVisible(true);
    connect(reset_link, &QToolButton::clicked, this, [callback = std::move(callback)] { callback(); });
}

void EffectGroup::retint() {
    _apply_arrow();
    // Only direct children of `body` are found; a row nested in another widget has to be retinted
    // by its owner.
    for (PropertyRow* row : body->findChildren<PropertyRow*>(QString(), Qt::FindDirectChildrenOnly))
        row->retint();
}

bool EffectGroup::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bar && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
            const bool next = !_expanded;
            // With Alt the group does not fold itself. It only announces the opposite of its own
            // state, and the owner has to call set_expanded on each group, this one included.
            if (press->modifiers() & Qt::AltModifier)
                emit allToggled(next);
            else
                set_expanded(next);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void EffectGroup::_apply_arrow() {
    arrow->setChecked(_expanded);
    theme::set_icon(arrow, _expanded ? QStringLiteral("chevron_down") : QStringLiteral("chevron_right"), 9,
                    QStringLiteral("muted"));
}

} // namespace qv
