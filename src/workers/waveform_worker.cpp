#include "workers/waveform_worker.h"

namespace qv {

WaveformWorker::WaveformWorker(QString path, QObject* parent) : StoppableWorker(parent), _path(std::move(path)) {
    register_worker_types();
}

void WaveformWorker::run() {
    std::optional<Waveform> result;
    try {
        result = decode_waveform(_path, [this] { return _stop.load(); });
    } catch (const std::exception&) {
        // A file without decodable sound simply has no waveform.
    }
    if (!_stop)
        emit ready(_path, result);
}

} // namespace qv
