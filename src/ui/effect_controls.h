#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLayout;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace qv {

// Width of a row's keyframe navigation area, kept even on rows without keyframes so values line up.
constexpr int NAV_W = 54;
constexpr int SCRUB_W = 64;
constexpr int SCRUB_THRESHOLD = 3; // pixels a press must travel before it counts as a drag

// The first number in `text` (commas read as points): an optional sign, then digits with an optional
// fraction, or a point followed by digits (".5", "-.5"). Absent when the text holds no number.
std::optional<double> first_number(const QString& text);

// Re-applies the stylesheet to a widget after a dynamic property the sheet keys on changed.
void restyle(QWidget* widget);

// A numeric value shown as coloured text: dragging it sideways emits whole steps (Shift ten times
// faster, Ctrl ten times finer, fractions carried between moves), a click turns it into a text box.
// It never changes a value itself; its owner turns steps and typed text into values.
class ScrubField : public QLineEdit {
    Q_OBJECT
public:
    explicit ScrubField(QWidget* parent = nullptr);

    // The display text (with unit) and the bare number offered for typing. During an edit both wait
    // for its end.
    void set_display(const QString& text, const QString& raw);
    void begin_edit();
    bool editing() const { return _editing; }
    // The part of a step carried over to the next move.
    double carried() const { return _acc; }

signals:
    void scrubbed(int steps);
    void edited(const QString& text);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void _end_edit(bool commit);

    QString _display;
    QString _raw;
    bool _editing = false;
    std::optional<int> _press_x;
    int _last_x = 0;
    bool _moved = false;
    double _acc = 0.0;
};

// One property line: disclosure arrow, optional keyframe stopwatch, name, scrub value, optional
// keyframe navigation, and a slider that unfolds under the line. The value lives in the slider as a
// whole number of slider units; the text shows it divided by `div`. `set_value` never emits.
class PropertyRow : public QWidget {
    Q_OBJECT
public:
    PropertyRow(const QString& label, int lo, int hi, double default_value, const QString& unit = QStringLiteral("%"),
                bool has_kf = false, int div = 1, QWidget* parent = nullptr);

    void set_value(double v);
    int value() const;
    void set_maximum(double hi);
    void reset();
    void set_keyframe_active(bool active);
    void set_animated(bool animated);
    bool animated() const { return _animated; }
    double default_value() const { return _default; }
    void retint();

    QSlider* slider = nullptr;
    ScrubField* val = nullptr;
    QLabel* name = nullptr;
    QToolButton* twirl = nullptr;
    QToolButton* stopwatch = nullptr; // null without keyframe controls
    QToolButton* kf_prev = nullptr;
    QToolButton* kf_button = nullptr;
    QToolButton* kf_next = nullptr;

signals:
    void changed(double value);
    void keyframeToggled();
    void keyframeSeek(int direction);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _refresh_text();
    void _on_edited(const QString& text);
    void _set_open(bool open);

    double _default;
    QString _unit;
    int _div;
    bool _has_kf;
    bool _active = false;
    bool _animated = false;
    bool _setting = false; // true while set_value moves the slider
    QWidget* _slider_host = nullptr;
};

// A foldable group: a bar (arrow, optional "fx" badge, title, optional Reset link) over a body of rows.
// An Alt-click on the bar only asks every group to take the opposite state (`allToggled`); the owner
// applies it.
class EffectGroup : public QFrame {
    Q_OBJECT
public:
    explicit EffectGroup(const QString& title, bool fx = false, bool expanded = true, QWidget* parent = nullptr);

    bool is_expanded() const { return _expanded; }
    void set_expanded(bool on);
    QWidget* add(QWidget* widget);
    QLayout* add_layout(QLayout* layout);
    // Shows the Reset link; every click calls `callback` (each call adds one more connection).
    void set_reset(std::function<void()> callback);
    void retint();

    QFrame* bar = nullptr;
    QToolButton* arrow = nullptr;
    QLabel* badge = nullptr;
    QLabel* title = nullptr;
    QToolButton* reset_link = nullptr;
    QWidget* body = nullptr;

signals:
    void toggled(bool expanded);
    void allToggled(bool expanded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _apply_arrow();

    bool _expanded;
    QVBoxLayout* _body_layout = nullptr;
};

} // namespace qv
