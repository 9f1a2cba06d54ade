/*
 * Grabs one picture on the worker thread, handing the stop flag to the grab itself; the flag is
 * tested again afterwards so that a stopped worker emits nothing.
 */
#include "workers/frame_grab_worker.h"

namespace qv {

FrameGrabWorker::FrameGrabWorker(QVariant key, QString path, QString kind, double time, int height, QObject* parent)
    : StoppableWorker(parent), _key(std::move(key)), _path(std::move(path)), _kind(std::move(kind)), _time(time),
      _height(height) {
    register_worker_types();
}

void FrameGrabWorker::run() {
    std::optional<QImage> image = image_from_png(grab_frame_png(_path, _kind, _time, _height, &_stop));
    if (!_stop)
        emit ready(_key, image);
}

} // namespace qv
