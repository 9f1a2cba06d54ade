#pragma once

#include "core/project.h"

namespace qv::timeline_transitions {

// The four transition queries the timeline needs, in one place so the canvas never depends on how the
// model provides them.
Range limits(const Project& project, const QString& clip_id);
const Clip* prev(const Project& project, const Clip& clip);
double overlap(const Project& project, const Clip& clip);
bool set_overlap(Project& project, const QString& clip_id, double value);

} // namespace qv::timeline_transitions
