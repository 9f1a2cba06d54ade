// Edits never leave a project that the file reader refuses: ids keep the id rule, records are never
// overwritten, lengths stay above the minimum and times stay inside the range the renderers can use.
#include "core/project.h"
#include "project_test_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

using namespace qv;
using qv::test::add_test_media;
using qv::test::put_clip;

namespace {

// Still finite, but close to the largest double, so doubling it overflows to infinity. Code that
// adds to a time before limiting it would show up here.
constexpr double huge = 1e308;

// Row 0 holds the video from 0 to 4 and the image from 6 to 8. Together with two media and one
// marker that uses five ids, so the next fresh number is 6.
struct Scene {
    Project p{1920, 1080, 30, true};
    QString video, image;
    Scene() {
        video = add_test_media(p, QStringLiteral("video"), 20.0);
        image = add_test_media(p, QStringLiteral("image"), 5.0);
        put_clip(p, video, 0, 0.0, 4.0);
        put_clip(p, image, 0, 6.0, 2.0);
        p.add_marker(1.0, QStringLiteral("A"));
    }
};

// The first clip time beyond the range, or empty.
QString out_of_range(const Project& p) {
    for (const auto& c : p.clips)
        if (!(c->start >= 0 && c->start <= MAX_TIME && c->in_point >= 0 && c->in_point <= MAX_TIME &&
              c->duration >= MIN_CLIP - 1e-9 && c->duration <= MAX_TIME))
            return QStringLiteral("%1: start %2 in %3 duration %4")
                .arg(c->id)
                .arg(c->start)
                .arg(c->in_point)
                .arg(c->duration);
    for (const Marker& m : p.markers)
        if (!(m.time >= 0 && m.time <= MAX_TIME))
            return m.id;
    return {};
}

} // namespace

TEST(ProjectLimits, EditsWithHostileValuesKeepTheProjectLoadable) {

    // Each edit gets its own new scene, so cases may damage it freely and their order does not
    // matter.
    struct Case {
        const char* what;
        std::function<void(Scene&)> edit;
    };
    const Case cases[] = {
        {"add_media with a path as id",
         [](Scene& s) {
             // A refused record is reported as null, not as an exception.
             EXPECT_EQ(s.p.add_media({"../../x", "/a", "video", 1.0}), nullptr);
         }},
        {"add_media over existing media",
         [](Scene& s) {
             EXPECT_EQ(s.p.add_media({s.video, "/other.mp4", "audio", 1.0}), nullptr);
             // The old path shows that the refused call did not overwrite the record first.
             EXPECT_EQ(s.p.media_item(s.video)->path, QStringLiteral("/media/0.video"));
         }},
        {"add_media with a 16-digit id",
         [](Scene& s) {
             // Sixteen digits are one too many; the next case shows that fifteen are accepted.
             EXPECT_EQ(s.p.add_media({"m1000000000000000", "/a", "video", 1.0}), nullptr);
         }},
        {"add_media with the largest id, then fresh ids",
         [](Scene& s) {
             ASSERT_NE(s.p.add_media({"m999999999999999", "/a", "video", 1.0}), nullptr);
             // The counter must not follow this id, since the number after fifteen nines has
             // sixteen digits. It goes on from the scene's five ids instead.
             EXPECT_EQ(s.p.new_media_id(), QStringLiteral("m6"));
             qv::test::add_test_media(s.p, QStringLiteral("audio"), 1.0);
             s.p.place_clip(s.video, 0, 30.0);
         }},
        {"add_media with an id of the rule",
         [](Scene& s) {
             ASSERT_NE(s.p.add_media({"m42", "/a", "video", 1.0}), nullptr);
             // An ordinary id does move the counter past itself, so a later fresh id cannot
             // collide with it.
             EXPECT_EQ(s.p.new_media_id(), QStringLiteral("m43"));
         }},
        {"add_media with a huge duration",
         [](Scene& s) {
             // An overlong duration is limited rather than refused, so the result is used without
             // a null test. The empty id asks for a fresh one.
             EXPECT_LE(s.p.add_media({"", "/a", "video", huge})->duration, MAX_TIME);
         }},
        {"marker with the largest id, then fresh ids",
         [](Scene& s) {
             EXPECT_EQ(s.p.add_marker(1.0, "", "", QStringLiteral("mk999999999999999")).id,
                       QStringLiteral("mk999999999999999"));
             s.p.add_marker(2.0, "B");
             s.p.place_clip(s.image, 0, 30.0);
         }},
        {"paste of a zero-length clip",
         [](Scene& s) {
             Json buffer = s.p.copy_clips({s.p.clips[0]->id}).value();
             // The copied buffer is plain JSON that is altered between pastes. Zero, negative and
             // positive but too short lengths must all add nothing.
             buffer["clips"][0]["duration"] = 0.0;
             EXPECT_TRUE(s.p.paste_clips(buffer, 10.0).empty());
             buffer["clips"][0]["duration"] = -3.0;
             EXPECT_TRUE(s.p.paste_clips(buffer, 10.0).empty());
             buffer["clips"][0]["duration"] = 0.05;
             EXPECT_TRUE(s.p.paste_clips(buffer, 10.0).empty());
         }},
        {"paste at a huge time",
         [](Scene& s) {
             Json buffer = s.p.copy_clips({s.p.clips[0]->id}).value();
             s.p.paste_clips(buffer, huge);
             // The second paste has a harmless target time but a huge negative source start, so
             // the offset between the two is what goes out of range.
             buffer["clips"][0]["start"] = -huge;
             s.p.paste_clips(buffer, 1.0);
         }},
        {"move to a huge time", [](Scene& s) { s.p.move(s.p.clips[0]->id, 0, huge); }},
        {"move many by a huge delta",
         [](Scene& s) {
             s.p.move_many({s.p.clips[0]->id, s.p.clips[1]->id}, huge);
         }},
        {"place at a huge time with a huge length", [](Scene& s) { s.p.place_clip(s.image, 0, huge, huge, -huge); }},
        {"gap of a huge length", [](Scene& s) { s.p.insert_gap(0, 1.0, huge); }},
        {"gaps beyond the range, again and again",
         [](Scene& s) {
             // One gap of this size fits the range, but five add up to 2.5 times MAX_TIME, so a
             // limit on the single gap length would not be enough.
             for (int i = 0; i < 5; ++i)
                 s.p.insert_gap(0, 0.0, MAX_TIME / 2);
         }},
        {"trim a still to a huge end", [](Scene& s) { s.p.trim_right(s.p.clips[1]->id, huge); }},
        {"trim a still to a huge start", [](Scene& s) { s.p.trim_left(s.p.clips[1]->id, -huge); }},
        {"ripple a still to a huge end", [](Scene& s) { s.p.ripple_trim(s.p.clips[1]->id, Side::Right, huge); }},
        {"title at a huge time", [](Scene& s) { s.p.add_title(huge, huge, std::nullopt, Json::object()); }},
        {"marker at a huge time", [](Scene& s) { s.p.update_marker(s.p.markers[0].id, huge); }},
        {"rows moved by the largest deltas",
         [](Scene& s) {
             // Row plus delta would overflow an int here (1 + INT_MAX), so the bounds have to be
             // tested without forming that sum first.
             EXPECT_FALSE(s.p.move_track(1, INT_MAX));
             EXPECT_FALSE(s.p.move_track(0, INT_MIN));
             EXPECT_FALSE(s.p.move_track(INT_MAX, 1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        c.edit(scene);
        // Compared as a std::string so that a failure prints the offending clip or marker as text.
        EXPECT_EQ(out_of_range(scene.p).toStdString(), "");
        const std::string snapshot = scene.p.snapshot();
        try {
            // Loading must succeed and writing again must give the same text, which would reveal a
            // value that the reader changes silently. The catch turns a refusal into a failure of
            // this case and lets the rest run.
            EXPECT_EQ(Project::from_snapshot(snapshot).snapshot(), snapshot);
        } catch (const ProjectError& error) {
            ADD_FAILURE() << "the edited project does not load: " << error.what();
        }
    }
}

TEST(ProjectLimits, FilesBeyondTheRulesAreRefusedAndTheCounterStaysInside) {
    // The text stops inside the open clips array; each case adds its clip and closes the JSON
    // itself.
    const std::string media = R"({"media": [{"id": "m1", "path": "/a", "kind": "video", "duration": 10}], "clips": [)";
    const std::string clip = R"({"id": "c2", "media_id": "m1", "track": 0, )";
    struct Case {
        std::string text;
        const char* message_part;
    } refused[] = {
        {media + clip + R"("start": 1e308, "in_point": 0, "duration": 1}]})", "beyond"},
        {media + clip + R"("start": 0, "in_point": -1e308, "duration": 1}]})", "beyond"},
        {media + clip + R"("start": 0, "in_point": 0, "duration": 1e308}]})", "beyond"},
        {media +
             R"({"id": "c1000000000000000", "media_id": "m1", "track": 0, "start": 0, "in_point": 0, "duration": 1}]})",
         "not valid"},
    };
    // A refusal counts only as a ProjectError that names the expected reason. Without the check on
    // the text, a mistake in the JSON could pass as the wanted refusal.
    for (const Case& c : refused) {
        try {
            Project::from_snapshot(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ProjectError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
        }
    }
    // After the largest id the rule allows, fresh ids still keep the rule and stay unique.
    Project p = Project::from_snapshot(
        media +
        R"({"id": "c999999999999999", "media_id": "m1", "track": 0, "start": 0, "in_point": 0, "duration": 1}]})");
    // The clips go to 5, 10 and 15 with the media's 10 s length, so the second lands inside the
    // first and splits it. Splits need fresh ids as well, which uses the counter more than three
    // times.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(p.place_clip(QStringLiteral("m1"), 0, 5.0 * (i + 1)), nullptr);
    EXPECT_TRUE(valid_id(p.clips.back()->id, QLatin1String("c"))) << p.clips.back()->id.toStdString();
    EXPECT_NO_THROW(Project::from_snapshot(p.snapshot()));
}
