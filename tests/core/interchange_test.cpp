// Timeline documents for other tools: CMX 3600 lists checked by their exact text and read back by a
// small parser, and the MLT XML document checked as XML (the rendering comparison with melt is in
// tests/cli/interchange_render_test.cpp).
#include "core/fileio.h"
#include "core/interchange.h"
#include "core/project.h"

#include <QDir>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace qv {
namespace {

// ---- a reader for what the lists say -------------------------------------------------------------

long long timecode_frames(const QString& tc, TimecodeRate rate) {
    // Drop-frame text puts a semicolon before the frames, so both separators split; the four
    // fields indexed below must be present.
    const QStringList parts = tc.split(QRegularExpression(QStringLiteral("[:;]")));
    const long long h = parts[0].toLongLong(), m = parts[1].toLongLong(), s = parts[2].toLongLong(),
                    f = parts[3].toLongLong();
    long long frames = ((h * 60 + m) * 60 + s) * rate.fps + f;
    if (rate.drop_frame) {
        const long long minutes = h * 60 + m;
        // Drop-frame counting skips two frame numbers each minute except every tenth. 00:01:00;02
        // gives 1802 - 2 = 1800, and 00:10:00;00 gives 18000 - 2 * 9 = 17982.
        frames -= 2 * (minutes - minutes / 10);
    }
    return frames;
}

// One event line with its four timecodes already turned into frame counts, so that tests compare
// plain numbers. m2_fps stays 0 when no M2 line follows the event.
struct Event {
    int number;
    QString reel, channel, kind;
    long long src_in, src_out, rec_in, rec_out;
    double m2_fps = 0.0;
};

std::vector<Event> read_events(const std::string& text, TimecodeRate rate) {
    // Matches only a three-digit number, reel, channel, a cut or a dissolve with its length, and
    // four timecodes. Title, FCM, comment and blank lines match neither pattern and are passed
    // over.
    static const QRegularExpression event(
        QStringLiteral("^(\\d{3})  (\\S+)\\s+(\\S+)\\s+(C|D\\s+\\d{3})\\s+(\\S+) (\\S+) (\\S+) (\\S+)$"));
    static const QRegularExpression m2(QStringLiteral("^M2\\s+(\\S+)\\s+(-?[0-9.]+)\\s+(\\S+)$"));
    std::vector<Event> events;
    for (const QString& line : QString::fromStdString(text).split('\n')) {
        if (const auto match = event.match(line); match.hasMatch()) {
            events.push_back({match.captured(1).toInt(), match.captured(2), match.captured(3), match.captured(4),
                              timecode_frames(match.captured(5), rate), timecode_frames(match.captured(6), rate),
                              timecode_frames(match.captured(7), rate), timecode_frames(match.captured(8), rate)});
        } else if (const auto speed = m2.match(line); speed.hasMatch()) {
            // A speed line has no event number, so it belongs to the event read just before it.
            EXPECT_FALSE(events.empty());
            events.back().m2_fps = speed.captured(2).toDouble();
        }
    }
    return events;
}

// ---- projects ------------------------------------------------------------------------------------

struct Piece {
    QString file;
    // Row index from the top: 0 is V2, 1 is V1, 2 is A1 and 3 is A2.
    int track;
    // Times are in seconds; start and duration lie on the timeline, in_point in the source.
    double start, duration, in_point = 0.0;
    double speed = 1.0;
    QString transition = {};
};

// An untyped project (rows V2, V1, A1, A2) with one media item per distinct file.
Project project_of(int fps, const std::vector<Piece>& pieces) {
    Project project(1280, 720, fps);
    // One counter numbers both media and clips, so ids never repeat: two different files give m1,
    // c2, m3, c4.
    int n = 0;
    for (const Piece& piece : pieces) {
        const QString kind = piece.track >= 2 ? QStringLiteral("audio") : QStringLiteral("video");
        QString media_id;
        for (const MediaItem& m : project.media())
            if (m.path == piece.file)
                media_id = m.id;
        if (media_id.isEmpty()) {
            media_id = QStringLiteral("m%1").arg(++n);
            // The 600 seconds leave ample source behind the in points, lengths and speeds used in
            // these tests.
            project.put_media({media_id, piece.file, kind, 600.0, 1280, 720, double(fps), true});
        }
        Clip clip;
        clip.id = QStringLiteral("c%1").arg(++n);
        clip.media_id = media_id;
        clip.track = piece.track;
        clip.start = piece.start;
        clip.duration = piece.duration;
        clip.in_point = piece.in_point;
        clip.speed = piece.speed;
        // The transition sits on the incoming clip. Its 0.5 seconds are 12.5 frames at 25 fps,
        // which the expected list shows rounded up as D 013.
        if (!piece.transition.isEmpty())
            clip.transition = Json{{"type", piece.transition.toStdString()}, {"dur", 0.5}};
        project.add_clip_record(clip);
    }
    return project;
}

TEST(Timecode, CountsWholeAndDropFrameRates) {
    struct Case {
        long long frame;
        TimecodeRate rate;
        const char* text;
    };
    // Frame 1799 is the last before a skip and 1800 jumps to ;02, while 17982 starts the tenth
    // minute, where nothing is skipped. A negative frame is written as zero.
    const Case cases[] = {
        {0, {24}, "00:00:00:00"},
        {23, {24}, "00:00:00:23"},
        {24 * 3661 + 5, {24}, "01:01:01:05"},
        {25 * 60, {25}, "00:01:00:00"},
        {30 * 3600 - 1, {30}, "00:59:59:29"},
        {1799, {30, true}, "00:00:59;29"},
        {1800, {30, true}, "00:01:00;02"},
        {17982, {30, true}, "00:10:00;00"},
        {17982 * 6, {30, true}, "01:00:00;00"},
        {-5, {30}, "00:00:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(edl_timecode(c.frame, c.rate), c.text) << c.frame;
        // Reading the expected text back also checks the small parser that the event test relies
        // on; max() mirrors the clamp at zero.
        EXPECT_EQ(timecode_frames(c.text, c.rate), std::max(0LL, c.frame)) << c.text;
    }
}

TEST(EdlDocuments, ExactTextForCutsDissolvesAndSpeed) {
    struct Case {
        const char* name;
        int fps;
        bool drop;
        std::vector<Piece> pieces;
        const char* v1; // the bottom picture layer's list
    };
    // The drop-frame row starts at frame 59 * 30 = 1770, written 00:00:59;00, and ends at 1830,
    // written 00:01:01;02 because two numbers were skipped. Its source range stays 60 frames long
    // despite the double speed, which only the M2 line tells, as 2.0 * 30 = 060.0. Reels are
    // upper-cased file names cut to eight characters; a clash replaces the last one, as in
    // INTERVI2.
    const Case cases[] = {
        {"cuts at 24",
         24,
         false,
         {{"/media/Shot One.mov", 1, 0.0, 2.0, 1.0}, {"/media/b-roll#2.mp4", 1, 3.0, 1.5, 0.5}},
         "TITLE: cut V1\nFCM: NON-DROP FRAME\n\n"
         "001  SHOT_ONE B     C        00:00:01:00 00:00:03:00 00:00:00:00 00:00:02:00\n"
         "* FROM CLIP NAME: Shot One.mov\n\n"
         "002  B_ROLL_2 B     C        00:00:00:12 00:00:02:00 00:00:03:00 00:00:04:12\n"
         "* FROM CLIP NAME: b-roll#2.mp4\n"},
        {"dissolve at 25",
         25,
         false,
         {{"/m/a.mp4", 1, 0.0, 2.0}, {"/m/b.mp4", 1, 2.0, 2.0, 0.0, 1.0, "fade"}},
         "TITLE: cut V1\nFCM: NON-DROP FRAME\n\n"
         "001  A        B     C        00:00:00:00 00:00:02:00 00:00:00:00 00:00:02:00\n"
         "* FROM CLIP NAME: a.mp4\n\n"
         "002  A        B     C        00:00:02:00 00:00:02:00 00:00:02:00 00:00:02:00\n"
         "002  B        B     D    013 00:00:00:00 00:00:02:00 00:00:02:00 00:00:04:00\n"
         "* FROM CLIP NAME: b.mp4\n"},
        {"speed at 29.97 drop-frame",
         30,
         true,
         {{"/m/long.mp4", 1, 59.0, 2.0, 0.0, 2.0}},
         "TITLE: cut V1\nFCM: DROP FRAME\n\n"
         "001  LONG     B     C        00:00:00;00 00:00:02;00 00:00:59;00 00:01:01;02\n"
         "M2   LONG           060.0                00:00:00;00\n"
         "* FROM CLIP NAME: long.mp4\n"},
        {"same reel names made unique at 30",
         30,
         false,
         {{"/x/interview_take.mp4", 1, 0.0, 1.0}, {"/y/interview_take2.mp4", 1, 1.0, 1.0}},
         "TITLE: cut V1\nFCM: NON-DROP FRAME\n\n"
         "001  INTERVIE B     C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00\n"
         "* FROM CLIP NAME: interview_take.mp4\n\n"
         "002  INTERVI2 B     C        00:00:00:00 00:00:01:00 00:00:01:00 00:00:02:00\n"
         "* FROM CLIP NAME: interview_take2.mp4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project project = project_of(c.fps, c.pieces);
        const InterchangeResult result = edl_documents(project, "/out/cut.edl", {c.fps, c.drop});
        // Only V1 holds clips here, so a single list is expected, with the row's name added to the
        // file name.
        ASSERT_EQ(result.files.size(), 1u);
        EXPECT_EQ(result.files[0].path, QDir::cleanPath("/out/cut_V1.edl"));
        EXPECT_EQ(result.files[0].text, c.v1);
    }
}

// Rebuilds clip positions from the written lists at four rates and compares them with the project
// in frames. The pieces fill all four rows and mix speeds, a dissolve and starts beyond the first
// minute, where drop-frame numbers differ from plain ones.
TEST(EdlDocuments, EveryEventReadsBackAsTheProjectsClips) {
    const TimecodeRate rates[] = {{24}, {25}, {30, true}, {30}};
    for (const TimecodeRate rate : rates) {
        // The flag adds 1, so 30 drop-frame traces as 301 and plain 30 as 300.
        SCOPED_TRACE(rate.fps * 10 + rate.drop_frame);
        const Project project = project_of(rate.fps, {{"/m/a.mp4", 1, 0.0, 3.0, 2.0},
                                                      {"/m/b.mp4", 1, 3.0, 2.5, 0.25, 0.5, "fade"},
                                                      {"/m/c.mp4", 0, 61.0, 4.0, 10.0, 2.0},
                                                      {"/m/music.wav", 2, 0.0, 90.0, 5.0},
                                                      {"/m/voice.wav", 3, 12.5, 3.0}});
        const InterchangeResult result = edl_documents(project, "/out/t.edl", rate);
        ASSERT_EQ(result.files.size(), 4u); // V2, V1, A1, A2
        for (const InterchangeFile& file : result.files) {
            // The part after the last underscore, such as V2 in t_V2.edl, tells which row the list
            // describes.
            const QString code = QFileInfo(file.path).completeBaseName().section('_', -1);
            const int row = code == "V2" ? 0 : code == "V1" ? 1 : code == "A1" ? 2 : 3;
            std::vector<const Clip*> clips = project.track_clips(row);
            std::vector<Event> events = read_events(file.text, rate);
            // A dissolve writes the outgoing side as an extra zero-length event of the same number.
            events.erase(
                std::remove_if(events.begin(), events.end(), [](const Event& e) { return e.rec_in == e.rec_out; }),
                events.end());
            // Events and clips are paired by index below, so unequal counts must stop the test. V1
            // reads as three events for two clips until the zero-length one is removed.
            ASSERT_EQ(events.size(), clips.size()) << file.text;
            for (size_t k = 0; k < clips.size(); ++k) {
                const Clip& clip = *clips[k];
                const Event& e = events[k];
                EXPECT_EQ(e.rec_in, std::llround(clip.start * rate.fps));
                // Both ends are rounded, not the length: at 25 fps the second clip runs from 75 to
                // 137.5, rounded to 138, so it lasts 63 frames.
                EXPECT_EQ(e.rec_out, std::llround(clip.end() * rate.fps));
                EXPECT_EQ(e.src_in, std::llround(clip.in_point * rate.fps));
                // Source and record lengths agree even for clips with a changed speed, because the
                // speed is carried by M2 alone.
                EXPECT_EQ(e.src_out - e.src_in, e.rec_out - e.rec_in);
                EXPECT_EQ(e.channel, row >= 2 ? "A" : "B");
                // A clip at normal speed has no M2 line and reads as 0; half speed at 24 fps reads
                // as 12.
                EXPECT_DOUBLE_EQ(e.m2_fps, clip.speed == 1.0 ? 0.0 : clip.speed * rate.fps);
                EXPECT_EQ(e.kind.startsWith('D'), clip.transition.contains("type"));
            }
        }
    }
}

TEST(EdlDocuments, NamesWhatAListCannotHold) {
    Project project = project_of(25, {{"/m/a.mp4", 1, 0.0, 2.0}, {"/m/b.mp4", 1, 2.0, 2.0, 0.0, 1.0, "wipe_left"}});
    // Opacity and filter go on the same clip, which is then counted once under each heading.
    project.clips[0]->opacity = 0.5;
    project.clips[0]->filter = Json{{"name", "bw"}};
    project.add_title(0.0, 2.0);
    const InterchangeResult result = edl_documents(project, "/out/t.edl", {25});
    const QString said = result.not_carried.join('\n');
    for (const char* feature : {"position, scale, rotation and opacity (1 clip)", "filter looks and LUTs (1 clip)",
                                "transitions other than dissolves (1 clip)", "titles (1 clip)"})
        EXPECT_TRUE(said.contains(feature)) << qPrintable(said);
}

TEST(MltDocument, IsWellFormedAndNamesOnlyTheMediaFiles) {
    // The first name holds characters that XML must escape, and b.mp4 appears at two speeds.
    Project project = project_of(30, {{"/media/a <b> & \"c\".mp4", 1, 0.0, 2.0},
                                      {"/media/b.mp4", 0, 1.0, 2.0, 0.5, 2.0},
                                      {"/media/b.mp4", 1, 2.0, 2.0, 0.0, 1.0, "fade"},
                                      {"/media/song.wav", 2, 0.0, 4.0}});
    project.add_title(0.0, 1.0);
    const InterchangeResult result = mlt_document(project, "/out/cut.mlt");
    ASSERT_EQ(result.files.size(), 1u);
    QXmlStreamReader xml(QByteArray::fromStdString(result.files[0].text));
    QStringList resources;
    bool in_resource = false;
    while (!xml.atEnd()) {
        xml.readNext();
        // Text is collected only inside a property element named resource; the next end tag
        // switches collecting off.
        if (xml.isStartElement())
            in_resource =
                xml.name() == QLatin1String("property") && xml.attributes().value("name") == QLatin1String("resource");
        else if (xml.isCharacters() && in_resource)
            resources << xml.text().toString();
        else if (xml.isEndElement())
            in_resource = false;
    }
    // The loop also ends on a parse error, so this check has to come before the collected
    // resources are trusted.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    for (const QString& resource : resources) {
        if (resource.startsWith('#'))
            continue; // the background colour
        // A resource with a speed in front, such as 2:/media/b.mp4, loses the part up to the first
        // colon; a plain path is kept whole.
        const QString file = resource.startsWith('/') ? resource : resource.section(':', 1);
        EXPECT_TRUE(file.startsWith("/media/")) << qPrintable(resource);
    }
    EXPECT_TRUE(resources.contains("/media/a <b> & \"c\".mp4"));
    EXPECT_TRUE(resources.contains("2:/media/b.mp4"));
    // The list is compared exactly, so the fade and the double speed must not be reported as lost.
    EXPECT_EQ(result.not_carried, QStringList{"titles (1 clip)"});
}

TEST(InterchangeDocuments, RefusesAnUnknownExtension) {
    const Project project(320, 180, 30);
    // The extension alone picks the format, in either letter case as A.MLT shows; one that fits
    // neither format throws.
    EXPECT_THROW(interchange_documents(project, "/out/cut.xml"), FileError);
    EXPECT_EQ(interchange_format_for("/x/A.MLT"), InterchangeFormat::Mlt);
    EXPECT_EQ(interchange_format_for("/x/a.edl"), InterchangeFormat::Edl);
}

} // namespace
} // namespace qv
