#include "ui/preview/preview_view.h"

#include "ui/preview/composite.h"
#include "ui/theme.h"

#include <QPainter>

#include <algorithm>

namespace qv {

PreviewView::PreviewView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("previewView"));
    setMinimumSize(200, 120);
}

void PreviewView::set_aspect(int w, int h) {
    _aspect = std::max(0.1, static_cast<double>(w) / std::max(1, h));
    update();
}

void PreviewView::set_time(double t) {
    _time = std::max(0.0, t);
    update();
}

void PreviewView::set_layer_image(const QString& clip_id, const QImage& image) {
    _images.insert(clip_id, image);
    update(frame());
}

void PreviewView::forget_layers(const QSet<QString>& keep) {
    bool dropped = false;
    for (auto it = _images.begin(); it != _images.end();) {
        if (keep.contains(it.key())) {
            ++it;
        } else {
            it = _images.erase(it);
            dropped = true;
        }
    }
    if (dropped)
        update(frame());
}

void PreviewView::clear_layers() {
    if (_images.isEmpty())
        return;
    _images.clear();
    update();
}

QRect PreviewView::frame() const {
    return frame_rect(width(), height(), _aspect);
}

void PreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theme::color(QStringLiteral("canvas")));
    if (_project)
        paint_composite(painter, frame(), *_project, _time, _images);
    else
        painter.fillRect(frame(), Qt::black);
}

} // namespace qv
