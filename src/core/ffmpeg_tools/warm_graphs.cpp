#include "core/ffmpeg_tools/warm_graphs.h"

#include "core/ffmpeg_tools.h"
#include "core/fileio.h"
#include "core/filters.h"
#include "core/json.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <mutex>

namespace qv {

namespace {

constexpr int FACTS_TIMEOUT_MS = 20000;
// Files whose facts the store keeps at the most (those learned last).
constexpr int STORED_FACTS = 4096;
constexpr int STORE_VERSION = 2;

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

// The store's file and the order its files were learned in, oldest first (under facts_mutex).
struct FactsStore {
    QString file;
    QStringList order;
    bool unsaved = false;
};

FactsStore& facts_store() {
    static FactsStore store;
    return store;
}

// Writes of the store, one at a time, so that an older text never replaces a newer one.
std::mutex& store_write_mutex() {
    static std::mutex mutex;
    return mutex;
}

Json stored(const QString& path, const Stamped& entry) {
    Json item = json_map(9);
    json_put(item, "path", utf8(path));
    json_put(item, "size", entry.size);
    json_put(item, "modified_ms", entry.modified_ms);
    json_put(item, "picture", entry.facts.picture);
    json_put(item, "picture_tb_num", entry.facts.picture_tb_num);
    json_put(item, "picture_tb_den", entry.facts.picture_tb_den);
    json_put(item, "sound", entry.facts.sound);
    json_put(item, "sample_rate", entry.facts.sample_rate);
    json_put(item, "sound_codec", utf8(entry.facts.sound_codec));
    return item;
}

// One stored entry, or nothing when it is not whole: numbers must be whole and time bases positive.
std::optional<std::pair<QString, Stamped>> restored(const Json& item) {
    if (!item.is_object())
        return std::nullopt;
    const Json* path = json_find(item, "path");
    const Json* picture = json_find(item, "picture");
    const Json* sound = json_find(item, "sound");
    const Json* codec = json_find(item, "sound_codec");
    if (!path || !path->is_string() || !picture || !picture->is_boolean() || !sound || !sound->is_boolean() || !codec ||
        !codec->is_string())
        return std::nullopt;
    auto whole = [&](std::string_view key) -> std::optional<long long> {
        const Json* value = json_find(item, key);
        return value && value->is_number_integer() ? std::optional<long long>(value->get<long long>()) : std::nullopt;
    };
    const auto size = whole("size"), modified = whole("modified_ms"), num = whole("picture_tb_num"),
               den = whole("picture_tb_den"), rate = whole("sample_rate");
    if (!size || !modified || !num || !den || !rate)
        return std::nullopt;
    Stamped entry;
    entry.size = *size;
    entry.modified_ms = *modified;
    entry.facts.picture = picture->get<bool>() && *num > 0 && *den > 0;
    entry.facts.picture_tb_num = entry.facts.picture ? *num : 0;
    entry.facts.picture_tb_den = entry.facts.picture ? *den : 0;
    entry.facts.sound = sound->get<bool>() && *rate > 0 && *rate <= std::numeric_limits<int>::max();
    entry.facts.sample_rate = entry.facts.sound ? static_cast<int>(*rate) : 0;
    entry.facts.sound_codec = entry.facts.sound ? qstr(codec->get<std::string>()) : QString();
    return std::make_pair(qstr(path->get<std::string>()), entry);
}

// The store's text for the facts known now, or nothing when no store is kept (under facts_mutex).
std::optional<std::pair<QString, std::string>> store_text() {
    FactsStore& store = facts_store();
    if (store.file.isEmpty())
        return std::nullopt;
    while (store.order.size() > STORED_FACTS)
        store.order.removeFirst();
    Json files = Json::array();
    for (const QString& path : store.order)
        if (auto it = facts_cache().constFind(path); it != facts_cache().constEnd())
            files.push_back(stored(path, *it));
    Json root = json_map(2);
    json_put(root, "version", STORE_VERSION);
    json_put(root, "files", std::move(files));
    return std::make_pair(store.file, write_json(root, JsonStyle::Compact));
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

// Before a source filter reads anything, FFmpeg decodes a little of every stream of the file to learn
// its format: for a sound decoder, a picture costs it more than the sound itself (a 1080p frame is
// 20-30 ms of a core). Naming the sound's decoder as the only one to open leaves the picture undecoded.
// That works for codecs whose first decoder has the codec's own name; others open every decoder.
QString sound_only_probing(const MovieFacts& facts) {
    static const QStringList SAME_NAMED = {QStringLiteral("aac"),  QStringLiteral("alac"), QStringLiteral("flac"),
                                           QStringLiteral("opus"), QStringLiteral("ac3"),  QStringLiteral("eac3")};
    static const QRegularExpression PCM(QStringLiteral("^pcm_[a-z0-9]+$"));
    const QString& codec = facts.sound_codec;
    if (!SAME_NAMED.contains(codec) && !PCM.match(codec).hasMatch())
        return {};
    return QStringLiteral(":format_opts=codec_whitelist=") + codec;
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
            facts.sound_codec = json_text_at(*sound, "codec_name");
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

void learn_movie_facts(const QString& path, FactsNeed need) {
    Stamped stamped = stamp_of(path);
    const std::optional<QString> program = ffprobe_path();
    const QStringList input = input_args(path);
    if (program && !input.isEmpty()) {
        RunOptions options;
        options.timeout_ms = FACTS_TIMEOUT_MS;
        options.err_tail_lines = 1;
        options.background = need == FactsNeed::Later;
        const ProcessResult result = ProcessRunner::run(*program, probe_args(input), options);
        if (result.ok())
            stamped.facts = movie_facts_from_json(result.out);
    }
    std::lock_guard<std::mutex> lock(facts_mutex());
    facts_cache().insert(path, stamped);
    FactsStore& store = facts_store();
    if (!store.file.isEmpty()) {
        store.order.removeAll(path);
        store.order << path;
        store.unsaved = true;
    }
}

void save_movie_facts() {
    std::lock_guard<std::mutex> writing(store_write_mutex());
    std::optional<std::pair<QString, std::string>> text;
    {
        std::lock_guard<std::mutex> lock(facts_mutex());
        if (facts_store().unsaved)
            text = store_text();
        facts_store().unsaved = false;
    }
    if (text) {
        try {
            atomic_write_text(text->first, text->second);
        } catch (const FileError&) {
            // The facts stay known for this run.
        }
    }
}

void keep_movie_facts_in(const QString& file) {
    Json root;
    try {
        root = parse_json(read_file_bytes(file));
    } catch (const std::exception&) {
        root = Json();
    }
    std::lock_guard<std::mutex> lock(facts_mutex());
    FactsStore& store = facts_store();
    store.file = file;
    store.order = facts_cache().keys();
    store.unsaved = false;
    const Json* version = root.is_object() ? json_find(root, "version") : nullptr;
    const Json* files = root.is_object() ? json_find(root, "files") : nullptr;
    if (!version || json_int(*version) != STORE_VERSION || !files || !files->is_array())
        return;
    for (const Json& item : *files)
        if (std::optional<std::pair<QString, Stamped>> entry = restored(item);
            entry && !facts_cache().contains(entry->first)) {
            facts_cache().insert(entry->first, entry->second);
            store.order.removeAll(entry->first);
            store.order << entry->first;
        }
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
                                   const QString& chain, std::optional<int> frames, int decoder_threads) {
    const std::optional<MovieFacts> facts = movie_facts(path);
    const std::optional<QString> input = source(QStringLiteral("movie"), path, start);
    if (!facts || !facts->picture || !input)
        return std::nullopt;
    // "-ss" drops the frames before the start and counts time from it; "-t" ends the frames at the first
    // one past the duration. At the end of the file FFmpeg's own reader ends the last frame one frame
    // duration later; the source filter ends it at its start, which the frame-rate filter would drop,
    // so one copy of the last frame gives the trim its end.
    QString graph =
        *input +
        QStringLiteral(":dec_threads=%1,tpad=stop=1:stop_mode=clone,trim=start=").arg(std::max(0, decoder_threads)) +
        start;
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
    QString graph = *input + sound_only_probing(*facts) + QStringLiteral(",atrim=start=") + start +
                    QStringLiteral(":duration=") + duration +
                    QStringLiteral(",asetpts=PTS-%1,").arg(rescaled(micros(start), 1, facts->sample_rate)) + filters +
                    QStringLiteral(",aformat=sample_fmts=s16:sample_rates=%1:channel_layouts=%2[out]")
                        .arg(rate)
                        .arg(channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"));
    return WarmRun{warm_args(WarmOutput::Sound), graph.toUtf8()};
}

} // namespace qv
