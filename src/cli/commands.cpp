/*
 * Keeps the table that ties sub-command names to functions, plus the output and parsing helpers
 * those functions share. The same table drives both the help listing and the dispatch in main, so
 * one row serves both. Parsers hand back a message or an empty optional, and the caller passes the
 * message to report_error, whose return value becomes the exit code.
 */
#include "cli/commands.h"
#include "core/message_text.h"

#include <QRegularExpression>

#include <cstdio>

namespace qv::cli {

const std::vector<Command>& commands() {
    // Built on the first call and kept until the process ends, so references to its rows stay
    // valid.
    static const std::vector<Command> table = {
        {"check", "PROJECT [--snapshot]", "load a project and print it back in the project-file (or snapshot) form",
         run_check},
        {"apply", "PROJECT OPS.json -o OUT.qvproj",
         "run a JSON list of model operations on a project and write the edited project", run_apply},
        {"probe", "FILE...", "probe media files and print one JSON line per file (exit 1 when any failed)", run_probe},
        {"ffmpeg", "", "describe the FFmpeg in use, whether it is too old and the hardware encoder found", run_ffmpeg},
        {"title", "PROJECT CLIP_ID OUT.png [--size WxH]",
         "render one title clip to a transparent PNG with the painter the export uses (default: the canvas size)",
         run_title},
        {"export", "PROJECT OUT [--format mp4|webm|mov] [--quality high|medium|low|draft] [--size WxH] [--gpu NAME]",
         "render the timeline exactly as the editor's export does (progress on standard error, Ctrl+C cancels)",
         run_export},
        {"export-command", "PROJECT OUT [same options as export] [--reference]",
         "print the export's FFmpeg arguments as one JSON list of texts, without running it; for reading only: "
         "the title pictures it names are temporary and removed when it exits; --reference prints the slower "
         "reference graph the export's pictures and sound are checked against",
         run_export_command},
        {"frame", "PROJECT SECONDS OUT.png [--size WxH]",
         "paint the program monitor's picture at a time into a PNG (default: the preview frame size); exits 1 "
         "when a layer could not be drawn, after writing the picture without it",
         run_frame},
        {"interchange", "PROJECT OUT.mlt|OUT.edl [--drop-frame]",
         "write the timeline for another editor (MLT XML) or a finishing tool (one CMX 3600 EDL per row)",
         run_interchange},
    };
    return table;
}

// Returning `code` lets a caller report and leave in one statement; run_frame ignores it to print
// several problems first.
int report_error(const QString& message, int code) {
    // One line whatever the message carries; values in it are already shortened where they arise.
    std::fprintf(stderr, "error: %s\n", shown_text(message, 4000).toUtf8().constData());
    std::fflush(stderr);
    return code;
}

// Written by length, so a zero character inside the text does not cut the output short.
void print_out(const QString& text) {
    QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

std::optional<QSize> parse_size(const QString& text) {
    // Five digits at most keep toInt far from overflow. A text that does not match yields sides of
    // 0, which the range test refuses: "1920x1080" gives 1920 by 1080, while "1x720" and "1920"
    // give nothing.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,5})[xX]([0-9]{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    const int w = match.hasMatch() ? match.captured(1).toInt() : 0;
    const int h = match.hasMatch() ? match.captured(2).toInt() : 0;
    if (w < 2 || h < 2 || w > 16384 || h > 16384)
        return std::nullopt;
    return QSize(w, h);
}

std::optional<QString> parse_picture_args(const QString& command, const QStringList& args, PictureArgs& out) {
    // Options and positional arguments may be mixed in any order. When --size is repeated the last
    // one wins, but each is checked, so an earlier bad size still fails.
    for (int i = 0; i < args.size(); ++i) {
        std::optional<QString> size_text;
        if (args[i] == QLatin1String("--size")) {
            if (i + 1 >= args.size())
                return QStringLiteral("%1: --size needs WxH").arg(command);
            // Stepping `i` here keeps the size from being read again as a positional argument.
            size_text = args[++i];
        } else if (args[i].startsWith(QLatin1String("--size="))) {
            // 7 is the length of "--size=".
            size_text = args[i].mid(7);
        } else if (args[i].startsWith(QLatin1String("--"))) {
            return QStringLiteral("%1: unknown option %2").arg(command, args[i]);
        } else {
            out.positional << args[i];
        }
        if (size_text) {
            out.size = parse_size(*size_text);
            if (!out.size)
                return QStringLiteral("%1: --size must be WxH with sides from 2 to 16384, not %2")
                    .arg(command, *size_text);
        }
    }
    return std::nullopt;
}

} // namespace qv::cli
