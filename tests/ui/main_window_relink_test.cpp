#include "ui_fixture.h"

#include "core/ffmpeg_tools.h"
#include "support/media.h"
#include "support/project_builder.h"
#include "support/wait.h"
#include "ui/offline_mark.h"
#include "ui/panels/media_bin.h"
#include "ui/preview/preview_view.h"
#include "ui/timeline/timeline.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

namespace qv::test {
namespace {

// Media whose file is gone, marked in the bin and on the timeline and pointed at a new file through
// the bin's context menu, on the real window.
class RelinkTest : public UiTest {
protected:
    std::unique_ptr<MainWindow> w = shown_window();
    PreviewView* view = nullptr;
    TimelineCanvas* canvas = nullptr;
    TempDir dir;

    void SetUp() override {
        UiTest::SetUp();
        w->resize(1280, 800);
        view = w->findChild<PreviewView*>();
        canvas = w->findChild<TimelineCanvas*>();
        ASSERT_NE(view, nullptr);
        ASSERT_NE(canvas, nullptr);
    }

    // A 320x180 typed project whose 3 s video "m1" was at gone.mp4: its picture plays from 0.5 s for
    // 2 s at the start of the picture row, and a clip of it from 4 s had its sound detached.
    QString project_with_missing_video() {
        Project p(320, 180, 25, true);
        MediaItem media;
        media.id = p.new_media_id();
        media.path = dir.file("gone.mp4");
        media.kind = "video";
        media.duration = 3.0;
        media.width = 320;
        media.height = 180;
        media.fps = 25.0;
        media.has_audio = true;
        p.put_media(media);
        put_clip(p, media.id, 0, 0.0, 2.0, 0.5);
        EXPECT_TRUE(p.detach_audio(put_clip(p, media.id, 0, 4.0, 1.0, 0.0)->id));
        const QString file = dir.file("edit.qvproj");
        p.save(file);
        return file;
    }
    // A 3 s video of one colour with a tone.
    QString solid_video(const QString& name, const QString& color) {
        const QString file = dir.file(name);
        EXPECT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=320x180:r=25:d=3").arg(color), "-f",
                                "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=3", "-pix_fmt", "yuv420p",
                                "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", file}));
        return file;
    }

    // Every media item of the open project: the video and its detached sound.
    QSet<QString> media_ids() const {
        QSet<QString> ids;
        for (const MediaItem& m : w->project.media())
            ids.insert(m.id);
        return ids;
    }
    QString sound_id() const {
        for (const MediaItem& m : w->project.media())
            if (m.kind == "audio")
                return m.id;
        return {};
    }

    QListWidgetItem* bin_entry() const { return w->media_bin()->list->item(0); }

    // Right-clicks the bin's entry and picks `action` from the menu that opens; the file dialog, if
    // one follows, is answered with `file`. Answers whether the action could be chosen.
    bool choose_from_bin_menu(const QString& action, const QString& file = {}) {
        MediaList* list = w->media_bin()->list;
        const QPoint at = list->visualItemRect(bin_entry()).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        if (!file.isEmpty())
            boxes.files.push_back(file);
        bool chosen = false;
        QTimer pick;
        pick.setInterval(20);
        QObject::connect(&pick, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            pick.stop();
            for (QAction* a : menu->actions()) {
                if (a->text() == action && a->isEnabled()) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                    chosen = true;
                }
            }
            if (!chosen)
                menu->close();
        });
        pick.start();
        QContextMenuEvent right_click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &right_click);
        // The offscreen platform hands activation back to no window when a popup closes.
        QApplication::setActiveWindow(w.get());
        return chosen;
    }

    std::optional<QColor> shown_color(const QString& clip_id) const {
        const QImage image = view->layer_images().value(clip_id);
        if (image.isNull())
            return std::nullopt;
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }
    static bool bluish(const QColor& c) { return c.blue() > 180 && c.red() < 70 && c.green() < 70; }
};

TEST_F(RelinkTest, MissingMediaIsMarkedAndRelinkRefusesFilesThatCannotStandIn) {
    boxes.files.push_back(project_with_missing_video());
    QTest::keyClick(w.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(w->path.has_value());
    ASSERT_EQ(boxes.shown.back().title, "Missing media");
    EXPECT_EQ(canvas->offline, media_ids());
    EXPECT_TRUE(bin_entry()->toolTip().startsWith(OFFLINE_NOTE)) << bin_entry()->toolTip().toStdString();

    struct Case {
        const char* what;
        QString file;
        QString expected;
    };
    const Case cases[] = {
        {"not media",
         [&] {
             QFile f(dir.file("notes.mp4"));
             EXPECT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("just words\n");
             return f.fileName();
         }(),
         "Couldn't relink \u201cgone.mp4\u201d to \u201cnotes.mp4\u201d: it is not a video, audio or image file FFmpeg "
         "can read (Invalid data found when processing input)."},
        {"sound for a picture", make_audio(dir.file("tone.wav"), 3.0),
         "Couldn't relink \u201cgone.mp4\u201d to \u201ctone.wav\u201d: it is an audio file, but \u201cgone.mp4\u201d "
         "is "
         "a video."},
        {"silent, its sound is used", make_video(dir.file("silent.mp4"), 3.0, {320, 180}, 25, 0.0),
         "Couldn't relink \u201cgone.mp4\u201d to \u201csilent.mp4\u201d: it has no sound, and clips on audio tracks "
         "play the sound of \u201cgone.mp4\u201d."},
        {"shorter than the clips use", make_video(dir.file("short.mp4"), 1.0, {320, 180}, 25),
         "Couldn't relink \u201cgone.mp4\u201d to \u201cshort.mp4\u201d: it lasts 1.00 s, but the clips use 2.50 s of "
         "\u201cgone.mp4\u201d."},
    };
    const std::string before = w->project.snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(choose_from_bin_menu("Relink\u2026", c.file));
        EXPECT_EQ(boxes.shown.back().kind, "warning");
        EXPECT_EQ(boxes.shown.back().title, "Relink failed");
        EXPECT_EQ(boxes.shown.back().text.toStdString(), c.expected.toStdString());
    }
    EXPECT_EQ(w->project.snapshot(), before);
    EXPECT_EQ(w->history.size(), 1u);
}

TEST_F(RelinkTest, RelinkIsOneStepThatEveryClipAndTheMonitorFollow) {
    boxes.files.push_back(project_with_missing_video());
    QTest::keyClick(w.get(), Qt::Key_O, Qt::ControlModifier);
    const QString project_file = *w->path;
    const QString blue = solid_video("blue.mp4", "blue");

    // The dialog is titled after the lost file and offers media files.
    ASSERT_TRUE(choose_from_bin_menu("Relink\u2026", blue));
    EXPECT_EQ(boxes.shown.back().kind, "open");
    EXPECT_EQ(boxes.shown.back().title, "Relink \u201cgone.mp4\u201d");
    EXPECT_EQ(boxes.last_filter, MEDIA_FILTER);
    ASSERT_EQ(w->history.size(), 2u);
    EXPECT_EQ(w->labels.last(), "Relink gone.mp4");

    // The marks are gone and the monitor shows the new file's picture for the first clip.
    EXPECT_TRUE(canvas->offline.isEmpty());
    EXPECT_FALSE(bin_entry()->toolTip().startsWith(OFFLINE_NOTE));
    const QString first = w->project.clips.at(0)->id;
    ASSERT_TRUE(wait_until([&] { return shown_color(first) && bluish(*shown_color(first)); }));
    ASSERT_TRUE(wait_until([&] { return w->thumbs.contains("m1"); }));

    // Saved: the item and its detached sound name the new file, and every clip is as it was.
    const std::string clips_before = Project::load(project_file).to_dict()["clips"].dump();
    QTest::keyClick(w.get(), Qt::Key_S, Qt::ControlModifier);
    const Project saved = Project::load(project_file);
    EXPECT_EQ(saved.media_item("m1")->path, blue);
    EXPECT_DOUBLE_EQ(saved.media_item("m1")->duration, 3.0);
    EXPECT_EQ(saved.media_item(sound_id())->path, blue);
    EXPECT_EQ(saved.to_dict()["clips"].dump(), clips_before);

    // Undo brings the lost file back, with its marks, and no picture of the new one stays behind.
    QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w->project.media_item("m1")->path, dir.file("gone.mp4"));
    EXPECT_EQ(canvas->offline, media_ids());
    EXPECT_TRUE(bin_entry()->toolTip().startsWith(OFFLINE_NOTE));
    EXPECT_FALSE(w->thumbs.contains("m1"));
    wait_until([] { return false; }, 1500); // long enough for a stale still to be painted
    EXPECT_FALSE(shown_color(first).has_value());

    // Relink is offered for one item only.
    w->import_files({solid_video("red.mp4", "red")});
    ASSERT_TRUE(wait_until([&] { return w->imports_running() == 0; }));
    w->media_bin()->list->selectAll();
    MediaList* list = w->media_bin()->list;
    bool offered = true;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            look.stop();
            for (QAction* a : menu->actions())
                if (a->text() == "Relink\u2026")
                    offered = a->isEnabled();
            menu->close();
        }
    });
    look.start();
    const QPoint at = list->visualItemRect(bin_entry()).center();
    QContextMenuEvent right_click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &right_click);
    EXPECT_FALSE(offered);
}

} // namespace
} // namespace qv::test
