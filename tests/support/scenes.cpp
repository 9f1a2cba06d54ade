/*
 * Registers a media item under a new id, then places a clip that refers to it by that id.
 */
#include "support/scenes.h"

#include "core/project.h"
#include "support/project_builder.h"

namespace qv::test {

Clip* add_media_clip(Project& project, const QString& file, const QString& kind, QSize size, int track, double start,
                     double duration, double seconds) {
    const bool image = kind == QLatin1String("image");
    const QString id = project.new_media_id();
    // An image gets length and frame rate 0, so `seconds` is ignored for it.
    project.put_media(
        {id, file, kind, image ? 0.0 : seconds, size.width(), size.height(), image ? 0.0 : double(project.fps), false});
    return put_clip(project, id, track, start, duration);
}

} // namespace qv::test
