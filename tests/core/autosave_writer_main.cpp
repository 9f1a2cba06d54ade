// A stand-in for a running editor in the autosave tests: one session that writes snapshots until it is
// killed.
//   autosave_writer FOLDER SESSION loop CLIPS        rewrite a changing snapshot as fast as it can
//   autosave_writer FOLDER SESSION once PROJECT_PATH  write one snapshot, then wait to be killed
// It prints "ready" once its lock exists (loop) or its snapshot is written (once).
#include "core/autosave.h"
#include "core/json.h"

#include <QString>

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace qv;

namespace {

Json project_record(int clips) {
    Json record = parse_json(R"({"version": 2, "typed": true, "tracks": [], "media": [], "clips": [], "markers": []})");
    record["media"].push_back(
        parse_json(R"({"id": "m1", "path": "/media/a.mp4", "kind": "video", "duration": 100000.0})"));
    for (int i = 0; i < clips; ++i) {
        Json clip = parse_json(R"({"media_id": "m1", "track": 0, "in_point": 0.0, "duration": 1.0})");
        clip["id"] = "c" + std::to_string(i + 2);
        clip["start"] = static_cast<double>(i);
        record["clips"].push_back(clip);
    }
    return record;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString session = QString::fromLocal8Bit(argv[2]);
    const std::string mode = argv[3];
    autosave::Autosaver saver(folder, session);
    if (!saver.start())
        return 3;

    if (mode == "once") {
        autosave::WorkState state;
        const std::string text = write_json(project_record(3), JsonStyle::Compact);
        state.snapshot = [&text] { return text; };
        state.dirty = true;
        state.has_work = true;
        state.project_path = QString::fromLocal8Bit(argv[4]);
        if (!saver.save_now(state).ok)
            return 4;
        std::puts("ready");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }

    Json record = project_record(std::stoi(argv[4]));
    std::puts("ready");
    std::fflush(stdout);
    for (long long i = 0;; ++i) {
        record["markers"] = Json::array();
        record["markers"].push_back({{"id", "mk1"}, {"time", static_cast<double>(i)}, {"label", "pass"}});
        const std::string text = write_json(record, JsonStyle::Compact);
        autosave::WorkState state;
        state.snapshot = [&text] { return text; };
        state.dirty = true;
        state.has_work = true;
        saver.save_now(state);
    }
}
