#pragma once

#include "core/project.h"
#include "support/project_builder.h"

#include <QStringList>

namespace qv {

// Fills `project` with `clips` clips of 3.75 s on two picture rows, 4 s apart, cycling through `media`
// made-up videos of ten minutes (files that need not exist: the benchmarks time the model and the views).
inline void add_bench_clips(Project& project, int clips = 1000, int media = 20) {
    QStringList ids;
    for (int m = 0; m < media; ++m) {
        MediaItem item{
            project.new_media_id(), QStringLiteral("/media/clip%1.mp4").arg(m), "video", 600.0, 1920, 1080, 30.0, true};
        ids << project.put_media(item).id;
    }
    for (int i = 0; i < clips; ++i) {
        Clip clip;
        clip.media_id = ids[i % media];
        clip.track = i % 2;
        clip.start = (i / 2) * 4.0;
        clip.in_point = 1.5;
        clip.duration = 3.75;
        test::put_clip(project, std::move(clip));
    }
}

} // namespace qv
