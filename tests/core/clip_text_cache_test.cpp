// Snapshots and rebuilds made through the clip text cache against the plain writer and reader: every
// text and every rebuilt project must be byte for byte what the plain forms give, through edits, undo
// walks, clips that do not survive a round trip, and texts that are refused; and the snapshots held as
// shared pieces must read, compare and rebuild as their joined texts do.
#include "core/project/clip_text_cache.h"
#include "project_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace qv;
using namespace qv::test;

namespace {

Project sample_project() {
    Project p(1920, 1080, 30, true);
    const QString video = add_test_media(p, QStringLiteral("video"), 60, true);
    const QString sound = add_test_media(p, QStringLiteral("audio"), 60);
    for (int i = 0; i < 12; ++i)
        put_clip(p, i % 3 == 2 ? sound : video, i % 3 == 2 ? 1 : 0, (i / 3) * 5.0, 4.0, 1.0);
    p.add_title(30.0);
    p.add_marker(2.0, QStringLiteral("cue \u00e9"));
    return p;
}

QString nth(const Project& p, size_t i) {
    return p.clips[i]->id;
}

struct Edit {
    const char* name;
    std::function<void(Project&)> apply;
};

// Edits through the model's operations, and direct field writes the cache must notice as well (the
// timeline's live gestures write fields, and a value that differs only in its bits writes differently).
const std::vector<Edit>& edits() {
    static const std::vector<Edit> table = {
        {"trim", [](Project& p) { p.trim_right(nth(p, 0), p.clips[0]->start + 3.0); }},
        {"move", [](Project& p) { p.move(nth(p, 3), 0, 41.0); }},
        {"split", [](Project& p) { p.split(nth(p, 4), p.clips[4]->start + 1.5); }},
        {"speed", [](Project& p) { p.set_speed(nth(p, 6), 2.0); }},
        {"fade", [](Project& p) { p.set_fade(nth(p, 2), QStringLiteral("in"), 0.5); }},
        {"transition", [](Project& p) { p.set_transition(nth(p, 1), QStringLiteral("fade")); }},
        {"keyframe",
         [](Project& p) {
             p.clips[0]->set_keyframe(0.5, {{QStringLiteral("scale"), 1.5}});
         }},
        {"title",
         [](Project& p) {
             p.set_title(p.clips.back()->id, Json{{"text", "Hello \u00fc"}});
         }},
        {"look field", [](Project& p) { p.clips[7]->opacity = 0.25; }},
        {"negative zero", [](Project& p) { p.clips[8]->rotation = -0.0; }},
        {"whole number for a fraction",
         [](Project& p) {
             p.clips[9]->animation = Json{{"in", {{"dur", 1}}}};
         }},
        {"fraction for a whole number",
         [](Project& p) {
             p.clips[9]->animation = Json{{"in", {{"dur", 1.0}}}};
         }},
        {"no number", [](Project& p) { p.clips[10]->brightness = std::numeric_limits<double>::quiet_NaN(); }},
        {"keyframes out of order",
         [](Project& p) {
             p.clips[1]->keyframes = {Keyframe(2.0, {{QStringLiteral("opacity"), 0.5}}),
                                      Keyframe(1.0, {{QStringLiteral("opacity"), 1.0}})};
         }},
        {"delete",
         [](Project& p) {
             p.delete_clips({nth(p, 5), nth(p, 11)});
         }},
        {"marker", [](Project& p) { p.add_marker(9.0, QStringLiteral("late")); }},
    };
    return table;
}

TEST(ClipTextCache, SnapshotsAndRebuildsMatchThePlainFormsThroughEveryEdit) {
    Project p = sample_project();
    ClipTextCache cache;
    std::vector<Snapshot> history{p.snapshot(cache)};
    ASSERT_EQ(history.back().text(), p.snapshot());
    for (const Edit& edit : edits()) {
        SCOPED_TRACE(edit.name);
        edit.apply(p);
        const Snapshot snapshot = p.snapshot(cache);
        const std::string text = snapshot.text();
        ASSERT_EQ(text, p.snapshot());
        // The pieces compare as their joined text does, against texts and against the step before.
        EXPECT_EQ(snapshot.size(), text.size());
        EXPECT_TRUE(snapshot == text);
        EXPECT_TRUE(snapshot == Snapshot(text));
        const bool same_text = text == history.back().text();
        EXPECT_EQ(snapshot == history.back(), same_text);
        EXPECT_EQ(snapshot == history.back().text(), same_text);
        // Rebuilding at once from the text just written (every record known to the cache).
        const Project plain = Project::from_snapshot(text);
        const Project cached = Project::from_snapshot(text, cache);
        EXPECT_EQ(cached.snapshot(), plain.snapshot());
        EXPECT_EQ(cached.file_text(), plain.file_text());
        history.push_back(snapshot);
    }

    // An undo walk back to the base and forward again, each step replacing the project as the window
    // does: the donor's clip objects move over, and every step reads as the plain reader reads it.
    // Odd steps read the joined text, even ones the pieces themselves.
    Project current = Project::from_snapshot(history.back(), cache);
    for (int i = static_cast<int>(history.size()) - 2, step = -1; i < static_cast<int>(history.size()); i += step) {
        SCOPED_TRACE(i);
        const Snapshot& snapshot = history[static_cast<size_t>(i)];
        const std::string text = snapshot.text();
        Project restored =
            i % 2 ? Project::from_snapshot(text, cache, &current) : Project::from_snapshot(snapshot, cache, &current);
        EXPECT_EQ(restored.snapshot(), Project::from_snapshot(text).snapshot());
        EXPECT_EQ(restored.file_text(), Project::from_snapshot(text).file_text());
        EXPECT_TRUE(restored.snapshot(cache) == restored.snapshot());
        current = std::move(restored);
        if (i == 0)
            step = 1;
    }
}

// Changes made to the current project's clips in place after its snapshot, with no new snapshot, as
// a bug or a gesture still under way would leave them: an undo to that snapshot must still give it.
TEST(ClipTextCache, ADonorClipChangedInPlaceIsNeverTakenAsUnchanged) {
    const struct {
        const char* name;
        std::function<void(Clip&)> change;
    } changes[] = {
        {"look field", [](Clip& c) { c.volume = 0.5; }},
        {"negative zero", [](Clip& c) { c.rotation = -0.0; }},
        {"start", [](Clip& c) { c.start += 1e-9; }},
        {"row", [](Clip& c) { c.track = 1 - c.track; }},
        {"reverse", [](Clip& c) { c.reverse = !c.reverse; }},
        {"media", [](Clip& c) { c.media_id = QStringLiteral("m1"); }},
        {"id", [](Clip& c) { c.id = QStringLiteral("c99"); }},
        {"filter entry",
         [](Clip& c) {
             c.filter = Json{{"name", "mono"}};
         }},
        {"animation entry",
         [](Clip& c) {
             c.animation = Json{{"in", {{"dur", 1}}}};
         }},
        {"audio entry",
         [](Clip& c) {
             c.audio_processing = Json{{"gain_db", 3.0}};
         }},
        {"sub-record no map", [](Clip& c) { c.color_curves = Json(); }},
        {"title",
         [](Clip& c) {
             c.title = Json{{"text", "late"}};
         }},
        {"keyframe",
         [](Clip& c) {
             c.set_keyframe(0.5, {{QStringLiteral("scale"), 1.5}});
         }},
        {"plain again", [](Clip& c) { c.transition = Json::object(); }},
    };
    // Clip 0 is plain when snapshotted and clip 1 carries a transition, so a change is met both on a
    // record whose clip has no sub-record entries and on one whose clip has.
    Project p = sample_project();
    ASSERT_TRUE(p.set_transition(nth(p, 1), QStringLiteral("fade")));
    ASSERT_TRUE(p.clips[0]->plain());
    ASSERT_FALSE(p.clips[1]->plain());
    for (const auto& c : changes) {
        for (size_t k : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.name) + " on clip " + std::to_string(k));
            ClipTextCache cache;
            const Snapshot snapshot = p.snapshot(cache);
            Project current = Project::from_snapshot(snapshot, cache);
            c.change(*current.clips[k]);
            const Clip* changed = current.clips[k].get();
            const Clip* untouched = current.clips[k + 2].get();
            const bool differs = current.snapshot() != snapshot.text();
            Project restored = Project::from_snapshot(snapshot, cache, &current);
            EXPECT_EQ(restored.snapshot(), snapshot.text());
            EXPECT_EQ(restored.file_text(), Project::from_snapshot(snapshot.text()).file_text());
            // Unchanged clips are the donor's own objects; a changed one never is.
            EXPECT_EQ(restored.clips[k + 2].get(), untouched);
            if (differs) {
                EXPECT_NE(restored.clips[k].get(), changed);
            }
        }
    }
}

// One clip of many edited, then undone and redone by pieces: each step is the committed text byte
// for byte, and only the edited clip is made anew.
TEST(ClipTextCache, UndoOfOneEditAmongManyClipsRestoresTheCommittedText) {
    Project p(1920, 1080, 30, true);
    const QString video = add_test_media(p, QStringLiteral("video"), 600, true);
    for (int i = 0; i < 2000; ++i)
        put_clip(p, video, i % 2, (i / 2) * 5.0, 4.0, 1.0);
    ClipTextCache cache;
    std::vector<Snapshot> history{p.snapshot(cache)};
    ASSERT_TRUE(p.trim_right(nth(p, 1000), p.clips[1000]->start + 2.0));
    history.push_back(p.snapshot(cache));
    for (int step : {0, 1, 0}) {
        SCOPED_TRACE(step);
        std::vector<const Clip*> before;
        for (const auto& c : p.clips)
            before.push_back(c.get());
        const Snapshot& snapshot = history[static_cast<size_t>(step)];
        Project restored = Project::from_snapshot(snapshot, cache, &p);
        ASSERT_EQ(restored.snapshot(), snapshot.text());
        ASSERT_EQ(restored.file_text(), Project::from_snapshot(snapshot.text()).file_text());
        size_t made = 0;
        for (size_t i = 0; i < restored.clips.size(); ++i)
            made += restored.clips[i].get() != before[i];
        EXPECT_EQ(made, 1u);
        p = std::move(restored);
    }
}

TEST(ClipTextCache, ARefusedTextLeavesTheDonorWhole) {
    Project p = sample_project();
    ClipTextCache cache;
    const std::string text = p.snapshot(cache);
    Project donor = Project::from_snapshot(text, cache);
    const std::string before = donor.snapshot();

    // Every clip record is known and equal to the donor's, so all are taken before the bad marker
    // id, read after the clips, refuses the whole text.
    std::string bad = text;
    const size_t marker = bad.find("\"mk");
    ASSERT_NE(marker, std::string::npos);
    bad.replace(marker, 3, "\"mX");
    EXPECT_THROW(Project::from_snapshot(bad, cache, &donor), ProjectError);
    EXPECT_THROW(Project::from_snapshot(bad), ProjectError);
    ASSERT_EQ(donor.clips.size(), p.clips.size());
    for (const auto& clip : donor.clips)
        ASSERT_NE(clip, nullptr);
    EXPECT_EQ(donor.snapshot(), before);
}

TEST(ClipTextCache, TextsOfOtherFormsAndRepeatedKeysReadAsThePlainReaderReadsThem) {
    Project p = sample_project();
    ClipTextCache cache;
    const std::string text = p.snapshot(cache);
    const std::string clips_key = "\"clips\": ";
    const size_t at = text.find(clips_key);
    ASSERT_NE(at, std::string::npos);
    // A file's indented form (no record as the cache wrote it), and a text whose second "clips" key
    // holds one known record, which is the one kept.
    const size_t first_record = at + clips_key.size() + 1;
    const std::string one = text.substr(first_record, text.find("}, {\"id\"", first_record) + 1 - first_record);
    const std::string repeated = text.substr(0, text.size() - 1) + ", \"clips\": [" + one + "]}";
    for (const std::string& form : {p.file_text(), repeated}) {
        const Project plain = Project::from_snapshot(form);
        EXPECT_EQ(Project::from_snapshot(form, cache).snapshot(), plain.snapshot());
    }
    EXPECT_EQ(Project::from_snapshot(repeated, cache).clips.size(), 1u);
}

} // namespace
