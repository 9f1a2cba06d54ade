#pragma once

#include "core/platform.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class QProcess;
class QTemporaryFile;

namespace qv {

// A run that a process started ahead of need can do instead of a command, with the same output: the
// process is started as `program` with `args` (nothing of the run in them), then gets `input` on its
// standard input.
struct WarmRun {
    QStringList args;
    QByteArray input;
};

// A program and its arguments, as one child process will get them (never through a shell).
struct CommandLine {
    QString program;
    QStringList args;
    std::optional<WarmRun> warm = std::nullopt; // the same output from a waiting process, where one can give it
};

// How a child process ended.
struct ProcessResult {
    bool started = false;   // false: the program could not be started at all
    bool timed_out = false; // killed because the time-out passed
    bool crashed = false;   // ended by a signal
    bool cancelled = false; // killed on request
    int exit_code = -1;
    QByteArray out;      // standard output, when captured
    QString err_tail;    // the last lines of standard error
    QString start_error; // why the program did not start

    bool ok() const { return started && !timed_out && !crashed && !cancelled && exit_code == 0; }
    // The last non-empty line of standard error, or a description of how the process failed.
    QString last_error_line() const;
    // The last `n` non-empty lines of standard error joined by line feeds.
    QString error_lines(int n) const;
};

struct RunOptions {
    int timeout_ms = 0;         // 0: no time-out
    bool capture_stdout = true; // false: standard output is discarded
    int err_tail_lines = 20;    // lines of standard error kept in the result
    QString working_dir;        // empty: inherit
    // When set, run() and wait() poll it and kill the process once it reads true (result: cancelled).
    const std::atomic<bool>* cancel = nullptr;
    // Standard input is a pipe the caller writes once with `send_input` (else it is empty).
    bool input_pipe = false;
    // Work nobody waits for: the process runs at the lowest priority, behind all other work.
    bool background = false;
};

// Whether a child process may be started with `argv` (program first) within the system's room for a
// command line, `limit`.
bool command_fits(const QStringList& argv, const platform::CommandLimit& limit = platform::command_limit());

// The one place that starts child processes. Arguments are always a list, standard input is empty,
// standard error goes to a private temporary file whose tail is kept. A runner belongs to the thread
// that created it, unless it is released: a released runner belongs to no thread until one adopts it.
class ProcessRunner {
public:
    ProcessRunner();
    ~ProcessRunner(); // kills a process that still runs and waits for it

    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    // Runs to completion (or the time-out, which kills the process).
    static ProcessResult run(const QString& program, const QStringList& args, const RunOptions& options = {});
    static ProcessResult run(const CommandLine& command, const RunOptions& options = {}) {
        return run(command.program, command.args, options);
    }

    // Streaming use: start, then read standard output while it runs.
    bool start(const QString& program, const QStringList& args, const RunOptions& options = {});
    bool start(const CommandLine& command, const RunOptions& options = {}) {
        return start(command.program, command.args, options);
    }
    bool running() const;
    // The process has ended and every byte of its output has been read.
    bool at_end() const;
    // Reads up to `max_bytes`, waiting up to `wait_ms` for data; empty at the end of the stream.
    QByteArray read(qint64 max_bytes, int wait_ms = 100);
    // Reads exactly `bytes` unless the stream ends or `wait_ms` passes without new data.
    QByteArray read_exact(qint64 bytes, int wait_ms = 5000);
    // Reads one line (without its line end); absent at the end of the stream.
    std::optional<QByteArray> read_line(int wait_ms = 1000);
    // Asks the process to end, then kills it after `grace_ms`; always waits for it.
    void stop(int grace_ms = 500);
    // Waits for the end; kills it when `timeout_ms` (>= 0) passes. Returns how it ended.
    ProcessResult wait(int timeout_ms = -1);
    // The process id while it runs, else 0.
    qint64 pid() const;
    // Started with `input_pipe`: writes all of `bytes` to standard input, then closes it. False when the
    // process no longer runs or does not take them within `wait_ms`.
    bool send_input(const QByteArray& bytes, int wait_ms = 2000);
    // Hands a started runner over to another thread: `release` on the thread that owns it, then
    // `adopt` on the thread that uses it from then on (which may be the same).
    void release();
    void adopt();

private:
    ProcessResult finish_result();

    std::unique_ptr<QProcess> _process;
    std::unique_ptr<QTemporaryFile> _err_file;
    RunOptions _options;
    bool _cancelled = false;
    bool _timed_out = false;
};

} // namespace qv
