#pragma once

#include "core/process_runner.h"
#include "workers/warm_pool.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace qv {

// A command started on a waiting process from the pool, told what to do, when the command has a warm
// form and the pool (which may be none) a process to give; else started cold as it stands.
struct StartedCommand {
    std::unique_ptr<ProcessRunner> runner; // never null; when not `started` its result tells why
    bool started = false;
    bool warm = false;
};
StartedCommand start_command(const CommandLine& command, WarmPool* pool, const RunOptions& options);

// A decoder thread: runs one FFmpeg command (or several in turn, the pieces of a reversed clip) and
// queues fixed-size chunks of its standard output, blocking while the queue is full so a paused or
// early stream costs no processor time. The interface thread reads the queue; `stop` may be called
// from any thread and returns at once; the thread then ends within about 50 ms.
class DecoderStream : public QThread {
    Q_OBJECT
public:
    // Hands out the next command to run, or nothing when the stream has none left.
    using CommandSource = std::function<std::optional<CommandLine>()>;
    static CommandSource commands_from(std::vector<CommandLine> commands);

    DecoderStream(CommandSource commands, int chunk, int max_items, QString key, double t0, double end_t,
                  QObject* parent = nullptr);
    ~DecoderStream() override; // stops and waits

    // Commands with a warm form run on a process taken from `pool` when it has one (set before start).
    void set_warm_pool(WarmPool* pool) { _warm = pool; }
    int warm_runs() const { return _warm_runs.load(); }

    void stop();
    bool ready() const;   // an item is queued or the stream has ended
    bool drained() const; // ended and empty
    bool stopped() const { return _stop.load(); }
    // Ended without decoding anything, as `failed` reported.
    bool has_failed() const { return _has_failed.load(); }

    const QString& key() const { return _key; }
    void set_key(const QString& key) { _key = key; }
    double t0() const { return _t0; }
    double end_t() const { return _end_t; }
    // Set when the stream is handed on to the clip that continues its own.
    void set_end_t(double end_t) { _end_t = end_t; }
    int queued() const;
    // The most items queued from now on; any thread may change it (a larger room wakes the thread).
    void set_queue_limit(int items);

signals:
    void failed(const QString& text);

protected:
    struct Item {
        long long seq;
        QByteArray bytes;
    };

    void run() override;
    // Whether an incomplete last chunk is kept (cut to whole samples) rather than dropped.
    virtual std::optional<QByteArray> accept_partial(QByteArray bytes) const = 0;

    mutable std::mutex _mutex;
    std::condition_variable _room;
    std::deque<Item> _queue;
    bool _ended = false;

private:
    // Reads up to `chunk` bytes, giving up early at the end of the output or on stop.
    QByteArray read_chunk(ProcessRunner& runner);
    bool push(QByteArray bytes);

    CommandSource _commands;
    WarmPool* _warm = nullptr;
    std::atomic<int> _warm_runs{0};
    int _chunk;
    int _max_items; // under _mutex
    QString _key;
    double _t0;
    double _end_t;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _has_failed{false};
    long long _count = 0;
};

// Whole raw "bgr0" frames of one picture layer; a trailing half frame is never queued.
class VideoStream : public DecoderStream {
    Q_OBJECT
public:
    static constexpr int MAX_FRAMES = 12;

    VideoStream(CommandSource commands, int w, int h, double fps, QString key, double t0, double end_t,
                QObject* parent = nullptr);
    // The thread calls this class's overrides until it ends, so it must end before this part goes.
    ~VideoStream() override;

    int width() const { return _w; }
    int height() const { return _h; }
    double fps() const { return _fps; }
    // Clips that continue this one and that this decoder plays on into: clip id to key.
    QHash<QString, QString> covers;

    // The newest queued frame due at timeline time t (older due frames are discarded), or nothing;
    // `seq`, when given, receives its sequence number.
    std::optional<QByteArray> pop_due(double t, long long* seq = nullptr);
    // The stream's first frame (the picture at t0) while it is still queued, left in place; or nothing.
    std::optional<QByteArray> first_frame() const;

protected:
    std::optional<QByteArray> accept_partial(QByteArray) const override { return std::nullopt; }

private:
    int _w;
    int _h;
    double _fps;
};

// PCM blocks of one audible clip; a trailing short block is kept, cut to whole 16-bit stereo frames.
class AudioStream : public DecoderStream {
    Q_OBJECT
public:
    static constexpr int CHUNK_BYTES = 16384;
    static constexpr int MAX_CHUNKS = 40;

    AudioStream(CommandSource commands, QString key, double t0, double end_t, QObject* parent = nullptr);
    ~AudioStream() override;

    // The oldest queued block, or nothing; never blocks.
    std::optional<QByteArray> take();

protected:
    std::optional<QByteArray> accept_partial(QByteArray bytes) const override;
};

// Decodes single frames for the paused monitor and scrubbing. Only the newest request per slot is
// kept; slots are served in the order they were first entered. Results come through `ready`.
class StillWorker : public QThread {
    Q_OBJECT
public:
    explicit StillWorker(QObject* parent = nullptr);
    ~StillWorker() override; // shuts down and waits

    // As DecoderStream::set_warm_pool; set before start.
    void set_warm_pool(WarmPool* pool) { _warm = pool; }
    void request(const QString& slot, const QString& key, const CommandLine& command, int size);
    // The slot's request is no longer wanted: a waiting one is forgotten, one being decoded ends
    // without being handed over. A newer request for the slot lets the one being decoded finish.
    void drop(const QString& slot);
    void shutdown();

signals:
    void ready(const QString& slot, const QString& key, const QByteArray& raw);

protected:
    void run() override;

private:
    bool _running_still_dropped();

    struct Request {
        QString key;
        CommandLine command;
        int size;
    };

    std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<QString> _order; // slots with a pending request, oldest first
    std::map<QString, Request> _pending;
    QString _running_slot; // the slot whose still is being decoded
    bool _running_dropped = false;
    bool _shutdown = false;
    WarmPool* _warm = nullptr;
};

} // namespace qv
