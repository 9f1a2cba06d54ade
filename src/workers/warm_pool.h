#pragma once

#include "core/ffmpeg_tools/warm_graphs.h"
#include "core/process_runner.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

// Processes started ahead of need on a thread of its own, so that a decoder finds one that has loaded
// its program already and only has to be told what to do (`CommandLine::warm`). Before starting any it
// learns, for the files it is told of, whether they can be decoded that way. Any thread may take an
// idle process; it is handed over to that thread.
class WarmPool {
public:
    WarmPool();
    ~WarmPool(); // shuts down

    // Keep `count` idle processes started as `program` with `args` (0 stops keeping them).
    void keep(const QString& program, const QStringList& args, int count);
    // Files whose facts decoders will need (`learn_movie_facts`), in the order given, those needed
    // now before those needed later; each is learned once, taking turns with starting processes.
    void learn(const QStringList& paths, FactsNeed need);
    // While held nothing new is started or learned: playback needs the processor.
    void hold(bool on);
    // Replacements wait until no process was taken for this long: a burst of decoders being started
    // gets the processor to itself.
    static constexpr int QUIET_MS = 250;
    // An idle process started as `program` with `args`, handed to the calling thread; or nothing.
    std::unique_ptr<ProcessRunner> take(const QString& program, const QStringList& args);
    // Stops the keeper thread and every idle process (waiting for them).
    void shutdown();
    int idle() const;

private:
    class Keeper : public QThread {
    public:
        explicit Keeper(WarmPool* pool) : _pool(pool) {}

    protected:
        void run() override { _pool->_run(); }

    private:
        WarmPool* _pool;
    };
    struct Kind {
        QString program;
        QStringList args;
        int count = 0;
        std::deque<std::unique_ptr<ProcessRunner>> idle;
    };

    void _run();
    // The kind to start one more process of, or nothing (under the lock).
    Kind* _short_kind();
    // The kind started as `program` with `args`, or the end of `_kinds` (under the lock).
    std::list<Kind>::iterator _kind(const QString& program, const QStringList& args);

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::list<Kind> _kinds; // a list: its processes never move
    struct ToLearn {
        QString path;
        FactsNeed need;
    };
    std::deque<ToLearn> _to_learn; // those needed now first, each group in the order asked for
    QSet<QString> _asked_for;      // every file ever asked for, queued, learned or known
    bool _held = false;
    bool _learn_next = true;
    std::chrono::steady_clock::time_point _last_take{};
    bool _shut = false;
    Keeper _keeper{this};
};

} // namespace qv
