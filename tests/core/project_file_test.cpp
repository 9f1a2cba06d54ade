/*
 * Checks how project text is read and written, how files are replaced on disk, and how canvas
 * sizes are worked out. The reading tests feed small JSON texts to the parser and look at the
 * resulting project or at the error message. The writing tests compare exact text, and need a save
 * after a load to give the same bytes. The disk tests work in temporary folders and make sure that
 * a failed write leaves the old content and no temporary file behind.
 */
#include "core/fileio.h"
#include "core/project.h"
#include "core/project/titles.h"
#include "support/project_builder.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv;

namespace {

// Holds the fields a clip needs and nothing else. The extra text lands before the closing brace,
// so it must bring its own leading comma.
std::string minimal_clip(const std::string& extra = "") {
    return R"({"id": "c2", "media_id": "m1", "track": 0, "start": 0, "in_point": 0, "duration": 2)" + extra + "}";
}

// Wraps clip records in a typed project whose one media item is m1, so a clip naming another media
// id is a broken reference.
std::string project_text(const std::string& clips, const std::string& extra = "") {
    return R"({"typed": true, "media": [{"id": "m1", "path": "/a.mp4", "kind": "video", "duration": 10}], "clips": [)" +
           clips + "]" + extra + "}";
}

// Writes the bytes directly, without the atomic writer, so a test can store content the project
// would never write. A failed assertion here leaves only this helper, not the calling test.
void write_file(const QString& path, const std::string& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
}

std::string read_file(const QString& path) {
    return read_file_bytes(path);
}

// The temporary names start with a dot. Without the Hidden filter the list would stay empty and
// the checks for leftovers would pass whatever happened.
QStringList part_files(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".tmp-*.part")}, QDir::Files | QDir::Hidden);
}

} // namespace

TEST(ProjectFile, DefaultRowsFollowTheTypedFlag) {
    Project untyped = Project::from_snapshot("{}");
    QStringList names;
    for (const Track& t : untyped.tracks)
        names << t.name;
    EXPECT_EQ(names, QStringList({"V2", "V1", "A1", "A2"}));
    EXPECT_FALSE(untyped.typed);

    // An empty track list counts as none given, so the default rows are made here too.
    Project typed = Project::from_snapshot(R"({"typed": true, "tracks": []})");
    ASSERT_EQ(typed.tracks.size(), 2u);
    EXPECT_EQ(typed.tracks[0].name, "Video");
    EXPECT_EQ(typed.tracks[0].type, "video");
    EXPECT_EQ(typed.tracks[1].name, "Audio");
    EXPECT_EQ(typed.tracks[1].kind, "audio");
}

// Spaces and any number of leading hashes are dropped, three digits are doubled ("123" gives
// #112233) and letters become lower case. Anything that is not hex after that turns black, and an
// unknown mode falls back to "color", without the load failing.
TEST(ProjectFile, BackgroundIsNormalised) {
    struct Case {
        std::string stored;
        QString mode;
        QString color;
    } cases[] = {
        {R"("bg_color": "#ABC")", "color", "#aabbcc"},
        {R"("bg_color": "#12345G")", "color", "#000000"},
        {R"("bg_color": "blue")", "color", "#000000"},
        {R"("bg_color": null)", "color", "#000000"},
        {R"("bg_color": "  ##FFaa00 ")", "color", "#ffaa00"},
        {R"("bg_mode": "gradient")", "color", "#000000"},
        {R"("bg_mode": "blur", "bg_color": "123")", "blur", "#112233"},
    };
    for (const Case& c : cases) {
        Project p = Project::from_snapshot("{" + c.stored + "}");
        EXPECT_EQ(p.bg_mode, c.mode) << c.stored;
        EXPECT_EQ(p.bg_color, c.color) << c.stored;
    }
}

// Speed is held within 0.1 to 20 and fades within 0 to 60 seconds. The fade of 100 becomes 60
// although the clip lasts only 2, so loading does not cut fades to the clip's length. 1e999 is too
// large for a double and counts as not finite, so volume goes back to 1.
TEST(ProjectFile, OptionalClipFieldsFallBackOrClamp) {
    struct Case {
        std::string extra;
        double speed, fade_in, fade_out, volume;
    } cases[] = {
        {R"(, "speed": "fast")", 1.0, 0, 0, 1.0},
        {R"(, "speed": 50)", 20.0, 0, 0, 1.0},
        {R"(, "speed": 0.01)", 0.1, 0, 0, 1.0},
        {R"(, "fade_in": -3)", 1.0, 0, 0, 1.0},
        {R"(, "fade_out": 100)", 1.0, 0, 60, 1.0},
        {R"(, "fade_in": "x", "fade_out": 2.5)", 1.0, 0, 2.5, 1.0},
        // Look fields are kept as stored (never clamped) but must be finite numbers.
        {R"(, "volume": 7.5)", 1.0, 0, 0, 7.5},
        {R"(, "volume": "loud")", 1.0, 0, 0, 1.0},
        {R"(, "volume": "nan")", 1.0, 0, 0, 1.0},
        {R"(, "volume": "-inf")", 1.0, 0, 0, 1.0},
        {R"(, "volume": 1e999)", 1.0, 0, 0, 1.0},
        {R"(, "volume": [1])", 1.0, 0, 0, 1.0},
    };
    for (const Case& c : cases) {
        Project p = Project::from_snapshot(project_text(minimal_clip(c.extra)));
        const Clip& clip = *p.clips.at(0);
        EXPECT_DOUBLE_EQ(clip.speed, c.speed) << c.extra;
        EXPECT_DOUBLE_EQ(clip.fade_in, c.fade_in) << c.extra;
        EXPECT_DOUBLE_EQ(clip.fade_out, c.fade_out) << c.extra;
        EXPECT_DOUBLE_EQ(clip.volume, c.volume) << c.extra;
    }
}

// The keys are stored in the wrong time order on purpose. The unknown "wobble" is dropped without
// an error, unlike an unknown key in a media record, which fails the load.
TEST(ProjectFile, KeyframesAreSortedAndKeepOnlyKnownProperties) {
    Project p = Project::from_snapshot(project_text(minimal_clip(
        R"(, "keyframes": [{"t": 1.5, "scale": 2, "wobble": 3}, {"t": 0.5, "opacity": 0.25, "pos_x": 0.1}])")));
    const Clip& clip = *p.clips.at(0);
    ASSERT_EQ(clip.keyframes.size(), 2u);
    EXPECT_DOUBLE_EQ(clip.keyframes[0].t, 0.5);
    EXPECT_EQ(clip.keyframes[0].values.size(), 2u);
    EXPECT_EQ(clip.keyframes[0].values[0].name, "opacity"); // stored order kept
    EXPECT_EQ(clip.keyframes[1].values.size(), 1u);
    EXPECT_EQ(clip.keyframes[1].value("scale"), 2.0);
    EXPECT_FALSE(clip.keyframes[1].has("wobble"));
}

// Speed, reverse and fade are stored here with their default values, and such values are left out
// when the clip is written again.
TEST(ProjectFile, PlainClipWritesExactlyTheAlwaysWrittenKeys) {
    Project p = Project::from_snapshot(project_text(minimal_clip(R"(, "speed": 1.0, "reverse": false, "fade_in": 0)")));
    Json record = p.clips.at(0)->to_dict();
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys.push_back(it.key());
    std::vector<std::string> expected = {"id",     "media_id",   "track",      "start",    "in_point",   "duration",
                                         "volume", "opacity",    "brightness", "contrast", "saturation", "temperature",
                                         "tint",   "highlights", "shadows",    "sharpen",  "blur",       "scale",
                                         "pos_x",  "pos_y",      "rotation"};
    // Comparing vectors checks the order of the keys as well as their presence, so adding or
    // moving a written key needs a change here.
    EXPECT_EQ(keys, expected);
}

TEST(ProjectFile, IdCounterContinuesAfterTheLargestStoredNumber) {
    Project p = Project::from_snapshot(
        R"({"media": [{"id": "m3", "path": "/a.mp4", "kind": "video", "duration": 4}, {"id": "mtext", "path": "", "kind": "text", "duration": 4}],
            "clips": [{"id": "c17", "media_id": "m3", "track": 0, "start": 0, "in_point": 0, "duration": 1}],
            "markers": [{"id": "mk20", "time": 1}]})");
    // One counter serves all the prefixes. The largest stored number is the marker's 20, so the
    // clip id takes 21 and the media id after it 22. "mtext" has no number and does not count.
    EXPECT_EQ(p._new_id("c"), "c21");
    EXPECT_EQ(p.new_media_id(), "m22");
    EXPECT_EQ(Project()._new_id("mk"), "mk1");
}

// A negative marker time is raised to 0, and the caption's identifier loses the spaces around it.
TEST(ProjectFile, MarkersAndCaptionsAreSortedAndMarkerDefaultsApply) {
    Project p = Project::from_snapshot(
        R"({"markers": [{"id": "mk5", "time": 3, "label": "b"}, {"id": "mk2", "time": -1}, {"time": 3}],
        "captions": [{"start": 4, "end": 5, "text": "two"}, {"start": 1, "end": 2, "text": "one", "identifier": " x "}]})");
    ASSERT_EQ(p.markers.size(), 3u);
    EXPECT_EQ(p.markers[0].id, "mk2");
    EXPECT_DOUBLE_EQ(p.markers[0].time, 0.0);
    // The marker stored without an id got a fresh, unique one.
    EXPECT_EQ(p.markers[1].id, "mk5");
    // The largest number in the file is 5, so the new id is mk6. It has the same time as mk5 and
    // comes after it.
    EXPECT_EQ(p.markers[2].id, "mk6");
    ASSERT_EQ(p.captions.size(), 2u);
    EXPECT_EQ(p.captions[0].text, "one");
    EXPECT_EQ(p.captions[0].identifier, "x");
}

// Fractions are cut off, not rounded: 29.97 gives 29, and 0.5 gives 0, which is why that message
// reports 0. Numbers written as text are accepted, even with spaces around them.
TEST(ProjectFile, CanvasNumbersAreTakenAsWholeNumbersAndOnlyUnrenderableOnesRefused) {
    struct Case {
        std::string stored;
        int width, height, fps; // when read
        std::string message;    // when refused
    } cases[] = {
        {R"("width": 1280.9, "height": "720", "fps": 29.97)", 1280, 720, 29, ""},
        {R"("width": " 640 ", "height": 360.0, "fps": "25.5")", 640, 360, 25, ""},
        {R"("fps": 0.5)", 0, 0, 0, "The project key \"fps\" is 0: it must be from 1 to 100000"},
        {R"("width": -5)", 0, 0, 0, "The project key \"width\" is -5: it must be from 1 to 100000"},
        {R"("height": 250000)", 0, 0, 0, "The project key \"height\" is 250000: it must be from 1 to 100000"},
        {R"("width": "wide")", 0, 0, 0, "The project key \"width\" must be a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        try {
            const Project p = Project::from_snapshot("{" + c.stored + "}");
            // Getting this far is right only for a case without a message; a refusal that failed
            // to happen is caught here.
            EXPECT_TRUE(c.message.empty());
            EXPECT_EQ(p.width, c.width);
            EXPECT_EQ(p.height, c.height);
            EXPECT_EQ(p.fps, c.fps);
        } catch (const ProjectError& error) {
            // The whole message is compared. A case that should have loaded fails here too, since
            // its expected message is empty.
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// In the raw strings \n stays two characters until the JSON is parsed, so that caption holds a
// line break and still counts as empty. Places in the messages count from 1, and the record's id
// is added when it has one.
TEST(ProjectFile, BadInputFailsWithAMessageNamingTheProblem) {
    struct Case {
        std::string text;
        std::string message_part;
    } cases[] = {
        {"{\"width\": ", "Invalid JSON"},
        {"[1, 2]", "JSON map"},
        {project_text(R"({"id": "c2", "media_id": "m1", "track": 0, "start": 0, "in_point": 0})"),
         "\"duration\" (clip \"c2\", number 1 in the file)"},
        // A record without an id is named by its place alone.
        {project_text(minimal_clip() + R"(, {"media_id": "m1", "track": 0, "start": 5, "duration": 1})"),
         "\"id\" (clip number 2 in the file)"},
        {R"({"media": [{"id": "m1", "path": "/a", "kind": "video", "duration": 1, "codec": "h264"}]})",
         "\"codec\" (media \"m1\", number 1 in the file)"},
        {R"({"media": [{"id": "m1", "path": "/a", "kind": "video"}]})", "\"duration\""},
        {R"({"captions": [{"start": 5, "end": 4, "text": "x"}]})", "Caption end must be greater than start"},
        {R"({"captions": [{"start": 1, "end": 4, "text": "\n"}]})", "Caption text cannot be empty"},
        {project_text(minimal_clip(R"(, "keyframes": [{"scale": 1}])")), "\"t\" (clip \"c2\", number 1 in the file)"},
        {project_text(R"({"id": "c2", "media_id": "m9", "track": 0, "start": 0, "in_point": 0, "duration": 2})"), "m9"},
        {project_text(R"({"id": "c2", "media_id": "m1", "track": 7, "start": 0, "in_point": 0, "duration": 2})"),
         "row 7"},
        {project_text(minimal_clip() + ", " + minimal_clip()), "share the id \"c2\""},
        // "c02" and "c2" are two ids; only the second "c02" repeats one.
        {project_text(R"({"id": "c02", "media_id": "m1", "track": 0, "start": 0, "in_point": 0, "duration": 2}, )"
                      R"({"id": "c2", "media_id": "m1", "track": 0, "start": 3, "in_point": 0, "duration": 2}, )"
                      R"({"id": "c02", "media_id": "m1", "track": 0, "start": 6, "in_point": 0, "duration": 2})"),
         "share the id \"c02\""},
        {project_text(R"({"id": "c2/../x", "media_id": "m1", "track": 0, "start": 0, "in_point": 0, "duration": 2})"),
         "not valid"},
        {project_text(R"({"id": "c2\nc3", "media_id": "m1", "track": 0, "start": 0, "in_point": 0, "duration": 2})"),
         "not valid"},
        {R"({"media": [{"id": "../m1", "path": "/a", "kind": "video", "duration": 1}]})", "not valid"},
        {R"({"tracks": [{"name": "X", "kind": "subtitle"}]})", "\"kind\""},
        {R"({"width": -5})", "\"width\""},
    };
    for (const Case& c : cases) {
        try {
            Project::from_snapshot(c.text);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ProjectError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
                << c.text << " gave: " << error.what();
        }
    }
}

TEST(ProjectFile, JsonErrorsGiveThePosition) {
    try {
        // The bad word stands on the third line of the text, counting from 1.
        Project::from_snapshot("{\n  \"width\": 12,\n  oops\n}");
        FAIL();
    } catch (const ProjectError& error) {
        EXPECT_NE(std::string(error.what()).find("line 3"), std::string::npos) << error.what();
    }
}

TEST(ProjectFile, ByteOrderMarkIsRefused) {
    test::TempDir dir;
    QString path = dir.file("bom.qvproj");
    // The braces alone would load as an empty project, so only the three bytes before them can
    // cause the refusal.
    write_file(path, "\xEF\xBB\xBF{}");
    EXPECT_THROW(Project::load(path), ProjectError);
    // A missing file and a folder must reach the caller as ProjectError too, not as an error type
    // of the file layer.
    EXPECT_THROW(Project::load(dir.file("missing.qvproj")), ProjectError);
    EXPECT_THROW(Project::load(dir.path()), ProjectError);
}

TEST(ProjectFile, TextFormsAreExactAndRoundTrip) {
    Project p(1280, 720, 25, true);
    // The path literal is split after \xA9 because the "d" of "dia" is a hex digit and would be
    // read as part of the escape.
    p.put_media({"m1",
                 QString::fromUtf8("/m\xC3\xA9"
                                   "dia/clip \xF0\x9F\x8E\xAC.mp4"),
                 "video", 10.0, 1280, 720, 25.0, true});
    Clip clip;
    clip.media_id = "m1";
    clip.duration = 0.55;
    clip.speed = 2.0;
    clip.title = title_style(Json{{"text", utf8(QString::fromUtf8("Caf\xC3\xA9"))}});
    test::put_clip(p, clip);
    std::string snapshot = p.snapshot();
    // rfind with position 0 can match only at the very beginning, so this pins the first keys,
    // their order and the spacing after commas and colons.
    EXPECT_EQ(snapshot.rfind(R"({"version": 2, "width": 1280, "height": 720, "fps": 25, "bg_mode": "color", )", 0), 0u);
    EXPECT_NE(snapshot.find(R"("path": "/m\u00e9dia/clip \ud83c\udfac.mp4")"), std::string::npos);
    // Numbers use their short form, 0.55 without trailing digits, and a whole double keeps its
    // ".0".
    EXPECT_NE(snapshot.find(R"("duration": 0.55, "volume": 1.0,)"), std::string::npos);
    EXPECT_NE(snapshot.find(R"("text": "Caf\u00e9")"), std::string::npos);
    // The loop variable is unsigned because a plain char may be signed; bytes from 128 up would
    // then be negative and pass the check.
    for (unsigned char ch : snapshot)
        ASSERT_LT(ch, 128);

    Project rebuilt = Project::from_snapshot(snapshot);
    EXPECT_EQ(rebuilt.snapshot(), snapshot);
    EXPECT_EQ(rebuilt.media_item("m1")->path, p.media_item("m1")->path);
    EXPECT_EQ(rebuilt.clips[0]->title->at("text"), clip.title->at("text"));

    // The file form differs from the snapshot only in layout as far as checked here: one space of
    // indent per level, empty lists on one line, no line break at the end. Both can be read back.
    std::string file = p.file_text();
    EXPECT_EQ(file.rfind("{\n \"version\": 2,\n \"width\": 1280,", 0), 0u);
    EXPECT_NE(file.find("\n \"markers\": [],\n"), std::string::npos);
    EXPECT_EQ(file.back(), '}');
    EXPECT_EQ(Project::from_snapshot(file).file_text(), file);
}

// The reference is the first save, not a hand-written text, so the test finds values that change
// on the way through load and save, such as 29.97 or the marker and LUT entries.
TEST(ProjectFile, SaveOfALoadedFileIsByteIdentical) {
    test::TempDir dir;
    Project p(1920, 1080, 30, true);
    p.put_media({"m1", "/x.mp4", "video", 10.0, 1920, 1080, 29.97, true});
    p.markers.push_back({"mk2", 1.25, "Intro", "#ff0000"});
    p.luts.push_back({"warm", "/luts/warm.cube"});
    QString path = dir.file("a.qvproj");
    p.save(path);
    std::string first = read_file(path);
    Project::load(path).save(dir.file("b.qvproj"));
    EXPECT_EQ(read_file(dir.file("b.qvproj")), first);
}

// A new file gets 0666 less the process's creation mask. Replacing a file puts a new one under the
// name, so the old mode has to be carried over: 04640 becomes 0640, without the set-user-ID bit.
TEST(AtomicWrite, KeepsPermissionBitsButNeverSpecialBits) {
    test::TempDir dir;
    QString path = dir.file("p.qvproj");
    atomic_write_text(path, "one");
    struct stat info {};
    // The mask 07777 drops the file type from the mode but keeps the special bits, so a surviving
    // one would show.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~file_creation_mask());

    ::chmod(QFile::encodeName(path).constData(), 04640);
    atomic_write_text(path, "two");
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(path), "two");
    EXPECT_TRUE(part_files(dir.path()).isEmpty());
}

TEST(AtomicWrite, FailureLeavesTheOldFileAndNoPartFile) {
    test::TempDir dir;
    // A folder in the place of the file: the temporary file is written, then the rename fails.
    QString target = dir.file("taken.qvproj");
    ASSERT_TRUE(QDir().mkdir(target));
    Project p;
    EXPECT_THROW(p.save(target), ProjectError);
    EXPECT_TRUE(part_files(dir.path()).isEmpty());
    // Missing parent folders are not created; the save fails instead.
    EXPECT_THROW(p.save(dir.file("no/such/folder/x.qvproj")), ProjectError);

    // Mode 0555 forbids creating or renaming entries in the folder, although the file in it stays
    // writable. The folder gets 0755 back afterwards, since removing its entries needs write
    // permission as well.
    if (::geteuid() != 0) {
        // Permissions do not stop root, so the read-only folder case only means something for a user.
        QString folder = dir.file("ro");
        QDir().mkdir(folder);
        QString path = folder + "/p.qvproj";
        atomic_write_text(path, "old");
        ::chmod(QFile::encodeName(folder).constData(), 0555);
        try {
            atomic_write_text(path, "new");
            // Must not end the test at once, or the folder would stay read-only.
            ADD_FAILURE() << "wrote into a read-only folder";
        } catch (const FileError& error) {
            EXPECT_NE(std::string(error.what()).find("Permission denied"), std::string::npos) << error.what();
        }
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        EXPECT_EQ(read_file(path), "old");
        EXPECT_TRUE(part_files(folder).isEmpty());
    }
}

// The shorter side is kept and the other follows from the ratio: 1080 * 5 / 4 = 1350. For 101 by
// 101 at 16:9 the long side is 101 * 16 / 9 = 179.6, so 180, and the short side becomes 100.
// Working from the evened 100 would give 178 instead. No side falls below 2.
TEST(CanvasGeometry, CanvasSizeKeepsTheShortSideAndEvenSides) {
    struct Case {
        int w, h, aw, ah, ew, eh;
    } cases[] = {
        {1920, 1080, 9, 16, 1080, 1920}, {1920, 1080, 4, 5, 1080, 1350}, {1920, 1080, 1, 1, 1080, 1080},
        {1080, 1920, 16, 9, 1920, 1080}, {101, 101, 16, 9, 180, 100},    {1, 1, 1, 1, 2, 2},
    };
    for (const Case& c : cases) {
        CanvasSize size = canvas_size(c.w, c.h, c.aw, c.ah);
        EXPECT_EQ(size.width, c.ew) << c.w << "x" << c.h << " " << c.aw << ":" << c.ah;
        EXPECT_EQ(size.height, c.eh) << c.w << "x" << c.h << " " << c.aw << ":" << c.ah;
    }
    Project p;
    p.set_canvas(9, 16);
    EXPECT_EQ(p.width, 1080);
    EXPECT_EQ(p.height, 1920);
}

// The writer replaces only regular files: anything else at the name stays what it was.
TEST(AtomicWrite, RefusesToReplaceAnythingButARegularFile) {
    test::TempDir dir;
    const QString regular = dir.file("real.qvproj");
    write_file(regular, "old");
    const QString fifo = dir.file("pipe.qvproj");
    // A rename would quietly put a regular file in place of the pipe, and opening it for writing
    // could block, as nothing reads from it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.file("link.qvproj");
    ASSERT_TRUE(QFile::link(regular, link));
    // A check that follows the link would report that nothing exists here and let the write go on,
    // so the writer has to look at the link itself.
    const QString dangling = dir.file("dangling.qvproj");
    ASSERT_TRUE(QFile::link(dir.file("nowhere"), dangling));
    const QString folder = dir.file("folder.qvproj");
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString& target : {fifo, link, dangling, folder}) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_THROW(atomic_write_text(target, "new"), FileError);
        // The same refusal has to arrive through save, there as a ProjectError.
        EXPECT_THROW(Project().save(target), ProjectError);
        EXPECT_TRUE(part_files(dir.path()).isEmpty());
    }
    struct stat info {};
    // lstat describes the name itself and does not follow links or open the pipe.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    // The link pointed at this file, so writing through the link would have changed it.
    EXPECT_EQ(read_file(regular), "old");
    atomic_write_text(regular, "new"); // a regular file is still replaced
    EXPECT_EQ(read_file(regular), "new");
}

// Reading refuses what never ends or would block, and files far beyond any project, at once.
TEST(ProjectFile, LoadRefusesSpecialAndHugeFilesAtOnce) {
    test::TempDir dir;
    const QString fifo = dir.file("pipe.qvproj");
    // Opening a pipe for reading waits until a writer appears, so a load that opened it the usual
    // way would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = dir.file("huge.qvproj");
    {
        // One byte above the limit is the smallest size that must be refused. The inner block
        // closes the file before the load looks at it.
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(MAX_READ_BYTES + 1)); // sparse: no disk space used
    }
    struct Case {
        QString path;
        const char* message_part;
    } cases[] = {
        {fifo, "not a regular file"},
        {QStringLiteral("/dev/zero"), "not a regular file"},
        {dir.path(), "folder"},
        {huge, "larger than 256 MB"},
    };
    // The device has no end to read to and the pipe has no writer, so both must be refused by
    // their type before any content is read.
    for (const Case& c : cases) {
        try {
            Project::load(c.path);
            ADD_FAILURE() << "loaded " << c.path.toStdString();
        } catch (const ProjectError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
        }
    }
}

// The result tells whether the project changed, so false stands for a refused value as well as for
// values already set.
TEST(CanvasGeometry, SetFormatTakesAnySizeAndRateAboveZeroAndRefusesTheRest) {
    Project p(1920, 1080, 30);
    EXPECT_TRUE(p.set_format(1281, 721, 25)); // odd sides are the project's own; the export evens them
    const std::string changed = p.snapshot();
    EXPECT_FALSE(p.set_format(1281, 721, 25)) << "no change";
    // Each refused call also carries a valid side that differs from the stored one, such as 720
    // against 721. Setting the good values before finding the bad one would therefore show in the
    // snapshot.
    EXPECT_FALSE(p.set_format(0, 720, 25));
    EXPECT_FALSE(p.set_format(1280, -1, 25));
    EXPECT_FALSE(p.set_format(1280, 720, 0));
    EXPECT_EQ(p.snapshot(), changed);
    EXPECT_EQ(p.width, 1281);
    EXPECT_EQ(p.fps, 25);
}
