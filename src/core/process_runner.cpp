/*
 * Runs child processes through QProcess, either to completion with run() or as a stream between
 * start() and wait() or stop(). Standard output is read through the pipe, while standard error
 * goes to a temporary file, so it cannot block the child, and its tail is read at the end. start()
 * keeps the options and clears the flags, stop() and wait() set the flags when they kill, and
 * finish_result() combines them with the state of the QProcess into one result. Calls belong on
 * the owning thread; release() followed by adopt() moves the runner to another.
 */
#include "core/process_runner.h"

#include "core/platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>

namespace qv {

namespace {

// A child that dies with the thread that started it. A runner never outlives its thread, so this
// only matters when the whole program is killed outright: FFmpeg must not go on rendering then.
class ChildProcess : public QProcess {
public:
    explicit ChildProcess(bool background) : _background(background) {}

protected:
    // On Unix Qt calls this in the child, after the fork and before the program replaces it, so
    // both settings apply to the child alone.
    void setupChildProcess() override {
        platform::die_with_parent(_parent);
        if (_background)
            platform::run_in_background();
    }

private:
    // Taken when the object is built, in the parent; the same call inside setupChildProcess()
    // would return the child's own id.
    const long long _parent = platform::current_pid();
    const bool _background;
};

} // namespace

namespace {

QStringList non_empty_lines(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split('\n')) {
        QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines;
}

// Opens the file a second time by its name. A null file means none could be created, and the tail
// is empty then.
QString read_tail(QTemporaryFile* file, int lines) {
    if (!file)
        return {};
    constexpr qint64 TAIL_BYTES = 64 * 1024;
    QFile reader(file->fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return {};
    qint64 size = reader.size();
    // Reading starts in the middle of a longer file, so the first line may be cut; that shows just
    // when the last 64 KiB hold no more than the wanted number of lines.
    if (size > TAIL_BYTES)
        reader.seek(size - TAIL_BYTES);
    QStringList all = QString::fromUtf8(reader.readAll()).split('\n');
    while (!all.isEmpty() && all.back().trimmed().isEmpty())
        all.removeLast();
    if (all.size() > lines)
        all = all.mid(all.size() - lines);
    return all.join('\n');
}

} // namespace

// What the program wrote itself comes first, then the causes from most to least specific. The exit
// code is tested last because finish_result() sets it to -1 for crashed, timed-out and cancelled
// runs. A successful run that wrote nothing gives an empty text.
QString ProcessResult::last_error_line() const {
    QStringList lines = non_empty_lines(err_tail);
    if (!lines.isEmpty())
        return lines.back();
    if (!started)
        return start_error.isEmpty() ? QStringLiteral("the program could not be started") : start_error;
    if (timed_out)
        return QStringLiteral("the program did not finish in time");
    if (crashed)
        return QStringLiteral("the program crashed");
    if (cancelled)
        return QStringLiteral("cancelled");
    if (exit_code != 0)
        return QStringLiteral("the program failed with exit code %1").arg(exit_code);
    return {};
}

QString ProcessResult::error_lines(int n) const {
    QStringList lines = non_empty_lines(err_tail);
    if (lines.isEmpty())
        return last_error_line();
    if (lines.size() > n)
        lines = lines.mid(lines.size() - n);
    return lines.join('\n');
}

// Hands the words on in the byte encoding that the platform's measure counts: UTF-8 or the local
// file name encoding.
bool command_fits(const QStringList& argv, const platform::CommandLimit& limit) {
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(argv.size()));
    for (const QString& word : argv)
        words.push_back((platform::PATHS_ARE_UTF8 ? word.toUtf8() : QFile::encodeName(word)).toStdString());
    return platform::command_fits(words, limit);
}

ProcessRunner::ProcessRunner() = default;

// A grace of 0 skips the polite request, so destruction goes straight to the kill.
ProcessRunner::~ProcessRunner() {
    if (running())
        stop(0);
}

ProcessResult ProcessRunner::run(const QString& program, const QStringList& args, const RunOptions& options) {
    ProcessRunner runner;
    if (!runner.start(program, args, options))
        return runner.finish_result();
    // In the options 0 means no time-out, but wait() would take 0 as already expired, so it is
    // turned into -1.
    return runner.wait(options.timeout_ms > 0 ? options.timeout_ms : -1);
}

bool ProcessRunner::start(const QString& program, const QStringList& args, const RunOptions& options) {
    // A process left from an earlier start ends first. stop() sets _cancelled, which is why the
    // flags are cleared after it.
    if (running())
        stop(0);
    _options = options;
    _cancelled = false;
    _timed_out = false;
    _process = std::make_unique<ChildProcess>(options.background);
    _process->setProgram(program);
    _process->setArguments(args);
    // Reading the null device ends at once, so a child that asks for input does not hang.
    if (!options.input_pipe)
        _process->setStandardInputFile(QProcess::nullDevice());
    if (!options.capture_stdout)
        _process->setStandardOutputFile(QProcess::nullDevice());
    if (!options.working_dir.isEmpty())
        _process->setWorkingDirectory(options.working_dir);
    _err_file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/qv-stderr-XXXXXX.log"));
    // Opening creates the file and fixes its name; it is then closed so that the child can write
    // to it by that name. Without a file the run still goes ahead, with standard error discarded.
    if (_err_file->open()) {
        _err_file->close();
        _process->setStandardErrorFile(_err_file->fileName());
    } else {
        _err_file.reset();
        _process->setStandardErrorFile(QProcess::nullDevice());
    }
#ifdef Q_OS_WIN
    // No console window may flash up for FFmpeg (CREATE_NO_WINDOW).
    const unsigned long flags =
        platform::CHILD_CREATION_FLAGS | (options.background ? platform::BACKGROUND_CREATION_FLAGS : 0UL);
    _process->setCreateProcessArgumentsModifier(
        [flags](QProcess::CreateProcessArguments* arguments) { arguments->flags |= flags; });
#endif
    _process->start(options.input_pipe ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    return _process->waitForStarted(10000);
}

bool ProcessRunner::running() const {
    return _process && _process->state() != QProcess::NotRunning;
}

// Output can remain buffered after the process has ended, so both conditions are needed; no
// process at all counts as the end.
bool ProcessRunner::at_end() const {
    return !_process || (_process->state() == QProcess::NotRunning && _process->bytesAvailable() == 0);
}

qint64 ProcessRunner::pid() const {
    return running() ? _process->processId() : 0;
}

// Closing the channel tells the child that its input is complete. The limit wait_ms applies to
// each wait, so a child that keeps taking bytes slowly may need longer in total.
bool ProcessRunner::send_input(const QByteArray& bytes, int wait_ms) {
    if (!running() || !_options.input_pipe)
        return false;
    if (_process->write(bytes) != bytes.size())
        return false;
    while (_process->bytesToWrite() > 0) {
        if (!_process->waitForBytesWritten(wait_ms))
            return false;
    }
    _process->closeWriteChannel();
    return running();
}

void ProcessRunner::release() {
    // No thread owns the objects then, so any thread may pull them to itself (Qt allows exactly that).
    if (_process)
        _process->moveToThread(nullptr);
    if (_err_file)
        _err_file->moveToThread(nullptr);
}

// Must run on the thread that takes over. Qt lets a thread pull an object to itself just when the
// object has no thread, so release() has to come first.
void ProcessRunner::adopt() {
    if (_process)
        _process->moveToThread(QThread::currentThread());
    if (_err_file)
        _err_file->moveToThread(QThread::currentThread());
}

// Waits only when nothing is buffered. An empty result can mean that the wait expired; at_end()
// tells that apart from the end.
QByteArray ProcessRunner::read(qint64 max_bytes, int wait_ms) {
    if (!_process)
        return {};
    if (_process->bytesAvailable() == 0 && _process->state() != QProcess::NotRunning)
        _process->waitForReadyRead(wait_ms);
    return _process->read(max_bytes);
}

QByteArray ProcessRunner::read_exact(qint64 bytes, int wait_ms) {
    QByteArray data;
    if (!_process)
        return data;
    data.reserve(static_cast<int>(bytes));
    while (data.size() < bytes) {
        if (_process->bytesAvailable() == 0) {
            if (_process->state() == QProcess::NotRunning)
                break;
            // A wait can fail because the process ended while its last bytes arrived, so the
            // buffer is looked at again before giving up.
            if (!_process->waitForReadyRead(wait_ms) && _process->bytesAvailable() == 0)
                break;
        }
        data += _process->read(bytes - data.size());
    }
    return data;
}

// There are three answers: a line, an empty array when wait_ms passes (or the line is blank), and
// no value at the end of the output. Complete lines still buffered are delivered after the process
// has ended.
std::optional<QByteArray> ProcessRunner::read_line(int wait_ms) {
    if (!_process)
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    while (!_process->canReadLine()) {
        if (_process->state() == QProcess::NotRunning) {
            // A last line without a line feed would not satisfy canReadLine(), so it is handed out
            // here.
            if (_process->bytesAvailable() > 0)
                return _process->readAll();
            return std::nullopt;
        }
        // The limit covers the whole call: with 1000 ms allowed and 400 gone, the next wait gets
        // 600.
        int left = wait_ms - static_cast<int>(clock.elapsed());
        if (left <= 0)
            return QByteArray();
        _process->waitForReadyRead(left);
    }
    QByteArray line = _process->readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Returns before touching _cancelled when the process has already ended, so a run that finished by
// itself is not reported as cancelled.
void ProcessRunner::stop(int grace_ms) {
    if (!running())
        return;
    _cancelled = true;
    if (grace_ms > 0) {
        _process->terminate();
        if (_process->waitForFinished(grace_ms))
            return;
    }
    _process->kill();
    _process->waitForFinished(5000);
}

ProcessResult ProcessRunner::wait(int timeout_ms) {
    if (_process && _process->state() != QProcess::NotRunning) {
        QElapsedTimer clock;
        clock.start();
        // Drain standard output while waiting so a chatty child never blocks on a full pipe.
        QByteArray collected;
        while (_process->state() != QProcess::NotRunning) {
            if (_options.cancel && _options.cancel->load()) {
                _cancelled = true;
                _process->kill();
                _process->waitForFinished(5000);
                break;
            }
            // The wait is sliced so the cancel flag is seen within about 50 ms and output is
            // drained regularly. With a limit of 120 ms and 100 elapsed, the slice shrinks to 20.
            int slice = _options.cancel ? 50 : 200;
            if (timeout_ms >= 0) {
                qint64 left = timeout_ms - clock.elapsed();
                if (left <= 0) {
                    _timed_out = true;
                    _process->kill();
                    _process->waitForFinished(5000);
                    break;
                }
                slice = static_cast<int>(std::min<qint64>(left, slice));
            }
            _process->waitForFinished(slice);
            if (_options.capture_stdout)
                collected += _process->readAllStandardOutput();
        }
        // Collects what arrived after the last slice. This must precede finish_result(), which
        // reads standard output too and whose result.out is then replaced by the collected bytes.
        if (_options.capture_stdout)
            collected += _process->readAllStandardOutput();
        ProcessResult result = finish_result();
        result.out = collected;
        return result;
    }
    return finish_result();
}

// Without a process the default result stands: not started, exit code -1.
ProcessResult ProcessRunner::finish_result() {
    ProcessResult result;
    if (!_process)
        return result;
    result.started = _process->error() != QProcess::FailedToStart;
    if (!result.started)
        result.start_error = _process->errorString();
    result.timed_out = _timed_out;
    // A time-out outranks a cancellation. Our own kills also look like crashes to QProcess, so
    // crashed is set just when neither flag explains the end.
    result.cancelled = _cancelled && !_timed_out;
    result.crashed = result.started && _process->exitStatus() == QProcess::CrashExit && !_timed_out && !_cancelled;
    result.exit_code = result.started ? _process->exitCode() : -1;
    if (result.crashed || result.timed_out || result.cancelled)
        result.exit_code = -1;
    if (_options.capture_stdout)
        result.out = _process->readAllStandardOutput();
    result.err_tail = read_tail(_err_file.get(), _options.err_tail_lines);
    return result;
}

} // namespace qv
