/*
 * Holds the project model (media, clips, tracks, markers, captions, luts) and converts it to and
 * from JSON records. Loading flows from bytes through parse_json() to _from_dict(), which reads
 * each list, lets validate_references() check the whole and then sets the id counter; whatever is
 * refused leaves as ProjectError. Undo takes the same path, but snapshots keep the clip records as
 * separate texts, so known clips can be reused or moved over from a donor project. Media and clips
 * are found through index maps: the media index is kept current, the clip index is checked at use.
 */
#include "core/project.h"

#include "core/animation.h"
#include "core/audio_processing.h"
#include "core/color_curves.h"
#include "core/fileio.h"
#include "core/filters.h"
#include "core/message_text.h"
#include "core/project/clip_text_cache.h"
#include "core/project/snapshot.h"
#include "core/project/titles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qv {

const std::vector<SizePreset> PRESETS = {
    {QStringLiteral("1080p  \u00b7  1920 \u00d7 1080"), 1920, 1080},
    {QStringLiteral("720p  \u00b7  1280 \u00d7 720"), 1280, 720},
    {QStringLiteral("4K  \u00b7  3840 \u00d7 2160"), 3840, 2160},
    {QStringLiteral("Vertical 9:16  \u00b7  1080 \u00d7 1920"), 1080, 1920},
    {QStringLiteral("Square 1:1  \u00b7  1080 \u00d7 1080"), 1080, 1080},
};

const std::vector<AspectPreset> ASPECTS = {
    {QStringLiteral("16:9  \u00b7  YouTube / landscape"), 16, 9},
    {QStringLiteral("9:16  \u00b7  TikTok / Reels / Shorts"), 9, 16},
    {QStringLiteral("1:1  \u00b7  Square"), 1, 1},
    {QStringLiteral("4:5  \u00b7  Instagram portrait"), 4, 5},
};

const std::vector<ExportPreset> EXPORT_PRESETS = {
    {QStringLiteral("Same as project"), std::nullopt, std::nullopt},
    {QStringLiteral("TikTok / Reels / Shorts  \u00b7  9:16  \u00b7  1080 \u00d7 1920"), 1080, 1920},
    {QStringLiteral("Square  \u00b7  1:1  \u00b7  1080 \u00d7 1080"), 1080, 1080},
    {QStringLiteral("YouTube / landscape  \u00b7  16:9  \u00b7  1920 \u00d7 1080"), 1920, 1080},
    {QStringLiteral("4K UHD  \u00b7  16:9  \u00b7  3840 \u00d7 2160"), 3840, 2160},
};

namespace {

// The one exit for refusals here. Being marked noreturn, it lets callers use a value right after
// the check that calls it.
[[noreturn]] void fail(const QString& message) {
    throw ProjectError(message.toStdString());
}

// The argument what names the kind of record in the message. The result refers into record, so it
// must not outlive it.
const Json& require(const Json& record, const char* key, const char* what) {
    if (!record.is_object())
        fail(QStringLiteral("A %1 record must be a map").arg(QLatin1String(what)));
    const Json* value = json_find(record, key);
    if (!value)
        fail(QStringLiteral("A %1 record lacks the required key \"%2\"").arg(QLatin1String(what), QLatin1String(key)));
    return *value;
}

double require_double(const Json& record, const char* key, const char* what) {
    std::optional<double> value = json_double(require(record, key, what));
    if (!value)
        fail(QStringLiteral("The %1 key \"%2\" must be a number").arg(QLatin1String(what), QLatin1String(key)));
    return *value;
}

const Json* find(const Json& record, const char* key) {
    return json_find(record, key);
}

// Asks for the memory of a clip ahead of its use. A rebuild with a donor checks every clip of a large
// project against its record, two objects scattered on the heap for each, and waiting for them one
// after the other costs more than the checks.
void prefetch_clip(const Clip& clip) {
#if defined(__GNUC__)
    constexpr size_t LINE = 64;
    // One request per cache line the object covers; an object of 400 bytes would take 7, at
    // offsets 0 to 384. A prefetch is a hint and changes no state.
    for (size_t at = 0; at < sizeof(Clip); at += LINE)
        __builtin_prefetch(reinterpret_cast<const char*>(&clip) + at);
#else
    (void)clip;
#endif
}

// The maps of a clip's sub-records, which telling a plain clip reads; asked for once the clip object
// itself has come, since their places are written in it.
void prefetch_sub_records(const Clip& clip) {
#if defined(__GNUC__)
    // A sub-record that is not a map gives a null pointer and is passed over.
    for (const Json* j : {&clip.animation, &clip.filter, &clip.color_curves, &clip.transition, &clip.audio_processing})
        if (const Json::object_t* map = j->get_ptr<const Json::object_t*>())
            __builtin_prefetch(map);
#else
    (void)clip;
#endif
}

// Ties a JSON key to a Clip member and to the value used when the key is absent or holds no usable
// number.
struct LookField {
    const char* name;
    double Clip::*field;
    double fallback;
};

// This table drives look(), set_look(), look_fields(), to_dict(), from_dict() and same_fields(),
// so a new row is saved, loaded and compared without further code. Its order is also the order of
// the keys that to_dict() puts.
const LookField LOOK_FIELDS[] = {
    {"volume", &Clip::volume, 1.0},
    {"opacity", &Clip::opacity, 1.0},
    {"brightness", &Clip::brightness, 0.0},
    {"contrast", &Clip::contrast, 1.0},
    {"saturation", &Clip::saturation, 1.0},
    {"temperature", &Clip::temperature, 0.0},
    {"tint", &Clip::tint, 0.0},
    {"highlights", &Clip::highlights, 0.0},
    {"shadows", &Clip::shadows, 0.0},
    {"sharpen", &Clip::sharpen, 0.0},
    {"blur", &Clip::blur, 0.0},
    {"scale", &Clip::scale, 1.0},
    {"pos_x", &Clip::pos_x, 0.5},
    {"pos_y", &Clip::pos_y, 0.5},
    {"rotation", &Clip::rotation, 0.0},
};

// Reads one record of a list, naming it in a refusal so the user can find it in the file: its id when
// it has one and its place in the list ("clip \"c5\", number 3 in the file").
template <typename Read> auto read_record(const char* what, size_t number, const Json& record, Read read) {
    // Catches a refusal just to add where it happened, and throws it again as the same type.
    try {
        return read(record);
    } catch (const ProjectError& error) {
        // The record may be the very thing that is malformed, so neither its being a map nor a
        // text id is taken for granted.
        const Json* id = record.is_object() ? json_find(record, "id") : nullptr;
        // Both forms leave one placeholder open, %3 or %2, which named.arg(number) fills below.
        const QString named =
            id && id->is_string() && !id->get<std::string>().empty()
                ? QStringLiteral("%1 \"%2\", number %3").arg(QLatin1String(what), shown_text(json_text(*id)))
                : QStringLiteral("%1 number %2").arg(QLatin1String(what));
        fail(QStringLiteral("%1 (%2 in the file)").arg(QString::fromStdString(error.what()), named.arg(number)));
    }
}

// NaN and infinity fail the first test, so the comparison sees finite numbers.
bool time_in_range(double t) {
    return std::isfinite(t) && std::fabs(t) <= MAX_TIME;
}

} // namespace

// Gathers the ASCII digits wherever they stand: "c12" gives 12, and a text without digits gives 0.
// Reading stops once the number exceeds 10^15, which keeps the multiplication far from overflow;
// ids that pass valid_id() have at most 15 digits and are read exactly.
long long id_number(const QString& id) {
    long long number = 0;
    for (QChar ch : id) {
        if (ch.isDigit() && ch.unicode() < 128) {
            if (number > 1'000'000'000'000'000LL)
                return number;
            number = number * 10 + (ch.unicode() - '0');
        }
    }
    return number;
}

// An infinite or undefined time becomes the fallback, which is returned as it is; a finite one is
// limited to MAX_TIME in both directions.
double hold_time(double t, double fallback) {
    return std::isfinite(t) ? std::clamp(t, -MAX_TIME, MAX_TIME) : fallback;
}

// A stored id is the prefix and decimal digits, so it can never carry a path or a line break.
// Read character by character: an undo checks the id of every clip of the project.
bool valid_id(const QString& id, QLatin1String prefix) {
    // For "c12" and the prefix "c" this is 2. Requiring at least one digit also guarantees that
    // the prefix loop below stays inside the text.
    const int digits = id.size() - prefix.size();
    if (digits < 1 || digits > 15)
        return false;
    const QChar* chars = id.constData();
    for (int i = 0; i < prefix.size(); ++i)
        if (chars[i] != QLatin1Char(prefix[i]))
            return false;
    for (int i = prefix.size(); i < id.size(); ++i)
        if (chars[i] < QLatin1Char('0') || chars[i] > QLatin1Char('9'))
            return false;
    return true;
}

// ---- free functions ------------------------------------------------------------------------------

std::vector<Track> default_tracks(bool typed) {
    // Typed projects start with one row per type. The four rows of an untyped project have an
    // empty type, which Track::to_dict() leaves out.
    if (typed)
        return {{QStringLiteral("Video"), QStringLiteral("video"), QStringLiteral("video")},
                {QStringLiteral("Audio"), QStringLiteral("audio"), QStringLiteral("audio")}};
    return {{QStringLiteral("V2"), QStringLiteral("video"), {}},
            {QStringLiteral("V1"), QStringLiteral("video"), {}},
            {QStringLiteral("A1"), QStringLiteral("audio"), {}},
            {QStringLiteral("A2"), QStringLiteral("audio"), {}}};
}

// Keeps the shorter side and derives the other from the ratio: 1920 x 1080 at 4:5 keeps 1080 as
// the width and gets 1080 * 5 / 4 = 1350 as the height. A ratio with a side of 0 or less leaves
// the size unchanged.
CanvasSize canvas_size(int width, int height, int aw, int ah) {
    if (aw <= 0 || ah <= 0)
        return {width, height};
    const double short_side = std::min(width, height);
    double w, h;
    if (aw >= ah) {
        h = short_side;
        w = short_side * aw / ah;
    } else {
        w = short_side;
        h = short_side * ah / aw;
    }
    // Rounds to an even number of pixels and at least 2. A side of 177.78 is halved to 88.89,
    // rounded to 89 and doubled to 178.
    auto even = [](double side) { return std::max(2, static_cast<int>(std::nearbyint(side / 2.0)) * 2); };
    return {even(w), even(h)};
}

// Accepts three or six hex digits, with or without leading # signs, and returns the lower-case
// long form: "#FA0" becomes "#ffaa00". Other text gives the fallback exactly as passed.
QString normalize_color(const QString& value, const QString& fallback) {
    QString text = value.trimmed();
    while (text.startsWith('#'))
        text.remove(0, 1);
    if (text.size() == 3) {
        QString expanded;
        for (QChar ch : text)
            expanded += QString(2, ch);
        text = expanded;
    }
    static const QRegularExpression hex6(QStringLiteral("^[0-9a-fA-F]{6}$"));
    if (!hex6.match(text).hasMatch())
        return fallback;
    return QStringLiteral("#") + text.toLower();
}

// ---- MediaItem -----------------------------------------------------------------------------------

QString MediaItem::name() const {
    return QFileInfo(path).fileName();
}

Json MediaItem::to_dict() const {
    Json record = json_map(8);
    json_put(record, "id", utf8(id));
    json_put(record, "path", utf8(path));
    json_put(record, "kind", utf8(kind));
    json_put(record, "duration", duration);
    json_put(record, "width", width);
    json_put(record, "height", height);
    json_put(record, "fps", fps);
    json_put(record, "has_audio", has_audio);
    return record;
}

// Stricter than the readers of clips and tracks, which ignore keys they do not know: an unknown
// key refuses the record. The first four keys are required; the others keep the defaults of
// MediaItem when absent.
MediaItem MediaItem::from_dict(const Json& record) {
    // A key added to to_dict() has to be added here as well, or saved projects would be refused
    // when read back.
    static const char* const KEYS[] = {"id", "path", "kind", "duration", "width", "height", "fps", "has_audio"};
    if (!record.is_object())
        fail(QStringLiteral("A media record must be a map"));
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (std::find_if(std::begin(KEYS), std::end(KEYS), [&](const char* k) { return it.key() == k; }) ==
            std::end(KEYS))
            fail(QStringLiteral("A media record has an unexpected key \"%1\"").arg(shown_text(qstr(it.key()))));
    }
    MediaItem item;
    item.id = json_text(require(record, "id", "media"));
    item.path = json_text(require(record, "path", "media"));
    item.kind = json_text(require(record, "kind", "media"));
    item.duration = require_double(record, "duration", "media");
    if (const Json* v = find(record, "width"))
        item.width = static_cast<int>(json_int(*v).value_or(0));
    if (const Json* v = find(record, "height"))
        item.height = static_cast<int>(json_int(*v).value_or(0));
    if (const Json* v = find(record, "fps"))
        item.fps = json_double(*v).value_or(0.0);
    if (const Json* v = find(record, "has_audio"))
        item.has_audio = json_truthy(*v);
    return item;
}

// ---- Keyframe ------------------------------------------------------------------------------------

Keyframe::Keyframe(double t, std::vector<KeyframeValue> values) : t(t) {
    // Goes through set_value(), so unknown names are dropped and the last of two values for one
    // name wins.
    for (KeyframeValue& v : values)
        set_value(v.name, v.value);
}

std::optional<double> Keyframe::value(const QString& name) const {
    for (const KeyframeValue& v : values)
        if (v.name == name)
            return v.value;
    return std::nullopt;
}

// Keeps two rules for values: its names come from KEYFRAMED_PROPS, and a name occurs once. An
// unknown name is ignored without a sign to the caller.
void Keyframe::set_value(const QString& name, double value) {
    if (!KEYFRAMED_PROPS.contains(name))
        return;
    for (KeyframeValue& v : values) {
        if (v.name == name) {
            v.value = value;
            return;
        }
    }
    values.push_back({name, value});
}

Json Keyframe::to_dict() const {
    Json record = json_map(6);
    json_put(record, "t", t);
    for (const KeyframeValue& v : values)
        json_put(record, utf8(v.name), v.value);
    return record;
}

// The time is required. The other keys are taken as property names; a value that is no number is
// skipped, and set_value() drops names it does not know.
Keyframe Keyframe::from_dict(const Json& record) {
    Keyframe keyframe;
    keyframe.t = require_double(record, "t", "keyframe");
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key() == "t")
            continue;
        QString name = qstr(it.key());
        std::optional<double> value = json_double(it.value());
        if (value)
            keyframe.set_value(name, *value);
    }
    return keyframe;
}

// ---- Clip ----------------------------------------------------------------------------------------

const QStringList& Clip::look_fields() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const QStringList names = [] {
        QStringList list;
        for (const LookField& f : LOOK_FIELDS)
            list << QLatin1String(f.name);
        return list;
    }();
    return names;
}

// No value means that the name is not a look field, which differs from a field that holds 0.
std::optional<double> Clip::look(const QString& name) const {
    for (const LookField& f : LOOK_FIELDS)
        if (name == QLatin1String(f.name))
            return this->*f.field;
    return std::nullopt;
}

// Stores the value as given, without limits; false means that no field has this name and nothing
// changed.
bool Clip::set_look(const QString& name, double value) {
    for (const LookField& f : LOOK_FIELDS) {
        if (name == QLatin1String(f.name)) {
            this->*f.field = value;
            return true;
        }
    }
    return false;
}

// Brings speed and fades into their ranges and orders the keyframes by time. The sort is stable,
// so keyframes at the same time keep the order they had.
void Clip::normalize() {
    speed = clamp_speed(speed);
    fade_in = clamp_fade(fade_in);
    fade_out = clamp_fade(fade_out);
    std::stable_sort(keyframes.begin(), keyframes.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.t < b.t; });
}

// Identity, placement and look fields are put in unconditionally, the rest just where it departs
// from its default. A clip at speed 1.0 therefore has no "speed" key, and from_dict() restores
// such defaults on reading.
Json Clip::to_dict() const {
    Json record = json_map(32);
    json_put(record, "id", utf8(id));
    json_put(record, "media_id", utf8(media_id));
    json_put(record, "track", track);
    json_put(record, "start", start);
    json_put(record, "in_point", in_point);
    json_put(record, "duration", duration);
    for (const LookField& f : LOOK_FIELDS)
        json_put(record, f.name, this->*f.field);
    if (title)
        json_put(record, "title", *title);
    if (!keyframes.empty()) {
        Json list = Json::array();
        for (const Keyframe& k : keyframes)
            list.push_back(k.to_dict());
        json_put(record, "keyframes", std::move(list));
    }
    if (!animation.empty())
        json_put(record, "animation", animation);
    if (!filter.empty()) {
        // A filter map can hold entries and still be empty after cleaning, so the cleaned map
        // decides whether the key is written. The colour curves below follow the same rule.
        if (Json f = filters::clean(filter); !f.empty())
            json_put(record, "filter", std::move(f));
    }
    if (!color_curves.empty()) {
        if (Json curves = normalize_color_curves(color_curves); !curves.empty())
            json_put(record, "color_curves", std::move(curves));
    }
    if (std::fabs(speed - 1.0) > TIME_EPS)
        json_put(record, "speed", speed);
    if (reverse)
        json_put(record, "reverse", true);
    if (!transition.empty())
        json_put(record, "transition", transition);
    if (fade_in > TIME_EPS)
        json_put(record, "fade_in", fade_in);
    if (fade_out > TIME_EPS)
        json_put(record, "fade_out", fade_out);
    if (!audio_processing.empty()) {
        // Settings that amount to no processing are dropped, though the stored map was not empty.
        if (AudioProcessingSettings audio = AudioProcessingSettings::from_mapping(audio_processing);
            !audio.is_neutral())
            json_put(record, "audio_processing", audio.to_dict());
    }
    return record;
}

namespace {

// same_json for a clip's sub-records, most of which are empty maps: that case without a call.
bool same_sub_record(const Json& a, const Json& b) {
    return (a.is_object() && b.is_object() && a.empty() && b.empty()) || same_json(a, b);
}

} // namespace

// Compares in steps from cheap to costly and stops at the first difference. Keyframe values are
// compared by position, so the same values in another order count as a difference.
bool Clip::same_record(const Clip& other) const {
    if (!same_fields(other))
        return false;
    // Presence is compared first, so both titles exist by the time they are dereferenced.
    if (title.has_value() != other.title.has_value() || (title && !same_json(*title, *other.title)))
        return false;
    if (keyframes.size() != other.keyframes.size())
        return false;
    for (size_t k = 0; k < keyframes.size(); ++k) {
        const Keyframe& a = keyframes[k];
        const Keyframe& b = other.keyframes[k];
        if (!same_bits(a.t, b.t) || a.values.size() != b.values.size())
            return false;
        for (size_t v = 0; v < a.values.size(); ++v)
            if (a.values[v].name != b.values[v].name || !same_bits(a.values[v].value, b.values[v].value))
                return false;
    }
    return same_sub_record(animation, other.animation) && same_sub_record(filter, other.filter) &&
           same_sub_record(color_curves, other.color_curves) && same_sub_record(transition, other.transition) &&
           same_sub_record(audio_processing, other.audio_processing);
}

// Covers the members that are no list and no map. A new member of that sort has to be added here,
// or two clips that differ in it alone would count as the same.
bool Clip::same_fields(const Clip& other) const {
    // Copies of a clip share their id texts, which then compare without being read.
    const auto same_text = [](const QString& a, const QString& b) { return a.isSharedWith(b) || a == b; };
    if (!same_text(id, other.id) || !same_text(media_id, other.media_id) || track != other.track ||
        !same_bits(start, other.start) || !same_bits(in_point, other.in_point) || !same_bits(duration, other.duration))
        return false;
    for (const LookField& f : LOOK_FIELDS)
        if (!same_bits(this->*f.field, other.*f.field))
            return false;
    return same_bits(speed, other.speed) && reverse == other.reverse && same_bits(fade_in, other.fade_in) &&
           same_bits(fade_out, other.fade_out);
}

// Tells whether a clip has no title, no keyframes and five empty maps; speed, fades and look
// fields are not considered. A sub-record that is null rather than an empty map makes the clip not
// plain.
bool Clip::plain() const {
    const auto empty_map = [](const Json& j) { return j.is_object() && j.empty(); };
    return !title && keyframes.empty() && empty_map(animation) && empty_map(filter) && empty_map(color_curves) &&
           empty_map(transition) && empty_map(audio_processing);
}

// The six placing keys are required and refuse the record when missing or unusable. Most of the
// remaining keys are read leniently and fall back to defaults, but a keyframe without a time still
// refuses the clip.
Clip Clip::from_dict(const Json& record) {
    Clip clip;
    clip.id = json_text(require(record, "id", "clip"));
    clip.media_id = json_text(require(record, "media_id", "clip"));
    // Checked in 64 bits before the cast, so a huge number is refused instead of wrapping round to
    // some existing row. Whether the row exists is tested later, in validate_references().
    std::optional<long long> track = json_int(require(record, "track", "clip"));
    if (!track || *track < INT32_MIN || *track > INT32_MAX)
        fail(QStringLiteral("The clip key \"track\" must be a whole number"));
    clip.track = static_cast<int>(*track);
    clip.start = require_double(record, "start", "clip");
    clip.in_point = require_double(record, "in_point", "clip");
    clip.duration = require_double(record, "duration", "clip");
    // Look fields are kept as stored, but only finite numbers can reach a filter graph.
    for (const LookField& f : LOOK_FIELDS) {
        const Json* v = find(record, f.name);
        clip.*f.field = v ? json_double(*v).value_or(f.fallback) : f.fallback;
    }
    // A null title reads like an absent one.
    if (const Json* v = find(record, "title"); v && !v->is_null())
        clip.title = title_style(*v);
    if (const Json* v = find(record, "keyframes"); v && v->is_array()) {
        for (const Json& k : *v)
            clip.keyframes.push_back(Keyframe::from_dict(k));
    }
    if (const Json* v = find(record, "animation"); v && v->is_object() && !v->empty())
        clip.animation = clean(*v);
    // Most clips carry none of these sub-records; skip their normalisers then (snapshots are rebuilt on undo).
    if (const Json* v = find(record, "filter"); v && v->is_object() && !v->empty())
        clip.filter = filters::clean(*v);
    if (const Json* v = find(record, "color_curves"); v && v->is_object() && !v->empty())
        clip.color_curves = normalize_color_curves(*v);
    if (const Json* v = find(record, "speed"))
        clip.speed = clamp_speed(*v);
    if (const Json* v = find(record, "reverse"))
        clip.reverse = json_truthy(*v);
    if (const Json* v = find(record, "transition"); v && v->is_object() && !v->empty())
        clip.transition = clean_transition(*v);
    if (const Json* v = find(record, "fade_in"))
        clip.fade_in = clamp_fade(*v);
    if (const Json* v = find(record, "fade_out"))
        clip.fade_out = clamp_fade(*v);
    if (const Json* v = find(record, "audio_processing"); v && v->is_object() && !v->empty())
        clip.audio_processing = normalize_audio_processing(*v);
    // Speed and fades were limited while being read; what this adds is the order of the keyframes,
    // so it has to follow their loop.
    clip.normalize();
    return clip;
}

// ---- Marker and Track ----------------------------------------------------------------------------

Json Marker::to_dict() const {
    Json record = json_map(4);
    json_put(record, "id", utf8(id));
    json_put(record, "time", time);
    json_put(record, "label", utf8(label));
    if (!color.isEmpty())
        json_put(record, "color", utf8(color));
    return record;
}

// No key is required. A marker without an id keeps an empty one here, and _from_dict() gives it a
// fresh id once the highest number in use is known.
Marker Marker::from_dict(const Json& record) {
    if (!record.is_object())
        fail(QStringLiteral("A marker record must be a map"));
    Marker marker;
    if (const Json* v = find(record, "id"))
        marker.id = json_text(*v);
    // Limited rather than refused: a time of -3 becomes 0.
    if (const Json* v = find(record, "time"))
        marker.time = std::clamp(json_double(*v).value_or(0.0), 0.0, MAX_TIME);
    if (const Json* v = find(record, "label"))
        marker.label = json_text(*v);
    if (const Json* v = find(record, "color"))
        marker.color = json_text(*v);
    return marker;
}

Json Track::to_dict() const {
    Json record = json_map(6);
    json_put(record, "name", utf8(name));
    json_put(record, "kind", utf8(kind));
    if (!type.isEmpty())
        json_put(record, "type", utf8(type));
    if (hidden)
        json_put(record, "hidden", true);
    if (locked)
        json_put(record, "locked", true);
    if (muted)
        json_put(record, "muted", true);
    return record;
}

// An absent kind means video, but a kind that is present must be one of the two known texts.
Track Track::from_dict(const Json& record) {
    if (!record.is_object())
        fail(QStringLiteral("A track record must be a map"));
    Track track;
    if (const Json* v = find(record, "name"))
        track.name = json_text(*v);
    const Json* kind = find(record, "kind");
    track.kind = kind ? json_text(*kind) : QStringLiteral("video");
    if (track.kind != QLatin1String("video") && track.kind != QLatin1String("audio"))
        fail(QStringLiteral("A track's \"kind\" must be \"video\" or \"audio\", not \"%1\"")
                 .arg(shown_text(track.kind)));
    if (const Json* v = find(record, "type"); v && !v->is_null())
        track.type = json_text(*v);
    // Just a real JSON true sets a flag; 1 or "true" reads as false.
    auto flag = [&](const char* key) {
        const Json* v = find(record, key);
        return v && v->is_boolean() && v->get<bool>();
    };
    track.hidden = flag("hidden");
    track.locked = flag("locked");
    track.muted = flag("muted");
    return track;
}

// ---- Project -------------------------------------------------------------------------------------

Project::Project(int width, int height, int fps, bool typed)
    : width(width), height(height), fps(fps), typed(typed), tracks(default_tracks(typed)) {}

// The pointer leads into the _media vector, so adding or removing media can invalidate it.
const MediaItem* Project::media_item(const QString& id) const {
    auto it = _media_index.constFind(id);
    return it == _media_index.constEnd() ? nullptr : &_media[static_cast<size_t>(*it)];
}

// An item with a known id takes the place of the old one, which keeps its position and with it the
// index entry. A new one goes to the end.
const MediaItem& Project::put_media(MediaItem item) {
    auto it = _media_index.constFind(item.id);
    if (it != _media_index.constEnd()) {
        MediaItem& slot = _media[static_cast<size_t>(*it)];
        slot = std::move(item);
        return slot;
    }
    _media_index.insert(item.id, static_cast<int>(_media.size()));
    _media.push_back(std::move(item));
    return _media.back();
}

// Removes the clips that use the media as well, since a clip naming absent media would make the
// project unreadable. The clips go first: id may refer to the text inside the item that is erased
// after them.
bool Project::remove_media(const QString& id) {
    auto it = std::find_if(_media.begin(), _media.end(), [&](const MediaItem& m) { return m.id == id; });
    if (it == _media.end())
        return false;
    clips.erase(std::remove_if(clips.begin(), clips.end(), [&](const auto& c) { return c->media_id == id; }),
                clips.end());
    _media.erase(it);
    // The items behind the removed one have moved down by one: with four items, removing position
    // 1 turns positions 2 and 3 into 1 and 2.
    reindex_media();
    return true;
}

void Project::reindex_media() {
    _media_index.clear();
    for (size_t i = 0; i < _media.size(); ++i)
        _media_index.insert(_media[i].id, static_cast<int>(i));
}

// The pointer stays valid while the clip is in the project, because the list holds pointers and
// may grow or be reordered around it.
Clip* Project::clip(const QString& id) {
    // Drag feedback looks clips up on every mouse move, so lookups go through the index; a scan
    // settles misses, and only a clip that the index does not know yet triggers a rebuild.
    auto indexed = _clip_index.constFind(id);
    if (indexed != _clip_index.constEnd()) {
        const size_t i = static_cast<size_t>(*indexed);
        // Adding and erasing clips do not update the index, so an entry may be out of date. It
        // counts only if its position exists and the clip there has the wanted id.
        if (i < clips.size() && clips[i]->id == id)
            return clips[i].get();
    }
    for (size_t i = 0; i < clips.size(); ++i) {
        if (clips[i]->id == id) {
            _clip_index.clear();
            for (size_t k = 0; k < clips.size(); ++k)
                _clip_index.insert(clips[k]->id, static_cast<int>(k));
            return clips[i].get();
        }
    }
    return nullptr;
}

const Clip* Project::clip(const QString& id) const {
    // A lookup on a const project can rebuild the index too, so two threads must not look up clips
    // in the same project at once.
    return const_cast<Project*>(this)->clip(id);
}

// Appends without checking the id, the row or the media; the index learns of the clip when clip()
// first searches for it.
Clip* Project::add_clip_record(Clip clip) {
    clips.push_back(std::make_unique<Clip>(std::move(clip)));
    return clips.back().get();
}

// Switching back and forth loses nothing for common sizes: 1920 x 1080 set to 9:16 gives 1080 x
// 1920, and 16:9 leads back.
void Project::set_canvas(int aw, int ah) {
    CanvasSize size = canvas_size(width, height, aw, ah);
    width = size.width;
    height = size.height;
}

// Changes the three values together or not at all. False covers both a value below 1 and a format
// equal to the present one, so true means that something changed.
bool Project::set_format(int w, int h, int rate) {
    if (w < 1 || h < 1 || rate < 1 || (w == width && h == height && rate == fps))
        return false;
    width = w;
    height = h;
    fps = rate;
    return true;
}

// An unknown mode becomes "color". Passing no colour keeps the present one, so the mode can change
// alone.
void Project::set_background(const QString& mode, const std::optional<QString>& color) {
    bg_mode = BG_MODES.contains(mode) ? mode : QStringLiteral("color");
    if (color)
        bg_color = normalize_color(*color);
}

// Media, clips and markers draw from one counter, so a number is not given out twice across the
// kinds while the counter lasts.
QString Project::_new_id(const QString& prefix) {
    if (_next_id <= MAX_ID_NUMBER)
        return prefix + QString::number(_next_id++);
    // Only a file whose ids carry huge numbers gets here: reuse the lowest number nobody holds.
    std::vector<long long> used;
    for (const MediaItem& m : _media)
        used.push_back(id_number(m.id));
    for (const auto& c : clips)
        used.push_back(id_number(c->id));
    for (const Marker& m : markers)
        used.push_back(id_number(m.id));
    // Walks the sorted numbers to the first gap: with 1, 2, 2 and 5 in use, free goes from 1 to 3
    // and stops at 5. The choice is not recorded, so the new id must be in the project before the
    // next one is asked for.
    std::sort(used.begin(), used.end());
    long long free = 1;
    for (long long n : used) {
        if (n > free)
            break;
        if (n == free)
            ++free;
    }
    return prefix + QString::number(free);
}

// The end of the clip that ends last, not the sum of the lengths; 0 for a project without clips.
double Project::duration() const {
    double end = 0.0;
    for (const auto& c : clips)
        end = std::max(end, c->end());
    return end;
}

// Continues after the highest number in use: with c7, m3 and mk9 the next id gets 10. It has to
// run after the lists are filled.
void Project::reset_id_counter() {
    long long highest = 0;
    for (const MediaItem& m : _media)
        highest = std::max(highest, id_number(m.id));
    for (const auto& c : clips)
        highest = std::max(highest, id_number(c->id));
    for (const Marker& m : markers)
        highest = std::max(highest, id_number(m.id));
    _next_id = highest + 1;
}

// The part of the record before the clips. It is separate so that snapshot() can set stored clip
// texts between it and _tail_dict(); to_dict() joins the three in the same order.
Json Project::_head_dict() const {
    Json record = json_map(9);
    json_put(record, "version", PROJECT_VERSION);
    json_put(record, "width", width);
    json_put(record, "height", height);
    json_put(record, "fps", fps);
    json_put(record, "bg_mode", utf8(bg_mode));
    json_put(record, "bg_color", utf8(bg_color));
    json_put(record, "typed", typed);
    Json list = Json::array();
    for (const Track& t : tracks)
        list.push_back(t.to_dict());
    json_put(record, "tracks", std::move(list));
    list = Json::array();
    for (const MediaItem& m : _media)
        list.push_back(m.to_dict());
    json_put(record, "media", std::move(list));
    return record;
}

// The part after the clips. The luts key is left out when there are none, whereas markers and
// captions are written even when empty.
Json Project::_tail_dict() const {
    Json record = json_map(3);
    Json list = Json::array();
    for (const Marker& m : markers)
        list.push_back(m.to_dict());
    json_put(record, "markers", std::move(list));
    list = Json::array();
    for (const Caption& c : captions)
        list.push_back(c.to_dict());
    json_put(record, "captions", std::move(list));
    if (!luts.empty()) {
        list = Json::array();
        for (const LutEntry& l : luts)
            list.push_back(Json{{"name", utf8(l.name)}, {"path", utf8(l.path)}});
        json_put(record, "luts", std::move(list));
    }
    return record;
}

Json Project::to_dict() const {
    Json record = _head_dict();
    Json list = Json::array();
    for (const auto& c : clips)
        list.push_back(c->to_dict());
    json_put(record, "clips", std::move(list));
    Json tail = _tail_dict();
    // The tail is a temporary, so its lists are moved into the record rather than copied.
    for (auto& entry : tail.get_ref<Json::object_t&>())
        json_put(record, entry.first, std::move(entry.second));
    return record;
}

Project Project::from_dict(const Json& record) {
    return _from_dict(record, nullptr, nullptr);
}

// Builds a project from a record, optionally with help. For each position, reused holds a clip
// record whose text is already known, or null when the clip must be read from the JSON. The donor
// is a project whose clip at the same position is moved over if it matches that record. The donor
// loses those clips on success and has them back if the record is refused.
Project Project::_from_dict(const Json& record, const std::vector<const ClipRecordText*>* reused, Project* donor) {
    if (!record.is_object())
        fail(QStringLiteral("A project file must hold a JSON map"));
    auto integer = [&](const char* key, int fallback) {
        const Json* v = find(record, key);
        if (!v)
            return fallback;
        // Numbers and number texts are taken with their fraction dropped; only a value no canvas can
        // have is refused, and the message says what it was.
        const std::optional<long long> number = json_int(*v);
        if (!number)
            fail(QStringLiteral("The project key \"%1\" must be a number").arg(QLatin1String(key)));
        if (*number < 1 || *number > 100000)
            fail(QStringLiteral("The project key \"%1\" is %2: it must be from 1 to 100000")
                     .arg(QLatin1String(key))
                     .arg(*number));
        return static_cast<int>(*number);
    };
    const Json* typed_value = find(record, "typed");
    Project project(integer("width", 1920), integer("height", 1080), integer("fps", 30),
                    typed_value && json_truthy(*typed_value));

    const Json* mode = find(record, "bg_mode");
    const Json* color = find(record, "bg_color");
    std::optional<QString> color_text;
    if (color && !color->is_null())
        color_text = json_text(*color);
    project.set_background(mode ? json_text(*mode) : QStringLiteral("color"), color_text);

    // A missing or empty list keeps the default rows that the constructor made, so a project does
    // not end up without rows.
    if (const Json* v = find(record, "tracks"); v && v->is_array() && !v->empty()) {
        project.tracks.clear();
        for (size_t i = 0; i < v->size(); ++i)
            project.tracks.push_back(read_record("track", i + 1, (*v)[i], Track::from_dict));
    }
    if (const Json* v = find(record, "media"); v && v->is_array()) {
        for (size_t i = 0; i < v->size(); ++i) {
            MediaItem item = read_record("media", i + 1, (*v)[i], MediaItem::from_dict);
            // Has to be asked before put_media(), which would replace the earlier item without
            // complaint.
            if (project.media_item(item.id))
                fail(QStringLiteral("Two media records share the id \"%1\"").arg(shown_text(item.id)));
            project.put_media(std::move(item));
        }
    }
    // Clips taken from the donor, by position; they go back to it when the record is refused.
    std::vector<size_t> taken;
    try {
        if (const Json* v = find(record, "clips"); v && v->is_array()) {
            constexpr size_t AHEAD = 6;      // clips asked for before their check
            constexpr size_t MAPS_AHEAD = 3; // and their sub-record maps
            for (size_t i = 0; i < v->size(); ++i) {
                const size_t next = i + AHEAD;
                // Requests memory a few positions ahead of the check: at clip 0 this asks for clip
                // 6, and the maps of clip 3 are asked for below, after the object itself was
                // requested three rounds earlier.
                if (donor && reused && next < reused->size() && next < donor->clips.size() && (*reused)[next] &&
                    donor->clips[next]) {
                    prefetch_clip((*reused)[next]->read());
                    prefetch_clip(*donor->clips[next]);
                }
                if (donor && i + MAPS_AHEAD < donor->clips.size() && donor->clips[i + MAPS_AHEAD])
                    prefetch_sub_records(*donor->clips[i + MAPS_AHEAD]);
                // Null for a position without a known text; that clip is read from its JSON
                // record.
                const ClipRecordText* known = reused && i < reused->size() ? (*reused)[i] : nullptr;
                std::unique_ptr<Clip>* spare = donor && known && i < donor->clips.size() ? &donor->clips[i] : nullptr;
                // A matching donor clip is moved, which leaves null in the donor's slot; otherwise
                // the clip is copied from the known record or read afresh.
                if (spare && *spare && known->reads_as(**spare)) {
                    project.clips.push_back(std::move(*spare));
                    // Each round appends exactly one clip, so position i means the same clip in
                    // both projects. The undoing below relies on that.
                    taken.push_back(i);
                } else {
                    project.add_clip_record(known ? Clip(known->read())
                                                  : read_record("clip", i + 1, (*v)[i], Clip::from_dict));
                }
            }
        }
        if (const Json* v = find(record, "markers"); v && v->is_array()) {
            for (size_t i = 0; i < v->size(); ++i)
                project.markers.push_back(read_record("marker", i + 1, (*v)[i], Marker::from_dict));
        }
        if (const Json* v = find(record, "captions"); v && v->is_array()) {
            // Caption::from_dict() reports through SrtError, which callers of this function do not
            // expect, so it is turned into a ProjectError.
            try {
                for (const Json& c : *v)
                    project.captions.push_back(Caption::from_dict(c));
            } catch (const SrtError& error) {
                fail(QString::fromStdString(error.what()));
            }
            std::stable_sort(project.captions.begin(), project.captions.end());
        }
        if (const Json* v = find(record, "luts"); v && v->is_array()) {
            for (const Json& l : *v) {
                // A lut entry that is no map or has no path is skipped, while a malformed clip,
                // marker or track refuses the whole project.
                if (!l.is_object())
                    continue;
                const Json* path = find(l, "path");
                QString path_text = path ? json_text(*path) : QString();
                if (path_text.isEmpty())
                    continue;
                const Json* name = find(l, "name");
                project.luts.push_back({name ? json_text(*name) : QString(), path_text});
            }
        }
        // Inside the try block, so that a refusal here also returns the clips to the donor.
        project.validate_references();
    } catch (...) {
        // After taking positions 0 and 2, slots 0 and 2 of the donor are filled again and it is as
        // complete as before. Reached with a donor only, since taken is empty without one.
        for (size_t i : taken)
            donor->clips[i] = std::move(project.clips[i]);
        throw;
    }
    // Closes the gaps left by moved clips, so the donor's list holds no null pointers for later
    // code to meet.
    if (donor && !taken.empty())
        donor->clips.erase(std::remove(donor->clips.begin(), donor->clips.end(), nullptr), donor->clips.end());
    // Must come before _new_id() below: a fresh marker id could otherwise repeat one from the
    // record.
    project.reset_id_counter();
    // A marker stored without an id gets a fresh one, so every marker can be addressed.
    for (Marker& m : project.markers)
        if (m.id.isEmpty())
            m.id = project._new_id(QStringLiteral("mk"));
    // Markers at the same time are ordered by id as text, so "mk10" comes before "mk2"; what
    // counts is that the order is the same on each load.
    std::stable_sort(project.markers.begin(), project.markers.end(),
                     [](const Marker& a, const Marker& b) { return a.time != b.time ? a.time < b.time : a.id < b.id; });
    return project;
}

// Ids become parts of file names and rows index lists, so a file whose references do not hold
// together is refused as a whole rather than half-repaired.
void Project::validate_references() const {
    for (const MediaItem& m : _media) {
        // The media id reserved for text does not follow the pattern of letter and digits, so it
        // is let through by name.
        if (m.id != TEXT_MEDIA_ID && !valid_id(m.id, QLatin1String("m")))
            fail(QStringLiteral("The media id \"%1\" is not valid").arg(shown_text(m.id)));
    }
    // Which clips repeat the id of an earlier one, found by sorting number keys rather than through a
    // set of 10,000 texts (this runs on every undo). A valid id is "c" and its digits, so two valid ids
    // are the same text exactly when their lengths and numbers agree; invalid ids are refused first.
    struct IdKey {
        // The length tells apart ids that differ in leading zeros: "c7" and "c07" have the number
        // 7 in common, but lengths of 2 and 3.
        int length;
        long long number;
        size_t index;
        // With the index as the last key, the clip that comes first in the project stands first
        // among equals, and the later ones are marked as repeats.
        bool operator<(const IdKey& other) const {
            return std::tie(length, number, index) < std::tie(other.length, other.number, other.index);
        }
    };
    std::vector<IdKey> keys;
    keys.reserve(clips.size());
    std::vector<bool> valid(clips.size(), false);
    for (size_t i = 0; i < clips.size(); ++i) {
        valid[i] = valid_id(clips[i]->id, QLatin1String("c"));
        // Conversion is exact here, because a valid id has at most 15 digits.
        if (valid[i])
            keys.push_back({clips[i]->id.size(), id_number(clips[i]->id), i});
    }
    // Clips mostly keep the order in which their ids were given.
    if (!std::is_sorted(keys.begin(), keys.end()))
        std::sort(keys.begin(), keys.end());
    std::vector<bool> repeats(clips.size(), false);
    for (size_t k = 1; k < keys.size(); ++k)
        if (keys[k].length == keys[k - 1].length && keys[k].number == keys[k - 1].number)
            repeats[keys[k].index] = true;
    // Neighbouring clips mostly name the same media through one shared text, found once.
    const QString* known_media = nullptr;
    // Faults are reported in clip order, the first one found ending the check. The id is tested
    // before the others, so later messages can show it without shown_text().
    for (size_t i = 0; i < clips.size(); ++i) {
        const auto& c = clips[i];
        if (!valid[i])
            fail(QStringLiteral("The clip id \"%1\" is not valid").arg(shown_text(c->id)));
        if (repeats[i])
            fail(QStringLiteral("Two clips share the id \"%1\"").arg(c->id));
        // Skips the lookup when this clip shares its media text with the clip before it. That clip
        // has passed the same check, as a failure would have thrown.
        if (!(known_media && c->media_id.isSharedWith(*known_media)) && !media_item(c->media_id))
            fail(QStringLiteral("Clip %1 names media \"%2\", which the project does not have")
                     .arg(c->id, shown_text(c->media_id)));
        known_media = &c->media_id;
        if (c->track < 0 || c->track >= static_cast<int>(tracks.size()))
            fail(QStringLiteral("Clip %1 is on row %2, but the project has %3 rows")
                     .arg(c->id)
                     .arg(c->track)
                     .arg(tracks.size()));
        // Written as a negation so that an undefined length, for which each comparison is false,
        // is refused along with zero and negative ones.
        if (!(c->duration > 0.0) || !std::isfinite(c->start) || !std::isfinite(c->in_point))
            fail(QStringLiteral("Clip %1 has no valid length").arg(c->id));
        if (!time_in_range(c->start) || !time_in_range(c->in_point) || !time_in_range(c->duration))
            fail(QStringLiteral("Clip %1 has a time beyond %2 seconds").arg(c->id).arg(MAX_TIME, 0, 'f', 0));
    }
    QSet<QString> marker_ids;
    for (const Marker& m : markers) {
        // Such markers receive their id after this check, so several of them may be empty at once.
        if (m.id.isEmpty())
            continue;
        if (!valid_id(m.id, QLatin1String("mk")))
            fail(QStringLiteral("The marker id \"%1\" is not valid").arg(shown_text(m.id)));
        if (marker_ids.contains(m.id))
            fail(QStringLiteral("Two markers share the id \"%1\"").arg(m.id));
        marker_ids.insert(m.id);
    }
}

std::string Project::snapshot() const {
    return write_json(to_dict(), JsonStyle::Compact);
}

// Produces the text of to_dict() in pieces, so the cache can supply clip records that need no new
// writing. This depends on the head and tail functions covering the same keys in the same order as
// to_dict().
Snapshot Project::snapshot(ClipTextCache& cache) const {
    // The compact form of the record laid out by hand: the head map without its closing brace, the
    // clip records, then the tail map without its opening one.
    Snapshot out;
    out._split = true;
    out._head = write_json(_head_dict(), JsonStyle::Compact);
    // Takes off the closing brace, so that a head ending in "media": [] continues with the clips
    // list. The comma below is correct because the head is not an empty map.
    out._head.pop_back();
    out._head += ", \"clips\": [";
    out._records.reserve(clips.size());
    for (size_t i = 0; i < clips.size(); ++i)
        out._records.push_back(cache.record(*clips[i], i));
    const std::string tail = write_json(_tail_dict(), JsonStyle::Compact);
    // Room for the result exactly: the three characters of "], " are added and the opening brace
    // of the tail is left out, which makes two more than tail has.
    out._tail.reserve(tail.size() + 2);
    out._tail += "], ";
    out._tail.append(tail, 1, std::string::npos);
    out._head.shrink_to_fit(); // a hundred snapshots are kept
    cache.forget_beyond(*this);
    return out;
}

Project Project::from_snapshot(const Snapshot& snapshot, ClipTextCache& cache, Project* donor) {
    // The quick way needs a snapshot that was made in pieces and whose records can all be read
    // back without parsing; otherwise the complete text goes through the parser.
    const bool known = snapshot._split && std::all_of(snapshot._records.begin(), snapshot._records.end(),
                                                      [](const Snapshot::Record& r) { return r->readable; });
    if (!known)
        return from_snapshot(snapshot.text(), cache, donor);
    // Only the head and the tail are read; each clip record reads as null in its place, as a record
    // the cache took does, and its clip comes from the record itself.
    Json record;
    try {
        // With no records in between, the two pieces join to a complete map whose clips list is
        // empty.
        record = parse_json(snapshot._head + snapshot._tail);
    } catch (const std::invalid_argument& error) {
        fail(QString::fromStdString(error.what()));
    }
    std::vector<const ClipRecordText*> reused;
    reused.reserve(snapshot._records.size());
    for (const Snapshot::Record& r : snapshot._records)
        reused.push_back(r.get());
    // Restores the number of clips as a list of nulls. _from_dict() runs over the length of this
    // list, so without it no clip would be taken from reused.
    if (record.is_object() && record.contains("clips"))
        record["clips"] = Json::array_t(reused.size());
    Project project = _from_dict(record, &reused, donor);
    // Reached just when the project was accepted, since a refusal throws before it.
    cache.remember(snapshot);
    return project;
}

Project Project::from_snapshot(const std::string& text, ClipTextCache& cache, Project* donor) {
    std::vector<const ClipRecordText*> reused;
    TakenElements taken;
    taken.key = "clips";
    // Starts the count anew with the list, because the size of reused serves as the position of
    // the next element.
    taken.begin = [&reused] { reused.clear(); };
    // Offered the text of an element, this returns the end of a record the cache knows, or null to
    // have it parsed normally. An entry is added in both cases, so that positions in reused match
    // those in the list.
    taken.take = [&](const char* p, const char* end) -> const char* {
        const ClipTextCache::Known known = cache.find(reused.size(), p, end);
        reused.push_back(known.entry);
        return known.entry ? known.end : nullptr;
    };
    Json record;
    try {
        record = parse_json(text, taken);
    } catch (const std::invalid_argument& error) {
        fail(QString::fromStdString(error.what()));
    }
    return _from_dict(record, &reused, donor);
}

std::string Project::file_text() const {
    return write_json(to_dict(), JsonStyle::Indented);
}

// The plain way in, without cache or donor: the whole text is parsed and each clip is read from
// its record. load() ends here too.
Project Project::from_snapshot(const std::string& text) {
    Json record;
    try {
        record = parse_json(text);
    } catch (const std::invalid_argument& error) {
        fail(QString::fromStdString(error.what()));
    }
    return from_dict(record);
}

// File errors are turned into ProjectError, so callers have one type to catch for both reading and
// writing.
void Project::save(const QString& path) const {
    try {
        atomic_write_text(path, file_text());
    } catch (const FileError& error) {
        fail(QString::fromStdString(error.what()));
    }
}

Project Project::load(const QString& path) {
    std::string bytes;
    try {
        bytes = read_file_bytes(path);
    } catch (const FileError& error) {
        fail(QString::fromStdString(error.what()));
    }
    // Checked before parsing so that the message names the real cause; the three bytes are
    // invisible in an editor. The size test keeps the accesses inside a shorter file.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        fail(QStringLiteral("Invalid JSON: the file begins with a byte-order mark"));
    return from_snapshot(bytes);
}

} // namespace qv
