#include "support/scenes.h"

#include "core/project.h"

namespace qv::test {

Clip* add_media_clip(Project& project, const QString& file, const QString& kind, QSize size, int track, double start,
                     double duration, double seconds) {
    const bool image = kind == QLatin1String("image");
    const QString id = project.new_media_id();
    project.put_media(
        {id, file, kind, image ? 0.0 : seconds, size.width(), size.height(), image ? 0.0 : double(project.fps), false});
    Clip clip;
    clip.id = project._new_id("c");
    clip.media_id = id;
    clip.track = track;
    clip.start = start;
    clip.duration = duration;
    return project.add_clip_record(clip);
}

} // namespace qv::test
