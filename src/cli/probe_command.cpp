#include "cli/commands.h"
#include "core/ffmpeg_tools.h"
#include "core/json.h"

#include <QFileInfo>

namespace qv::cli {

int run_probe(const QStringList& args) {
    if (args.isEmpty())
        return report_error(QStringLiteral("probe: missing FILE"), EXIT_USAGE);
    bool any_failed = false;
    for (const QString& arg : args) {
        // Names on this command line are the user's own, so a relative one means the working folder;
        // the bridge itself accepts absolute paths only.
        const QString path = arg.isEmpty() ? arg : QFileInfo(arg).absoluteFilePath();
        Json record = Json::object();
        record["path"] = utf8(path);
        try {
            ProbeInfo info = probe(path);
            record["kind"] = utf8(info.kind);
            record["duration"] = info.duration;
            record["width"] = info.width;
            record["height"] = info.height;
            record["fps"] = info.fps;
            record["has_audio"] = info.has_audio;
        } catch (const FfmpegError& error) {
            record["error"] = error.what();
            any_failed = true;
        }
        print_out(QString::fromStdString(write_json(record, JsonStyle::Compact)) + '\n');
    }
    return any_failed ? EXIT_FAILED : EXIT_OK;
}

} // namespace qv::cli
