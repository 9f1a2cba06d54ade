// Pointing a media item at another file when its own is gone or moved. The item keeps its id, so
// every clip of that media follows. Items that name the same file (the sound detached from a video
// is an audio item of the video's file) follow too, when the new file can stand in for them.
#include "core/project.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// A file of the same kind stands in; so does a video with sound for an audio item, as a sound taken
// from a video names the video's file.
bool can_stand_in(const MediaItem& item, const MediaItem& replacement) {
    return replacement.kind == item.kind ||
           (item.kind == QLatin1String("audio") && replacement.kind == QLatin1String("video") && replacement.has_audio);
}

} // namespace

double Project::source_used(const QString& media_id) const {
    const MediaItem* media = media_item(media_id);
    if (!media || STILL_KINDS.contains(media->kind))
        return 0.0;
    double used = 0.0;
    for (const auto& c : clips) {
        if (c->media_id == media_id)
            used = std::max(used, c->in_point + c->span());
    }
    return used;
}

RelinkRefusal Project::relink_refusal(const QString& media_id, const MediaItem& replacement) const {
    const MediaItem* media = media_item(media_id);
    if (!media || media->kind == TEXT_KIND)
        return RelinkRefusal::unknown_media;
    if (QDir::cleanPath(replacement.path) == QDir::cleanPath(media->path))
        return RelinkRefusal::same_file;
    if (!can_stand_in(*media, replacement))
        return RelinkRefusal::kind_differs;
    double used = 0.0;
    bool heard = false; // a clip of this file on an audio row
    for (const MediaItem& m : _media) {
        if (m.path != media->path)
            continue;
        if (m.id == media_id || can_stand_in(m, replacement))
            used = std::max(used, source_used(m.id));
        heard = heard || std::any_of(clips.begin(), clips.end(), [&](const auto& c) {
                    return c->media_id == m.id && c->track >= 0 && c->track < static_cast<int>(tracks.size()) &&
                           tracks[static_cast<size_t>(c->track)].kind == QLatin1String("audio");
                });
    }
    if (heard && !replacement.has_audio && replacement.kind != QLatin1String("audio"))
        return RelinkRefusal::no_sound;
    // Probed lengths of one recording differ by a frame between containers; that much is forgiven.
    const double frame = 1.0 / std::max(1, fps);
    if (!(replacement.duration + frame >= used))
        return RelinkRefusal::too_short;
    return RelinkRefusal::none;
}

bool Project::relink_media(const QString& media_id, const MediaItem& replacement) {
    if (relink_refusal(media_id, replacement) != RelinkRefusal::none)
        return false;
    const QString old_path = media_item(media_id)->path;
    std::vector<MediaItem> moved;
    for (const MediaItem& m : _media) {
        if (m.path != old_path || (m.id != media_id && !can_stand_in(m, replacement)))
            continue;
        MediaItem item = m;
        item.path = QDir::cleanPath(replacement.path);
        item.duration = std::clamp(replacement.duration, 0.0, MAX_TIME);
        if (item.kind == replacement.kind) {
            item.width = replacement.width;
            item.height = replacement.height;
            item.fps = replacement.fps;
            item.has_audio = replacement.has_audio;
        }
        moved.push_back(std::move(item));
    }
    for (MediaItem& item : moved)
        put_media(std::move(item));
    return true;
}

} // namespace qv
