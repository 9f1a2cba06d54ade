#include "core/ffmpeg_tools/warm_graphs.h"

#include "core/ffmpeg_tools.h"
#include "core/filters.h"
#include "core/json.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <cmath>
#include <mutex>

namespace qv {

namespace {

constexpr int FACTS_TIMEOUT_MS = 20000;

struct Stamped {
    qint64 size = -1;
    qint64 modified_ms = -1;
    MovieFacts facts;
};

std::mutex& facts_mutex() {
    static std::mutex mutex;
    return mutex;
}

QHash<QString, Stamped>& facts_cache() {
    static QHash<QString, Stamped> cache;
    return cache;
}

Stamped stamp_of(const QString& path) {
    const QFileInfo info(path);
    Stamped stamp;
    if (info.exists()) {
        stamp.size = info.size();
        stamp.modified_ms = info.lastModified().toMSecsSinceEpoch();
    }
    return stamp;
}

// "1/15360" as its two whole numbers, or nothing.
std::optional<std::pair<long long, long long>> time_base(const Json& stream) {
    const QStringList parts = json_text_at(stream, "time_base").split('/');
    if (parts.size() != 2)
        return std::nullopt;
    bool ok_num = false, ok_den = false;
    const long long num = parts[0].toLongLong(&ok_num), den = parts[1].toLongLong(&ok_den);
    if (!ok_num || !ok_den || num <= 0 || den <= 0)
        return std::nullopt;
    return std::make_pair(num, den);
}

bool rotated(const Json& stream) {
    auto turns = [](const Json& value) { return std::fabs(json_double(value).value_or(0.0)) > 1e-9; };
    if (stream.contains("tags") && stream["tags"].is_object() && stream["tags"].contains("rotate") &&
        turns(stream["tags"]["rotate"]))
        return true;
    if (stream.contains("side_data_list") && stream["side_data_list"].is_array())
        for (const Json& side : stream["side_data_list"])
            if (side.is_object() && side.contains("rotation") && turns(side["rotation"]))
                return true;
    return false;
}

// Microseconds of a seconds text with three decimals, as FFmpeg parses "-ss".
long long micros(const QString& seconds) {
    return std::llround(seconds.toDouble() * 1e6);
}

// `us` microseconds in the time base num/den, rounded as FFmpeg rescales timestamps (halves away from 0).
long long rescaled(long long us, long long num, long long den) {
    const long long c = 1000000LL * num;
    return (us * den + c / 2) / c;
}

// The source filter opening the file as "-i" would; the seek lands on the keyframe before the start,
// as "-ss" does, and nothing before the start is shown.
std::optional<QString> source(const QString& filter, const QString& path, const QString& start) {
    const std::optional<QString> file = media_arg(path);
    if (!file)
        return std::nullopt;
    QString text = filter + QStringLiteral("=") + filters::ff_path(*file);
    if (micros(start) > 0)
        text += QStringLiteral(":sp=") + start;
    return text;
}

} // namespace

MovieFacts movie_facts_from_json(const QByteArray& ffprobe_json) {
    MovieFacts facts;
    Json root;
    try {
        root = parse_json(QString::fromUtf8(ffprobe_json).toStdString());
    } catch (const std::exception&) {
        return facts;
    }
    if (!root.is_object() || !root.contains("format") || !root["format"].is_object() || !root.contains("streams") ||
        !root["streams"].is_array())
        return facts;
    const Json& format = root["format"];
    const QStringList family = json_text_at(format, "format_name").split(',');
    const bool mov = family.contains(QStringLiteral("mov")) && family.contains(QStringLiteral("mp4"));
    const QString start = json_text_at(format, "start_time");
    bool start_ok = false;
    const double start_time = start.toDouble(&start_ok);
    if (!mov || !start_ok || std::fabs(start_time) > 1e-9)
        return facts;
    int pictures = 0, sounds = 0;
    const Json* picture = nullptr;
    const Json* sound = nullptr;
    for (const Json& stream : root["streams"]) {
        if (!stream.is_object())
            continue;
        const QString type = json_text_at(stream, "codec_type");
        if (type == QLatin1String("video")) {
            ++pictures;
            picture = &stream;
        } else if (type == QLatin1String("audio")) {
            ++sounds;
            sound = &stream;
        }
    }
    if (pictures == 1 && !rotated(*picture)) {
        if (std::optional<std::pair<long long, long long>> tb = time_base(*picture)) {
            facts.picture = true;
            facts.picture_tb_num = tb->first;
            facts.picture_tb_den = tb->second;
        }
    }
    if (sounds == 1) {
        const int rate = static_cast<int>(json_text_at(*sound, "sample_rate").toLongLong());
        std::optional<std::pair<long long, long long>> tb = time_base(*sound);
        if (rate > 0 && tb && tb->first == 1 && tb->second == rate) {
            facts.sound = true;
            facts.sample_rate = rate;
        }
    }
    return facts;
}

std::optional<MovieFacts> movie_facts(const QString& path) {
    const Stamped now = stamp_of(path);
    std::lock_guard<std::mutex> lock(facts_mutex());
    auto it = facts_cache().constFind(path);
    if (it == facts_cache().constEnd() || it->size != now.size || it->modified_ms != now.modified_ms)
        return std::nullopt;
    return it->facts;
}

void learn_movie_facts(const QString& path) {
    Stamped stamped = stamp_of(path);
    const std::optional<QString> program = ffprobe_path();
    const QStringList input = input_args(path);
    if (program && !input.isEmpty()) {
        RunOptions options;
        options.timeout_ms = FACTS_TIMEOUT_MS;
        options.err_tail_lines = 1;
        const ProcessResult result = ProcessRunner::run(*program, probe_args(input), options);
        if (result.ok())
            stamped.facts = movie_facts_from_json(result.out);
    }
    std::lock_guard<std::mutex> lock(facts_mutex());
    facts_cache().insert(path, stamped);
}

QStringList warm_args(WarmOutput output) {
    return {QStringLiteral("-hide_banner"),
            QStringLiteral("-nostats"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-filter_complex_script"),
            QStringLiteral("pipe:0"),
            QStringLiteral("-map"),
            QStringLiteral("[out]"),
            QStringLiteral("-f"),
            output == WarmOutput::Frames ? QStringLiteral("rawvideo") : QStringLiteral("s16le"),
            QStringLiteral("pipe:1")};
}

std::optional<WarmRun> warm_frames(const QString& path, const QString& start, const std::optional<QString>& duration,
                                   const QString& chain, std::optional<int> frames) {
    const std::optional<MovieFacts> facts = movie_facts(path);
    const std::optional<QString> input = source(QStringLiteral("movie"), path, start);
    if (!facts || !facts->picture || !input)
        return std::nullopt;
    // "-ss" drops the frames before the start and counts time from it; "-t" ends the frames at the first
    // one past the duration. At the end of the file FFmpeg's own reader ends the last frame one frame
    // duration later; the source filter ends it at its start, which the frame-rate filter would drop,
    // so one copy of the last frame gives the trim its end.
    QString graph = *input + QStringLiteral(":dec_threads=0,tpad=stop=1:stop_mode=clone,trim=start=") + start;
    if (duration)
        graph += QStringLiteral(":duration=") + *duration;
    graph +=
        QStringLiteral(",setpts=PTS-%1,").arg(rescaled(micros(start), facts->picture_tb_num, facts->picture_tb_den));
    graph += chain;
    if (frames)
        graph += QStringLiteral(",trim=end_frame=%1").arg(*frames);
    graph += QStringLiteral("[out]");
    return WarmRun{warm_args(WarmOutput::Frames), graph.toUtf8()};
}

std::optional<WarmRun> warm_sound(const QString& path, const QString& start, const QString& duration,
                                  const QString& filters, int rate, int channels) {
    const std::optional<MovieFacts> facts = movie_facts(path);
    const std::optional<QString> input = source(QStringLiteral("amovie"), path, start);
    if (!facts || !facts->sound || !input || (channels != 1 && channels != 2) || rate <= 0)
        return std::nullopt;
    // "-ac" and "-ar" end the graph with this format; FFmpeg converts to it as the cold command does.
    QString graph = *input + QStringLiteral(",atrim=start=") + start + QStringLiteral(":duration=") + duration +
                    QStringLiteral(",asetpts=PTS-%1,").arg(rescaled(micros(start), 1, facts->sample_rate)) + filters +
                    QStringLiteral(",aformat=sample_fmts=s16:sample_rates=%1:channel_layouts=%2[out]")
                        .arg(rate)
                        .arg(channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"));
    return WarmRun{warm_args(WarmOutput::Sound), graph.toUtf8()};
}

} // namespace qv
