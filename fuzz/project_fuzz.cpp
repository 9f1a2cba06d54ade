// The project loader: any text either loads or fails with ProjectError, and a loaded project writes
// both text forms so that they read back to the same text.
#include "fuzz_check.h"

#include "core/project.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qv::Project project;
    try {
        project = qv::Project::from_snapshot(text);
    } catch (const qv::ProjectError&) {
        return 0;
    }
    const std::string snapshot = project.snapshot();
    const std::string file = project.file_text();
    try {
        fuzz_require(qv::Project::from_snapshot(snapshot).snapshot() == snapshot, "snapshot reads back", snapshot);
        fuzz_require(qv::Project::from_snapshot(file).file_text() == file, "project file reads back", file);
    } catch (const qv::ProjectError& error) {
        fuzz_require(false, "written project loads", error.what());
    }
    // The queries every view and the export start from.
    const double end = project.duration();
    for (double t : {0.0, end / 2, end}) {
        project.rendered_clips_at(t);
        project.audible_clips_at(t);
    }
    return 0;
}
