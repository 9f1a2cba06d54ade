#pragma once

#include "core/color_curves.h"
#include "core/json.h"

#include <QImage>
#include <QWidget>

#include <optional>

class QComboBox;
class QPushButton;

namespace qv {

// The fixed colours of the curve editor and the scopes (they do not follow the theme: a grade is
// judged on the same neutral dark ground in either theme).
namespace curve_colors {
inline constexpr QRgb BACKGROUND = 0x17151e;
inline constexpr QRgb GRID = 0x3f3a4d;
inline constexpr QRgb BORDER = 0x6d667d;
inline constexpr QRgb CURVE = 0xb794ff;
inline constexpr QRgb POINT = 0xffffff;
inline constexpr QRgb WAVE = 0x77d6b3;
} // namespace curve_colors

// FFmpeg's curves filter places each point on the whole 8-bit input level below it and refuses two
// points on one level, so the editor keeps neighbouring points at least one level apart.
constexpr double CURVE_LEVEL_GAP = 1.0 / 255.0 + 1e-6;

// Shows and edits one curve with the mouse: a click adds a point and drags it, a press near a point
// grabs it, a right click removes an interior point. End points only move up and down; interior points
// stay between their neighbours. Emits curveChanged after every change. Interface thread only.
class CurveEditor : public QWidget {
    Q_OBJECT
public:
    explicit CurveEditor(const Curve& curve = Curve(), QWidget* parent = nullptr);

    const Curve& curve() const { return _curve; }
    void set_curve(const Curve& curve, bool emit_change = false);
    // The index of the point being dragged; none when idle.
    std::optional<int> dragging() const { return _drag; }

    // The plot rectangle and the mapping between curve coordinates and widget pixels.
    QRectF plot_rect() const;
    QPointF to_widget(const CurvePoint& point) const;
    CurvePoint to_curve(const QPointF& position) const;

signals:
    void curveChanged(const qv::Curve& curve);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static constexpr double HIT_RADIUS = 12.0;
    std::optional<int> _hit(const QPointF& position) const;
    void _move_to(const QPointF& position);

    Curve _curve;
    std::optional<int> _drag;
};

// Shows a histogram: one luma line, or red, green and blue lines. Starts with 128 empty bins.
class HistogramWidget : public QWidget {
    Q_OBJECT
public:
    explicit HistogramWidget(QWidget* parent = nullptr);
    void set_histogram(const ScopeHistogram& value);
    void set_histogram(const QImage& frame); // a 128-bin luma histogram of the frame
    const ScopeHistogram& histogram() const { return _histogram; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScopeHistogram _histogram;
};

// Shows a luma waveform as one dot per lit cell. Starts with none.
class WaveformWidget : public QWidget {
    Q_OBJECT
public:
    explicit WaveformWidget(QWidget* parent = nullptr);
    void set_waveform(const ScopeWaveform& value);
    void clear();
    const std::optional<ScopeWaveform>& waveform() const { return _waveform; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<ScopeWaveform> _waveform;
};

// A view of a Qt image for the scopes; 32-bit images are read in place, others converted into
// `storage`, which must outlive the view.
ScopeFrame scope_frame(const QImage& image, QImage& storage);

// Edits the master, red, green and blue curves of one clip with a curve editor per channel, over a
// histogram or waveform of the clip's frame. The scopes show the frame through the curves being edited,
// so they follow every drag. Works on its own value and never touches the project.
class ColorToolsWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int HISTOGRAM_BINS = 128;
    static constexpr int WAVE_WIDTH = 256;
    static constexpr int WAVE_HEIGHT = 128;

    explicit ColorToolsWidget(const ColorCurves& curves = ColorCurves(), QWidget* parent = nullptr);

    const ColorCurves& curves() const { return _curves; }
    void set_curves(const ColorCurves& value);
    void set_curves(const Json& record); // a clip's `color_curves` map
    // The clip's picture before any curve, `width` x `height` pixels; the scopes show it through the
    // current curves from now on.
    void set_frame(const QImage& image, int width, int height);
    // The selected channel's curve becomes the identity.
    void reset_channel();
    QString channel() const;

    QComboBox* channel_box = nullptr;
    QPushButton* reset_button = nullptr;
    CurveEditor* editor = nullptr;
    QComboBox* scope_box = nullptr;
    HistogramWidget* histogram_view = nullptr;
    WaveformWidget* waveform_view = nullptr;

signals:
    void curvesChanged(const qv::ColorCurves& curves);

private:
    void _show_channel();
    void _on_curve(const Curve& curve);
    void _show_scope();
    // Both scopes, or only the one on show (the other is brought up to date when it is shown).
    void _update_scopes(bool both = true);

    ColorCurves _curves;
    QImage _frame;  // as given, 32-bit
    QImage _graded; // _frame through _curves, reused between updates
    bool _hidden_stale = false;
};

} // namespace qv
