/*
 * Drives copy, paste, duplicate, detach, freeze and delete in a shown window, partly by shortcut
 * keys and partly by direct calls. After a command the tests compare the places that have to
 * agree: the project's clips, the history and its labels, the selection and the status bar. Clips
 * stand on made-up media unless a test needs real pictures, in which case it generates a short
 * video. Setup made directly on the project is committed before a command runs, so that the
 * command's own history step can be told apart.
 */
#include "ui_fixture.h"

#include "support/wait.h"

#include "support/media.h"
#include "ui/panels/media_bin.h"
#include "ui/timeline/timeline.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QStatusBar>
#include <QTest>
#include <QThread>

#include <functional>

namespace qv::test {
namespace {

class ClipboardTest : public UiTest {
protected:
    // A shown, active window (shortcuts reach it) whose never-saved stills go to a test folder.
    std::unique_ptr<MainWindow> shown_window() {
        MainWindowOptions options;
        // Handed over as a pointer to the fixture's own boxes, so the window must be gone before
        // the fixture is.
        options.boxes = &boxes;
        // Supplies default-valued facts, so the tests do not depend on the machine they run on.
        options.environment = [] { return EnvironmentFacts{}; };
        options.autosave_dir = autosave_dir();
        options.freeze_dir = _app_data.file(QStringLiteral("Freeze Frames"));
        auto w = std::make_unique<MainWindow>(std::move(options));
        w->show();
        QApplication::setActiveWindow(w.get());
        return w;
    }
    QString status(MainWindow& w) { return w.statusBar()->currentMessage(); }
    // A clip of made-up media (nothing here reads the file).
    QString place(MainWindow& w, const QString& media_id, double start, double duration, bool sound = true) {
        // Registers the media only on first use, so one id can be placed several times; a later
        // call's sound value then has no effect. The caller has to commit afterwards.
        if (!w.project.media_item(media_id))
            w.project.put_media({media_id, "/media/" + media_id + ".mp4", "video", 30.0, 640, 360, 25.0, sound});
        return w.project.place_clip(media_id, std::nullopt, start, duration)->id;
    }
    // Finds the first clip of the given kind at a start time, within 1e-6 for rounding, or returns
    // null. The kind is needed because a detached audio clip starts together with its video. The
    // pointer refers into the project, so it should not be kept across edits.
    const Clip* clip_at(const MainWindow& w, double start, const QString& kind) {
        for (const auto& clip : w.project.clips) {
            const MediaItem* m = w.project.media_item(clip->media_id);
            if (std::abs(clip->start - start) < 1e-6 && m && m->kind == kind)
                return clip.get();
        }
        return nullptr;
    }
};

TEST_F(ClipboardTest, CopyThenOpenAnotherProjectThenPasteBringsTheClipsAndTheirMedia) {
    const QString a = make_video(dir.file("a.mp4"), 1.0, {160, 120}, 25);
    const QString b = make_video(dir.file("b.mp4"), 1.0, {160, 120}, 25);
    // The project to open later holds b only.
    {
        Project other(160, 120, 25, true);
        MediaItem item{"m1", b, "video", 1.0, 160, 120, 25.0, true};
        other.put_media(item);
        other.place_clip("m1", std::nullopt, 0.0);
        other.save(dir.file("other.qvproj"));
    }
    auto w = shown_window();
    w->import_files({a});
    // Importing runs in the background. The thumbnail is awaited as well, because the test later
    // expects it to travel with the clip.
    ASSERT_TRUE(wait_until([&] { return w->imports_running() == 0 && !w->thumbs.isEmpty(); }));
    ASSERT_EQ(w->project.clips.size(), 1u);
    w->select(w->project.clips.front()->id);

    // Counted after the import, which has added its own step.
    const size_t steps = w->history.size();
    QTest::keyClick(w.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(status(*w), "Copied 1 clip. Ctrl+V pastes at the playhead.");
    EXPECT_EQ(w->history.size(), steps); // copying is no edit
    ASSERT_TRUE(w->clipboard().has_value());

    // Answers the question about the unsaved import; without it the second project would not be
    // opened.
    boxes.answers = {QMessageBox::Discard};
    boxes.files = {dir.file("other.qvproj")};
    w->open_project();
    ASSERT_EQ(w->project.clips.size(), 1u);
    // Opening starts a new history of one step, so the paste below must make it two.
    ASSERT_EQ(w->history.size(), 1u);
    // Clear of the clip already there, which starts at 0 and lasts 1 second.
    w->set_playhead(2.0);
    QTest::keyClick(w.get(), Qt::Key_V, Qt::ControlModifier);

    ASSERT_EQ(w->project.clips.size(), 2u);
    EXPECT_EQ(w->labels.last(), "Paste Clips");
    EXPECT_EQ(w->history.size(), 2u);
    const Clip* pasted = clip_at(*w, 2.0, "video");
    ASSERT_NE(pasted, nullptr);
    // Reached through the clip's own media_id, since the id need not be the one used in the first
    // project. The path shows that it is the right media.
    const MediaItem* media = w->project.media_item(pasted->media_id);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->path, a);
    EXPECT_EQ(w->selected(), pasted->id);
    EXPECT_EQ(w->selected_ids(), QStringList{pasted->id});
    auto* canvas = w->findChild<TimelineCanvas*>();
    EXPECT_EQ(canvas->selected, pasted->id);
    // The bin lists the new media with the picture it had in the first project.
    EXPECT_EQ(w->media_bin()->list->count(), 2);
    EXPECT_TRUE(w->thumbs.contains(media->id));

    // Pasting again pastes another copy: the clipboard stays.
    w->set_playhead(5.0);
    w->paste_clips();
    EXPECT_NE(clip_at(*w, 5.0, "video"), nullptr);
}

// The copies are shifted as a block. The latest end is 12 and the earliest start 4, so each moves
// by 8: 4 becomes 12 and 10 becomes 18.
TEST_F(ClipboardTest, DuplicatePastesAfterTheLatestEndAndLeavesTheClipboardAlone) {
    auto w = shown_window();
    const QString first = place(*w, "m1", 4.0, 4.0);   // ends at 8
    const QString second = place(*w, "m2", 10.0, 2.0); // ends at 12
    w->commit(QStringLiteral("Add Clips"));
    // The second argument is the primary clip; its copy is expected to be the primary one
    // afterwards.
    w->select_many({first, second}, second);

    QTest::keyClick(w.get(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(w->labels.last(), "Duplicate Clips");
    ASSERT_EQ(w->project.clips.size(), 4u);
    // The earliest copy starts at 12, the spacing kept.
    const Clip* copy_first = clip_at(*w, 12.0, "video");
    const Clip* copy_second = clip_at(*w, 18.0, "video");
    ASSERT_NE(copy_first, nullptr);
    ASSERT_NE(copy_second, nullptr);
    EXPECT_EQ(copy_first->media_id, "m1");
    EXPECT_EQ(w->selected_ids().size(), 2);
    EXPECT_EQ(w->selected(), copy_second->id);
    // Duplicating must not go through the clipboard, or it would overwrite what the user had
    // copied.
    EXPECT_FALSE(w->clipboard().has_value());
}

TEST_F(ClipboardTest, DetachAudioMakesAnAudioClipAndSelectsBoth) {
    auto w = shown_window();
    const QString video = place(*w, "m1", 0.0, 5.0);
    w->commit(QStringLiteral("Add Clip"));
    w->select(video);

    QTest::keyClick(w.get(), Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(w->labels.last(), "Detach Audio");
    EXPECT_EQ(status(*w), "Detached audio from 1 clip.");
    // Same start as the video, so only the kind tells the two apart.
    const Clip* audio = clip_at(*w, 0.0, "audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_DOUBLE_EQ(audio->duration, 5.0);
    // The source is muted so that its sound is not heard twice.
    EXPECT_DOUBLE_EQ(w->project.clip(video)->volume, 0.0);
    EXPECT_EQ(w->selected(), audio->id);
    EXPECT_EQ(w->selected_ids().size(), 2);
    EXPECT_TRUE(w->selected_ids().contains(video));

    // The source is silenced now: a second detach is refused.
    const size_t steps = w->history.size();
    // Back to the video alone, because the new audio clip was left selected too.
    w->select(video);
    w->detach_audio();
    EXPECT_EQ(status(*w), "Nothing to detach: pick an unlocked video clip that has sound and isn't muted.");
    EXPECT_EQ(w->history.size(), steps);
}

// Each refused command leaves the project and the history alone and says why.
TEST_F(ClipboardTest, RefusedCommandsSayWhy) {
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> setup;
        std::function<void(MainWindow&)> command;
        QString message;
    };
    const std::vector<Case> cases = {
        {"copy without selection", [](MainWindow&) {}, [](MainWindow& w) { EXPECT_FALSE(w.copy_selected()); },
         "Select a clip to copy."},
        {"paste without clipboard", [](MainWindow&) {}, [](MainWindow& w) { w.paste_clips(); },
         "Nothing to paste. Select clips and press Ctrl+C first."},
        {"duplicate without selection", [](MainWindow&) {}, [](MainWindow& w) { w.duplicate_selected(); },
         "Select a clip to duplicate."},
        {"detach without selection", [](MainWindow&) {}, [](MainWindow& w) { w.detach_audio(); },
         "Select a video clip to detach its audio."},
        {"detach without sound", [this](MainWindow& w) { w.select(place(w, "silent", 0.0, 5.0, false)); },
         [](MainWindow& w) { w.detach_audio(); },
         "Nothing to detach: pick an unlocked video clip that has sound and isn't muted."},
        {"freeze off any clip",
         [this](MainWindow& w) {
             // The clip covers 0 to 5 and the playhead is put at 9, past its end.
             place(w, "m1", 0.0, 5.0);
             w.set_playhead(9.0);
         },
         [](MainWindow& w) { w.freeze_frame(); }, "Put the playhead on a video clip to freeze its frame."},
        {"freeze of a missing file",
         [this](MainWindow& w) {
             // The clip is under the playhead, but its made-up path does not exist on disk.
             place(w, "gone", 0.0, 5.0);
             w.set_playhead(1.0);
         },
         [](MainWindow& w) { w.freeze_frame(); }, "gone.mp4 was not found on disk."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = shown_window();
        c.setup(*w);
        // Committed before the baseline is taken, so the setup is not counted as the command's
        // doing.
        w->commit(QStringLiteral("Setup"));
        const std::string before = w->project.snapshot();
        const size_t steps = w->history.size();
        c.command(*w);
        EXPECT_EQ(status(*w), c.message);
        EXPECT_EQ(w->project.snapshot(), before);
        EXPECT_EQ(w->history.size(), steps);
    }
    // A missing source is reported before FFmpeg runs: no still, not even a folder.
    EXPECT_FALSE(QDir(_app_data.file(QStringLiteral("Freeze Frames"))).exists());
}

TEST_F(ClipboardTest, FreezeFrameWritesTheNextNumberedStillAndPlacesItAtThePlayhead) {
    const QString a = make_video(dir.file("a.mp4"), 2.0, {160, 120}, 25);
    auto w = shown_window();
    w->project.put_media({"m1", a, "video", 2.0, 160, 120, 25.0, true});
    const QString source = w->project.place_clip("m1", std::nullopt, 0.0)->id;
    w->commit(QStringLiteral("Add Clip"));
    // Inside the 2-second clip, so there is a frame to grab.
    w->set_playhead(1.0);

    // Never saved: the still goes to the application-data fallback as number 1.
    QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    const QString first = _app_data.file(QStringLiteral("Freeze Frames/Freeze 1.png"));
    ASSERT_TRUE(QFile::exists(first)) << status(*w).toStdString();
    const QImage still(first);
    EXPECT_EQ(still.size(), QSize(160, 120)); // full size, not a thumbnail
    EXPECT_EQ(w->labels.last(), "Freeze Frame");
    EXPECT_EQ(status(*w), "Freeze frame added (3 s).");
    ASSERT_TRUE(w->selected().has_value());
    const Clip* placed = w->project.clip(*w->selected());
    ASSERT_NE(placed, nullptr);
    EXPECT_NE(placed->id, source);
    EXPECT_DOUBLE_EQ(placed->start, 1.0);
    EXPECT_DOUBLE_EQ(placed->duration, 3.0);
    const MediaItem* image = w->project.media_item(placed->media_id);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->kind, "image");
    EXPECT_EQ(image->path, first);
    // In front of its source, with a thumbnail 360 pixels high listed in the bin.
    EXPECT_LT(placed->track, w->project.clip(source)->track);
    ASSERT_TRUE(w->thumbs.contains(image->id));
    EXPECT_EQ(w->thumbs.value(image->id).height(), 360);
    EXPECT_EQ(w->media_bin()->list->count(), 2);

    // Saved in a folder whose stills already go up to 7 (in any letter case): the next is 8, there.
    const QString saved_dir = dir.file("saved");
    ASSERT_TRUE(QDir().mkpath(saved_dir + "/Freeze Frames"));
    // The next number follows the highest one found, 7 + 1 = 8, and does not fill the gap at 2.
    // The second name differs in case, so a case-sensitive search would wrongly arrive at 2.
    for (const char* name : {"Freeze 1.png", "freeze 7.PNG"}) {
        QFile f(saved_dir + "/Freeze Frames/" + name);
        // The files stay empty: only their names matter for the numbering.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Setting the path is enough to move the stills next to the project; no save is needed.
    w->path = saved_dir + "/p.qvproj";
    // Ahead of the first still, which starts at 1.0, so the source is the clip at the playhead.
    w->set_playhead(0.5);
    w->freeze_frame();
    const QString eighth = saved_dir + "/Freeze Frames/Freeze 8.png";
    ASSERT_TRUE(QFile::exists(eighth));
    EXPECT_FALSE(QImage(eighth).isNull());
    EXPECT_EQ(w->project.media_item(w->project.clip(*w->selected())->media_id)->path, eighth);
}

TEST_F(ClipboardTest, FreezeFolderThatCannotBeMadeIsReported) {
    const QString a = make_video(dir.file("a.mp4"), 1.0, {160, 120}, 25);
    auto w = shown_window();
    w->project.put_media({"m1", a, "video", 1.0, 160, 120, 25.0, true});
    w->project.place_clip("m1", std::nullopt, 0.0);
    w->commit(QStringLiteral("Add Clip"));
    // "Freeze Frames" next to the project is a file, so no folder of that name can be made.
    QFile blocker(dir.file("Freeze Frames"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    w->path = dir.file("p.qvproj");
    const size_t steps = w->history.size();
    w->set_playhead(0.5);
    w->freeze_frame();
    // Only the opening is compared, because the reason after the colon may vary.
    EXPECT_TRUE(status(*w).startsWith("Can't save the frame in " + QDir::cleanPath(dir.file("Freeze Frames")) + ": "))
        << status(*w).toStdString();
    // A failed freeze adds no step, so there is nothing to undo.
    EXPECT_EQ(w->history.size(), steps);
}

TEST_F(ClipboardTest, DeleteTakesTheSelectedKeyframeFirstAndRippleDeleteTakesTheClip) {
    auto w = shown_window();
    const QString id = place(*w, "m1", 0.0, 5.0);
    Clip* clip = w->project.clip(id);
    clip->set_keyframe(1.0, {{"opacity", 0.5}});
    clip->set_keyframe(2.0, {{"opacity", 1.0}});
    w->commit(QStringLiteral("Keys"));
    w->select(id);
    auto* canvas = w->findChild<TimelineCanvas*>();
    // Selects the keyframe directly on the canvas, in place of a mouse click.
    canvas->sel_kf = KeyframeRef{id, 1.0};

    QTest::keyClick(w.get(), Qt::Key_Delete);
    // The clip has to survive: with a keyframe selected, Delete takes only that. It is looked up
    // again by id instead of through the earlier pointer, which an edit could leave dangling.
    ASSERT_NE(w->project.clip(id), nullptr);
    ASSERT_EQ(w->project.clip(id)->keyframes.size(), 1u);
    EXPECT_DOUBLE_EQ(w->project.clip(id)->keyframes.front().t, 2.0);
    EXPECT_EQ(w->labels.last(), "Delete Keyframe @ 1.00s");
    // The selection is cleared along with the keyframe, so it does not point at one that is gone.
    EXPECT_FALSE(canvas->sel_kf.has_value());

    // A keyframe is selected again to show that Shift+Delete passes it over and removes the whole
    // clip.
    canvas->sel_kf = KeyframeRef{id, 2.0};
    QTest::keyClick(w.get(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(w->project.clip(id), nullptr);
    EXPECT_EQ(w->labels.last(), "Ripple Delete");
}

} // namespace
} // namespace qv::test
