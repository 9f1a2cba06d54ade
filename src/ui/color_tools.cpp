/*
 * Lets the user shape colour curves with the mouse and shows a frame's histogram or waveform as it
 * looks through those curves. An edit in the curve editor is emitted, stored under the selected
 * channel, drawn into the visible scope and then reported to the owner. Choosing a channel or
 * setting curves from outside runs the other way: the stored curve goes into the editor without a
 * signal, so it does not come back as an edit. The ungraded frame is kept apart from its graded
 * copy, so each update starts again from the original pixels. A flag remembers when the hidden
 * scope has fallen behind, and it is refreshed once it is shown.
 */
#include "ui/color_tools.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// QColor's QRgb constructor ignores the alpha byte, so the curve_colors constants, whose top byte
// is 0, still come out opaque.
QColor fixed(QRgb rgb) {
    return QColor(rgb);
}

// The scopes' plot: the widget inset by 8 pixels on every side, at least one pixel.
QRectF scope_rect(const QWidget& widget) {
    return QRectF(8, 8, std::max(1, widget.width() - 16), std::max(1, widget.height() - 16));
}

void paint_scope_ground(QPainter& painter, const QWidget& widget) {
    painter.fillRect(widget.rect(), fixed(curve_colors::BACKGROUND));
    painter.setPen(QPen(fixed(curve_colors::GRID), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(scope_rect(widget));
}

// One luma row of zero counts with the same number of bins as a computed histogram, so the view
// holds a well-formed value before there is a frame and after it is taken away.
ScopeHistogram empty_histogram() {
    ScopeHistogram h;
    h.channel = QStringLiteral("luma");
    h.counts.assign(1, std::vector<long long>(ColorToolsWidget::HISTOGRAM_BINS, 0));
    return h;
}

} // namespace

// ---- curve editor ----------------------------------------------------------------------------------

CurveEditor::CurveEditor(const Curve& curve, QWidget* parent) : QWidget(parent), _curve(curve) {
    setMinimumSize(180, 180);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setToolTip(QStringLiteral("Click to add a point; drag points; right-click an interior point to remove it"));
}

void CurveEditor::set_curve(const Curve& curve, bool emit_change) {
    _curve = curve;
    // The dragged index refers to the point list just replaced, so a drag in progress ends here
    // and further mouse moves do nothing until the next press.
    _drag.reset();
    update();
    if (emit_change)
        emit curveChanged(_curve);
}

QRectF CurveEditor::plot_rect() const {
    return QRectF(12, 10, std::max(1, width() - 22), std::max(1, height() - 20));
}

// Curve y grows upwards and widget y downwards, hence the distance from the bottom edge. With a
// 200 x 100 plot at (12, 10), the point (0.25, 0.75) lands on pixel (62, 35).
QPointF CurveEditor::to_widget(const CurvePoint& point) const {
    const QRectF r = plot_rect();
    return {r.left() + point.x * r.width(), r.bottom() - point.y * r.height()};
}

// The inverse of to_widget. This function clamps nothing, so a position left of or below the plot
// is passed on as a negative coordinate. plot_rect is at least one pixel each way, so neither
// division is by zero.
CurvePoint CurveEditor::to_curve(const QPointF& position) const {
    const QRectF r = plot_rect();
    return CurvePoint((position.x() - r.left()) / r.width(), (r.bottom() - position.y()) / r.height());
}

// Finds the nearest point within HIT_RADIUS. Distance is measured in widget pixels rather than
// curve units, so the reach is the same in both directions whatever the plot's shape.
std::optional<int> CurveEditor::_hit(const QPointF& position) const {
    std::optional<int> best;
    double best_distance = HIT_RADIUS;
    for (int i = 0; i < _curve.size(); ++i) {
        const QPointF d = to_widget(_curve.points()[static_cast<size_t>(i)]) - position;
        const double distance = std::hypot(d.x(), d.y());
        if (distance <= best_distance) { // of equal distances the later point wins
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

void CurveEditor::mousePressEvent(QMouseEvent* event) {
    const std::optional<int> hit = _hit(event->localPos());
    if (event->button() == Qt::RightButton) {
        // Only a removal that remove_point confirms is reported, so a right click on empty ground
        // or a refused removal emits nothing.
        if (hit && _curve.remove_point(*hit)) {
            emit curveChanged(_curve);
            update();
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (hit) {
        _drag = hit;
    } else {
        // A new point keeps a level clear of its neighbours; where there is no room for one, nothing is added.
        const CurvePoint at = to_curve(event->localPos());
        const auto& points = _curve.points();
        // Relies on the points being sorted by x: the first one right of the click is the upper
        // neighbour and the one before it the lower. No point to the right, or none to the left,
        // means the click lies outside the curve's span, where no interior point can go.
        const auto next = std::find_if(points.begin(), points.end(), [&](const CurvePoint& p) { return p.x > at.x; });
        if (next == points.begin() || next == points.end())
            return;
        // Between neighbours at 0 and 1 the new point may lie from about 0.0039 to 0.9961, so a
        // click at 0.001 is moved to 0.0039. Neighbours less than two gaps apart, about 0.0078,
        // leave lo above hi.
        const double lo = std::prev(next)->x + CURVE_LEVEL_GAP, hi = next->x - CURVE_LEVEL_GAP;
        if (lo > hi)
            return;
        // The result of add_point becomes the dragged index, so the press that adds a point goes
        // straight on as its drag.
        _drag = _curve.add_point(std::clamp(at.x, lo, hi), at.y);
    }
    // This runs for a grabbed point too: it follows the cursor at once, and curveChanged is
    // emitted on the press, before the mouse has moved.
    _move_to(event->localPos());
}

void CurveEditor::mouseMoveEvent(QMouseEvent* event) {
    if (_drag && (event->buttons() & Qt::LeftButton))
        _move_to(event->localPos());
}

void CurveEditor::mouseReleaseEvent(QMouseEvent* event) {
    if (!_drag || event->button() != Qt::LeftButton)
        return;
    // The release position is applied while the index is still set, so the point ends where the
    // button went up even if no move event came just before.
    _move_to(event->localPos());
    _drag.reset();
}

// Needs _drag to be set, as it is read without a check. Only interior points have their x limited
// here; the x of the first or last point goes to move_point as it is.
void CurveEditor::_move_to(const QPointF& position) {
    const int i = *_drag;
    CurvePoint at = to_curve(position);
    const auto& points = _curve.points();
    if (i > 0 && i + 1 < _curve.size()) {
        const double lo = points[static_cast<size_t>(i) - 1].x + CURVE_LEVEL_GAP;
        const double hi = points[static_cast<size_t>(i) + 1].x - CURVE_LEVEL_GAP;
        // std::clamp is undefined when its lower bound exceeds the upper, which happens when the
        // neighbours are less than two gaps apart.
        if (lo <= hi)
            at.x = std::clamp(at.x, lo, hi);
    }
    _curve.move_point(i, at.x, at.y);
    emit curveChanged(_curve);
    update();
}

void CurveEditor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), fixed(curve_colors::BACKGROUND));
    const QRectF r = plot_rect();
    painter.setPen(QPen(fixed(curve_colors::GRID), 1));
    for (int i = 1; i <= 3; ++i) {
        const double x = r.left() + r.width() * i / 4.0, y = r.top() + r.height() * i / 4.0;
        painter.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
        painter.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
    painter.setPen(QPen(fixed(curve_colors::BORDER), 1));
    painter.drawRect(r);

    QPolygonF line;
    for (const CurvePoint& p : _curve)
        line << to_widget(p);
    painter.setPen(QPen(fixed(curve_colors::CURVE), 2));
    painter.drawPolyline(line);

    painter.setPen(QPen(fixed(curve_colors::CURVE), 1));
    for (int i = 0; i < line.size(); ++i) {
        // The two ends are filled with the line's own colour and interior points with POINT, so
        // they can be told apart.
        const bool end = i == 0 || i == line.size() - 1;
        painter.setBrush(fixed(end ? curve_colors::CURVE : curve_colors::POINT));
        painter.drawEllipse(line[i], 4.0, 4.0);
    }
}

// ---- scopes ----------------------------------------------------------------------------------------

ScopeFrame scope_frame(const QImage& image, QImage& storage) {
    const QImage* source = &image;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied) {
        storage = image.convertToFormat(QImage::Format_RGB32);
        source = &storage;
    }
    // Qt keeps 32-bit pixels as 0xAARRGGBB words: blue, green, red, alpha in memory on this byte order.
    return {source->constBits(), source->sizeInBytes(),  source->width(),
            source->height(),    source->bytesPerLine(), PixelLayout::bgrx};
}

HistogramWidget::HistogramWidget(QWidget* parent) : QWidget(parent), _histogram(empty_histogram()) {
    setMinimumHeight(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void HistogramWidget::set_histogram(const ScopeHistogram& value) {
    _histogram = value;
    update();
}

void HistogramWidget::set_histogram(const QImage& frame) {
    QImage storage;
    // The qv:: prefix is needed because the member histogram() hides the free function. `storage`
    // only has to live through this call, since the result carries its own counts.
    set_histogram(qv::histogram(scope_frame(frame, storage), ColorToolsWidget::HISTOGRAM_BINS));
}

void HistogramWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint_scope_ground(painter, *this);
    const QRectF r = scope_rect(*this);
    const std::vector<std::vector<double>> lines = _histogram.normalized();
    static const QColor RGB[] = {QColor(220, 80, 90, 150), QColor(90, 210, 120, 150), QColor(90, 140, 240, 150)};
    // The colour table has three entries and is indexed by line, so it is used only when there are
    // exactly three lines, taken as red, green and blue.
    const bool rgb = lines.size() == 3;
    for (size_t l = 0; l < lines.size(); ++l) {
        const std::vector<double>& bins = lines[l];
        // A single bin would make the horizontal step below divide by zero.
        if (bins.size() < 2)
            continue;
        QPolygonF line;
        line.reserve(static_cast<int>(bins.size()));
        // The first bin sits on the left edge and the last on the right: 128 bins in a plot 254
        // pixels wide are 2 pixels apart. A normalised value of 1 reaches the top.
        for (size_t i = 0; i < bins.size(); ++i)
            line << QPointF(r.left() + i * r.width() / (bins.size() - 1), r.bottom() - bins[i] * r.height());
        painter.setPen(rgb ? QPen(RGB[l], 1.2) : QPen(fixed(curve_colors::CURVE), 1.5));
        painter.drawPolyline(line);
    }
}

WaveformWidget::WaveformWidget(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void WaveformWidget::set_waveform(const ScopeWaveform& value) {
    _waveform = value;
    update();
}

void WaveformWidget::clear() {
    _waveform.reset();
    update();
}

void WaveformWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint_scope_ground(painter, *this);
    if (!_waveform || _waveform->columns.empty())
        return;
    const QRectF r = scope_rect(*this);
    const auto& columns = _waveform->columns;
    // A single column gets a step of 0 instead of a division by zero and is drawn at the left
    // edge; dy below treats a single cell the same way.
    const double dx = columns.size() > 1 ? r.width() / (columns.size() - 1) : 0.0;
    QPolygonF dots;
    for (size_t x = 0; x < columns.size(); ++x) {
        const auto& cells = columns[x];
        const double dy = cells.size() > 1 ? r.height() / (cells.size() - 1) : 0.0;
        // A cell is either drawn or not; how far its value lies above 0 does not change the dot.
        // Cell 0 is the top row.
        for (size_t y = 0; y < cells.size(); ++y)
            if (cells[y] > 0.0)
                dots << QPointF(r.left() + x * dx, r.top() + y * dy);
    }
    painter.setPen(QPen(fixed(curve_colors::WAVE), 1));
    painter.drawPoints(dots);
}

// ---- the colour tools ------------------------------------------------------------------------------

ColorToolsWidget::ColorToolsWidget(const ColorCurves& curves, QWidget* parent) : QWidget(parent), _curves(curves) {
    auto* layout = new QVBoxLayout(this);
    auto* channel_row = new QHBoxLayout();
    channel_row->addWidget(new QLabel(QStringLiteral("Channel")));
    channel_box = new QComboBox();
    channel_box->addItems(CHANNELS);
    channel_row->addWidget(channel_box, 1);
    reset_button = new QPushButton(QStringLiteral("Reset channel"));
    channel_row->addWidget(reset_button);
    layout->addLayout(channel_row);

    // addItems has already selected the first channel in the box, so the editor starts with the
    // curve that the box names.
    editor = new CurveEditor(_curves.curve(CHANNELS.front()));
    layout->addWidget(editor, 3);

    auto* scope_row = new QHBoxLayout();
    scope_row->addWidget(new QLabel(QStringLiteral("Scope")));
    scope_box = new QComboBox();
    scope_box->addItems({QStringLiteral("Histogram"), QStringLiteral("Waveform")});
    scope_row->addWidget(scope_box, 1);
    layout->addLayout(scope_row);

    histogram_view = new HistogramWidget();
    waveform_view = new WaveformWidget();
    layout->addWidget(histogram_view, 2);
    layout->addWidget(waveform_view, 2);
    waveform_view->hide();

    // The connections come last because filling a box changes its current text: made earlier, they
    // would call _show_channel while editor is still null.
    connect(channel_box, &QComboBox::currentTextChanged, this, [this] { _show_channel(); });
    connect(reset_button, &QPushButton::clicked, this, &ColorToolsWidget::reset_channel);
    connect(editor, &CurveEditor::curveChanged, this, &ColorToolsWidget::_on_curve);
    connect(scope_box, &QComboBox::currentTextChanged, this, [this] { _show_scope(); });
}

QString ColorToolsWidget::channel() const {
    // The box's text doubles as the key for looking up and storing curves, so the item texts must
    // stay valid channel names.
    return channel_box->currentText();
}

void ColorToolsWidget::set_curves(const ColorCurves& value) {
    _curves = value;
    _show_channel();
    _update_scopes();
}

void ColorToolsWidget::set_curves(const Json& record) {
    set_curves(ColorCurves::from_dict(record));
}

void ColorToolsWidget::set_frame(const QImage& image, int width, int height) {
    QImage frame = image;
    // scaled() ignores the aspect ratio by default, so the result has exactly the requested size.
    // A width or height of 0 or less keeps the image's own size.
    if (!frame.isNull() && width > 0 && height > 0 && frame.size() != QSize(width, height))
        frame = frame.scaled(width, height);
    // _update_scopes reads the rows as QRgb words, so other formats are converted here. A null
    // image stays null and blanks both scopes.
    _frame =
        frame.isNull() || frame.format() == QImage::Format_RGB32 ? frame : frame.convertToFormat(QImage::Format_RGB32);
    _graded = QImage();
    _update_scopes();
}

void ColorToolsWidget::reset_channel() {
    // Passing true sends the reset through _on_curve like a drag, so it is stored and reported.
    editor->set_curve(Curve(), true);
}

void ColorToolsWidget::_show_channel() {
    editor->set_curve(_curves.curve(channel()));
}

void ColorToolsWidget::_on_curve(const Curve& curve) {
    // The curve has to be stored first, because the scopes and curvesChanged both read _curves.
    _curves.set_curve(channel(), curve);
    _update_scopes(false); // while dragging only the scope on show follows
    emit curvesChanged(_curves);
}

void ColorToolsWidget::_show_scope() {
    const bool histogram_shown = scope_box->currentText() == QLatin1String("Histogram");
    histogram_view->setVisible(histogram_shown);
    waveform_view->setVisible(!histogram_shown);
    // If a point was dragged with the histogram on show, choosing Waveform recomputes it here.
    // Both views are refreshed, so switching back costs nothing.
    if (_hidden_stale)
        _update_scopes();
}

// Leaves _hidden_stale true only when a single view was refreshed. Without a frame both views are
// emptied, so neither is behind.
void ColorToolsWidget::_update_scopes(bool both) {
    _hidden_stale = false;
    if (_frame.isNull()) {
        histogram_view->set_histogram(empty_histogram());
        waveform_view->clear();
        return;
    }
    const QImage* shown = &_frame;
    if (!_curves.is_identity()) {
        // The curves filter maps each channel through its own curve, then through the master curve.
        const auto master = curve_levels(_curves.curve(QStringLiteral("master")));
        // Both mappings are folded into one lookup per channel: if red maps 100 to 140 and master
        // maps 140 to 150, table[0][100] is 150. RGB_CHANNELS must be in red, green, blue order to
        // match the pixel loop.
        unsigned char table[3][256];
        for (int c = 0; c < 3; ++c) {
            const auto own = curve_levels(_curves.curve(RGB_CHANNELS[c]));
            for (int v = 0; v < 256; ++v)
                table[c][v] = master[own[static_cast<size_t>(v)]];
        }
        // Every pixel is overwritten below, so a buffer of the right size is reused as it is.
        if (_graded.size() != _frame.size())
            _graded = QImage(_frame.size(), QImage::Format_RGB32);
        for (int y = 0; y < _frame.height(); ++y) {
            const QRgb* in = reinterpret_cast<const QRgb*>(_frame.constScanLine(y));
            QRgb* out = reinterpret_cast<QRgb*>(_graded.scanLine(y));
            for (int x = 0; x < _frame.width(); ++x) {
                const QRgb p = in[x];
                out[x] = 0xff000000u | (QRgb(table[0][qRed(p)]) << 16) | (QRgb(table[1][qGreen(p)]) << 8) |
                         table[2][qBlue(p)];
            }
        }
        shown = &_graded;
    }
    QImage storage;
    // Both possible sources are RGB32, so the view reads them in place and `storage` stays unused.
    const ScopeFrame frame = scope_frame(*shown, storage);
    const bool histogram_shown = scope_box->currentText() == QLatin1String("Histogram");
    if (both || histogram_shown)
        histogram_view->set_histogram(qv::histogram(frame, HISTOGRAM_BINS));
    if (both || !histogram_shown)
        waveform_view->set_waveform(qv::waveform(frame, WAVE_WIDTH, WAVE_HEIGHT));
    _hidden_stale = !both;
}

} // namespace qv
