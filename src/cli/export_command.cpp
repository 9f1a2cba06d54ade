/*
 * Implements the two export commands on one shared parser: one prints the FFmpeg arguments as
 * JSON, the other runs the export. The running export is driven by signals inside a local event
 * loop, which ends when the flow reports that it has finished. A process signal sets a flag, and a
 * timer in that loop turns the flag into a cancel request.
 */
#include "cli/commands.h"
#include "core/ffmpeg_tools.h"
#include "core/json.h"
#include "core/platform.h"
#include "core/project.h"
#include "ui/export_flow.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace qv::cli {

namespace {

// Shared between the signal handler and the poll timer in run_export.
std::atomic<bool> interrupted{false};

// A signal can arrive in the middle of any other work, so the handler stores a flag and leaves the
// cancelling to the event loop.
extern "C" void on_interrupt(int) {
    interrupted = true;
}

struct ExportArgs {
    QString project;
    ExportRequest request;
    GraphForm form = GraphForm::direct; // export-command --reference: the reference graph
};

// Parses PROJECT OUT and the options; an error text on failure.
std::optional<QString> parse(const QString& name, const QStringList& args, ExportArgs& parsed) {
    QStringList positional;
    std::optional<QString> format_word;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument as the option's value and moves `i` past it; empty when the
        // option is the last word.
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (a == QLatin1String("--format") || a == QLatin1String("--quality") || a == QLatin1String("--size") ||
            a == QLatin1String("--gpu")) {
            const std::optional<QString> v = value();
            if (!v)
                return QStringLiteral("%1: %2 needs a value").arg(name, a);
            if (a == QLatin1String("--format")) {
                format_word = v->toLower();
            } else if (a == QLatin1String("--quality")) {
                // Maps the command-line words to the quality names that the export request
                // carries, so "DRAFT" becomes "Draft (fastest)".
                static const QMap<QString, QString> names{
                    {"high", "High"}, {"medium", "Medium"}, {"low", "Low"}, {"draft", "Draft (fastest)"}};
                if (!names.contains(v->toLower()))
                    return QStringLiteral("%1: --quality must be high, medium, low or draft").arg(name);
                parsed.request.quality = names.value(v->toLower());
            } else if (a == QLatin1String("--size")) {
                const std::optional<QSize> size = parse_size(*v);
                if (!size)
                    return QStringLiteral("%1: --size must be WxH with sides from 2 to 16384").arg(name);
                parsed.request.size = *size;
            } else {
                bool known = false;
                for (const GpuEncoder& e : GPU_ENCODERS)
                    known = known || *v == QLatin1String(e.name);
                if (!known)
                    return QStringLiteral("%1: unknown GPU encoder %2").arg(name, *v);
                parsed.request.gpu = *v;
            }
        } else if (a == QLatin1String("--reference") && name == QLatin1String("export-command")) {
            parsed.form = GraphForm::reference;
        } else if (a.startsWith(QLatin1String("--"))) {
            return QStringLiteral("%1: unknown option %2").arg(name, a);
        } else {
            positional << a;
        }
    }
    if (positional.size() != 2)
        return QStringLiteral("%1: expected PROJECT OUT").arg(name);
    parsed.project = positional[0];
    parsed.request.out_path = QFileInfo(positional[1]).absoluteFilePath();
    // --format wins over the ending of OUT, and a name without an ending falls back to mp4:
    // "clip.webm" selects webm, "clip" selects mp4.
    const QString ext = format_word ? *format_word : QFileInfo(positional[1]).suffix().toLower();
    const ExportFormat* format = export_format_for_ext(ext.isEmpty() ? QStringLiteral("mp4") : ext);
    if (!format)
        return QStringLiteral("%1: --format must be mp4, webm or mov").arg(name);
    parsed.request.format = QString::fromLatin1(format->name);
    return std::nullopt;
}

// Rounds to whole seconds first, so 59.6 gives "1:00" and not "0:60". Minutes are not folded into
// hours: 3700 gives "61:40".
QString clock_text(double seconds) {
    const int s = static_cast<int>(std::max(0.0, seconds) + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// A bar with the time left on a terminal; whole-percent lines for logs and pipes.
class ProgressReport {
public:
    ProgressReport() : _tty(platform::error_stream_is_terminal()) { _clock.start(); }
    // `f` is the finished fraction from 0 to 1, and the bar has 30 cells. At 0.25 after 30 seconds
    // it fills 7 cells and the time left is 30 * 0.75 / 0.25 = 90 seconds, shown as "1:30". Up to
    // 0.01 the division would give wild guesses, so dashes are shown.
    void show(double f) {
        const int percent = static_cast<int>(f * 100);
        if (_tty) {
            const int filled = static_cast<int>(f * 30);
            const double elapsed = _clock.elapsed() / 1000.0;
            const QString eta = f > 0.01 ? clock_text(elapsed * (1 - f) / f) : QStringLiteral("--:--");
            std::fprintf(stderr, "\r[%s%s] %3d%%  ETA %s ", QByteArray(filled, '#').constData(),
                         QByteArray(30 - filled, '.').constData(), percent, qPrintable(eta));
        } else if (percent != _last) {
            std::fprintf(stderr, "%d%%\n", percent);
        }
        _last = percent;
        std::fflush(stderr);
    }
    // The bar is redrawn with a carriage return and no line break, so later messages would run
    // into it without this one.
    void end() {
        if (_tty && _last >= 0)
            std::fprintf(stderr, "\n");
    }

private:
    bool _tty;
    // -1 means nothing has been shown yet, so that 0% still counts as a change in the log form.
    int _last = -1;
    QElapsedTimer _clock;
};

} // namespace

int run_export_command(const QStringList& args) {
    ExportArgs parsed;
    if (std::optional<QString> error = parse(QStringLiteral("export-command"), args, parsed))
        return report_error(*error, EXIT_USAGE);
    try {
        const Project project = Project::load(parsed.project);
        const ExportAttempt attempt(project, parsed.request);
        // A JSON list keeps every argument whole, line breaks in paths included.
        Json list = Json::array();
        for (const QString& a : attempt.preview_command(parsed.form))
            list.push_back(utf8(a));
        print_out(QString::fromStdString(write_json(list, JsonStyle::Compact)) + QLatin1Char('\n'));
        return EXIT_OK;
    } catch (const std::exception& e) {
        return report_error(QString::fromUtf8(e.what()), EXIT_FAILED);
    }
}

int run_export(const QStringList& args) {
    ExportArgs parsed;
    if (std::optional<QString> error = parse(QStringLiteral("export"), args, parsed))
        return report_error(*error, EXIT_USAGE);
    // Ctrl+C, a polite kill and a closed terminal all cancel the export, so FFmpeg is stopped and the
    // partial output, the title and reversed-clip folders and the error logs are removed.
    const platform::InterruptHandlers handlers(on_interrupt);
    try {
        const Project project = Project::load(parsed.project);
        ExportFlow flow;
        std::optional<ProgressReport> report;
        std::optional<ExportOutcome> outcome;
        // Declared after the objects its lambdas capture, so it is destroyed before them. As the
        // context of every connection here, it takes the connections with it, and no lambda can
        // then reach a dead report or outcome.
        QEventLoop loop;
        // Each attempt gets a new report, so the clock behind the time left restarts after a
        // retry.
        QObject::connect(&flow, &ExportFlow::attemptStarted, &loop, [&] { report.emplace(); });
        QObject::connect(&flow, &ExportFlow::progress, &loop, [&](double f) { report->show(f); });
        QObject::connect(&flow, &ExportFlow::retrying, &loop, [&](const QString& note) {
            report->end();
            std::fprintf(stderr, "%s\n", qPrintable(note));
        });
        QObject::connect(&flow, &ExportFlow::finished, &loop, [&](const ExportOutcome& o) {
            // The flow may finish before an attempt has started, and then there is no report to
            // close.
            if (report)
                report->end();
            outcome = o;
            loop.quit();
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            // Once the flag is set, each tick asks again until the flow reports its end.
            if (interrupted)
                flow.cancel();
        });
        poll.start(50);
        flow.start(project, parsed.request);
        // start() may already have delivered the outcome. A quit() sent before exec() has no
        // effect, so entering the loop then would wait forever.
        if (!outcome)
            loop.exec();
        if (outcome->kind == ExportOutcome::Kind::done) {
            std::fprintf(stderr, "%s\n", qPrintable(outcome->text));
            return EXIT_OK;
        }
        return report_error(outcome->text, EXIT_FAILED);
    } catch (const std::exception& e) {
        return report_error(QString::fromUtf8(e.what()), EXIT_FAILED);
    }
}

} // namespace qv::cli
