#pragma once

#include <QSize>
#include <QString>

namespace qv {
class Project;
struct Clip;
} // namespace qv

namespace qv::test {

// Registers `file` as a media item of `kind` ("video" or "image", `size` pixels, `seconds` long for a
// video, without sound) and places a clip of it on row `track` from `start` for `duration` seconds.
Clip* add_media_clip(Project& project, const QString& file, const QString& kind, QSize size, int track, double start,
                     double duration, double seconds = 2.0);

} // namespace qv::test
