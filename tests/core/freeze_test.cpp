/*
 * Checks how freeze-frame stills are named and where they are stored, then runs the whole path
 * once with real media. The naming cases need only tiny files and plain paths, and each table row
 * gets a fresh folder so that numbers cannot carry over. The last test makes a video, finds the
 * clip at a timeline time, extracts its frame to the next free name and adds that image to the
 * project as a clip.
 */
#include "core/ffmpeg_tools.h"
#include "core/fileio.h"
#include "core/freeze.h"
#include "core/project.h"
#include "support/media.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>

namespace qv {
namespace {

void touch(const QString& path) {
    // One letter of content is enough, since the numbering cases depend on file names and not on
    // readable images.
    atomic_write_text(path, "x");
}

TEST(FreezeNames, NextNumberFollowsTheLargestStill) {
    struct Case {
        QStringList present;
        const char* next;
    } cases[] = {
        {{}, "Freeze 1.png"},
        {{"Freeze 1.png", "Freeze 7.png", "freeze 3.PNG"}, "Freeze 8.png"},
        {{"Freeze 2.png"}, "Freeze 3.png"},
        // Names that only look alike do not count.
        {{"Freeze 9.jpg", "Freeze x.png", "Freeze  4.png", "Freeze 5.png.bak", "My Freeze 6.png", "Freeze-2.png"},
         "Freeze 1.png"},
        {{"FREEZE 012.PNG"}, "Freeze 13.png"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        for (const QString& name : c.present)
            touch(dir.file(name));
        // With stills 1, 3 and 7 present the answer is 8: the largest number decides, so gaps such
        // as 2 are not filled.
        EXPECT_EQ(freeze::next_freeze_path(dir.path()), dir.file(QString::fromUtf8(c.next)))
            << c.present.join(", ").toStdString();
    }
    // A folder that cannot be listed numbers from 1.
    test::TempDir dir;
    EXPECT_EQ(freeze::next_freeze_path(dir.file("missing")), dir.file("missing/Freeze 1.png"));
    // A folder with a still's name keeps its number taken.
    QDir(dir.path()).mkdir("Freeze 4.png");
    EXPECT_EQ(freeze::next_freeze_path(dir.path()), dir.file("Freeze 5.png"));
}

TEST(FreezeNames, FolderNextToTheSavedProject) {
    EXPECT_EQ(freeze::frames_dir("/home/ana/films/trip.qvproj", "/data/Freeze Frames"), "/home/ana/films/Freeze Frames");
    // An empty project path selects the second argument, the fallback folder.
    EXPECT_EQ(freeze::frames_dir("", "/data/Freeze Frames"), "/data/Freeze Frames");
    EXPECT_EQ(freeze::FOLDER_NAME, "Freeze Frames");
}

TEST(FreezeNames, AFrameWrittenByFfmpegBecomesAStillClip) {
    test::TempDir dir;
    const QString video_path = test::make_video(dir.file("clip.mp4"), 1.0, {160, 120}, 25, 0.0);
    const QString project_path = dir.file("films/trip.qvproj");
    QDir().mkpath(QFileInfo(project_path).absolutePath());

    Project p(320, 240, 25, true);
    MediaItem m;
    m.path = video_path;
    m.kind = "video";
    m.duration = 1.0;
    m.width = 160;
    m.height = 120;
    Clip* source = p.place_clip(p.add_media(m)->id, std::nullopt, 0.0);
    const Clip* found = p.freeze_source(0.5);
    // ASSERT rather than EXPECT, because found is dereferenced below.
    ASSERT_EQ(found, source);

    const QString folder = freeze::frames_dir(project_path, dir.file("fallback"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString still_path = freeze::next_freeze_path(folder);
    ASSERT_TRUE(extract_frame(video_path, found->source_time(0.5), still_path, 25));
    QImage still(still_path);
    EXPECT_EQ(still.size(), QSize(160, 120));
    EXPECT_EQ(QFileInfo(still_path).fileName(), "Freeze 1.png");
    // The still just written now takes number 1, so the same call moves on to 2.
    EXPECT_EQ(freeze::next_freeze_path(folder), QDir(folder).filePath("Freeze 2.png"));

    Clip* clip = p.add_freeze_frame(found->id, 0.5, still_path);
    ASSERT_TRUE(clip);
    EXPECT_EQ(p.media_item(clip->media_id)->path, still_path);
    // 160 is the width of the still itself, not the 320 of the project.
    EXPECT_EQ(p.media_item(clip->media_id)->width, 160);
}

} // namespace
} // namespace qv
