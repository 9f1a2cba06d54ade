/*
 * Checks the title command, which draws one title clip of a saved project into a PNG. The fixture
 * saves a project to disk, the child process loads it from there, and the resulting image is
 * compared with one painted inside the test. Bad requests are checked by exit code and by a part
 * of the error text.
 */
#include "core/process_runner.h"
#include "core/project.h"
#include "support/project_builder.h"
#include "support/temp_dir.h"
#include "ui/titles.h"

#include <QImage>

#include <gtest/gtest.h>

namespace qv {
namespace {

ProcessResult cli(const QStringList& args) {
    RunOptions options;
    options.timeout_ms = 60000;
    return ProcessRunner::run(QStringLiteral(QV_CLI_PATH), QStringList{"title"} + args, options);
}

// The folder has to stay the first member, because the project path is built from it and members
// are initialised in declaration order.
struct Fixture {
    test::TempDir dir;
    QString project_path = dir.file("p.qvproj");
    QString title_id;
    QString video_id;
    Json style = {{"text", "Quorvel \"100%\" \\ a:b \xF0\x9F\x98\x80"}, {"box", true}, {"color", "#ffcc00"}};

    Fixture() {
        // The odd size is deliberate: the export rounds 1281x721 down to 1280x720, which the
        // rendering test relies on.
        Project project(1281, 721, 30, true);
        title_id = project.add_title(0.0, 4.0, std::nullopt, style)->id;
        // The media file is never created here; the clip serves as one that exists but is not a
        // title.
        project.put_media({"m1", "/media/a.mp4", "video", 10.0, 320, 240, 25.0, false});
        video_id = test::put_clip(project, "m1", 1, 0.0, 2.0)->id;
        project.save(project_path);
    }
};

TEST(CliTitle, RendersTheClipWithThePainter) {
    Fixture f;
    const QString out = f.dir.file("title.png");
    ProcessResult result = cli({f.project_path, f.title_id, out});
    ASSERT_TRUE(result.ok()) << result.err_tail.toStdString();
    QImage image(out);
    ASSERT_EQ(image.size(), QSize(1280, 720)); // the export canvas: even sides
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_GT(qAlpha(image.pixel(640, 360)), 0);

    // The same picture the in-process painter makes for that clip.
    const Project project = Project::load(f.project_path);
    const QImage expected = render_title_image(640, 360, *project.clip(f.title_id)->title);
    const QString small = f.dir.file("small.png");
    ASSERT_TRUE(cli({f.project_path, f.title_id, small, "--size", "640x360"}).ok());
    // Image equality depends on the pixel format, so the loaded PNG is first converted to the
    // premultiplied format.
    EXPECT_EQ(QImage(small).convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
}

TEST(CliTitle, RefusesBadRequests) {
    Fixture f;
    const QString out = f.dir.file("x.png");
    struct Case {
        QStringList args;
        int code;
        const char* message;
    };
    // Code 1 is for a well-formed request that cannot be carried out, such as an unknown clip, and
    // code 2 is for wrong arguments, such as a zero width.
    const Case cases[] = {
        {{f.project_path, "c999", out}, 1, "no clip c999"},
        {{f.project_path, f.video_id, out}, 1, "is not a title"},
        {{f.project_path, f.title_id, out, "--size", "wide"}, 2, "--size must be WxH"},
        {{f.project_path, f.title_id, out, "--size", "0x100"}, 2, "--size must be WxH"},
        {{f.project_path, f.title_id, out, "--size"}, 2, "--size needs WxH"},
        {{f.project_path, f.title_id}, 2, "expected PROJECT CLIP_ID OUT.png"},
        {{f.dir.file("none.qvproj"), f.title_id, out}, 1, "none.qvproj"},
        {{f.project_path, f.title_id, f.dir.file("no/folder/t.png")}, 1, "Could not write t.png"},
    };
    for (const Case& c : cases) {
        ProcessResult result = cli(c.args);
        EXPECT_EQ(result.exit_code, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(result.err_tail.contains(QString::fromUtf8(c.message))) << result.err_tail.toStdString();
    }
}

} // namespace
} // namespace qv
