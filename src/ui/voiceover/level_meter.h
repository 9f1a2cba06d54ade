#pragma once

#include <QWidget>

namespace qv {

// A horizontal peak meter for the microphone: a new peak shows at once and falls away by DECAY per
// feed, so feeding 0 on every clock tick lets silence fade smoothly. Green for quiet levels, amber and
// red only near full scale. Interface thread only.
class LevelMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr double DECAY = 0.82;

    explicit LevelMeter(QWidget* parent = nullptr);
    // A new peak, 0..1.
    void feed(double level);
    void reset();
    double level() const { return _level; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _level = 0.0;
};

} // namespace qv
