#pragma once

#include "workers/stoppable_worker.h"
#include "workers/worker_types.h"

namespace qv {

// Decodes one file's waveform peaks. Emits ready(path, peaks) once, with no value when the file has
// no decodable sound; a stopped worker kills its decoder at the next read and emits nothing.
class WaveformWorker : public StoppableWorker {
    Q_OBJECT
public:
    explicit WaveformWorker(QString path, QObject* parent = nullptr);

signals:
    void ready(const QString& path, const std::optional<qv::Waveform>& waveform);

protected:
    void run() override;

private:
    QString _path;
};

} // namespace qv
