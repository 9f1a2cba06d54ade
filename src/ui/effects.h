#pragma once

#include "core/animation.h"
#include "core/json.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QButtonGroup;
class QComboBox;
class QGridLayout;
class QLabel;
class QScrollArea;
class QSlider;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace qv {

struct Clip;

// One card frame drawn as the monitor draws an animated layer: the background colour (with `under`
// drawn first at the origin when given), clipped to the frame and to the wipe's revealed part, then
// the still moved by dx and dy (fractions of the frame), turned and scaled about the centre, at the
// opacity (clamped to 0..1). The result has the still's size.
QImage draw_effect(const QImage& still, const AnimationValues& values, const QImage* under = nullptr,
                   const QColor& background = QColor(0, 0, 0));

// The common ground of the animation and transition galleries: a hint, a header, a scrolling
// two-column grid of cards that each loop their own preset on the source still, and a duration row.
// The cards are redrawn on every tick of a 33 ms timer that runs only while the gallery is visible
// and not in audio mode. The galleries never change the project: picks leave as signals, and the
// main window reloads them from the model. They keep copies of the clip's records, never the clip.
class Cards : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize DRAW{168, 95}; // cards are drawn at this size and shown at CARD_SHOW
    static constexpr int FPS_MS = 33;
    static constexpr double HOLD = 0.8; // an In card holds the finished look this long before looping
    static constexpr double LEAD = 0.45;

    // The still the cards animate; an absent id or an empty pixmap means the sample scene. Nothing
    // happens when the id (or "sample") is the one already shown.
    void set_source(const std::optional<QString>& source_id, const QPixmap& pixmap);
    // The project was replaced: the next set_source draws its picture whatever its id.
    void forget_source() { _source_id.reset(); }
    std::optional<QString> source_id() const { return _source_id; }
    // An audio clip is selected: hides the header, the cards and the duration row and stops the timer.
    void set_audio(bool on);
    void shutdown();

    // One timer step: the clock moves on by 0.033 s and every card in view is redrawn.
    void tick();
    double clock() const { return _clock; }
    bool animating() const;
    QToolButton* card(const QString& preset) const;
    // The picture a card shows now (what the last redraw drew).
    QImage card_frame(const QString& preset) const;
    const QImage& still() const { return _still; }

    QLabel* hint = nullptr;
    QWidget* header = nullptr;
    QSlider* slider = nullptr; // tenths of a second
    QLabel* value_label = nullptr;
    QWidget* duration_row = nullptr;

protected:
    Cards(double max_seconds, QWidget* parent);

    // The frame a card of `preset` shows at clock `t`; "" is the "None" card.
    virtual QImage frame_at(const QString& preset, double t) const = 0;
    // Rebuilds what the frames depend on (durations, curves); called before a redraw that needs it.
    virtual void prepare() {}

    // Replaces the cards: "None" first, then one per preset. Pressing one calls `picked(name)`.
    void build_cards(const std::vector<PresetChoice>& choices);
    virtual void picked(const QString& preset) = 0;
    // Checks exactly the card of `preset` ("" for "None").
    void check_card(const QString& preset);
    // Redraws every card (prepare() first).
    void repaint_cards();
    void reset_clock() { _clock = 0.0; }
    double seconds() const; // the slider's value
    void show_seconds(double seconds);

    QVBoxLayout* header_layout = nullptr;
    bool _loading = false;
    bool _eligible = false;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _update_timer();
    void _draw_card(size_t index);

    struct Card {
        QString preset;
        QToolButton* button;
        QImage frame;
    };
    const Card* _find(const QString& preset) const;

    std::vector<Card> _cards;
    QScrollArea* _scroll = nullptr;
    QWidget* _grid_host = nullptr;
    QGridLayout* _grid = nullptr;
    QTimer* _timer = nullptr;
    std::optional<QString> _source_id;
    QImage _still;
    double _clock = 0.0;
    bool _audio = false;
    bool _stale = true; // the cards wait for a redraw until the gallery is shown
};

// The In, Out and Combo presets of the Animation tab.
class AnimationPanel : public Cards {
    Q_OBJECT
public:
    inline static const QStringList TABS = {QStringLiteral("In"), QStringLiteral("Out"), QStringLiteral("Combo")};

    explicit AnimationPanel(QWidget* parent = nullptr);
    // Shows the clip's animation (none when not eligible) without emitting anything.
    void load_animation(const Clip* clip, bool eligible);
    QString slot() const { return _slot; }
    void set_slot(const QString& slot); // as a click on that tab

    QToolButton* tab(const QString& slot) const;
    QComboBox* easing = nullptr;

signals:
    // An empty name removes the slot's animation; the same name again is a duration change.
    void animationEdited(const QString& slot, const QString& name, double seconds);
    // The curve picker changed for a slot that holds a preset on the clip.
    void easingEdited(const QString& slot, const QString& easing);

protected:
    QImage frame_at(const QString& preset, double t) const override;
    void prepare() override;
    void picked(const QString& preset) override;

private:
    QString _current() const; // the slot's preset on the loaded clip, "" when none
    QString _curve() const;   // the picker's curve name
    void _reload();

    QString _slot = QStringLiteral("in");
    Json _animation = Json::object(); // the loaded clip's animation, normalised; empty when not eligible
    std::vector<QToolButton*> _tabs;
    QButtonGroup* _tab_group = nullptr;
    std::vector<std::pair<QString, CompiledAnimation>> _compiled;
    double _cycle = 1.0; // length of the virtual clip the cards loop over
};

// The transition presets of the Transition tab.
class TransitionPanel : public Cards {
    Q_OBJECT
public:
    explicit TransitionPanel(QWidget* parent = nullptr);
    // Shows the clip's transition without emitting; `has_prev` says whether a clip ends where it starts.
    void load_transition(const Clip* clip, bool eligible, bool has_prev);

signals:
    void transitionEdited(const QString& name, double seconds);

protected:
    QImage frame_at(const QString& preset, double t) const override;
    void prepare() override;
    void picked(const QString& preset) override;

private:
    QString _current() const;
    void _reload();

    Json _transition = Json::object();
    bool _has_prev = false;
    QImage _outgoing;
    std::vector<std::pair<QString, CompiledAnimation>> _compiled;
    double _cycle = 1.0;
};

} // namespace qv
