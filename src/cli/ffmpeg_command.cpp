/*
 * Prints what is known about the FFmpeg in use, its age and the hardware encoder.
 */
#include "cli/commands.h"
#include "core/ffmpeg_tools.h"

namespace qv::cli {

int run_ffmpeg(const QStringList& args) {
    if (!args.isEmpty())
        return report_error(QStringLiteral("ffmpeg: unexpected argument %1").arg(args[0]), EXIT_USAGE);
    print_out(ffmpeg_info() + '\n');
    // The description is printed either way, but the age and encoder lines need an FFmpeg to ask,
    // so without one the command stops and fails.
    if (!ffmpeg_path())
        return EXIT_FAILED;
    print_out(QStringLiteral("Too old: %1\n").arg(ffmpeg_too_old() ? QStringLiteral("yes") : QStringLiteral("no")));
    std::optional<QString> encoder = gpu_encoder();
    print_out(QStringLiteral("Hardware encoder: %1\n")
                  .arg(encoder ? *encoder + QStringLiteral(" (") + gpu_label(encoder) + ')' : QStringLiteral("none")));
    return EXIT_OK;
}

} // namespace qv::cli
