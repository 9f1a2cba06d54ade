#pragma once

#include <QHash>
#include <QImage>
#include <QSet>
#include <QWidget>

namespace qv {

class Project;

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Project* _project = nullptr;
    double _aspect = 16.0 / 9.0;
    double _time = 0.0;
    QHash<QString, QImage> _images;
};

} // namespace qv
