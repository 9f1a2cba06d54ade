/*
 * Runs FFmpeg commands on background threads and passes their raw output to the interface thread.
 * A decoder stream cuts standard output into fixed-size numbered chunks and holds them in a
 * bounded queue: its thread sleeps while the queue is full, and a reader taking chunks wakes it.
 * Video readers pick the newest frame due at a time, sound readers take blocks in order. The still
 * worker instead serves one request at a time and reports each result by signal, an empty one for
 * a failure. The queues and the pending requests are guarded by a mutex, while the stream's stop
 * flag is atomic so that reads outside the lock notice it.
 */
#include "ui/preview/decoder_streams.h"

#include <QElapsedTimer>

#include <chrono>

namespace qv {

namespace {

// The longest `push` sleeps before it looks at `_stop` again by itself, even without a
// notification.
constexpr auto WAKE_INTERVAL = std::chrono::milliseconds(50);
constexpr int REAP_MS = 2000;
constexpr int STILL_TIMEOUT_MS = 20000;
// How soon a still being decoded notices that it was dropped.
constexpr int DROP_POLL_MS = 10;

} // namespace

StartedCommand start_command(const CommandLine& command, WarmPool* pool, const RunOptions& options) {
    StartedCommand started;
    if (command.warm && pool) {
        started.runner = pool->take(command.program, command.warm->args);
        // A pool process that refuses its input is given up: the assignment below replaces it with
        // a fresh runner and the command starts cold.
        if (started.runner && started.runner->send_input(command.warm->input)) {
            started.started = started.warm = true;
            return started;
        }
    }
    started.runner = std::make_unique<ProcessRunner>();
    started.started = started.runner->start(command, options);
    return started;
}

// ---- DecoderStream -------------------------------------------------------------------------------

DecoderStream::CommandSource DecoderStream::commands_from(std::vector<CommandLine> commands) {
    // The list and the position are shared, so copies of the returned function go on from one
    // position and each command is handed out once.
    auto list = std::make_shared<std::vector<CommandLine>>(std::move(commands));
    auto next = std::make_shared<size_t>(0);
    return [list, next]() -> std::optional<CommandLine> {
        if (*next >= list->size())
            return std::nullopt;
        return (*list)[(*next)++];
    };
}

DecoderStream::DecoderStream(CommandSource commands, int chunk, int max_items, QString key, double t0, double end_t,
                             QObject* parent)
    : QThread(parent), _commands(std::move(commands)), _chunk(chunk), _max_items(max_items), _key(std::move(key)),
      _t0(t0), _end_t(end_t) {}

DecoderStream::~DecoderStream() {
    stop();
    wait();
}

void DecoderStream::stop() {
    // The flag is set before the lock is taken: `push` checks it under the same lock, so no chunk
    // can enter the queue after it is cleared here.
    _stop = true;
    std::lock_guard<std::mutex> lock(_mutex);
    // Nobody reads a stopped stream: its queued frames go now, not when the thread object does.
    _queue.clear();
    _room.notify_all();
}

bool DecoderStream::ready() const {
    std::lock_guard<std::mutex> lock(_mutex);
    // An ended stream counts as ready even when empty, so a caller waiting for its first chunk
    // isn't held up by one that failed.
    return !_queue.empty() || _ended;
}

bool DecoderStream::drained() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _ended && _queue.empty();
}

void DecoderStream::set_queue_limit(int items) {
    std::lock_guard<std::mutex> lock(_mutex);
    // At least one item is allowed, since with a limit of 0 `push` would wait until the stream is
    // stopped. Lowering the limit leaves what is already queued in place.
    _max_items = std::max(1, items);
    _room.notify_all();
}

int DecoderStream::queued() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_queue.size());
}

QByteArray DecoderStream::read_chunk(ProcessRunner& runner) {
    QByteArray data;
    data.reserve(_chunk);
    while (data.size() < _chunk && !_stop) {
        // Only the missing bytes are asked for, so the start of the next frame stays with the
        // runner. The 50 ms limit bounds how late a stop is noticed.
        QByteArray part = runner.read(_chunk - data.size(), 50);
        // An empty read can be a mere timeout; only the end of the output finishes the chunk
        // early.
        if (part.isEmpty()) {
            if (runner.at_end())
                break;
            continue;
        }
        data += part;
    }
    return data;
}

bool DecoderStream::push(QByteArray bytes) {
    std::unique_lock<std::mutex> lock(_mutex);
    while (static_cast<int>(_queue.size()) >= _max_items && !_stop)
        _room.wait_for(lock, WAKE_INTERVAL);
    if (_stop)
        return false;
    // `_count` runs on from one command to the next, so the pieces of a reversed clip form one
    // sequence and `pop_due` can turn a number into a time.
    _queue.push_back({_count++, std::move(bytes)});
    return true;
}

// Takes commands one after another until none is left, one fails to start or the stream is
// stopped. `_ended` is set on every way out, as `ready` and `drained` depend on it.
void DecoderStream::run() {
    bool read_anything = false;
    bool start_failed = false;
    QString last_error;
    while (!_stop) {
        std::optional<CommandLine> command = _commands ? _commands() : std::nullopt;
        if (!command)
            break;
        RunOptions options;
        options.err_tail_lines = 20;
        StartedCommand started = start_command(*command, _warm, options);
        ProcessRunner& runner = *started.runner;
        if (!started.started) {
            last_error = runner.wait(0).last_error_line();
            start_failed = true;
            break;
        }
        if (started.warm)
            ++_warm_runs;
        while (!_stop) {
            QByteArray bytes = read_chunk(runner);
            if (bytes.isEmpty())
                break;
            bool partial = bytes.size() < _chunk;
            if (partial) {
                // A short chunk is the command's last. The subclass decides what is left of it:
                // video gives up the half frame, sound keeps the whole samples.
                std::optional<QByteArray> kept = accept_partial(std::move(bytes));
                if (!kept || kept->isEmpty())
                    break;
                bytes = std::move(*kept);
            }
            read_anything = true;
            if (!push(std::move(bytes)) || partial)
                break;
        }
        if (runner.running())
            runner.stop(0);
        ProcessResult result = runner.wait(REAP_MS);
        if (!result.err_tail.trimmed().isEmpty())
            last_error = result.err_tail.trimmed().split('\n').last().trimmed();
    }
    // A stop is no failure. Error text alone counts only when nothing was read, as FFmpeg also
    // writes complaints during runs that give output; a command that could not start counts in
    // either case.
    const bool failing = !_stop && (start_failed || (!read_anything && !last_error.isEmpty()));
    // Ended before the failure is reported, so whoever hears of it finds the stream ready.
    _has_failed = failing;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _ended = true;
    }
    if (failing)
        emit failed(QStringLiteral("Preview: ") + last_error);
}

// ---- VideoStream ---------------------------------------------------------------------------------

VideoStream::VideoStream(CommandSource commands, int w, int h, double fps, QString key, double t0, double end_t,
                         QObject* parent)
    : DecoderStream(std::move(commands), w * h * 4, MAX_FRAMES, std::move(key), t0, end_t, parent), _w(w), _h(h),
      _fps(fps > 0 ? fps : 30.0) {}

VideoStream::~VideoStream() {
    stop();
    wait();
}

std::optional<QByteArray> VideoStream::pop_due(double t, long long* seq) {
    const double rel = t - t0();
    std::optional<QByteArray> kept;
    std::lock_guard<std::mutex> lock(_mutex);
    // Frame n is due at n / fps after `t0`. At 30 fps with `t0` 10, a `t` of 10.1 makes frames 0
    // to 3 due and returns frame 3; the small tolerance is needed because 10.1 - 10 comes out
    // slightly below 3 / 30.
    while (!_queue.empty() && static_cast<double>(_queue.front().seq) / _fps <= rel + 0.000001) {
        kept = std::move(_queue.front().bytes);
        if (seq)
            *seq = _queue.front().seq;
        _queue.pop_front();
    }
    // One notification is enough however many frames went, since only the decoder thread waits for
    // room.
    if (kept)
        _room.notify_one();
    return kept;
}

std::optional<QByteArray> VideoStream::first_frame() const {
    std::lock_guard<std::mutex> lock(_mutex);
    // Once frame 0 has been taken, the front of the queue is a later picture and no longer the one
    // at `t0`.
    if (_queue.empty() || _queue.front().seq != 0)
        return std::nullopt;
    return _queue.front().bytes;
}

// ---- AudioStream ---------------------------------------------------------------------------------

AudioStream::AudioStream(CommandSource commands, QString key, double t0, double end_t, QObject* parent)
    : DecoderStream(std::move(commands), CHUNK_BYTES, MAX_CHUNKS, std::move(key), t0, end_t, parent) {}

AudioStream::~AudioStream() {
    stop();
    wait();
}

std::optional<QByteArray> AudioStream::take() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_queue.empty())
        return std::nullopt;
    QByteArray bytes = std::move(_queue.front().bytes);
    _queue.pop_front();
    _room.notify_one();
    return bytes;
}

std::optional<QByteArray> AudioStream::accept_partial(QByteArray bytes) const {
    // Cuts to a multiple of 4 bytes, so 4099 bytes become 4096 and fewer than 4 leave nothing to
    // queue.
    bytes.truncate(bytes.size() - bytes.size() % 4);
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

// ---- StillWorker ---------------------------------------------------------------------------------

StillWorker::StillWorker(QObject* parent) : QThread(parent) {}

StillWorker::~StillWorker() {
    shutdown();
    wait();
}

void StillWorker::request(const QString& slot, const QString& key, const CommandLine& command, int size) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A slot already waiting keeps its place in the order and only its request is replaced, so
    // frequent requests for one slot can't push it behind the others.
    if (_pending.find(slot) == _pending.end())
        _order.push_back(slot);
    _pending[slot] = {key, command, size};
    _wake.notify_one();
}

void StillWorker::drop(const QString& slot) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_pending.erase(slot) > 0)
        _order.erase(std::find(_order.begin(), _order.end(), slot));
    // The still being decoded can't be taken back from here; the flag is polled by `run`, which
    // then stops the process.
    if (slot == _running_slot)
        _running_dropped = true;
}

bool StillWorker::_running_still_dropped() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _running_dropped || _shutdown;
}

void StillWorker::shutdown() {
    std::lock_guard<std::mutex> lock(_mutex);
    _shutdown = true;
    _wake.notify_all();
}

void StillWorker::run() {
    while (true) {
        QString slot;
        Request job;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _wake.wait(lock, [this] { return _shutdown || !_order.empty(); });
            if (_shutdown)
                return;
            slot = _order.front();
            _order.erase(_order.begin());
            // The request leaves the map before it runs, so a newer one for the same slot becomes
            // an entry of its own.
            job = std::move(_pending[slot]);
            _pending.erase(slot);
            _running_slot = slot;
            // Cleared for each job, so a drop meant for the slot's earlier still doesn't end this
            // one.
            _running_dropped = false;
        }
        RunOptions options;
        options.timeout_ms = STILL_TIMEOUT_MS;
        options.err_tail_lines = 1;
        StartedCommand started = start_command(job.command, _warm, options);
        ProcessRunner& runner = *started.runner;
        // A still nobody wants any more (its layer moved on to a cached one, or began to play) ends at
        // once instead of taking the processor from what is wanted now.
        QByteArray out;
        bool dropped = false;
        QElapsedTimer clock;
        clock.start();
        // This clock is also the time limit for a pool process, as `start_command` passes
        // `options` only to a cold start. A command that didn't start skips the loop and ends as
        // an empty result.
        while (started.started && !runner.at_end() && clock.elapsed() < STILL_TIMEOUT_MS) {
            if (_running_still_dropped()) {
                dropped = true;
                break;
            }
            const QByteArray part = runner.read(job.size, DROP_POLL_MS);
            // Output beyond the expected size is read and thrown away, so the process isn't left
            // blocked on a full pipe and can exit by itself.
            if (out.size() < job.size)
                out += part;
        }
        if (runner.running())
            runner.stop(0);
        const ProcessResult result = runner.wait(REAP_MS);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _running_slot.clear();
        }
        if (dropped)
            continue;
        QByteArray raw;
        // A failed run or too few bytes leaves `raw` empty, which tells the receiver that the
        // still could not be decoded.
        if (result.ok() && out.size() >= job.size)
            raw = out.left(job.size);
        emit ready(slot, job.key, raw);
    }
}

} // namespace qv
