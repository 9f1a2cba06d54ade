/*
 * Keeps started processes waiting per command line and learns facts about movie files, both on one
 * background thread that is started on demand. keep() sets how many processes of a kind should
 * wait, take() removes one and wakes the thread to refill, and learn() queues files. One mutex
 * guards the lists, flags and time of the last take; starting a process and learning a file happen
 * with it unlocked. A waiting process is released by the thread that started it and adopted by the
 * one that takes or ends it.
 */
#include "workers/warm_pool.h"

#include "core/ffmpeg_tools/warm_graphs.h"

namespace qv {

namespace {

constexpr int STOP_WAIT_MS = 2000;

// A process handed from one thread to another: nobody owns it on the way.
std::unique_ptr<ProcessRunner> adopted(std::unique_ptr<ProcessRunner> runner) {
    if (runner)
        runner->adopt();
    return runner;
}

} // namespace

WarmPool::WarmPool() = default;

WarmPool::~WarmPool() {
    shutdown();
}

// `count` replaces the earlier number, it does not add to it. With 3 idle and a count of 1, two
// are moved out and ended; a negative count acts as 0.
void WarmPool::keep(const QString& program, const QStringList& args, int count) {
    // Collected under the lock but ended after it, so that other callers do not wait while
    // processes are being ended.
    std::vector<std::unique_ptr<ProcessRunner>> surplus;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_shut)
            return;
        auto kind = _kind(program, args);
        if (kind == _kinds.end()) {
            if (count <= 0)
                return;
            Kind added;
            added.program = program;
            added.args = args;
            _kinds.push_back(std::move(added));
            kind = std::prev(_kinds.end());
        }
        kind->count = std::max(0, count);
        while (static_cast<int>(kind->idle.size()) > kind->count) {
            surplus.push_back(std::move(kind->idle.back()));
            kind->idle.pop_back();
        }
        if (!_keeper.isRunning())
            _keeper.start(QThread::LowPriority);
        _wake.notify_all();
    }
    for (std::unique_ptr<ProcessRunner>& runner : surplus)
        adopted(std::move(runner)).reset();
}

void WarmPool::learn(const QStringList& paths, FactsNeed need) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_shut)
        return;
    auto later = [](const ToLearn& queued) { return queued.need == FactsNeed::Later; };
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        if (_asked_for.contains(path)) {
            // Asked for before: only a file still waiting to be learned later moves up.
            if (need == FactsNeed::Later)
                continue;
            auto queued = std::find_if(_to_learn.begin(), _to_learn.end(),
                                       [&](const ToLearn& q) { return q.path == path && q.need == FactsNeed::Later; });
            // Not in the queue as Later: it is already queued as Now, being learned or dealt with,
            // so there is nothing to move.
            if (queued == _to_learn.end())
                continue;
            _to_learn.erase(queued);
        } else {
            // Each file is looked at once: an engine asks again on every refresh.
            _asked_for.insert(path);
            if (movie_facts(path))
                continue;
        }
        // Now files go behind the other Now files and ahead of the first Later one: adding N2 to
        // [N1, L1] gives [N1, N2, L1]. Later files go to the end.
        const auto at =
            need == FactsNeed::Now ? std::find_if(_to_learn.begin(), _to_learn.end(), later) : _to_learn.end();
        _to_learn.insert(at, {path, need});
    }
    if (!_to_learn.empty() && !_keeper.isRunning())
        _keeper.start(QThread::LowPriority);
    _wake.notify_all();
}

// Pauses only the choice of new work: a start or a lookup under way is completed, and take() still
// hands out idle processes.
void WarmPool::hold(bool on) {
    std::lock_guard<std::mutex> lock(_mutex);
    _held = on;
    _wake.notify_all();
}

// Returns null when no live process of exactly this program and argument list is waiting; it never
// starts one itself. The longest waiting process goes first.
std::unique_ptr<ProcessRunner> WarmPool::take(const QString& program, const QStringList& args) {
    while (true) {
        std::unique_ptr<ProcessRunner> runner;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            auto kind = _kind(program, args);
            if (kind == _kinds.end() || kind->idle.empty())
                return nullptr;
            runner = std::move(kind->idle.front());
            kind->idle.pop_front();
            // Puts off the next start until QUIET_MS after this take, so that refilling does not
            // compete with the caller's work.
            _last_take = std::chrono::steady_clock::now();
            _wake.notify_all();
        }
        runner = adopted(std::move(runner));
        if (runner->running())
            return runner;
        // It ended while it waited (killed from outside): the next one may still be there.
    }
}

int WarmPool::idle() const {
    std::lock_guard<std::mutex> lock(_mutex);
    int count = 0;
    for (const Kind& kind : _kinds)
        count += static_cast<int>(kind.idle.size());
    return count;
}

// The flag is raised first so that the thread stops choosing work and stores no further process;
// the lists are emptied after the wait. The flag is never cleared, so later keep() and learn()
// calls do nothing. A second call finds no processes left.
void WarmPool::shutdown() {
    std::vector<std::unique_ptr<ProcessRunner>> idle;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _shut = true;
        _wake.notify_all();
    }
    // Bounded at 8000 ms, in case a start or a lookup is slow to return.
    _keeper.wait(STOP_WAIT_MS * 4);
    save_movie_facts(); // what a batch cut short had learned
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (Kind& kind : _kinds)
            for (std::unique_ptr<ProcessRunner>& runner : kind.idle)
                idle.push_back(std::move(runner));
        _kinds.clear();
    }
    for (std::unique_ptr<ProcessRunner>& runner : idle)
        adopted(std::move(runner)).reset(); // kills it and waits
}

std::list<WarmPool::Kind>::iterator WarmPool::_kind(const QString& program, const QStringList& args) {
    return std::find_if(_kinds.begin(), _kinds.end(),
                        [&](const Kind& k) { return k.program == program && k.args == args; });
}

// The kind added first is filled first. The pointer is good only while the caller holds the mutex.
WarmPool::Kind* WarmPool::_short_kind() {
    for (Kind& kind : _kinds)
        if (static_cast<int>(kind.idle.size()) < kind.count)
            return &kind;
    return nullptr;
}

void WarmPool::_run() {
    while (true) {
        std::optional<ToLearn> learning;
        QString program;
        QStringList args;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            const auto quiet = std::chrono::milliseconds(QUIET_MS);
            // Each wake-up, spurious ones included, judges the whole state afresh under the lock.
            while (true) {
                if (_shut)
                    return;
                // Learning and starting take turns, so that neither waits for all of the other.
                Kind* kind = _held ? nullptr : _short_kind();
                const auto ready_at = _last_take + quiet;
                const bool may_start = kind && std::chrono::steady_clock::now() >= ready_at;
                // With both sorts of work ready, the flag flips after each step: learn, start,
                // learn, start. During the quiet time after a take no start is allowed, so
                // learning goes on alone.
                if (!_held && !_to_learn.empty() && (_learn_next || !may_start)) {
                    learning = std::move(_to_learn.front());
                    _to_learn.pop_front();
                    _learn_next = false;
                    break;
                }
                if (may_start) {
                    // Copied because the kind may be changed or removed once the lock is gone.
                    program = kind->program;
                    args = kind->args;
                    _learn_next = true;
                    break;
                }
                // A kind that is short but still in its quiet time needs a timed sleep, as no
                // notification marks the end of it. Otherwise only new work, a hold change or
                // shutdown can matter, and each of them notifies.
                if (kind)
                    _wake.wait_until(lock, ready_at);
                else
                    _wake.wait(lock);
            }
        }
        if (learning) {
            learn_movie_facts(learning->path, learning->need);
            bool batch_done = false;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                batch_done = _to_learn.empty();
            }
            // Saved once when the queue runs empty, not after each file.
            if (batch_done)
                save_movie_facts();
            continue;
        }
        auto runner = std::make_unique<ProcessRunner>();
        RunOptions options;
        options.input_pipe = true;
        options.err_tail_lines = 20;
        if (!runner->start(program, args, options)) {
            // A program that does not start is not tried again until it is asked for anew.
            std::lock_guard<std::mutex> lock(_mutex);
            // Looked up again, since the list was unlocked during the start. Leaving the count as
            // it was would make this loop pick the same kind over and over.
            if (auto kind = _kind(program, args); kind != _kinds.end())
                kind->count = 0;
            continue;
        }
        runner->release();
        std::lock_guard<std::mutex> lock(_mutex);
        auto kind = _kind(program, args);
        // The count may have dropped, or shutdown begun, while the process was starting; one that
        // is no longer wanted is ended here instead of stored.
        if (kind != _kinds.end() && static_cast<int>(kind->idle.size()) < kind->count && !_shut)
            kind->idle.push_back(std::move(runner));
        else
            adopted(std::move(runner)).reset();
    }
}

} // namespace qv
