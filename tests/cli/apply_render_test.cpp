// quorvel-cli apply with the operations built on the timeline model: transitions, speed and fades, the
// rendering queries, titles, markers, captions, animations, the clipboard, audio detach and freeze frames.
#include "core/fileio.h"
#include "core/json.h"
#include "core/project.h"
#include "support/cli.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace qv;

namespace {

// Untyped rows V2, V1, A1, A2. On V1: A (c4, 0-2) and B (c5, 2-6), back to back; a title row above.
const char* PROJECT = R"({
 "media": [{"id": "m1", "path": "/media/a.mp4", "kind": "video", "duration": 20, "width": 1280, "height": 720,
            "has_audio": true},
           {"id": "m2", "path": "/media/b.wav", "kind": "audio", "duration": 30, "has_audio": true},
           {"id": "m3", "path": "/media/c.png", "kind": "image", "duration": 5}],
 "clips": [{"id": "c4", "media_id": "m1", "track": 1, "start": 0, "in_point": 0, "duration": 2,
            "animation": {"out": "fade", "out_dur": 0.5}},
           {"id": "c5", "media_id": "m1", "track": 1, "start": 2, "in_point": 5, "duration": 4},
           {"id": "c6", "media_id": "m2", "track": 2, "start": 0, "in_point": 0, "duration": 10}]})";

// One finished run. results[n] is the "result" value that step n printed, counted from zero like
// the trailing numbers in the step lists.
struct ScriptRun {
    test::CliResult cli;
    std::vector<Json> results;
};

// Writes the project and the steps into dir, runs apply on them and has the edited project written
// to out.qvproj there, so dir must outlive the checks that load it. The exit code is left to the
// caller, since runs meant to fail come through here too.
ScriptRun apply_script(const test::TempDir& dir, const Json& steps, const char* project = PROJECT) {
    atomic_write_text(dir.file("in.qvproj"), std::string(project));
    atomic_write_text(dir.file("ops.json"), write_json(steps, JsonStyle::Compact));
    ScriptRun run;
    run.cli = test::run_cli({"apply", dir.file("in.qvproj"), dir.file("ops.json"), "-o", dir.file("out.qvproj")});
    for (const QString& line : run.cli.out.split('\n', Qt::SkipEmptyParts))
        run.results.push_back(parse_json(line.toStdString())["result"]);
    return run;
}

Json step(const char* op, Json args = Json::object()) {
    return Json{{"op", op}, {"args", std::move(args)}};
}

// The text pins down more than the value: 1.0 and 1 print differently, and so do maps whose keys
// come in another order.
std::string text(const Json& value) {
    return value.dump();
}

// The steps share one project and run in order, so an answer reflects the edits before it: up to
// step 19 the transition into c5 lasts 1 s, step 20 stretches it, and step 24 moves c5. A step
// added in the middle shifts the indices checked after it.
TEST(CliApplyRender, TransitionsAndWhatIsSeenAndHeard) {
    test::TempDir dir;
    const Json steps = Json::array({
        step("set_transition", {{"clip_id", "c5"}, {"name", "fade"}, {"duration", 1.0}}), // 0
        step("transition_prev", {{"clip_id", "c5"}}), step("active_transition", {{"clip_id", "c5"}}),
        step("transition_overlap", {{"clip_id", "c5"}}), step("transition_limits", {{"clip_id", "c5"}}),
        step("transition_next", {{"clip_id", "c4"}}), // 5
        step("hold_after", {{"clip_id", "c4"}}), step("held_clips_at", {{"t", 2.5}}),
        step("video_clips_at", {{"t", 2.5}}), step("video_clips_at", {{"t", 2.5}, {"held", false}}),
        step("visual_clips_at", {{"t", 2.5}}), // 10
        step("audible_clips_at", {{"t", 2.5}}), step("render_clip", {{"clip_id", "c5"}}),
        step("render_clip", {{"clip_id", "c4"}}), step("top_video_clip_at", {{"t", 1}}),
        step("clip_at", {{"track", 1}, {"t", 2}}), // 15
        step("track_clips", {{"track", 1}, {"ignore", "c4"}}), step("fit_box", {{"clip_id", "c4"}}), step("library"),
        step("clip", {{"clip_id", "c99"}}),
        // The handle dragged beyond "dur": what it shows is what the written file plays.
        step("set_transition_overlap", {{"clip_id", "c5"}, {"overlap", 1.8}}), // 20
        step("clean_transition", {{"transition", {{"type", "fade"}, {"dur", 9}}}}),
        step("can_retime", {{"clip_id", "c5"}}), step("max_speed", {{"clip_id", "c4"}}),
        step("set_speed", {{"clip_id", "c4"}, {"speed", 0.5}}),
        step("set_reverse", {{"clip_id", "c4"}, {"flag", true}}), // 25
        step("can_fade", {{"clip_id", "c6"}}),
        step("set_fade", {{"clip_id", "c6"}, {"which", "out"}, {"seconds", 2.0004}}),
        step("set_animation", {{"clip_id", "c6"}, {"slot", "in"}, {"name", "pop"}}),
        step("clear_animation", {{"clip_id", "c4"}}), step("rendered_clips_at", {{"t", 4.5}}), // 30
    });
    ScriptRun run = apply_script(dir, steps);
    ASSERT_EQ(run.cli.exit_code, 0) << run.cli.err.toStdString();
    ASSERT_EQ(run.results.size(), steps.size());
    EXPECT_EQ(text(run.results[0]), "true");
    EXPECT_EQ(text(run.results[1]), R"("c4")");
    EXPECT_EQ(text(run.results[2]), R"(["c4",1.0])");
    EXPECT_EQ(text(run.results[3]), "1.0");
    EXPECT_EQ(text(run.results[4]), "[0.1,2.0]");
    EXPECT_EQ(text(run.results[5]), R"("c5")");
    // c4 ends at 2, but its picture is held for the 1 s of the transition, until 3. That is why
    // 2.5 finds it in the picture queries, unless one asks with held false.
    EXPECT_EQ(text(run.results[6]), "1.0");
    EXPECT_EQ(text(run.results[7]), R"(["c4"])");
    EXPECT_EQ(text(run.results[8]), R"(["c4","c5"])");
    EXPECT_EQ(text(run.results[9]), R"(["c5"])");
    EXPECT_EQ(text(run.results[10]), R"(["c4","c5"])");
    // Holding concerns the picture: at 2.5 c4 is seen but not heard, while c5 and the sound clip
    // c6 both play.
    EXPECT_EQ(text(run.results[11]), R"(["c5","c6"])");
    // For rendering, the transition into c5 becomes its In animation of the same length.
    EXPECT_EQ(text(run.results[12]["animation"]), R"({"in":"fade","in_dur":1.0})");
    EXPECT_FALSE(run.results[13].contains("animation")); // its Out fade would leave black under B
    EXPECT_EQ(text(run.results[14]), R"("c4")");
    // c4 ends and c5 starts at 2; the shared instant belongs to the clip that starts there.
    EXPECT_EQ(text(run.results[15]), R"("c5")");
    EXPECT_EQ(text(run.results[16]), R"(["c5"])");
    EXPECT_EQ(text(run.results[17]), "[0.5,0.5,1.0,1.0]");
    EXPECT_EQ(run.results[18].size(), 3u);
    EXPECT_EQ(text(run.results[19]), "null");
    EXPECT_EQ(text(run.results[20]), "true");
    EXPECT_EQ(text(run.results[21]), R"({"type":"fade","dur":3.0})");
    EXPECT_EQ(text(run.results[22]), "true");
    EXPECT_EQ(text(run.results[23]), "20.0");
    EXPECT_EQ(text(run.results[24]), "true");
    EXPECT_EQ(text(run.results[25]), "true");
    EXPECT_EQ(text(run.results[26]), "true");
    EXPECT_EQ(text(run.results[27]), "true");
    EXPECT_EQ(text(run.results[28]), "true");
    EXPECT_EQ(text(run.results[29]), "true");
    // By now c4 lasts 4 s and c5 starts at 4, so the 1.8 s overlap covers 4 to 5.8 and time 4.5
    // falls inside it.
    ASSERT_EQ(run.results[30].size(), 2u); // c4, held, then c5 with the transition as its In
    EXPECT_EQ(text(run.results[30][0]["id"]), R"("c4")");
    EXPECT_EQ(text(run.results[30][1]["animation"]), R"({"in":"fade","in_dur":1.8})");

    Project out = Project::load(dir.file("out.qvproj"));
    const Clip* b = out.clip("c5");
    // The overlap of 1.8 was asked for while dur was 1.0, so dur was raised along with it.
    EXPECT_EQ(text(b->transition), R"({"type":"fade","dur":1.8,"overlap":1.8})");
    // c4 at half speed grew to 4 s and pushed c5 along; the transition now starts from it again.
    EXPECT_DOUBLE_EQ(out.clip("c4")->duration, 4.0);
    EXPECT_DOUBLE_EQ(b->start, 4.0);
    EXPECT_DOUBLE_EQ(out.active_transition(*b)->length, 1.8);
    EXPECT_TRUE(out.clip("c4")->reverse);
    // The requested 2.0004 s is stored rounded.
    EXPECT_DOUBLE_EQ(out.clip("c6")->fade_out, 2.0);
    EXPECT_EQ(text(out.clip("c6")->animation), R"({"in":"pop"})");
}

// Clips and markers draw their ids from one counter: the project's ids end at c6, so the title
// becomes c7 and the marker mk8. Later steps name these ids in advance, so a step put before them
// that creates something would break them.
TEST(CliApplyRender, TitlesMarkersCaptionsAndFreezeFrames) {
    test::TempDir dir;
    const QString srt = dir.file("cues.srt");
    const Json steps = Json::array({
        step("add_title", {{"start", 1}, {"style", {{"text", "Hi \"there\" 100%"}}}}), // 0 -> c7
        step("set_title", {{"clip_id", "c7"}, {"style", {{"size", 60}}}}),
        step("add_marker", {{"time", 3}, {"label", "Marker 1"}}),
        step("move_marker", {{"marker_id", "mk8"}, {"time", -2}}),
        step("update_marker", {{"marker_id", "mk8"}, {"color", "#ff0000"}}),
        step("marker", {{"marker_id", "mk8"}}), // 5
        step("remove_marker", {{"marker_id", "mk99"}}),
        step("set_captions",
             {{"cues", {{{"start", 1.5}, {"end", 3}, {"text", "b"}}, {{"start", 0}, {"end", 1}, {"text", "a"}}}}}),
        step("export_srt", {{"path", utf8(srt)}}),
        step("import_srt", {{"path", utf8(srt)}}),
        step("freeze_source", {{"t", 2}}), // 10
        step("add_freeze_frame", {{"clip_id", "c5"}, {"t", 3}, {"image_path", "/stills/Freeze 1.png"}}),
        step("frames_dir", {{"project_path", "/films/a.qvproj"}, {"fallback", "/tmp/x"}}),
        step("next_freeze_path", {{"folder", utf8(dir.path())}}),
        step("can_detach_audio", {{"clip_id", "c5"}}),
        step("detach_audio", {{"clip_id", "c5"}}), // 15
        step("copy_clips", {{"clip_ids", {"c4", "c99"}}}),
    });
    ScriptRun run = apply_script(dir, steps);
    ASSERT_EQ(run.cli.exit_code, 0) << run.cli.err.toStdString();
    ASSERT_EQ(run.results.size(), steps.size());
    EXPECT_EQ(text(run.results[0]), R"("c7")");
    EXPECT_EQ(text(run.results[1]), "true");
    EXPECT_EQ(text(run.results[2]), R"({"id":"mk8","time":3.0,"label":"Marker 1"})");
    EXPECT_EQ(text(run.results[3]), "true");
    // The move to -2 was accepted but stopped at the start of the timeline, hence 0.0.
    EXPECT_EQ(text(run.results[5]), R"({"id":"mk8","time":0.0,"label":"Marker 1","color":"#ff0000"})");
    EXPECT_EQ(text(run.results[6]), "false");
    // The cues were given with the later one first and come back sorted by start.
    EXPECT_EQ(run.results[7][0]["text"], "a");
    // Start 1.5 becomes 00:00:01,500: SubRip counts cues from 1 and puts a comma before the
    // milliseconds.
    EXPECT_EQ(run.results[8].get<std::string>(), "1\n00:00:00,000 --> 00:00:01,000\na\n\n"
                                                 "2\n00:00:01,500 --> 00:00:03,000\nb\n\n");
    EXPECT_EQ(run.results[9].size(), 2u);
    EXPECT_EQ(text(run.results[10]), R"("c5")");
    EXPECT_TRUE(run.results[11].is_string());
    // The folder for stills lies beside the project file, and the fallback goes unused when a
    // project path is given.
    EXPECT_EQ(text(run.results[12]), R"("/films/Freeze Frames")");
    EXPECT_EQ(run.results[13].get<std::string>(), utf8(dir.file("Freeze 1.png")));
    EXPECT_EQ(text(run.results[14]), "true");
    EXPECT_TRUE(run.results[15].is_string());
    EXPECT_EQ(run.results[16]["clips"].size(), 1u);
    // The buffer brings along the media its clip uses, keyed by id, which lets it be pasted into a
    // project that lacks them.
    EXPECT_EQ(text(run.results[16]["media"]["m1"]["path"]), R"("/media/a.mp4")");

    Project out = Project::load(dir.file("out.qvproj"));
    // set_title passed just a size, so the text from add_title must survive, quotes and percent
    // sign included.
    EXPECT_EQ((*out.clip("c7")->title)["text"], "Hi \"there\" 100%");
    EXPECT_EQ((*out.clip("c7")->title)["size"], 60);
    // Still two after the import, so it did not append its cues to those already there.
    EXPECT_EQ(out.captions.size(), 2u);
    const Clip* still = out.clip(qstr(run.results[11].get<std::string>()));
    EXPECT_EQ(out.media_item(still->media_id)->path, "/stills/Freeze 1.png");
    // Detaching silences the original clip and leaves its sound to a new clip, whose media is of
    // the audio kind.
    EXPECT_DOUBLE_EQ(out.clip("c5")->volume, 0.0);
    EXPECT_EQ(out.media_item(out.clip(qstr(run.results[15].get<std::string>()))->media_id)->kind, "audio");

    // The copy buffer of one run pastes in another, into a project without that media.
    test::TempDir other;
    const char* empty = R"({"typed": true})";
    ScriptRun paste =
        apply_script(other, Json::array({step("paste_clips", {{"buffer", run.results[16]}, {"t", 7}})}), empty);
    ASSERT_EQ(paste.cli.exit_code, 0) << paste.cli.err.toStdString();
    // paste_clips answers with a list of new clip ids; checking its size first keeps the lookup
    // below within bounds.
    ASSERT_EQ(paste.results[0].size(), 1u);
    Project pasted = Project::load(other.file("out.qvproj"));
    const Clip* c = pasted.clip(qstr(paste.results[0][0].get<std::string>()));
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->start, 7.0);
    EXPECT_EQ(pasted.media_item(c->media_id)->path, "/media/a.mp4");
}

// Exit code 2 goes with an argument of the wrong kind or value, exit code 1 with well-formed
// arguments that fail once the operation uses them, such as a cue that starts at 5 and ends at 4,
// or a file that does not exist.
TEST(CliApplyRender, RefusedInputStopsTheScript) {
    // The message is a fragment to look for in the error output, down to a bare step number where
    // the wording is not pinned.
    struct Case {
        Json steps;
        int exit_code;
        const char* message;
    } cases[] = {
        {Json::array({step("set_fade", {{"clip_id", "c6"}, {"which", "middle"}, {"seconds", 1}})}), 2,
         "step 1: argument \"which\" must be \"in\" or \"out\""},
        {Json::array({step("set_transition", {{"clip_id", "c5"}, {"name", 3}})}), 2, "argument \"name\""},
        {Json::array({step("paste_clips", {{"buffer", "clips"}, {"t", 1}})}), 2, "argument \"buffer\" must be a map"},
        {Json::array({step("duration"), step("set_captions", {{"cues", {{{"start", 5}, {"end", 4}, {"text", "x"}}}}})}),
         1, "step 2: Caption end must be greater than start"},
        {Json::array({step("paste_clips", {{"buffer", {{"clips", {{{"id", "c1"}}}}}}, {"t", 1}})}), 1, "step 1: "},
        {Json::array({step("import_srt", {{"path", "/nonexistent/cues.srt"}})}), 1, "step 1: "},
    };
    for (const Case& k : cases) {
        test::TempDir dir;
        ScriptRun run = apply_script(dir, k.steps);
        EXPECT_EQ(run.cli.exit_code, k.exit_code) << k.message;
        EXPECT_TRUE(run.cli.err.contains(QString::fromUtf8(k.message))) << run.cli.err.toStdString();
        // One case puts a valid duration step first, and its answer must not be printed either: a
        // failed script leaves neither partial results nor a project file.
        EXPECT_TRUE(run.results.empty()) << k.message;
        EXPECT_FALSE(QFile::exists(dir.file("out.qvproj"))) << k.message;
    }
}

} // namespace
