#include "project_test_helpers.h"

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::test;

TEST(ProjectTracks, TypedNamingFollowsStacking) {
    Project p(1920, 1080, 30, true);
    EXPECT_EQ(track_names(p), (QStringList{"Video", "Audio"}));
    EXPECT_EQ(p.add_video_layer(), 0);
    EXPECT_EQ(track_names(p), (QStringList{"Layer 2", "Layer 1", "Audio"}));
    EXPECT_EQ(p.tracks[0].type, QStringLiteral("video"));
    p.add_audio_track();
    EXPECT_EQ(track_names(p), (QStringList{"Layer 2", "Layer 1", "Audio 1", "Audio 2"}));
    EXPECT_TRUE(p.remove_track(0));
    EXPECT_TRUE(p.remove_track(2));
    EXPECT_EQ(track_names(p), (QStringList{"Video", "Audio"}));
}

TEST(ProjectTracks, UntypedNamingAndClampedInsert) {
    Project p;
    p.add_video_layer();
    EXPECT_EQ(track_names(p), (QStringList{"V3", "V2", "V1", "A1", "A2"}));
    EXPECT_EQ(p.add_audio_track(), 5);
    EXPECT_EQ(p.tracks[5].name, QStringLiteral("A3"));
    EXPECT_TRUE(p.tracks[5].type.isEmpty());

    Project q;
    const QString m = add_test_media(q, QStringLiteral("video"), 10);
    Clip* on_v1 = put_clip(q, m, 1, 0, 1);
    Clip* on_a1 = put_clip(q, m, 2, 0, 1);
    EXPECT_EQ(q.insert_track(5, QStringLiteral("video")), 2); // clamped into the picture block
    EXPECT_EQ(on_v1->track, 1);
    EXPECT_EQ(on_a1->track, 3);
    // Any picture media kind makes a picture row that the file form can read back.
    EXPECT_EQ(q.insert_track(0, QStringLiteral("image")), 0);
    EXPECT_EQ(q.tracks[0].kind, QStringLiteral("video"));
    EXPECT_NO_THROW(Project::from_snapshot(q.snapshot()));
}

TEST(ProjectTracks, SwitchesAndFacts) {
    Project p;
    const QString loud = add_test_media(p, QStringLiteral("video"), 10, true);
    const QString mute = add_test_media(p, QStringLiteral("video"), 10, false);
    put_clip(p, mute, 0, 0, 2);
    EXPECT_FALSE(p.track_has_sound(0));
    put_clip(p, loud, 0, 3, 2);
    EXPECT_TRUE(p.track_has_sound(0));
    EXPECT_TRUE(p.track_has_sound(2));
    EXPECT_FALSE(p.track_has_sound(9));

    EXPECT_FALSE(p.set_track_flag(0, QStringLiteral("solo"), true));
    EXPECT_FALSE(p.set_track_flag(7, QStringLiteral("locked"), true));
    EXPECT_TRUE(p.set_track_flag(0, QStringLiteral("locked"), true));
    EXPECT_FALSE(p.set_track_flag(0, QStringLiteral("locked"), true));
    EXPECT_TRUE(p.clip_locked(p.clips[0]->id));
    EXPECT_TRUE(p.toggle_track_flag(0, QStringLiteral("locked")));
    EXPECT_FALSE(p.track_locked(0));
    EXPECT_EQ(p.tracks[0].to_dict().count("locked"), 0u); // off removes the key
    EXPECT_FALSE(p.track_hidden(-1));
}

TEST(ProjectTracks, AcceptanceAndDefaultRow) {
    struct Case {
        bool typed;
        const char* kind;
        std::optional<int> expected;
    } cases[] = {
        {false, "video", 1}, {false, "image", 1}, {false, "text", 0}, {false, "audio", 2},
        {true, "video", 1},  {true, "image", 1},  {true, "text", 0},  {true, "audio", 2},
    };
    for (const Case& k : cases) {
        Project p(1920, 1080, 30, k.typed);
        if (k.typed)
            p.add_video_layer(); // Layer 2, Layer 1, Audio
        EXPECT_EQ(p.first_track_for(QLatin1String(k.kind)), k.expected) << k.typed << " " << k.kind;
    }
    Project typed(1920, 1080, 30, true);
    EXPECT_TRUE(typed.track_accepts(0, QStringLiteral("text")));
    EXPECT_FALSE(typed.track_accepts(0, QStringLiteral("audio")));
    EXPECT_FALSE(typed.track_accepts(1, QStringLiteral("video")));
    EXPECT_FALSE(typed.track_accepts(2, QStringLiteral("audio")));
    // No audio row at all: a typed project has no default row, an untyped one falls back to 0.
    typed.tracks.pop_back();
    EXPECT_EQ(typed.first_track_for(QStringLiteral("audio")), std::nullopt);
    Project untyped;
    untyped.tracks.resize(2);
    EXPECT_EQ(untyped.first_track_for(QStringLiteral("audio")), 0);
}

TEST(ProjectTracks, RemoveSwapAndReorderCarryClips) {
    Project p;
    p.add_video_layer(); // V3 V2 V1 A1 A2
    const QString m = add_test_media(p, QStringLiteral("video"), 10);
    const QString a = add_test_media(p, QStringLiteral("audio"), 10);
    Clip* c0 = put_clip(p, m, 0, 0, 1);
    Clip* c1 = put_clip(p, m, 1, 0, 1);
    Clip* c2 = put_clip(p, m, 2, 0, 1);
    Clip* c3 = put_clip(p, a, 3, 0, 1);

    EXPECT_FALSE(p.reorder_track(0, 3)); // crosses into the audio block
    EXPECT_TRUE(p.reorder_track(0, 2));
    EXPECT_EQ(c0->track, 2);
    EXPECT_EQ(c1->track, 0);
    EXPECT_EQ(c2->track, 1);
    EXPECT_EQ(c3->track, 3);
    EXPECT_FALSE(p.move_track(2, 1)); // picture row and audio row
    EXPECT_TRUE(p.move_track(2, -1));
    EXPECT_EQ(c0->track, 1);
    EXPECT_EQ(c2->track, 2);

    EXPECT_TRUE(p.remove_track(4));
    EXPECT_FALSE(p.remove_track(3)); // the last audio row keeps its clips
    EXPECT_EQ(c3->track, 3);
    EXPECT_TRUE(p.remove_track(0)); // takes c1 with it
    EXPECT_EQ(p.clips.size(), 3u);
    EXPECT_EQ(c0->track, 0);
    EXPECT_EQ(track_names(p), (QStringList{"V2", "V1", "A1"}));
}

TEST(ProjectTracks, RemoveEmptyKeepsOneOfEachKind) {
    for (bool typed : {false, true}) {
        Project p(1920, 1080, 30, typed);
        p.add_video_layer();
        p.add_audio_track();
        const int before = static_cast<int>(p.tracks.size());
        EXPECT_EQ(p.remove_empty_tracks(), before - 2);
        ASSERT_EQ(p.tracks.size(), 2u);
        EXPECT_EQ(p.tracks[0].kind, QStringLiteral("video"));
        EXPECT_EQ(p.tracks[1].kind, QStringLiteral("audio"));
    }
}

TEST(ProjectTracks, VoiceoverRowSkipsBusyAndMuted) {
    Project p; // V2 V1 A1 A2
    const QString a = add_test_media(p, QStringLiteral("audio"), 20);
    p.set_track_flag(2, QStringLiteral("muted"), true);
    put_clip(p, a, 3, 8, 4); // ends at 12
    VoiceoverRow created = p.voiceover_track(10);
    EXPECT_EQ(created.index, 4);
    EXPECT_TRUE(created.created);
    VoiceoverRow found = p.voiceover_track(10);
    EXPECT_EQ(found.index, 4);
    EXPECT_FALSE(found.created);
    EXPECT_EQ(p.voiceover_track(12).index, 3); // the clip ends at the start: free from there on
}

TEST(ProjectTracks, PackMainClosesGapsUnlessLocked) {
    Project p;
    const QString m = add_test_media(p, QStringLiteral("video"), 30);
    for (Span s : {Span{0, 2}, Span{5, 7}, Span{9, 10}})
        put_clip(p, m, 1, s.start, s.end - s.start);
    EXPECT_EQ(p.main_picture_track(), 1);
    p.set_track_flag(1, QStringLiteral("locked"), true);
    EXPECT_FALSE(p.pack_main());
    p.set_track_flag(1, QStringLiteral("locked"), false);
    EXPECT_TRUE(p.pack_main());
    std::vector<Span> row = row_spans(p, 1);
    EXPECT_DOUBLE_EQ(row[1].start, 2.0);
    EXPECT_DOUBLE_EQ(row[2].start, 4.0);
    EXPECT_DOUBLE_EQ(row[2].end, 5.0);
    EXPECT_FALSE(p.pack_main());
}

TEST(ProjectTracks, FreeSpaceAndNearestStart) {
    Project p;
    const QString m = add_test_media(p, QStringLiteral("video"), 30);
    put_clip(p, m, 1, 0, 2);
    put_clip(p, m, 1, 5, 1);
    EXPECT_TRUE(p.is_free(1, 2, 2));
    EXPECT_FALSE(p.is_free(1, 1.9, 2.1));
    EXPECT_TRUE(p.is_free(1, 1.9, 2.1, p.clips[0]->id));
    EXPECT_FALSE(p.covered_above(1, 1, 1));
    EXPECT_TRUE(p.covered_above(2, 1, 1));
    EXPECT_FALSE(p.covered_above(2, 2, 3)); // touching is not covering
    EXPECT_DOUBLE_EQ(p.resolve_start(1, 1.5, 2), 2.0);
    EXPECT_DOUBLE_EQ(p.resolve_start(1, 4.5, 2), 6.0); // a clip end comes before a start minus the length
    EXPECT_DOUBLE_EQ(p.resolve_start(1, -3, 1), 2.0);
}

TEST(ProjectTracks, LayerChoiceTypedAndUntyped) {
    // Typed, automatic: a free bottom layer takes the video unless something above covers the time.
    Project typed(1920, 1080, 30, true);
    typed.add_video_layer(); // Layer 2 (0), Layer 1 (1), Audio (2)
    const QString v = add_test_media(typed, QStringLiteral("video"), 10);
    EXPECT_EQ(typed.find_layer(QStringLiteral("video"), 1, 0, 3, std::nullopt, true), 1);
    put_clip(typed, v, 0, 2, 3);
    EXPECT_EQ(typed.find_layer(QStringLiteral("video"), 1, 0, 3, std::nullopt, true), 0); // new layer on top
    EXPECT_EQ(typed.tracks.size(), 4u);
    // Typed, explicit but busy: a new layer right above the chosen one.
    EXPECT_EQ(typed.find_layer(QStringLiteral("video"), 1, 2, 1), 1);
    EXPECT_EQ(typed.tracks.size(), 5u);
    // Audio in a typed project: nearest free audio row, else a new bottom row.
    const QString a = add_test_media(typed, QStringLiteral("audio"), 10);
    put_clip(typed, a, 4, 0, 5);
    EXPECT_EQ(typed.find_layer(QStringLiteral("audio"), 4, 1, 1), 5);
    EXPECT_EQ(typed.tracks[5].name, QStringLiteral("Audio 2"));

    // Untyped: nearest free row by distance, the upper row first; a new row below a busy run.
    Project untyped; // V2 V1 A1 A2
    const QString m = add_test_media(untyped, QStringLiteral("video"), 10);
    put_clip(untyped, m, 1, 0, 5);
    EXPECT_EQ(untyped.find_layer(QStringLiteral("video"), 1, 1, 1), 0);
    put_clip(untyped, m, 0, 0, 5);
    EXPECT_EQ(untyped.find_layer(QStringLiteral("video"), 0, 1, 1), 2);
    EXPECT_EQ(track_names(untyped), (QStringList{"V3", "V2", "V1", "A1", "A2"}));
    EXPECT_EQ(untyped.tracks[2].name, QStringLiteral("V1"));
}

TEST(ProjectTracks, LanesOnlyFitTheirKind) {
    Project p(1920, 1080, 30, true);
    EXPECT_EQ(p._lane_track(QStringLiteral("audio"), NEW_TOP), std::nullopt);
    EXPECT_EQ(p._lane_track(QStringLiteral("video"), NEW_BOTTOM), std::nullopt);
    EXPECT_EQ(p.tracks.size(), 2u);
    EXPECT_EQ(p._lane_track(QStringLiteral("text"), NEW_TOP), 0);
    EXPECT_EQ(p._lane_track(QStringLiteral("audio"), NEW_BOTTOM), 3);
    EXPECT_EQ(track_names(p), (QStringList{"Layer 2", "Layer 1", "Audio 1", "Audio 2"}));
}
