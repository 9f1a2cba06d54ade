#pragma once

#include "core/json.h"

#include <QImage>
#include <QString>
#include <QThread>

#include <atomic>
#include <vector>

namespace qv {

// One gallery thumbnail to render: the caller's key (handed back unchanged) and a filter record.
struct FilterPreviewJob {
    QString key;
    Json filter;
};

// Renders filter-gallery thumbnails: the source picture through each job's look (the same filters a
// clip gets), one job after another. Reports only through `ready`, once per job in job order, with a
// null image when the look adds no filter or FFmpeg fails. After `stop()` nothing more is emitted and
// the thread ends within the time FFmpeg takes to be killed.
class FilterPreviewWorker : public QThread {
    Q_OBJECT
public:
    FilterPreviewWorker(QString src_png, std::vector<FilterPreviewJob> jobs, QObject* parent = nullptr);
    ~FilterPreviewWorker() override;

    void stop() { _stopped = true; }
    bool stopped() const { return _stopped; }

signals:
    void ready(const QString& key, const QImage& image);

protected:
    void run() override;

private:
    QImage render(const QString& ffmpeg, const QString& folder, int index, const QStringList& filters);

    QString _src_png;
    std::vector<FilterPreviewJob> _jobs;
    std::atomic<bool> _stopped{false};
};

} // namespace qv
