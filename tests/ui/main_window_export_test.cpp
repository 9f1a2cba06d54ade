// The window's export flow with the real FFmpeg: a finished export and its message, every failure shown, refused
// outputs, the replace question, missing media, and a project size change that leaves the document alone.
#include "core/ffmpeg_tools.h"
#include "support/files.h"
#include "support/media.h"
#include "support/programs.h"
#include "support/project_builder.h"
#include "ui/panels/export_dialog.h"
#include "ui/timeline/timeline.h"
#include "ui_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <iostream>

namespace qv {
namespace {

// Keeps the source video and the outputs in one temporary folder. A test calls window_with_clip,
// then answer, then export_video, and wait_done if the export starts; answer has to come first
// because the dialog opens inside export_video.
class ExportFlow : public test::UiTest {
protected:
    test::TempDir media_dir;
    // Must stay declared after media_dir, since members are initialised in the order of
    // declaration and this one uses it.
    QString media = media_dir.file("a.mp4");

    std::unique_ptr<MainWindow> window_with_clip() {
        test::make_video(media, 1.0, {160, 90}, 25, 440.0);
        auto w = make_window();
        // The project gets the size and frame rate of the generated video, and the media entry
        // goes in before the clip that refers to it as "m1".
        w->project.set_format(160, 90, 25);
        w->project.put_media({"m1", media, "video", 1.0, 160, 90, 25.0, true});
        test::put_clip(w->project, "m1", 1, 0.0, 1.0);
        return w;
    }
    // The export dialog is filled in and accepted.
    void answer(const QString& out, int preset = 0) {
        // Captures by copy, because `out` and `preset` are gone by the time the dialog opens. The
        // handler stays in place until the next call replaces it.
        boxes.on_dialog = [=](QDialog& d) {
            auto* e = dynamic_cast<ExportDialog*>(&d);
            if (!e)
                return int(QDialog::Rejected);
            // The blanks around the path are deliberate: the tests look for the file at exactly
            // `out`, so the dialog has to trim them.
            e->path_edit()->setText("  " + out + " ");
            e->quality_box()->setCurrentText("Draft (fastest)");
            e->preset_box()->setCurrentIndex(preset);
            return int(QDialog::Accepted);
        };
    }
    void wait_done(MainWindow& w) {
        QElapsedTimer t;
        t.start();
        // export_progress turns null when the export is over. Running out of the 60 seconds is not
        // reported here; it shows up in the caller's own checks.
        while (w.export_progress && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::processEvents();
    }
};

TEST_F(ExportFlow, ExportsAndSaysWhere) {
    auto w = window_with_clip();
    const QString out = media_dir.file("out.mp4");
    answer(out);
    w->export_video();
    ASSERT_NE(w->export_progress, nullptr);
    EXPECT_EQ(w->export_progress->windowTitle(), "Exporting");
    wait_done(*w);
    ASSERT_EQ(boxes.count("information"), 1) << qPrintable(boxes.shown.back().text);
    EXPECT_EQ(boxes.shown.back().text, "Saved to\n" + out);
    // The margin of 0.1 s is two and a half frames at 25 fps, where a frame lasts 0.04 s.
    EXPECT_NEAR(probe(out).duration, 1.0, 0.1);
}

TEST_F(ExportFlow, CancellingSaysSoInTheStatusBarAndLeavesNoFile) {
    auto w = window_with_clip();
    w->show();
    const QString out = media_dir.file("out.mp4");
    answer(out);
    w->export_video();
    ASSERT_NE(w->export_progress, nullptr);
    QPushButton* cancel = w->export_progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    wait_done(*w);
    EXPECT_EQ(w->statusBar()->currentMessage(), "Export cancelled.");
    // A cancelled export is neither a success nor a failure, so neither kind of box may appear.
    EXPECT_EQ(boxes.count("information") + boxes.count("critical"), 0);
    EXPECT_FALSE(QFile::exists(out));
}

TEST_F(ExportFlow, RefusesOwnMediaAsksBeforeReplacingAndStopsOnMissingFiles) {
    auto w = window_with_clip();
    // The output is the very file the clip is read from.
    answer(media);
    w->export_video();
    ASSERT_EQ(boxes.count("critical"), 1);
    EXPECT_TRUE(boxes.shown.back().text.contains("own media files"));

    const QString out = media_dir.file("old.mp4");
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("earlier");
    f.close();
    answer(out);
    // The answer is queued beforehand because the question is asked, and answered, inside
    // export_video.
    boxes.answers.push_back(QMessageBox::No);
    w->export_video();
    EXPECT_EQ(boxes.shown.back().kind, "question");
    EXPECT_EQ(w->export_progress, nullptr);
    // "earlier" is 7 bytes long, so an unchanged size means the old file was not overwritten.
    EXPECT_EQ(QFileInfo(out).size(), 7);

    // Removed only now, as the steps above need the media present. The new output name is unused,
    // so no replace question comes first.
    QFile::remove(media);
    answer(media_dir.file("x.mp4"));
    w->export_video();
    EXPECT_EQ(boxes.shown.back().title, "Missing media");
    EXPECT_EQ(boxes.shown.back().text, "Can't export — missing files:\n\na.mp4");
}

TEST_F(ExportFlow, ASizePresetExportsACopy) {
    auto w = window_with_clip();
    // Finds a preset that is taller than wide, the opposite of the 160 by 90 project. Presets
    // without a size of their own are passed over, the last match wins, and -1 means there was
    // none.
    int preset = -1;
    for (size_t i = 0; i < EXPORT_PRESETS.size(); ++i)
        if (EXPORT_PRESETS[i].width && *EXPORT_PRESETS[i].width < *EXPORT_PRESETS[i].height)
            preset = int(i);
    ASSERT_GE(preset, 0);
    const QString out = media_dir.file("tall.mp4");
    answer(out, preset);
    w->export_video();
    wait_done(*w);
    // The preset's size goes to the exported file only; the project keeps its width.
    EXPECT_EQ(w->project.width, 160);
    const ProbeInfo info = probe(out);
    EXPECT_EQ(info.width, *EXPORT_PRESETS[size_t(preset)].width);
    EXPECT_EQ(info.height, *EXPORT_PRESETS[size_t(preset)].height);
}

// Every way the output cannot be written ends in an error box, and leaves neither the output nor a
// partial file behind.
TEST_F(ExportFlow, EveryFailureIsShown) {
    auto w = window_with_clip();
    // Looked up before the loop points QUORVEL_FFMPEG at the script, which needs the real
    // program's path to hand over to.
    const QString real_ffmpeg = *ffmpeg_path();
    test::write_file(media_dir.file("plain"), "a file, not a folder");
    test::TmpfsMount read_only(media_dir.file("ro"), QStringLiteral("1m"));
    // Counts as mounted only if both steps worked: the mount itself and the switch to read-only.
    const bool mounted = read_only.mounted() && read_only.remount(QStringLiteral("ro"));
    // The 16k limit equals the 16 * 1024 = 16384 bytes of filler written below.
    test::TmpfsMount full(media_dir.file("full"), QStringLiteral("16k"));
    if (full.mounted())
        test::write_file(media_dir.file("full/filler"), QByteArray(16 * 1024, 'x')); // no room left
    struct Case {
        const char* what;
        QString out;
        bool needs_mount;
        QString ffmpeg; // a stand-in program; empty: the real one
    };
    const Case cases[] = {
        {"missing folder", media_dir.file("gone/out.mp4"), false, {}},
        {"a file in the folder's place", media_dir.file("plain/out.mp4"), false, {}},
        {"read-only folder", media_dir.file("ro/out.mp4"), true, {}},
        {"disk full", media_dir.file("full/out.mp4"), true, {}},
        {"FFmpeg killed", media_dir.file("killed.mp4"), false,
         test::write_script(media_dir.file("bin/ffmpeg"), QStringLiteral(R"(case "$*" in
  *-progress*) kill -9 $$;;
esac
exec '%1' "$@")")
                                                              .arg(real_ffmpeg))},
    };
    for (const Case& c : cases) {
        // Both mounts are needed for either mount case; if one is unavailable, the two are skipped
        // with the reason printed and the rest still run.
        if (c.needs_mount && !(mounted && full.mounted())) {
            std::cout << "skipped " << c.what << ": " << read_only.why() << full.why() << "\n";
            continue;
        }
        test::EnvGuard ffmpeg("QUORVEL_FFMPEG");
        if (!c.ffmpeg.isEmpty())
            ffmpeg.set(c.ffmpeg);
        // Emptied for each case, so the count of one below also rules out a success message beside
        // the error.
        boxes.shown.clear();
        answer(c.out);
        w->export_video();
        wait_done(*w);
        ASSERT_EQ(boxes.shown.size(), 1u) << c.what;
        EXPECT_EQ(boxes.shown.back().kind, "critical") << c.what << ": " << qPrintable(boxes.shown.back().text);
        EXPECT_TRUE(boxes.shown.back().title.startsWith("Export")) << c.what;
        EXPECT_FALSE(boxes.shown.back().text.trimmed().isEmpty()) << c.what;
        // FFmpeg's words name the file the user chose, not the partial file it was writing.
        EXPECT_FALSE(boxes.shown.back().text.contains("partial")) << c.what;
        EXPECT_FALSE(QFileInfo::exists(c.out)) << c.what;
        const QDir folder = QFileInfo(c.out).absoluteDir();
        // In the first two cases the parent is missing or is a plain file, so there is no folder
        // to list and an empty list is compared instead.
        EXPECT_EQ(folder.exists() ? folder.entryList({"*partial*"}, QDir::Files) : QStringList(), QStringList())
            << c.what;
    }
}

TEST(ExportDialogTest, FormatSwitchSummaryAndExtensions) {
    Project p(1920, 1080, 30);
    // The GPU lookup is passed in and returns a fixed name, so the result doesn't depend on the
    // machine running the test.
    ExportDialog d(p, "/videos/trip.mp4", nullptr, [] { return std::optional<QString>("h264_nvenc"); });
    EXPECT_EQ(d.windowTitle(), "Export Video");
    // Finished like every dialog of the editor: the Export button is the default, primary one.
    QPushButton* ok = d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_EQ(ok->text(), "Export");
    EXPECT_EQ(ok->objectName(), "primary");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_GE(d.minimumWidth(), 360);
    EXPECT_TRUE(d.gpu_box()->isEnabled());
    EXPECT_EQ(d.gpu_encoder(), QString("h264_nvenc"));
    // Changing the format swaps the path's extension and switches GPU encoding off; changing back
    // makes the encoder available again.
    d.format_box()->setCurrentText("WebM (VP9 + Opus)");
    EXPECT_EQ(d.values().path, "/videos/trip.webm");
    EXPECT_FALSE(d.gpu_box()->isEnabled());
    EXPECT_FALSE(d.gpu_encoder());
    d.format_box()->setCurrentText("MP4 (H.264 + AAC)");
    EXPECT_EQ(d.gpu_encoder(), QString("h264_nvenc"));
    EXPECT_EQ(d.summary(), "1920 × 1080  ·  30 fps  ·  " + format_tc(0, 30));
    for (int i = 0; i < d.preset_box()->count(); ++i) {
        d.preset_box()->setCurrentIndex(i);
        const std::optional<QSize> s = d.size();
        // Compares proportions, not sizes: 1280 by 720 is also 1.778 and counts as the same shape,
        // while 1080 by 1920 is 0.5625 and differs. A preset without a size keeps the project's
        // shape.
        const bool other_shape = s && std::fabs(double(s->width()) / s->height() - 16.0 / 9.0) > 0.01;
        EXPECT_EQ(d.summary().contains("Different shape from the project"), other_shape) << qPrintable(d.summary());
    }
    EXPECT_EQ(ExportDialog::with_extension("/v/a", ".mov"), "/v/a.mov");
    // An extension that differs only in case is kept, not doubled.
    EXPECT_EQ(ExportDialog::with_extension("/v/a.MOV", ".mov"), "/v/a.MOV");
    // A path of blanks comes out empty, without an extension added to it.
    d.path_edit()->setText("   ");
    EXPECT_EQ(d.values().path, "");
    EXPECT_EQ(export_success_text("/v/o.mp4", {"LUT x.cube could not be read"}, "NVIDIA NVENC"),
              "Saved to\n/v/o.mp4\n\nSome parts could not be exported as asked:\n• LUT x.cube could not be "
              "read\n\nEncoded on the GPU (NVIDIA NVENC).");
    // With no encoder found, the box is disabled and its label gives the reason.
    ExportDialog none(p, "/x.mp4", nullptr, [] { return std::optional<QString>(); });
    EXPECT_FALSE(none.gpu_box()->isEnabled());
    EXPECT_EQ(none.gpu_box()->text(), "GPU encoding (no supported GPU found)");
}

} // namespace
} // namespace qv
