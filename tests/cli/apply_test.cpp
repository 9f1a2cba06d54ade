/*
 * Runs the apply command as a separate process and checks what it prints, its exit code and the
 * project file it writes. Each test builds a list of steps; run_script stores it beside a fixed
 * input project in a temporary folder, starts the program and parses its output lines. Where the
 * saved edits matter the written project is loaded back, and after a refused step it must be
 * absent. The steps of one run act on the same project in turn, so their order decides the
 * results.
 */
#include "core/fileio.h"
#include "core/json.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace qv;

namespace {

// Keeps each printed object whole, so a test can check the "op" it echoes as well as its "result".
struct ApplyRun {
    ProcessResult process;
    std::vector<Json> lines;
};

// A typed project: a video with sound on the only layer, cut at 4, and a sound clip.
const char* PROJECT = R"({"typed": true,
 "media": [{"id": "m1", "path": "/media/a.mp4", "kind": "video", "duration": 20, "has_audio": true},
           {"id": "m2", "path": "/media/b.wav", "kind": "audio", "duration": 30},
           {"id": "m3", "path": "/media/c.png", "kind": "image", "duration": 5}],
 "clips": [{"id": "c4", "media_id": "m1", "track": 0, "start": 0, "in_point": 1, "duration": 4,
            "keyframes": [{"t": 0, "scale": 1}, {"t": 2, "scale": 2}]},
           {"id": "c5", "media_id": "m1", "track": 0, "start": 4, "in_point": 5, "duration": 6},
           {"id": "c6", "media_id": "m2", "track": 1, "start": 0, "in_point": 0, "duration": 10}]})";

// Saves PROJECT and the steps in dir and asks for the edited project under the name out in the
// same folder. A failing exit is returned rather than reported, because the test for bad steps
// depends on it.
ApplyRun run_script(const test::TempDir& dir, const Json& steps, const QString& out = QStringLiteral("out.qvproj")) {
    atomic_write_text(dir.file(QStringLiteral("in.qvproj")), std::string(PROJECT));
    atomic_write_text(dir.file(QStringLiteral("ops.json")), write_json(steps, JsonStyle::Compact));
    ApplyRun run;
    run.process = ProcessRunner::run(QStringLiteral(QV_CLI_PATH),
                                     {QStringLiteral("apply"), dir.file(QStringLiteral("in.qvproj")),
                                      dir.file(QStringLiteral("ops.json")), QStringLiteral("-o"), dir.file(out)},
                                     {60000, true, 20, {}});
    // A closing newline leaves an empty piece when splitting, which must not reach the JSON
    // parser.
    for (const QByteArray& line : run.process.out.split('\n'))
        if (!line.trimmed().isEmpty())
            run.lines.push_back(parse_json(line.toStdString()));
    return run;
}

// Json values are compared through their text, which also makes failures readable.
std::string text(const Json& value) {
    // Kinds of number stay apart in the text: 10.0 does not equal 10, so expected values must be
    // written in the kind the program prints.
    return value.dump();
}

Json step(const char* op, Json args = Json::object()) {
    return Json{{"op", op}, {"args", std::move(args)}};
}

} // namespace

// Each operation appears once, and the steps build on each other: inserting and removing layers,
// for instance, can change which row a later index names. Adding or moving a step may therefore
// alter results far below it.
TEST(CliApply, RunsEveryOperationAndWritesTheEditedProject) {
    test::TempDir dir;
    Json steps = Json::array({
        step("duration"),
        step("end", {{"clip_id", "c4"}}),
        step("span", {{"clip_id", "c4"}}),
        step("retimed", {{"clip_id", "c4"}}),
        step("source_time", {{"clip_id", "c4"}, {"t_clip", 1.5}}),
        step("fades", {{"clip_id", "c4"}}),
        step("fade_gain", {{"clip_id", "c4"}, {"t_clip", 1}}),
        step("interpolate", {{"clip_id", "c4"}, {"t_clip", 1}}),
        step("props_at", {{"clip_id", "c4"}, {"t_clip", 1}}),
        step("has_keyframes", {{"clip_id", "c5"}}),
        step("max_scale", {{"clip_id", "c4"}}),
        step("keyframe_at", {{"clip_id", "c4"}, {"t_clip", 2.01}}),
        step("set_keyframe", {{"clip_id", "c4"}, {"t_clip", 3}, {"values", {{"opacity", 0.5}}}}),
        step("edit_at", {{"clip_id", "c4"}, {"t_clip", 1}, {"values", {{"pos_x", 0.3}}}}),
        step("toggle_keyframe", {{"clip_id", "c4"}, {"t_clip", 1}}),
        step("remove_keyframe", {{"clip_id", "c4"}, {"t_clip", 3}}),
        step("prev_keyframe", {{"clip_id", "c4"}, {"t_clip", 0}}),
        step("next_keyframe", {{"clip_id", "c4"}, {"t_clip", 0}}),
        step("keyframe_limits", {{"clip_id", "c4"}, {"kf", 0}}),
        step("move_keyframe", {{"clip_id", "c4"}, {"kf", 1}, {"new_t", 9}}),
        step("rebase_keyframes", {{"clip_id", "c4"}, {"shift", 0}, {"new_duration", 4}}),
        step("clear_keyframes", {{"clip_id", "c5"}}),
        step("track_hidden", {{"i", 0}}),
        step("track_locked", {{"i", 0}}),
        step("track_muted", {{"i", 0}}),
        step("clip_locked", {{"clip_id", "c4"}}),
        step("set_track_flag", {{"i", 1}, {"key", "muted"}, {"value", true}}),
        step("toggle_track_flag", {{"i", 1}, {"key", "muted"}}),
        step("track_has_sound", {{"i", 0}}),
        step("video_track_count"),
        step("track_is_empty", {{"i", 1}}),
        step("track_accepts", {{"i", 0}, {"media_kind", "text"}}),
        step("first_track_for", {{"media_kind", "audio"}}),
        step("main_picture_track"),
        step("is_free", {{"track", 0}, {"start", 10}, {"duration", 2}}),
        step("covered_above", {{"track", 1}, {"start", 1}, {"duration", 1}}),
        step("resolve_start", {{"track", 0}, {"start", 3}, {"duration", 2}}),
        step("find_layer", {{"kind", "video"}, {"preferred", 0}, {"start", 20}, {"duration", 1}, {"auto", true}}),
        step("new_layer", {{"kind", "audio"}}),
        step("insert_track", {{"index", 0}, {"kind", "video"}}),
        step("add_video_layer", {{"above", false}}),
        step("add_audio_track"),
        step("can_remove_track", {{"i", 0}}),
        step("remove_track", {{"i", 0}}),
        step("move_track", {{"i", 0}, {"delta", 1}}),
        step("reorder_track", {{"src", 1}, {"dst", 0}}),
        step("remove_empty_tracks"),
        step("voiceover_track", {{"start", 12}}),
        step("pack_main"),
        step("add_media", {{"path", "/media/d.mp4"}, {"kind", "video"}, {"duration", 8}}),
        step("new_media_id"),
        step("place_clip", {{"media_id", "m3"}, {"start", 4.03}}),
        step("insert_gap", {{"track", 0}, {"t", 30}, {"duration", 1}, {"all_tracks", false}}),
        step("reorder_plan", {{"clip_id", "c4"}, {"track", 0}, {"start", 5}}),
        step("move", {{"clip_id", "c4"}, {"track", 0}, {"start", 5}}),
        step("group_move_limits", {{"clip_ids", {"c5"}}}),
        step("move_many", {{"clip_ids", {"c5"}}, {"delta", 100}}),
        step("split", {{"clip_id", "c6"}, {"t", 3}}),
        step("trim_limits", {{"clip_id", "c6"}}),
        step("trim_left", {{"clip_id", "c6"}, {"new_start", 1}}),
        step("trim_right", {{"clip_id", "c6"}, {"new_end", 2.5}}),
        step("ripple_limits", {{"clip_id", "c6"}, {"side", "right"}}),
        step("ripple_trim", {{"clip_id", "c6"}, {"side", "right"}, {"edge", 2}}),
        step("slip_limits", {{"clip_id", "c6"}}),
        step("slip", {{"clip_id", "c6"}, {"in_point", 2}}),
        step("delete", {{"clip_ids", {"c5"}}, {"ripple", true}}),
        step("remove_media", {{"media_id", "m9"}}),
    });
    ApplyRun run = run_script(dir, steps);
    ASSERT_TRUE(run.process.ok()) << run.process.err_tail.toStdString();
    ASSERT_EQ(run.lines.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(text(run.lines[i]["op"]), text(steps[i]["op"]));
        // The key has to be there even when the answer is null, so that an absent value can be
        // told from a lost answer.
        EXPECT_TRUE(run.lines[i].contains("result")) << i;
    }
    // Returns a copy of the first result for an operation, which is enough while each name occurs
    // once in the script. If none matches, the text "missing" comes back and shows up in the
    // failed comparison.
    auto result = [&](const char* op) {
        for (const Json& line : run.lines)
            if (line["op"] == op)
                return line["result"];
        return Json("missing");
    };
    // c5 runs from 4 for 6 s and the sound clip c6 from 0 for 10 s, so both end at 10.
    EXPECT_EQ(text(result("duration")), text(Json(10.0)));
    EXPECT_EQ(text(result("fades")), text(Json::array({0.0, 0.0})));
    // Time 1 lies halfway between the keyframes at 0 with scale 1 and at 2 with scale 2, giving
    // 1.5. Properties without keyframes are left out of the answer.
    EXPECT_EQ(text(result("interpolate")), text((Json{{"scale", 1.5}})));
    // 2.01 is 0.01 s off the keyframe at 2 and still finds it; the answer is its index in the
    // list, not its time.
    EXPECT_EQ(text(result("keyframe_at")), text(Json(1)));
    EXPECT_EQ(text(result("prev_keyframe")), text(Json(nullptr))); // absent is null
    // The edit_at step just before had put a keyframe at 1, so toggling there takes it away again.
    EXPECT_EQ(text(result("toggle_keyframe")), text(Json("removed")));
    EXPECT_EQ(result("voiceover_track").size(), 2u);
    EXPECT_TRUE(result("split").is_string());
    EXPECT_TRUE(result("reorder_plan").is_object());
    EXPECT_TRUE(result("move_many").get<bool>());

    // The edited project is written in the project-file form and reads back.
    Project out = Project::load(dir.file(QStringLiteral("out.qvproj")));
    // Saving what was loaded must give the same text, which shows that loading loses nothing the
    // file holds.
    EXPECT_EQ(QString::fromStdString(read_file_bytes(dir.file(QStringLiteral("out.qvproj")))),
              QString::fromStdString(out.file_text()));
    EXPECT_EQ(out.clip(QStringLiteral("c5")), nullptr);
    // The piece split off c6 has to outlast the trims and the slip made on c6 afterwards.
    EXPECT_NE(out.clip(result("split").get<std::string>().c_str()), nullptr);
    EXPECT_NE(out.media_item(QStringLiteral("m1")), nullptr);
}

// Asks for the limits and then oversteps them, so that the numbers reported are held against what
// trimming really does.
TEST(CliApply, LimitsAndEditsAgreeThroughTheScript) {
    test::TempDir dir;
    ApplyRun run = run_script(dir, Json::array({
                                       step("trim_limits", {{"clip_id", "c5"}}),
                                       step("trim_right", {{"clip_id", "c5"}, {"new_end", 1000}}),
                                       step("end", {{"clip_id", "c5"}}),
                                       step("trim_limits", {{"clip_id", "c4"}}),
                                       step("trim_left", {{"clip_id", "c4"}, {"new_start", -5}}),
                                       step("split", {{"clip_id", "c4"}, {"t", 0.05}}),
                                   }));
    ASSERT_TRUE(run.process.ok()) << run.process.err_tail.toStdString();
    // c5 begins at 5 in a 20 s source, which leaves 15 s from its start at 4, hence 19. To the
    // left the source would reach back to -1, but c4 is in the way.
    EXPECT_EQ(text(run.lines[0]["result"]), text(Json::array({4.0, 19.0}))); // c4 ends at 4
    // The requested end of 1000 is pulled in to the limit instead of being refused.
    EXPECT_EQ(text(run.lines[2]["result"]), text(Json(19.0)));
    // Going back by the in point of 1 would give -1, but the timeline begins at 0; to the right c5
    // stops it at 4, long before the source runs out at 19.
    EXPECT_EQ(text(run.lines[3]["result"]), text(Json::array({0.0, 4.0})));
    EXPECT_EQ(text(run.lines[4]["result"]), text(Json(false))); // already at its earliest start
    // A cut 0.05 s into the clip is refused with null, and the run still succeeds.
    EXPECT_EQ(text(run.lines[5]["result"]), text(Json(nullptr)));
}

// These are mistakes in the script itself and end with exit code 2. The first case puts a good
// duration step before an unknown operation, and even the good step's answer may not be printed,
// so a reader of the output never gets half a script.
TEST(CliApply, BadStepsStopWithoutWritingAnything) {
    // The message is the start of the expected error; its step numbers count from 1, unlike
    // indices into the list.
    struct Case {
        Json steps;
        const char* message;
    } cases[] = {
        {Json::array({step("duration"), step("warp", {{"clip_id", "c4"}})}), "error: step 2: unknown operation"},
        {Json::array({step("split", {{"clip_id", "c4"}})}), "error: step 1: missing argument \"t\""},
        {Json::array({step("split", {{"clip_id", "c4"}, {"t", "soon"}})}),
         "error: step 1: argument \"t\" must be a number"},
        {Json::array({step("insert_track", {{"index", 1.5}, {"kind", "video"}})}), "error: step 1: argument \"index\""},
        {Json::array({step("ripple_trim", {{"clip_id", "c4"}, {"side", "up"}, {"edge", 1}})}),
         "error: step 1: argument \"side\""},
        // An unknown clip still has its arguments checked.
        {Json::array({step("source_time", {{"clip_id", "c99"}}), step("duration")}),
         "error: step 1: missing argument \"t_clip\""},
        {Json::array({step("delete", {{"clip_ids", "c4"}})}), "error: step 1: argument \"clip_ids\""},
    };
    for (const Case& k : cases) {
        test::TempDir dir;
        ApplyRun run = run_script(dir, k.steps);
        EXPECT_EQ(run.process.exit_code, 2) << k.message;
        EXPECT_TRUE(run.process.err_tail.contains(QString::fromUtf8(k.message))) << run.process.err_tail.toStdString();
        EXPECT_TRUE(run.process.out.isEmpty()) << k.message;
        EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("out.qvproj")))) << k.message;
    }
}

// Both video clips lie on row 0, which the first step locks. Refusal is no error here: the program
// still exits normally and each operation reports it in the form of its own result, be it null,
// 0.0 or false.
TEST(CliApply, LockedRowsRefuseScriptedEdits) {
    test::TempDir dir;
    ApplyRun run =
        run_script(dir, Json::array({
                            step("set_track_flag", {{"i", 0}, {"key", "locked"}, {"value", true}}),
                            step("split", {{"clip_id", "c5"}, {"t", 6}}),
                            step("set_keyframe", {{"clip_id", "c4"}, {"t_clip", 3}, {"values", {{"scale", 3}}}}),
                            step("ripple_trim", {{"clip_id", "c4"}, {"side", "left"}, {"edge", 1}}),
                            step("move_many", {{"clip_ids", {"c4", "c5"}}, {"delta", 3}}),
                        }));
    ASSERT_TRUE(run.process.ok()) << run.process.err_tail.toStdString();
    EXPECT_EQ(text(run.lines[1]["result"]), text(Json(nullptr)));
    EXPECT_EQ(text(run.lines[2]["result"]), text(Json(nullptr)));
    EXPECT_EQ(text(run.lines[3]["result"]), text(Json(0.0)));
    EXPECT_EQ(text(run.lines[4]["result"]), text(Json(false)));
    Project out = Project::load(dir.file(QStringLiteral("out.qvproj")));
    // The file has to agree with the answers: no keyframe at 3 joined the two already there.
    EXPECT_EQ(out.clip(QStringLiteral("c4"))->keyframes.size(), 2u);
    // The move by 3 would have put c5 at 7.0, and a ripple trim of c4 would have shifted it as
    // well.
    EXPECT_DOUBLE_EQ(out.clip(QStringLiteral("c5"))->start, 4.0);
}
