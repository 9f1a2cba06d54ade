#include "core/ffmpeg_tools.h"

#include "core/process_runner.h"

#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

namespace qv {

namespace {

std::optional<QString> find_program(const QString& name) {
    QString variable = QStringLiteral("QUORVEL_") + name.toUpper();
    QString from_env = qEnvironmentVariable(variable.toLatin1().constData());
    if (!from_env.isEmpty() && QFileInfo(from_env).isFile())
        return QFileInfo(from_env).absoluteFilePath();
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

} // namespace

std::optional<QString> ffmpeg_path() {
    return find_program(QStringLiteral("ffmpeg"));
}
std::optional<QString> ffprobe_path() {
    return find_program(QStringLiteral("ffprobe"));
}
bool have_ffmpeg() {
    return ffmpeg_path() && ffprobe_path();
}

bool has_filter(const QString& name) {
    static QMutex mutex;
    static std::optional<QSet<QString>> filters;
    QMutexLocker lock(&mutex);
    std::optional<QString> program = ffmpeg_path();
    if (!program)
        return true;
    if (!filters) {
        filters = QSet<QString>();
        RunOptions options;
        options.timeout_ms = 20000;
        ProcessResult result =
            ProcessRunner::run(*program, {QStringLiteral("-hide_banner"), QStringLiteral("-filters")}, options);
        for (const QString& line : QString::fromUtf8(result.out).split('\n')) {
            QStringList words = line.simplified().split(' ');
            if (words.size() >= 3 && words[0].size() == 3)
                filters->insert(words[1]);
        }
    }
    return filters->contains(name);
}

} // namespace qv
