#pragma once

#include "workers/stoppable_worker.h"
#include "workers/worker_types.h"

#include <QVariant>

namespace qv {

// Grabs the plain picture of one source time (no grade, filter or animation) for the gallery
// thumbnails. Emits ready() once unless stopped; stop() also ends the FFmpeg run at once.
class FrameGrabWorker : public StoppableWorker {
    Q_OBJECT
public:
    // `key` is handed back unchanged with the result.
    FrameGrabWorker(QVariant key, QString path, QString kind, double time, int height = 360, QObject* parent = nullptr);

signals:
    void ready(const QVariant& key, const std::optional<QImage>& image);

protected:
    void run() override;

private:
    QVariant _key;
    QString _path;
    QString _kind;
    double _time;
    int _height;
};

} // namespace qv
