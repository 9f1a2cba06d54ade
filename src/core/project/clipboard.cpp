// Clips derived from clips: copy and paste, detaching a video clip's sound, and the freeze-frame still.
#include "core/project.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// The colour and detail fields a freeze frame takes over from its source.
const char* const LOOK_COPIED_BY_FREEZE[] = {"brightness", "contrast", "saturation", "temperature", "tint",
                                             "highlights", "shadows",  "sharpen",    "blur"};

// Sort key of one record to paste; `position` indexes the vector of read clips, so sorting moves
// these small keys and leaves the clips where they are.
struct Ordered {
    double start;
    int track;
    size_t position;
};

// Starts are compared exactly, without a tolerance, which keeps this a valid strict ordering for
// the sort.
bool by_start_then_row(const Ordered& a, const Ordered& b) {
    if (a.start != b.start)
        return a.start < b.start;
    return a.track < b.track;
}

} // namespace

// Unknown and repeated ids are dropped, and nullopt means nothing was left to copy. The records
// keep their absolute start times; paste_clips does the shifting. A clip whose media item is
// missing is still copied, only without a media record.
std::optional<Json> Project::copy_clips(const QStringList& clip_ids) const {
    std::vector<const Clip*> picked;
    for (const QString& id : clip_ids)
        if (const Clip* c = clip(id); c && std::find(picked.begin(), picked.end(), c) == picked.end())
            picked.push_back(c);
    if (picked.empty())
        return std::nullopt;
    std::stable_sort(picked.begin(), picked.end(), [](const Clip* a, const Clip* b) {
        return a->start != b->start ? a->start < b->start : a->track < b->track;
    });
    Json records = Json::array();
    Json media = Json::object();
    for (const Clip* c : picked) {
        records.push_back(c->to_dict());
        const std::string key = utf8(c->media_id);
        if (!media.contains(key))
            if (const MediaItem* m = media_item(c->media_id))
                media[key] = m->to_dict();
    }
    Json buffer = json_map(2);
    json_put(buffer, "clips", std::move(records));
    json_put(buffer, "media", std::move(media));
    return buffer;
}

// Finds or makes the project's item for a copied media record and returns its id. An equal id
// counts only when path and kind match too, since in another project the same id can name another
// file. Failing that, text goes to the one shared text item, then any item with the same path and
// kind is reused, and only then is a new one added.
std::optional<QString> Project::_paste_media(const QString& media_id, const Json& record) {
    MediaItem wanted;
    try {
        wanted = MediaItem::from_dict(record);
    } catch (const ProjectError&) {
        // An unreadable media record does not stop the paste; its clips can still resolve through
        // an item the project already has under that id.
        return std::nullopt;
    }
    if (const MediaItem* same = media_item(media_id); same && same->path == wanted.path && same->kind == wanted.kind)
        return same->id;
    if (wanted.kind == TEXT_KIND) {
        if (!media_item(TEXT_MEDIA_ID))
            put_media({TEXT_MEDIA_ID, QString(), TEXT_KIND, TEXT_DEFAULT_DURATION});
        return TEXT_MEDIA_ID;
    }
    for (const MediaItem& m : _media)
        if (m.path == wanted.path && m.kind == wanted.kind)
            return m.id;
    wanted.id = new_media_id();
    return put_media(std::move(wanted)).id;
}

// Pastes in three passes: read and check the clips, resolve their media to project ids, then place
// them from the earliest on. The result can hold fewer clips than the buffer, because clips
// without usable media are skipped.
std::vector<Clip*> Project::paste_clips(const Json& buffer, double t) {
    const Json* records = json_find(buffer, "clips");
    if (!records || !records->is_array() || records->empty())
        return {};
    // Every record is read before anything changes, so a damaged buffer pastes nothing.
    std::vector<Clip> read;
    std::vector<Ordered> order;
    for (const Json& record : *records) {
        read.push_back(Clip::from_dict(record));
        // A record the file reader would refuse pastes nothing at all.
        const Clip& c = read.back();
        // The length test is written as a negation so that a NaN duration is refused as well: a
        // comparison with NaN is false.
        if (!(c.duration >= MIN_CLIP - TIME_EPS) || std::fabs(c.duration) > MAX_TIME || std::fabs(c.start) > MAX_TIME ||
            !std::isfinite(c.in_point) || std::fabs(c.in_point) > MAX_TIME)
            return {};
        order.push_back({read.back().start, read.back().track, order.size()});
    }
    std::stable_sort(order.begin(), order.end(), by_start_then_row);
    const double earliest = read[order.front().position].start;
    // One shift for the whole group keeps the gaps between clips. With starts 4 and 7 pasted at
    // 10, the shift is 6 and they land at 10 and 13.
    const double shift = std::clamp(hold_time(t), 0.0, MAX_TIME) - earliest;

    const Json* media = json_find(buffer, "media");
    QHash<QString, QString> resolved;
    if (media && media->is_object())
        for (auto it = media->begin(); it != media->end(); ++it)
            if (std::optional<QString> id = _paste_media(qstr(it.key()), it.value()))
                resolved.insert(qstr(it.key()), *id);

    std::vector<Clip*> pasted;
    for (const Ordered& o : order) {
        Clip c = read[o.position];
        // A buffer made elsewhere may lack a media record for media the project already has.
        const QString media_id = resolved.value(c.media_id, media_item(c.media_id) ? c.media_id : QString());
        const MediaItem* m = media_id.isEmpty() ? nullptr : media_item(media_id);
        if (!m)
            continue;
        const QString kind = m->kind;
        c.start = std::clamp(c.start + shift, 0.0, MAX_TIME);
        const int rows = static_cast<int>(tracks.size());
        int row = c.track;
        // The clip's own row is tried first and find_layer is asked only when that row is missing,
        // locked, occupied or of the wrong kind. The row count is read afresh for each clip, as
        // choosing a layer may add rows.
        if (!(row >= 0 && row < rows && track_accepts(row, kind) && !track_locked(row) &&
              is_free(row, c.start, c.duration)))
            row = find_layer(kind, std::clamp(c.track, 0, rows - 1), c.start, c.duration, std::nullopt, true);
        // A transition belongs to the neighbour it was set against, which did not come along.
        c.transition = Json::object();
        // A new id per paste lets the same buffer be pasted repeatedly without two clips sharing
        // an id.
        c.id = _new_id(QStringLiteral("c"));
        c.media_id = media_id;
        c.track = row;
        pasted.push_back(add_clip_record(std::move(c)));
    }
    return pasted;
}

// A clip with no volume has no sound to detach. As detach_audio sets the volume to zero, this also
// stops a second detach of the same clip.
bool Project::can_detach_audio(const QString& clip_id) const {
    const Clip* c = clip(clip_id);
    if (!c || track_locked(c->track) || c->volume <= TIME_EPS)
        return false;
    const MediaItem* m = media_item(c->media_id);
    return m && m->kind == QLatin1String("video") && m->has_audio;
}

// Moves the sound of a video clip to a new clip on an audio row and returns that clip, or null
// when can_detach_audio refuses. The video clip stays in place, silent.
Clip* Project::detach_audio(const QString& clip_id) {
    if (!can_detach_audio(clip_id))
        return nullptr;
    Clip* video = clip(clip_id);
    const MediaItem* source = media_item(video->media_id);
    // An audio item for the same file is reused, so detaching several clips cut from one video
    // adds a single item.
    QString sound_id;
    for (const MediaItem& m : _media)
        if (m.kind == QLatin1String("audio") && m.path == source->path) {
            sound_id = m.id;
            break;
        }
    if (sound_id.isEmpty()) {
        MediaItem sound;
        sound.id = new_media_id();
        sound.path = source->path;
        sound.kind = QStringLiteral("audio");
        sound.duration = source->duration;
        sound.has_audio = true;
        sound_id = put_media(std::move(sound)).id;
    }
    // The row choice may insert rows; the video clip is found again by id afterwards.
    const double start = video->start, duration = video->duration;
    const int row = find_layer(QStringLiteral("audio"), first_track_for(QStringLiteral("audio")), start, duration);
    video = clip(clip_id);

    // Start, source window, speed and direction are all taken from the video clip; a difference in
    // any of them would put the sound out of step with the picture.
    Clip sound;
    sound.id = _new_id(QStringLiteral("c"));
    sound.media_id = sound_id;
    sound.track = row;
    sound.start = video->start;
    sound.in_point = video->in_point;
    sound.duration = video->duration;
    sound.volume = video->volume;
    sound.speed = video->speed;
    sound.reverse = video->reverse;
    sound.fade_in = video->fade_in;
    sound.fade_out = video->fade_out;
    sound.audio_processing = video->audio_processing;
    // The volume and fades have moved to the sound clip. Left here as well, the sound would be
    // heard twice.
    video->volume = 0.0;
    video->fade_in = 0.0;
    video->fade_out = 0.0;
    return add_clip_record(std::move(sound));
}

// Picks the video clip to freeze at `t`. The preferred clip wins whenever it is a candidate, even
// at its very end. Otherwise the lowest track index wins, and clips still playing go before clips
// just ending. With one clip at 0 to 5 on track 1 and another at 5 to 10 on track 2, t = 5 gives
// the second.
const Clip* Project::freeze_source(double t, const std::optional<QString>& prefer) const {
    auto candidate = [&](const Clip& c) {
        const MediaItem* m = media_item(c.media_id);
        return m && m->kind == QLatin1String("video") && !track_hidden(c.track) && c.start - TIME_EPS <= t &&
               t <= c.end() + TIME_EPS;
    };
    if (prefer)
        if (const Clip* c = clip(*prefer); c && candidate(*c))
            return c;
    const Clip* playing = nullptr;
    const Clip* ending = nullptr;
    for (const auto& c : clips) {
        if (!candidate(*c))
            continue;
        if (t < c->end() - TIME_EPS) {
            if (!playing || c->track < playing->track)
                playing = c.get();
        } else if (!ending || c->track < ending->track) {
            ending = c.get();
        }
    }
    // The ending clip is the fallback that lets the end of the last clip be frozen, where nothing
    // is playing any more.
    return playing ? playing : ending;
}

// Places the image as a still that looks like the source clip did at `t`. An image item with the
// same path is reused; a new one takes its size from the source video, or zero when that item is
// missing.
Clip* Project::add_freeze_frame(const QString& clip_id, double t, const QString& image_path, double duration) {
    const Clip* source = clip(clip_id);
    if (!source)
        return nullptr;
    QString image_id;
    for (const MediaItem& m : _media)
        if (m.kind == QLatin1String("image") && m.path == image_path) {
            image_id = m.id;
            break;
        }
    if (image_id.isEmpty()) {
        const MediaItem* video = media_item(source->media_id);
        MediaItem image;
        image.id = new_media_id();
        image.path = image_path;
        image.kind = QStringLiteral("image");
        image.duration = IMAGE_DEFAULT_DURATION;
        image.width = video ? video->width : 0;
        image.height = video ? video->height : 0;
        image_id = put_media(std::move(image)).id;
    }
    // The look is taken before placing: placing may split clips or add rows.
    const double local = std::clamp(t - source->start, 0.0, std::max(0.0, source->duration));
    // The fixed look values go in first and the values at the cut time after them. set_look runs
    // in this order, so where a name occurs in both, the value at that moment wins.
    std::vector<KeyframeValue> look;
    for (const char* name : LOOK_COPIED_BY_FREEZE)
        look.push_back({QLatin1String(name), *source->look(QLatin1String(name))});
    for (const KeyframeValue& v : source->props_at(local))
        look.push_back(v);
    // Copied by value for the same reason: the source clip may have changed by the time the still
    // exists.
    const Json filter = source->filter;
    const Json curves = source->color_curves;

    Clip* still = place_clip(image_id, std::nullopt, std::max(0.0, t), duration);
    for (const KeyframeValue& v : look)
        still->set_look(v.name, v.value);
    still->filter = filter;
    still->color_curves = curves;
    return still;
}

} // namespace qv
