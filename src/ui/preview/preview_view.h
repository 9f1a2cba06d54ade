#pragma once

#include <QHash>
#include <QImage>
#include <QSet>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

namespace qv {

class Project;
struct Clip;

// The program monitor: paints the composite of the project at the engine's time, picture layers from
// the images the playback engine hands it, titles with the title painter. It never edits the project.
class PreviewView : public QWidget {
    Q_OBJECT
public:
    explicit PreviewView(QWidget* parent = nullptr);

    void set_aspect(int w, int h);
    double aspect() const { return _aspect; }
    // The project painted and the time it is painted at; the view keeps no clip between calls.
    void set_project(const Project* project) {
        _project = project;
        update();
    }
    void set_time(double t);
    void set_layer_image(const QString& clip_id, const QImage& image);
    void forget_layers(const QSet<QString>& keep);
    void clear_layers();
    const QHash<QString, QImage>& layer_images() const { return _images; }
    QRect frame() const;

    // The layer image that holds the frame at a dragged trim edge. While the edge is on and its image
    // has come, the monitor shows that frame alone, fitted to the picture, in place of the composite;
    // turning it off drops the image.
    static inline const QString EDGE_LAYER = QStringLiteral("edge");
    void show_edge(bool on);
    bool showing_edge() const { return _edge && _images.contains(EDGE_LAYER); }

    // The timeline's selected clip, and whether a clip may be moved (its row is not locked).
    std::function<std::optional<QString>()> selection_provider;
    std::function<bool(const QString&)> editable_rule;
    // Each painted clip with its box in widget pixels, bottom first.
    struct Box {
        QString clip_id;
        bool title = false;
        QRectF rect;
    };
    std::vector<Box> boxes() const;

    static constexpr int HANDLE = 6;
    static constexpr double SNAP = 0.012;

signals:
    void clipDragged(const QString& clip_id, const QVariantMap& values);
    void titleDragged(const QString& clip_id, const QVariantMap& values);
    void titlePicked(const QString& clip_id);
    void titleGestureDone(const QString& clip_id, const QString& label);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const Project* _project = nullptr;
    double _aspect = 16.0 / 9.0;
    double _time = 0.0;
    QHash<QString, QImage> _images;
    bool _edge = false;
    struct Drag {
        bool resize = false;
        QString clip_id;
        bool title = false;
        QPointF start;
        QPointF centre;
        double x0 = 0, y0 = 0, d0 = 1, size0 = 1;
        bool changed = false;
    };
    std::optional<Drag> _drag;
    bool _guide_x = false, _guide_y = false;
    const Clip* _clip(const QString& id) const;
    bool _editable(const QString& id) const;
    // The corner (top-left, top-right, bottom-left, bottom-right) of the selected, editable clip's box
    // under `p`, if any.
    std::optional<int> _handle_at(const std::vector<Box>& all, const QPointF& p) const;
    // The front-most box under `p` when its clip may be edited; none over a locked one.
    const Box* _pick(const std::vector<Box>& all, const QPointF& p) const;
    // The cursor for the pointer at `p` without a drag.
    void _hover(const QPointF& p);
};

} // namespace qv
