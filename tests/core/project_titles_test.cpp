/*
 * Drives one in-memory Project per test through titles, markers, captions and clip animations, and
 * checks both what each call returns and what the document holds afterwards. Titles are placed
 * against clips set down beforehand, so the expected row follows from which rows are busy at that
 * time. Steps within a test build on each other: ids, row indexes and stored maps come from the
 * calls before. Refused edits must leave the old values in place, and the final states are often
 * sent through snapshot() and from_snapshot() to show that they can be saved and read.
 */
#include "core/fileio.h"
#include "core/project.h"
#include "core/project/titles.h"
#include "support/project_builder.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace qv {
namespace {

// A clip of plain media on a row, for titles to meet.
Clip* place_video(Project& project, int track, double start, double duration) {
    // The media item is registered on first use only, so repeated calls in one test share "m1" and
    // add clips, not media.
    if (!project.media_item("m1"))
        project.put_media({"m1", "/media/a.mp4", "video", 60.0, 320, 240, 25.0, true});
    return test::put_clip(project, "m1", track, start, duration);
}

// Names come in row order from the top, so comparing the whole list checks stacking and
// renumbering together.
QStringList row_names(const Project& project) {
    QStringList names;
    for (const Track& t : project.tracks)
        names << t.name;
    return names;
}

TEST(ProjectTitles, TypedPlacementGoesInFront) {
    Project project(1920, 1080, 30, true);
    Clip* first = project.add_title(2.0);
    EXPECT_EQ(first->track, 0);
    EXPECT_EQ(first->start, 2.0);
    EXPECT_EQ(first->duration, TEXT_DEFAULT_DURATION);
    EXPECT_EQ(first->media_id, TEXT_MEDIA_ID);
    ASSERT_TRUE(project.media_item(TEXT_MEDIA_ID));
    EXPECT_EQ(project.media_item(TEXT_MEDIA_ID)->duration, 4.0);

    // A title over the first one gets a new layer on top; the older title moves down with its row.
    Clip* second = project.add_title(3.0, 2.0);
    // The first title runs from 2.0 and still plays at 3.0, so row 0 is busy. The new row takes
    // index 0 and the older clip's index goes from 0 to 1. The pointer in first stays usable
    // across the insertion.
    EXPECT_EQ(second->track, 0);
    EXPECT_EQ(second->start, 3.0);
    EXPECT_EQ(first->track, 1);
    EXPECT_EQ(row_names(project), (QStringList{"Layer 2", "Layer 1", "Audio"}));

    // Free on the top layer but covered by nothing above: stays on the top layer at the exact time.
    Clip* third = project.add_title(10.0, 1.0);
    EXPECT_EQ(third->track, 0);
    EXPECT_EQ(third->start, 10.0);
    // Every title refers to the one shared text media item, so three titles still make one entry.
    EXPECT_EQ(project.media().size(), 1u);
    // A negative start is raised to 0 rather than refused.
    EXPECT_EQ(project.add_title(-5.0)->start, 0.0);
}

TEST(ProjectTitles, TypedTitleOverVideoMakesALayer) {
    Project project(1920, 1080, 30, true);
    place_video(project, 0, 0.0, 5.0);
    Clip* title = project.add_title(1.0);
    EXPECT_EQ(title->track, 0);
    // The video keeps its place in the clip list; only its row index changes, because the new
    // layer was inserted above it.
    EXPECT_EQ(project.clips[0]->track, 1);
    EXPECT_EQ(project.tracks.size(), 3u);
    EXPECT_EQ(project.tracks[0].type, "video");
}

TEST(ProjectTitles, GivenRowUsesTheNearestFreeStart) {
    Project project(1920, 1080, 30, true);
    place_video(project, 0, 0.0, 2.0);
    place_video(project, 0, 5.0, 1.0);
    // Row 0 is busy for 0-2 and 5-6. A 2-second title asked for at 1.5 moves to 2.0, where it ends
    // at 4.0 and fits before the next clip. With a row given, the time gives way and no layer is
    // made.
    EXPECT_EQ(project.add_title(1.5, 2.0, 0)->start, 2.0);
    // The audio row takes no text: the title is placed automatically instead.
    Clip* automatic = project.add_title(20.0, 1.0, 1);
    EXPECT_EQ(automatic->start, 20.0);
    EXPECT_EQ(project.tracks[size_t(automatic->track)].kind, "video");
}

TEST(ProjectTitles, UntypedPlacement) {
    Project project; // V2, V1, A1, A2
    // The default duration applies here, so this title keeps the top row busy when the next one is
    // asked for at 1.0.
    EXPECT_EQ(project.add_title(0.0)->track, 0);
    // V2 busy, V1 busy: the new row goes right below the busy run, above the audio rows.
    place_video(project, 1, 0.0, 4.0);
    Clip* title = project.add_title(1.0);
    // Rows 0 and 1 are both taken at 1.0, so the insertion point is 2. The old picture rows keep
    // their positions but are renamed, as numbering counts up from the lowest picture row.
    EXPECT_EQ(title->track, 2);
    EXPECT_EQ(row_names(project), (QStringList{"V3", "V2", "V1", "A1", "A2"}));
    EXPECT_TRUE(project.tracks[2].type.isEmpty());
}

TEST(ProjectTitles, StyleDefaultsAndNormalising) {
    Project project(1920, 1080, 30, true);
    // The nullopt leaves the row to automatic placement; the map is laid over TITLE_DEFAULTS key
    // by key.
    Clip* title = project.add_title(0.0, 4.0, std::nullopt, {{"text", "Hi"}, {"size", 60}, {"extra", 1}});
    EXPECT_EQ((*title->title)["text"], "Hi");
    EXPECT_EQ((*title->title)["size"], 60);
    EXPECT_EQ((*title->title)["stroke"], true);
    EXPECT_EQ((*title->title)["extra"], 1);
    // Of the three given keys, "text" and "size" replace defaults and "extra" is new, hence one
    // more entry than the defaults.
    EXPECT_EQ(title->title->size(), TITLE_DEFAULTS.size() + 1);
    EXPECT_EQ(TITLE_PRESETS[1].values["text"], "Name\nRole or caption");

    // Stored title maps get the defaults they lack; stored animations are normalised.
    Json record = title->to_dict();
    record["title"] = {{"text", "Only text"}, {"mine", "kept"}};
    record["animation"] = {{"in", "pop"}, {"in_dur", 0.01}, {"out", "wipe_up"}, {"easing", "smooth"}};
    Clip read = Clip::from_dict(record);
    EXPECT_EQ((*read.title)["text"], "Only text");
    EXPECT_EQ((*read.title)["bold"], true);
    EXPECT_EQ((*read.title)["mine"], "kept");
    // "text" still comes first although "bold" is also present, so the map keeps the defaults'
    // order and is not sorted by name.
    EXPECT_EQ(read.title->begin().key(), "text");
    // The too short "in_dur" is raised from 0.01 to 0.1, while the "out" wipe and the "easing"
    // entry are dropped.
    EXPECT_EQ(read.animation, Json({{"in", "pop"}, {"in_dur", 0.1}}));

    // A partial map changes just the keys it names.
    EXPECT_TRUE(project.set_title(title->id, {{"text", "Changed"}, {"pos_y", 0.9}}));
    EXPECT_EQ((*title->title)["text"], "Changed");
    EXPECT_EQ((*title->title)["pos_y"], 0.9);
    Clip* video = place_video(project, 1, 0.0, 1.0);
    // Both a clip of plain media and an unknown id give false instead of an exception.
    EXPECT_FALSE(project.set_title(video->id, {{"text", "x"}}));
    EXPECT_FALSE(project.set_title("c999", {{"text", "x"}}));
    // The lock belongs to the row, so it is set through the clip's current track index.
    project.tracks[size_t(title->track)].locked = true;
    EXPECT_FALSE(project.set_title(title->id, {{"text", "Locked"}}));
    EXPECT_EQ((*title->title)["text"], "Changed");

    // Titles survive a save and load unchanged.
    const Project back = Project::from_snapshot(project.snapshot());
    EXPECT_EQ(back.snapshot(), project.snapshot());
}

TEST(ProjectMarkers, AddUpdateRemove) {
    Project project;
    Marker b = project.add_marker(5.0, "B");
    Marker a = project.add_marker(-3.0, "A", "#ff0000");
    EXPECT_EQ(a.time, 0.0);
    // Markers are kept in time order: this one was added second, but its time was raised from -3
    // to 0, ahead of 5.
    EXPECT_EQ(project.markers.front().id, a.id);
    EXPECT_TRUE(a.id.startsWith("mk"));
    ASSERT_TRUE(project.marker(b.id));
    EXPECT_EQ(project.marker(b.id)->label, "B");
    EXPECT_FALSE(project.marker("mk999"));

    // Given ids: kept when free and well formed; the counter moves past them.
    EXPECT_EQ(project.add_marker(1.0, "", "", QString("mk40")).id, "mk40");
    // A taken or malformed id is replaced by a generated one, and the marker is still added.
    EXPECT_NE(project.add_marker(1.0, "", "", QString("mk40")).id, "mk40");
    EXPECT_NE(project.add_marker(1.0, "", "", QString("bad id")).id, "bad id");
    // The counter is shared by all prefixes: "mk40" moves it on, the two replaced ids use 41 and
    // 42, and the next clip id gets 43.
    EXPECT_EQ(project._new_id("c"), "c43");
    // Equal times sort by id.
    EXPECT_EQ(project.markers[1].id, "mk40");

    EXPECT_FALSE(project.update_marker(b.id, 5.0, QString("B"), QString()));
    // A shift of 1e-12 is too small to count as an edit, so it reports no change.
    EXPECT_FALSE(project.update_marker(b.id, 5.0 + 1e-12));
    EXPECT_TRUE(project.update_marker(b.id, -2.0));
    EXPECT_EQ(project.marker(b.id)->time, 0.0);
    EXPECT_EQ(project.markers.front().id, b.id); // both at 0 now: "mk1" sorts before "mk2"
    // A nullopt leaves a field alone, whereas an empty string is a value and clears the colour.
    EXPECT_TRUE(project.update_marker(a.id, std::nullopt, std::nullopt, QString()));
    EXPECT_EQ(project.marker(a.id)->color, "");
    EXPECT_FALSE(project.update_marker("mk999", 1.0));

    EXPECT_TRUE(project.remove_marker(a.id));
    EXPECT_FALSE(project.remove_marker(a.id));
    // Five markers were added and one removed; the two whose requested ids were refused are among
    // the four left.
    EXPECT_EQ(project.markers.size(), 4u);
    // Markers with given ids still load.
    EXPECT_NO_THROW(Project::from_snapshot(project.snapshot()));
}

TEST(ProjectCaptions, ImportReplacesOnlyWhenWhole) {
    Project project;
    test::TempDir dir;
    // The QFile closes when the lambda returns, so the bytes are on disk before the import opens
    // the path.
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir.file(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return dir.file(name);
    };
    const QString good = write("good.srt", "2\n00:00:03,000 --> 00:00:04,000\nTwo\n\n1\n00:00:01,000 --> "
                                           "00:00:02,000\nOne\n");
    const QString bad = write("bad.srt", "1\n00:00:01,000 --> 00:00:02,000\nfine\n\n2\n00:00:05,000 --> "
                                         "00:00:04,000\nbackwards\n");
    const QString binary = write("binary.srt", "1\n00:00:01,000 --> 00:00:02,000\n\xfe\xff\n");
    ASSERT_EQ(project.import_srt(good).size(), 2u);
    // The source lists the later cue first; the import orders cues by time.
    EXPECT_EQ(project.captions[0].text, "One");
    EXPECT_THROW(project.import_srt(bad), SrtError);
    // Passing false skips faulty cues, but bytes that are not valid UTF-8 still fail the whole
    // import.
    EXPECT_THROW(project.import_srt(binary, false), SrtError);
    EXPECT_THROW(project.import_srt(dir.file("none.srt")), FileError);
    ASSERT_EQ(project.captions.size(), 2u);
    EXPECT_EQ(project.captions[1].text, "Two");
    // The lenient import drops the backwards cue and replaces the earlier two with the one that is
    // left.
    EXPECT_EQ(project.import_srt(bad, false).size(), 1u);

    project.import_srt(good);
    const QString text = project.export_srt(dir.file("out.srt"));
    // Export numbers cues from 1 in time order, whatever numbers they were imported with.
    EXPECT_TRUE(text.startsWith("1\n00:00:01,000 --> 00:00:02,000\nOne\n\n2\n"));
    EXPECT_EQ(Project::from_snapshot(project.snapshot()).captions.size(), 2u);

    // Map records are validated; a bad one leaves the cues as they were.
    EXPECT_THROW(project.set_captions(Json::parse(R"([{"start": 1, "end": 2, "text": "ok"},
                                                     {"start": 3, "end": 2, "text": "no"}])")),
                 SrtError);
    EXPECT_EQ(project.captions.size(), 2u);
    const auto& cues = project.set_captions(Json::parse(R"([{"start": 4, "end": 5, "text": "b"},
                                                           {"start": -1, "end": 2, "text": "a", "identifier": " x "}])"));
    ASSERT_EQ(cues.size(), 2u);
    // The start of -1 is raised to 0 and this cue sorts ahead of the one at 4, though it was given
    // second; its identifier is trimmed.
    EXPECT_EQ(cues[0].start, 0.0);
    EXPECT_EQ(cues[0].identifier, "x");
}

TEST(ProjectAnimations, SetAndClear) {
    Project project(1920, 1080, 30, true);
    Clip* title = project.add_title(0.0);
    const QString id = title->id;
    // One call in a sequence: changed is the expected return value, expected the whole animation
    // map after it.
    struct Case {
        const char* slot;
        const char* name;
        bool changed;
        const char* expected;
    };
    // The order matters, since each step starts from the map the last one left. "combo" pushes out
    // both "in" and "out", a later "in" pushes out "combo", and an empty name removes the slot.
    const Case steps[] = {
        {"in", "pop", true, R"({"in": "pop"})"},
        {"in", "pop", false, R"({"in": "pop"})"},
        {"out", "wipe_left", false, R"({"in": "pop"})"}, // wipes are In only
        {"in", "nothing", false, R"({"in": "pop"})"},
        {"sideways", "pop", false, R"({"in": "pop"})"},
        {"out", "fade", true, R"({"in": "pop", "out": "fade"})"},
        {"combo", "pulse", true, R"({"combo": "pulse"})"},
        {"in", "wipe_circle", true, R"({"in": "wipe_circle"})"},
        {"in", "", true, R"({})"},
    };
    for (const Case& c : steps) {
        EXPECT_EQ(project.set_animation(id, c.slot, c.name), c.changed) << c.slot << " " << c.name;
        EXPECT_EQ(title->animation, Json::parse(c.expected)) << c.slot << " " << c.name;
    }
    EXPECT_TRUE(project.set_animation(id, "in", "rise", 0.02));
    // The requested 0.02 seconds is raised to the 0.1 minimum before it is stored.
    EXPECT_EQ(title->animation, Json::parse(R"({"in": "rise", "in_dur": 0.1})"));
    EXPECT_FALSE(project.set_animation("c999", "in", "rise"));
    project.tracks[size_t(title->track)].locked = true;
    EXPECT_FALSE(project.set_animation(id, "in", "fade"));
    EXPECT_FALSE(project.clear_animation(id));
    // Unlocking shows that the lock alone blocked the clear: the same call now works once, then
    // finds nothing left to remove.
    project.tracks[size_t(title->track)].locked = false;
    EXPECT_TRUE(project.clear_animation(id));
    EXPECT_FALSE(project.clear_animation(id));
    EXPECT_TRUE(title->animation.empty());
}

} // namespace
} // namespace qv
