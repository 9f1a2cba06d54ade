/*
 * Finds the ffmpeg and ffprobe programs, builds their argument lists, runs them through
 * ProcessRunner and turns the output into media facts, PNG bytes and answers about versions,
 * filters and encoders. A media path passes through input_args before it reaches a command line;
 * an empty list there means the path was refused, and media_problem words the reason. Answers
 * about the programs themselves cost a process run, so they are kept in static storage behind
 * mutexes and shared between threads. Probing, time conversion and command building throw
 * FfmpegError, while the picture functions return an empty or false result.
 */
#include "core/ffmpeg_tools.h"

#include "core/json.h"
#include "core/platform.h"
#include "core/process_runner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qv {

// Entries are lower case with their dot, the form extension_of returns; any other spelling would
// never match in guess_kind.
const QStringList IMAGE_EXTS = {".bmp", ".gif", ".jpeg", ".jpg", ".png", ".tif", ".tiff", ".webp"};
const QStringList AUDIO_EXTS = {".aac", ".flac", ".m4a", ".mp3", ".ogg", ".opus", ".wav", ".wma"};
const QStringList VIDEO_EXTS = {".3gp", ".avi",  ".flv", ".m4v", ".mkv",  ".mov",
                                ".mp4", ".mpeg", ".mpg", ".ts",  ".webm", ".wmv"};

namespace {

QString build_media_filter() {
    QStringList all = IMAGE_EXTS + AUDIO_EXTS + VIDEO_EXTS;
    std::sort(all.begin(), all.end());
    QStringList patterns;
    for (const QString& ext : all)
        patterns << QLatin1Char('*') + ext;
    return QStringLiteral("Media files (") + patterns.join(' ') + QStringLiteral(");;All files (*)");
}

// The last suffix in lower case with its dot, so "a.b.MP4" gives ".mp4". The folder part is cut
// off first, otherwise a dot in a folder name would count for a file without a suffix.
QString extension_of(const QString& path) {
    QString name = QFileInfo(path).fileName();
    int dot = name.lastIndexOf('.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

QString program_file_name(const QString& name) {
    return name + QLatin1String(platform::EXECUTABLE_SUFFIX);
}

bool is_program(const QString& path) {
    QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The first hit wins: the environment variable (QUORVEL_FFMPEG for "ffmpeg"), then the folders
// beside the application, then PATH. A variable that does not name an existing file is passed over
// and the search goes on.
std::optional<QString> find_program(const QString& name) {
    const QString variable = QStringLiteral("QUORVEL_") + name.toUpper();
    const QString from_env = qEnvironmentVariable(variable.toLatin1().constData());
    if (!from_env.isEmpty() && QFileInfo(from_env).isFile())
        return QFileInfo(from_env).absoluteFilePath();

    const QString file = program_file_name(name);
    // Qt knows the application folder only once an application object exists; without one this
    // step is left out.
    if (QCoreApplication::instance()) {
        const QString app_dir = QCoreApplication::applicationDirPath();
        for (const QString& sub : {QStringLiteral("/ffmpeg/"), QStringLiteral("/ffmpeg/bin/")}) {
            QString candidate = app_dir + sub + file;
            if (is_program(candidate))
                return QFileInfo(candidate).absoluteFilePath();
        }
    }

    // Empty or relative entries of the search path stand for the working folder; they are skipped
    // for the same reason the working folder itself is never searched.
    const QStringList folders = qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        if (QDir::isRelativePath(folder))
            continue;
        QString candidate = QDir(folder).filePath(file);
        if (is_program(candidate))
            return QFileInfo(candidate).absoluteFilePath();
    }
    return std::nullopt;
}

// Only the pointer to the cancel flag is stored, so the flag has to outlive the run.
RunOptions with_timeout(int timeout_ms, const std::atomic<bool>* cancel = nullptr) {
    RunOptions options;
    options.timeout_ms = timeout_ms;
    options.cancel = cancel;
    return options;
}

// Fixed notation with three decimals and a "." in any locale, as FFmpeg expects: 1.23456 becomes
// "1.235".
QString seconds_text(double seconds) {
    return QString::number(seconds, 'f', 3);
}

// Trimming also takes off the "\r" that Windows programs put before the newline.
QString first_line(const QByteArray& output) {
    QString text = QString::fromUtf8(output);
    int end = text.indexOf('\n');
    return (end < 0 ? text : text.left(end)).trimmed();
}

// Guards MISSING_FILTERS.
std::mutex& facts_mutex() {
    static std::mutex mutex;
    return mutex;
}

// One FFmpeg query per fact at a time: a second caller waits for the first answer instead of asking again.
std::mutex& filter_list_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Guards cached_gpu. gpu_encoder holds it through all its trial runs, so a second caller waits for
// the same answer.
std::mutex& gpu_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Unset until has_filter has asked FFmpeg once; read and written only under filter_list_mutex.
std::optional<QSet<QString>>& filter_list() {
    static std::optional<QSet<QString>> filters;
    return filters;
}

// Filters that a real run reported as absent. They overrule the list FFmpeg prints about itself,
// see has_filter.
QSet<QString>& missing_filters() {
    static QSet<QString> missing;
    return missing;
}

// The outer optional tells whether the search has been made, the inner one whether it found an
// encoder. Both levels are needed so that "none found" is remembered too.
std::optional<std::optional<QString>>& cached_gpu() {
    static std::optional<std::optional<QString>> answer;
    return answer;
}

// Recognises the first column of a "-filters" row, such as "T.C" or "...". The legend row "T.. =
// Timeline support" passes as well, which merely adds "=" to the set of names.
bool is_filter_flags(const QString& word) {
    if (word.size() != 3)
        return false;
    return std::all_of(word.begin(), word.end(), [](QChar c) { return c == 'T' || c == 'S' || c == 'C' || c == '.'; });
}

// A probe field that may be missing, empty or not a number.
double number_or_zero(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key))
        return 0.0;
    return json_double(record[key]).value_or(0.0);
}

// Null and the empty string count as absent, so the caller can turn to another source. Text that
// is not a number, such as "N/A", still counts as present.
bool has_value(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return false;
    return !(record[key].is_string() && record[key].get<std::string>().empty());
}

// Reads "30000/1001" as about 29.97 and a plain "25" as 25. Whatever gives no usable rate, such as
// "0/0" or text, becomes 0.
double read_fraction(const Json& value) {
    QString text = json_text(value).trimmed();
    int slash = text.indexOf('/');
    bool ok_a = false;
    bool ok_b = false;
    double a = (slash < 0 ? text : text.left(slash)).toDouble(&ok_a);
    double b = slash < 0 ? 1.0 : text.mid(slash + 1).toDouble(&ok_b);
    if (slash < 0)
        ok_b = true;
    // The zero test stands before the division, which is therefore never reached with b at 0; the
    // finite test catches overflow and texts like "inf".
    if (!ok_a || !ok_b || b == 0.0 || !std::isfinite(a / b))
        return 0.0;
    return a / b;
}

} // namespace

// Built while the program starts, from the three suffix lists. Objects in one source file are
// initialised from top to bottom, so this must stay below those lists.
const QString MEDIA_FILTER = build_media_filter();
// Only names listed here are ever recorded by note_missing_filter; an error about another filter
// leaves has_filter unchanged.
const QStringList FILTER_FALLBACKS = {QStringLiteral("adelay")};

// Judges by suffix alone without opening the file, and an unknown suffix counts as video.
// probe_info_from_json can later correct a video or audio guess from the real streams.
QString guess_kind(const QString& path) {
    const QString ext = extension_of(path);
    if (IMAGE_EXTS.contains(ext))
        return QStringLiteral("image");
    if (AUDIO_EXTS.contains(ext))
        return QStringLiteral("audio");
    return QStringLiteral("video");
}

// Searches anew on each call, so a program installed or moved while the application runs is found
// without a restart.
std::optional<QString> ffmpeg_path() {
    return find_program(QStringLiteral("ffmpeg"));
}
std::optional<QString> ffprobe_path() {
    return find_program(QStringLiteral("ffprobe"));
}
bool have_ffmpeg() {
    return ffmpeg_path() && ffprobe_path();
}

// A filter recorded as missing is refused first; otherwise FFmpeg's own list decides. Without an
// FFmpeg program the answer is true, because nothing shows the filter to be absent.
bool has_filter(const QString& name) {
    {
        // Held only for this lookup. Keeping it during the query below would make
        // note_missing_filter wait for up to 60 seconds.
        std::lock_guard<std::mutex> lock(facts_mutex());
        if (missing_filters().contains(name))
            return false;
    }
    std::optional<QString> program = ffmpeg_path();
    if (!program)
        return true;
    std::lock_guard<std::mutex> lock(filter_list_mutex());
    if (!filter_list()) {
        QSet<QString> filters;
        ProcessResult result = ProcessRunner::run(
            *program, {QStringLiteral("-hide_banner"), QStringLiteral("-filters")}, with_timeout(60000));
        if (result.ok()) {
            for (const QString& line : QString::fromUtf8(result.out).split('\n')) {
                QStringList words = line.simplified().split(' ', Qt::SkipEmptyParts);
                // The flags come first and the name second, so "T.C adelay A->A ..." adds
                // "adelay". Headings fail the flags test.
                if (words.size() >= 3 && is_filter_flags(words[0]))
                    filters.insert(words[1]);
            }
        }
        filter_list() = filters;
    }
    return filter_list()->contains(name);
}

// Looks through all "No such filter" messages and records the first name found in
// FILTER_FALLBACKS. After it returns "adelay", has_filter("adelay") is false until
// reset_missing_filters, so a caller can build its command again without that filter.
std::optional<QString> note_missing_filter(const QString& error_text) {
    static const QRegularExpression pattern(QStringLiteral("No such filter: '([^']*)'"));
    QRegularExpressionMatchIterator it = pattern.globalMatch(error_text);
    while (it.hasNext()) {
        QString name = it.next().captured(1);
        if (FILTER_FALLBACKS.contains(name)) {
            std::lock_guard<std::mutex> lock(facts_mutex());
            missing_filters().insert(name);
            return name;
        }
    }
    return std::nullopt;
}

// Forgets only the filters recorded from errors; the list read from FFmpeg stays as it is.
void reset_missing_filters() {
    std::lock_guard<std::mutex> lock(facts_mutex());
    missing_filters().clear();
}

// True below release 4.4, or below build 100000 for snapshots: "n4.3.1" is too old, "4.4" and
// "6.1" are not. A word that cannot be read gives false, so an unusual build is not turned away.
bool version_too_old(const QString& word) {
    // Snapshot builds look like "N-99000-gabc" and carry a build count instead of a release. This
    // test must come before the leading "n" is stripped, or the count would be lost and the word
    // taken as unreadable.
    if (word.startsWith(QLatin1String("N-")) || word.startsWith(QLatin1String("n-"))) {
        QStringList parts = word.split('-');
        bool ok = false;
        long long number = parts.value(1).toLongLong(&ok);
        return ok && number < 100000;
    }
    QString rest = word;
    while (rest.startsWith('n') || rest.startsWith('N'))
        rest.remove(0, 1);
    // Drops a packager's suffix: "4.2.7-0ubuntu0.1" becomes "4.2.7".
    rest = rest.section('-', 0, 0);
    QStringList parts = rest.split('.');
    bool ok_major = false;
    int major = parts.value(0).toInt(&ok_major);
    if (!ok_major)
        return false;
    int minor = 0;
    if (parts.size() > 1) {
        bool ok_minor = false;
        minor = parts[1].toInt(&ok_minor);
        if (!ok_minor)
            return false;
    }
    return major < 4 || (major == 4 && minor < 4);
}

// Runs "-version" once per program file and keeps the output. `ran` tells whether the output can
// be used; when it is false, `error` holds the reason.
FfmpegVersion ffmpeg_version() {
    FfmpegVersion answer;
    const std::optional<QString> program = ffmpeg_path();
    if (!program) {
        answer.error = QStringLiteral("FFmpeg not found");
        return answer;
    }
    const QFileInfo info(*program);
    // Size and modification time are part of the key, so an FFmpeg replaced at the same path is
    // asked again instead of answered from the old output.
    const QString identity = *program + QLatin1Char('\n') + QString::number(info.size()) + QLatin1Char('\n') +
                             QString::number(info.lastModified().toMSecsSinceEpoch());
    static std::mutex mutex;
    static QHash<QString, QByteArray> outputs;
    // Held during the run as well, so callers arriving together start FFmpeg once and the later
    // ones read the stored output.
    std::lock_guard<std::mutex> lock(mutex);
    if (const auto known = outputs.constFind(identity); known != outputs.constEnd()) {
        answer.ran = true;
        answer.output = *known;
        return answer;
    }
    const ProcessResult result = ProcessRunner::run(*program, {QStringLiteral("-version")}, with_timeout(15000));
    // A failed start or a timeout is not stored, so the next call tries again.
    if (!result.started || result.timed_out) {
        answer.error = result.last_error_line();
        return answer;
    }
    answer.ran = true;
    answer.output = result.out;
    outputs.insert(identity, result.out);
    return answer;
}

// Says true only when a version was read and is too old; a missing program, a failed run or a
// short output all give false.
bool ffmpeg_too_old() {
    if (!ffmpeg_path())
        return false;
    const FfmpegVersion version = ffmpeg_version();
    if (!version.ran)
        return false;
    QStringList words = QString::fromUtf8(version.output).simplified().split(' ', Qt::SkipEmptyParts);
    if (words.size() < 3)
        return false;
    // The output starts "ffmpeg version 6.1.1 ...", which puts the version in the third word.
    return version_too_old(words[2]);
}

QString ffmpeg_info() {
    std::optional<QString> program = ffmpeg_path();
    if (!program)
        return QStringLiteral("FFmpeg: not found");
    const FfmpegVersion version = ffmpeg_version();
    const QString second =
        version.ran ? first_line(version.output) : QStringLiteral("(could not run: ") + version.error + ')';
    return QStringLiteral("FFmpeg: ") + *program + '\n' + second;
}

// The "file:" prefix makes FFmpeg take the rest as a local file name, so a colon in the path is
// not read as the end of a protocol name.
std::optional<QString> media_arg(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    QFileInfo info(path);
    // isFile() is false for folders, pipes, sockets and devices: only regular files (or links to
    // them) are media, since reading anything else can block a worker for good.
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return QStringLiteral("file:") + info.absoluteFilePath();
}

// Empty when media_arg refuses the path. Options placed before "-i" belong to that input, so
// callers add seek options ahead of this list and output options after it.
QStringList input_args(const QString& path) {
    std::optional<QString> arg = media_arg(path);
    if (!arg)
        return {};
    QStringList args;
    // FFmpeg's image reader would take "shot%03d.png" as a numbered sequence; pattern type "none"
    // makes it open the file of exactly that name.
    if (path.contains('%') && guess_kind(path) == QLatin1String("image"))
        args << QStringLiteral("-f") << QStringLiteral("image2") << QStringLiteral("-pattern_type")
             << QStringLiteral("none");
    args << QStringLiteral("-i") << *arg;
    return args;
}

// Repeats the checks of media_arg in the same order to name the one that failed; an empty text
// means the path is accepted. The two must be changed together.
QString media_problem(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral("no media file given");
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("not a local file path: ") + path;
    QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("file not found: ") + path;
    if (!info.isFile())
        return QStringLiteral("not a regular file: ") + path;
    return {};
}

// Picks the first real picture stream and the first sound stream, settles the kind from them, and
// then works out duration, size, rate and sound. The order matters, since the later steps depend
// on the settled kind.
ProbeInfo probe_info_from_json(const QByteArray& ffprobe_json, const QString& guessed_kind) {
    Json root = Json::object();
    // Tags may hold bytes that are not UTF-8; they are replaced rather than failing the whole probe.
    const std::string text = QString::fromUtf8(ffprobe_json).toStdString();
    // No output at all counts as an empty object, which leads to zero sizes and no sound instead
    // of a parse error.
    if (!QString::fromStdString(text).trimmed().isEmpty()) {
        try {
            root = parse_json(text);
        } catch (const std::exception&) {
            throw FfmpegError("ffprobe gave an answer that is not JSON");
        }
    }
    if (!root.is_object())
        throw FfmpegError("ffprobe gave an answer that is not a JSON object");

    const Json empty = Json::object();
    // These point into `root`, which must not be changed or replaced while they are in use.
    const Json* picture = nullptr;
    const Json* sound = nullptr;
    if (root.contains("streams") && root["streams"].is_array()) {
        for (const Json& stream : root["streams"]) {
            if (!stream.is_object())
                continue;
            const QString type = stream.contains("codec_type") ? json_text(stream["codec_type"]) : QString();
            if (type == QLatin1String("video") && !picture) {
                // Cover art in a music file is listed as a video stream. Skipping it keeps an MP3
                // with a cover from being taken for a picture.
                bool cover = stream.contains("disposition") && stream["disposition"].is_object() &&
                             stream["disposition"].contains("attached_pic") &&
                             json_truthy(stream["disposition"]["attached_pic"]);
                if (!cover)
                    picture = &stream;
            } else if (type == QLatin1String("audio") && !sound) {
                sound = &stream;
            }
        }
    }

    ProbeInfo info;
    info.kind = guessed_kind;
    // The guess changes only when its own stream is absent and the other one is there: an ".mp4"
    // with sound alone becomes audio. With both present the guess stands, and an image guess is
    // never changed.
    if (info.kind == QLatin1String("video") && !picture && sound)
        info.kind = QStringLiteral("audio");
    else if (info.kind == QLatin1String("audio") && !sound && picture)
        info.kind = QStringLiteral("video");

    const Json& format = root.contains("format") && root["format"].is_object() ? root["format"] : empty;
    // The container's duration comes first, then the picture stream's, then the sound stream's. A
    // value that is present but not a number reads as 0 and does not pass the question on.
    if (has_value(format, "duration"))
        info.duration = number_or_zero(format, "duration");
    else if (picture)
        info.duration = number_or_zero(*picture, "duration");
    else if (sound)
        info.duration = number_or_zero(*sound, "duration");
    // A still picture has no length of its own and gets 5 seconds whatever ffprobe reports. For
    // other kinds a duration of 0 becomes 0.1, so that the clip does not have zero length.
    if (info.kind == QLatin1String("image"))
        info.duration = 5.0;
    else if (info.duration == 0.0)
        info.duration = 0.1;

    if (picture) {
        info.width = static_cast<int>(json_int(picture->value("width", Json())).value_or(0));
        info.height = static_cast<int>(json_int(picture->value("height", Json())).value_or(0));
        std::optional<Json> rotation;
        if (picture->contains("tags") && (*picture)["tags"].is_object() && (*picture)["tags"].contains("rotate"))
            rotation = (*picture)["tags"]["rotate"];
        // Read after the "rotate" tag, so a rotation in the side data replaces it; with several
        // entries the last one counts.
        if (picture->contains("side_data_list") && (*picture)["side_data_list"].is_array()) {
            for (const Json& side : (*picture)["side_data_list"])
                if (side.is_object() && side.contains("rotation"))
                    rotation = side["rotation"];
        }
        if (rotation) {
            if (std::optional<double> degrees = json_double(*rotation)) {
                // Width and height are those of the stored picture, so a quarter turn swaps them:
                // 1920x1080 at -90 becomes 1080x1920, since -90 % 180 is not 0. At 180 they stay.
                long long whole = static_cast<long long>(*degrees);
                if (whole % 180 != 0)
                    std::swap(info.width, info.height);
            }
        }
        if (info.kind == QLatin1String("video") && picture->contains("avg_frame_rate"))
            info.fps = read_fraction((*picture)["avg_frame_rate"]);
    }
    // Sound found in an image file is ignored.
    info.has_audio = sound != nullptr && info.kind != QLatin1String("image");
    return info;
}

// "-v error" limits the messages to real errors, so the line probe quotes on failure is a useful
// one.
QStringList probe_args(const QStringList& input) {
    QStringList args = {QStringLiteral("-v"),   QStringLiteral("error"),         QStringLiteral("-print_format"),
                        QStringLiteral("json"), QStringLiteral("-show_streams"), QStringLiteral("-show_format")};
    return args + input;
}

// Every failure leaves as FfmpegError with a text for it. Timeout and cancel are tested before the
// general failure, so that they keep their own messages.
ProbeInfo probe(const QString& path, const std::atomic<bool>* cancel) {
    std::optional<QString> program = ffprobe_path();
    if (!program)
        throw FfmpegError("ffprobe not found");
    const QStringList input = input_args(path);
    if (input.isEmpty())
        throw FfmpegError(media_problem(path).toStdString());
    ProcessResult result = ProcessRunner::run(*program, probe_args(input), with_timeout(PROBE_TIMEOUT_MS, cancel));
    if (result.timed_out)
        throw FfmpegError(
            QStringLiteral("ffprobe did not finish within %1 s").arg(PROBE_TIMEOUT_MS / 1000).toStdString());
    if (result.cancelled)
        throw FfmpegError("cancelled");
    if (!result.ok()) {
        QString line = result.err_tail.trimmed().isEmpty() ? QString() : result.last_error_line();
        throw FfmpegError((line.isEmpty() ? QStringLiteral("ffprobe failed") : line).toStdString());
    }
    ProbeInfo info = probe_info_from_json(result.out, guess_kind(path));
    // FFmpeg opens some files that hold nothing to show or hear (a PNG with a broken header, a data
    // stream): they would import as blank clips.
    if (!(info.width > 0 && info.height > 0) && !info.has_audio)
        throw FfmpegError("no picture or sound stream found");
    return info;
}

// The PNG comes back through standard output, without a temporary file. Audio has no picture and
// is refused before any program is looked up.
std::optional<QByteArray> thumbnail_png(const QString& path, const QString& kind, double at, int height,
                                        const std::atomic<bool>* cancel) {
    if (kind == QLatin1String("audio"))
        return std::nullopt;
    std::optional<QString> program = ffmpeg_path();
    const QStringList input = input_args(path);
    if (!program || input.isEmpty())
        return std::nullopt;
    QStringList args = {QStringLiteral("-v"), QStringLiteral("error")};
    // Standing before the input, "-ss" seeks in the file instead of decoding everything up to that
    // time.
    if (kind == QLatin1String("video") && at > 0)
        args << QStringLiteral("-ss") << seconds_text(at);
    args += input;
    // A width of -1 follows from the height and the picture's proportions.
    args << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-vf")
         << QStringLiteral("scale=-1:%1").arg(height) << QStringLiteral("-f") << QStringLiteral("image2pipe")
         << QStringLiteral("-vcodec") << QStringLiteral("png") << QStringLiteral("-");
    ProcessResult result = ProcessRunner::run(*program, args, with_timeout(THUMBNAIL_TIMEOUT_MS, cancel));
    if (!result.ok() || result.out.isEmpty())
        return std::nullopt;
    return result.out;
}

// Differs from thumbnail_png in its own time limit, in closing standard input to FFmpeg, and in a
// width of -2, which keeps the proportions but rounds to an even number.
std::optional<QByteArray> grab_frame_png(const QString& path, const QString& kind, double at, int height,
                                         const std::atomic<bool>* cancel) {
    std::optional<QString> program = ffmpeg_path();
    const QStringList input = input_args(path);
    if (!program || input.isEmpty())
        return std::nullopt;
    QStringList args = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin")};
    if (kind == QLatin1String("video"))
        args << QStringLiteral("-ss") << seconds_text(std::max(0.0, at));
    args += input;
    args << QStringLiteral("-an") << QStringLiteral("-sn") << QStringLiteral("-frames:v") << QStringLiteral("1")
         << QStringLiteral("-vf") << QStringLiteral("scale=-2:%1").arg(height) << QStringLiteral("-f")
         << QStringLiteral("image2pipe") << QStringLiteral("-vcodec") << QStringLiteral("png") << QStringLiteral("-");
    ProcessResult result = ProcessRunner::run(*program, args, with_timeout(FRAME_GRAB_TIMEOUT_MS, cancel));
    if (!result.ok() || result.out.isEmpty())
        return std::nullopt;
    return result.out;
}

// Writes one frame to an absolute path and steps back in time when none comes out, since a time at
// the very end of a clip has no frame after it.
bool extract_frame(const QString& path, double at, const QString& out_path, double fps) {
    std::optional<QString> program = ffmpeg_path();
    const QStringList input = input_args(path);
    if (!program || input.isEmpty() || !QDir::isAbsolutePath(out_path))
        return false;
    const double step = fps > 0 ? 1.0 / fps : 0.04;
    // At 25 fps and 10 s the tries are 10.000, 9.960 and 9.880. An fps of 0 or less uses the same
    // 0.04 s step.
    for (double t : {at, at - step, at - 3 * step}) {
        t = std::max(0.0, t);
        QStringList args = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-ss"),
                            seconds_text(t)};
        args += input;
        // "-update 1" writes exactly this one file even when its folder or name holds a "%".
        args << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-update") << QStringLiteral("1")
             << QStringLiteral("file:") + out_path;
        RunOptions options = with_timeout(EXTRACT_TIMEOUT_MS);
        options.capture_stdout = false;
        ProcessResult result = ProcessRunner::run(*program, args, options);
        // An earlier time would not cure a program that does not start or hangs, so there is no
        // second try.
        if (!result.started || result.timed_out)
            return false;
        // FFmpeg can end without an error and still write no frame, so the file itself is checked
        // too.
        QFileInfo written(out_path);
        if (result.ok() && written.isFile() && written.size() > 0)
            return true;
        // Earlier times would be held at 0 again and repeat the same run.
        if (t <= 0.0)
            return false;
    }
    return false;
}

// Both numbers are cut to whole ones: frame 50.9 at 25.5 fps gives 50 / 25 = 2.0 s. Negative
// frames give 0, and a rate below 1 throws because its whole part is 0.
double frame_time(double frame, double fps) {
    const int whole_fps = static_cast<int>(fps);
    if (whole_fps <= 0)
        throw FfmpegError("fps must be positive");
    return std::max(0.0, std::trunc(frame)) / whole_fps;
}

// Rounds to the nearest frame, halves upwards: 0.5 s at 25 fps is 12.5 and gives 13. It uses the
// same whole rate as frame_time, and the rounding absorbs tiny errors when a time from there is
// turned back.
long long frame_index(double seconds, double fps) {
    const int whole_fps = static_cast<int>(fps);
    if (whole_fps <= 0)
        throw FfmpegError("fps must be positive");
    return std::max(0LL, static_cast<long long>(std::floor(seconds * whole_fps + 0.5)));
}

// gpu_encoder tries these in order and keeps the first that works. A new entry also needs a branch
// in gpu_video_args, which otherwise returns no arguments for it.
const std::vector<GpuEncoder> GPU_ENCODERS = {
    {"h264_nvenc", "NVIDIA NVENC"},
    {"h264_qsv", "Intel Quick Sync"},
    {"h264_amf", "AMD AMF"},
    {"h264_videotoolbox", "Apple VideoToolbox"},
};

QStringList gpu_video_args(const QString& name, int q) {
    const QString qt = QString::number(q);
    // A bit rate of 0 lifts the rate target, leaving "-cq" to decide the quality.
    if (name == QLatin1String("h264_nvenc"))
        return {"-c:v", "h264_nvenc", "-preset", "p5", "-rc", "vbr", "-cq", qt, "-b:v", "0", "-pix_fmt", "yuv420p"};
    if (name == QLatin1String("h264_qsv"))
        return {"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", qt, "-pix_fmt", "nv12"};
    if (name == QLatin1String("h264_amf"))
        return {"-c:v", "h264_amf", "-quality", "quality", "-rc", "cqp",      "-qp_i",
                qt,     "-qp_p",    qt,         "-qp_b",   qt,    "-pix_fmt", "yuv420p"};
    if (name == QLatin1String("h264_videotoolbox")) {
        // This encoder's scale runs the other way, with higher meaning better, so q is turned
        // round and held in 30..90: q 23 gives 52.5, cut to 52, while q 5 gives 97 and is held at
        // 90.
        int v = std::clamp(static_cast<int>(110 - 2.5 * q), 30, 90);
        return {"-c:v", "h264_videotoolbox", "-q:v", QString::number(v), "-pix_fmt", "yuv420p"};
    }
    return {};
}

// Finds the first GPU encoder that really encodes and remembers the answer; `refresh` repeats the
// search. The first call can block for a long time, as each trial may take up to 20 seconds.
std::optional<QString> gpu_encoder(bool refresh) {
    std::lock_guard<std::mutex> lock(gpu_mutex());
    if (!refresh && cached_gpu())
        return *cached_gpu();
    std::optional<QString> found;
    if (std::optional<QString> program = ffmpeg_path()) {
        ProcessResult listing = ProcessRunner::run(
            *program, {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")}, with_timeout(15000));
        const QString text = listing.ok() ? QString::fromUtf8(listing.out) : QString();
        for (const GpuEncoder& encoder : GPU_ENCODERS) {
            const QString name = QString::fromLatin1(encoder.name);
            if (!text.contains(name))
                continue;
            // Being listed is not enough: the build may know an encoder whose hardware is absent.
            QStringList args = {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=c=black:s=256x256:r=30:d=0.2"};
            // The trial uses the same argument builder as a real export would, so an option the
            // encoder rejects shows up here as well.
            args += gpu_video_args(name, 23);
            args << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
            RunOptions options = with_timeout(20000);
            options.capture_stdout = false;
            if (ProcessRunner::run(*program, args, options).ok()) {
                found = name;
                break;
            }
        }
    }
    cached_gpu() = found;
    return found;
}

// Without a name it asks gpu_encoder, which may start the slow search. No encoder, or a name not
// in GPU_ENCODERS, gives an empty text.
QString gpu_label(const std::optional<QString>& name) {
    std::optional<QString> wanted = name ? name : gpu_encoder();
    if (!wanted)
        return {};
    for (const GpuEncoder& encoder : GPU_ENCODERS)
        if (*wanted == QLatin1String(encoder.name))
            return QString::fromLatin1(encoder.label);
    return {};
}

// Only builds the command; the caller runs it. The output is raw mono sound, 4000 samples a second
// of 16-bit little-endian values, so 10 seconds give about 80000 bytes.
FfmpegCommand waveform_cmd(const QString& path) {
    std::optional<QString> program = ffmpeg_path();
    if (!program)
        throw FfmpegError("ffmpeg not found");
    const QStringList input = input_args(path);
    if (input.isEmpty())
        throw FfmpegError(media_problem(path).toStdString());
    QStringList args = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin")};
    args += input;
    args << QStringLiteral("-vn") << QStringLiteral("-sn") << QStringLiteral("-dn") << QStringLiteral("-ac")
         << QStringLiteral("1") << QStringLiteral("-ar") << QStringLiteral("4000") << QStringLiteral("-f")
         << QStringLiteral("s16le") << QStringLiteral("-");
    return {*program, args, {}};
}

} // namespace qv
