// Pointing a media item at another file when its own is gone or moved. The item keeps its id, so
// every clip of that media follows; the new file must be able to stand in for the old one.
#include "core/project.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace qv {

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
    if (replacement.kind != media->kind)
        return RelinkRefusal::kind_differs;
    const bool heard_on_audio_rows = std::any_of(clips.begin(), clips.end(), [&](const auto& c) {
        return c->media_id == media_id && c->track >= 0 && c->track < static_cast<int>(tracks.size()) &&
               tracks[static_cast<size_t>(c->track)].kind == QLatin1String("audio");
    });
    if (heard_on_audio_rows && media->kind == QLatin1String("video") && !replacement.has_audio)
        return RelinkRefusal::no_sound;
    // Probed lengths of one recording differ by a frame between containers; that much is forgiven.
    const double frame = 1.0 / std::max(1, fps);
    if (!(replacement.duration + frame >= source_used(media_id)))
        return RelinkRefusal::too_short;
    return RelinkRefusal::none;
}

bool Project::relink_media(const QString& media_id, const MediaItem& replacement) {
    if (relink_refusal(media_id, replacement) != RelinkRefusal::none)
        return false;
    MediaItem item = *media_item(media_id);
    item.path = QDir::cleanPath(replacement.path);
    item.duration = std::clamp(replacement.duration, 0.0, MAX_TIME);
    item.width = replacement.width;
    item.height = replacement.height;
    item.fps = replacement.fps;
    item.has_audio = replacement.has_audio;
    put_media(std::move(item));
    return true;
}

} // namespace qv
