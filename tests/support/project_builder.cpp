/*
 * Fills a Project with rows, media and clips through its direct record calls. The field-by-field
 * put_clip only builds a Clip and hands it to the record overload, where the id is assigned.
 */
#include "support/project_builder.h"

namespace qv::test {

void add_rows(Project& p, int pictures, int rows) {
    while (p.video_track_count() < pictures)
        p.add_video_layer();
    // `tracks` counts rows of both sorts, so picture rows come first: with 2 of them and `rows` =
    // 3, one audio row is added.
    while (static_cast<int>(p.tracks.size()) < rows)
        p.add_audio_track();
}

QString add_test_media(Project& p, const QString& kind, double duration, bool has_audio) {
    MediaItem m;
    // Numbered by the media count before adding: with none yet, a "video" gets /media/0.video.
    m.path = QStringLiteral("/media/%1.%2").arg(p.media().size()).arg(kind);
    m.kind = kind;
    m.duration = duration;
    m.has_audio = has_audio;
    return p.add_media(m)->id;
}

Clip* put_clip(Project& p, Clip record) {
    // Replaces whatever id the caller's record carried.
    record.id = p._new_id(QStringLiteral("c"));
    return p.add_clip_record(std::move(record));
}

Clip* put_clip(Project& p, const QString& media_id, int track, double start, double duration, double in_point) {
    Clip c;
    c.media_id = media_id;
    c.track = track;
    c.start = start;
    c.duration = duration;
    c.in_point = in_point;
    return put_clip(p, std::move(c));
}

} // namespace qv::test
