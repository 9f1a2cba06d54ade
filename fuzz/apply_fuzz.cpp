// The `apply` script runner over a small project: a step either runs or fails with StepError, and
// whatever the steps did, the edited project still loads and reads back to the same text.
#include "fuzz_check.h"

#include "cli/apply_script.h"

#include <cstdint>

namespace {

// The starting project gives the steps varied things to act on: keyframes, a fade transition,
// double speed, a still image, a marker and a caption. Clip c4 runs from 0 to 4 and c5 starts at
// 4, so the two touch. Clip c6 lies on the locked row, where edit_clip refuses edits.
const char BASE[] = R"({"typed": true, "tracks": [{"name": "Video", "kind": "video", "type": "video"},
 {"name": "Video 2", "kind": "video", "type": "video", "locked": true},
 {"name": "Audio", "kind": "audio", "type": "audio"}],
 "media": [{"id": "m1", "path": "/media/a.mp4", "kind": "video", "duration": 20, "width": 640, "height": 360,
            "fps": 25, "has_audio": true},
           {"id": "m2", "path": "/media/b.wav", "kind": "audio", "duration": 8},
           {"id": "m3", "path": "/media/c.png", "kind": "image", "duration": 5, "width": 100, "height": 100}],
 "clips": [{"id": "c4", "media_id": "m1", "track": 0, "start": 0, "in_point": 1, "duration": 4,
            "keyframes": [{"t": 0, "scale": 1}, {"t": 2, "scale": 1.5}], "transition": {"type": "fade", "dur": 0.5}},
           {"id": "c5", "media_id": "m1", "track": 0, "start": 4, "in_point": 0, "duration": 3, "speed": 2},
           {"id": "c6", "media_id": "m3", "track": 1, "start": 1, "in_point": 0, "duration": 2},
           {"id": "c7", "media_id": "m2", "track": 2, "start": 0.5, "in_point": 0, "duration": 6, "fade_in": 1}],
 "markers": [{"id": "mk8", "time": 2, "label": "A"}],
 "captions": [{"start": 1, "end": 2, "text": "Hello"}]})";

// Operations that read or write files or folders are left out: a fuzzer must not touch the disk.
bool touches_files(const qv::Json& steps) {
    for (const qv::Json& step : steps) {
        const qv::Json* op = qv::json_find(step, "op");
        // A step without a text "op" names no file operation, so it is left for run_apply_steps to
        // judge.
        if (!op || !op->is_string())
            continue;
        const std::string& name = op->get_ref<const std::string&>();
        // The names must match the table in apply_ops.cpp exactly; a new entry there that reaches
        // the disk has to be added here too.
        if (name == "import_srt" || name == "export_srt" || name == "next_freeze_path" || name == "frames_dir")
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Parsed once per process; each input edits its own project built from this one's snapshot, so
    // no edit carries over to the next input.
    static const qv::Project base = qv::Project::from_snapshot(BASE);
    qv::Json steps;
    try {
        steps = qv::parse_json(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::invalid_argument&) {
        return 0;
    }
    if (!steps.is_array() || touches_files(steps))
        return 0;
    qv::Project project = qv::Project::from_snapshot(base.snapshot());
    try {
        // A failing step does not end the check: the project is tested below in whatever state the
        // script left it. Exceptions other than StepError escape and count as findings.
        qv::cli::run_apply_steps(project, steps);
    } catch (const qv::cli::StepError&) {
    }
    const std::string snapshot = project.snapshot();
    try {
        fuzz_require(qv::Project::from_snapshot(snapshot).snapshot() == snapshot, "edited project reads back",
                     snapshot);
    } catch (const qv::ProjectError& error) {
        fuzz_require(false, "edited project loads", std::string(error.what()) + "\n" + snapshot);
    }
    return 0;
}
