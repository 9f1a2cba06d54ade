/*
 * Drives a whole main window the way a user does, by key presses, triggered actions, dialog
 * answers and timeline gestures, then reads the project, the history, the step labels and the
 * status bar to see what came of it. An edit changes the project first and becomes an undo step
 * when it is committed, either at once or, for live edits, after a pause. Most tests therefore
 * count history entries before and after an action. The fixture's boxes stand in for the file
 * pickers and message boxes, so their answers have to be set before the call that opens them.
 */
#include "ui_fixture.h"

#include "support/wait.h"

#include "support/media.h"
#include "support/project_builder.h"
#include "ui/panels/media_bin.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QThread>

#include <functional>

namespace qv::test {
namespace {

// Holds no window of its own: each test makes one, shown where key presses matter, and may open a
// second beside it.
class EditFlowTest : public UiTest {
protected:
    // Returns once the batch is finished and placed. The final processEvents delivers what the
    // import posted to the event loop, so callers can read clips and history straight away. It has
    // to return void because ASSERT_TRUE leaves the function with a plain return.
    void import_and_wait(MainWindow& w, const QStringList& files) {
        const size_t steps = w.history.size();
        w.import_files(files);
        ASSERT_TRUE(wait_until([&] { return w.imports_running() == 0; }));
        QCoreApplication::processEvents();
        Q_UNUSED(steps);
    }
    QString status(MainWindow& w) { return w.statusBar()->currentMessage(); }
    // Sorted by time, so a caller can ask for the earliest start without relying on the order in
    // which the project stores its clips.
    std::vector<double> starts(const MainWindow& w) {
        std::vector<double> out;
        for (const auto& clip : w.project.clips)
            out.push_back(clip->start);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(EditFlowTest, ImportPlaceSplitRippleUndoRedoSaveAndReopen) {
    const QString a = make_video(dir.file("a.mp4"), 1.0, {160, 120}, 25);
    const QString b = make_video(dir.file("b.mp4"), 1.0, {160, 120}, 25);
    auto w = shown_window();
    // The entry for the empty project, kept as text so that the undo run further down can be
    // compared with it exactly.
    const std::string base = w->history.front();
    import_and_wait(*w, {a, b});

    // One step for the batch; the first video set the canvas; both clips back to back at the playhead.
    ASSERT_EQ(w->history.size(), 2u);
    EXPECT_EQ(w->labels.last(), "Import 2 files");
    EXPECT_EQ(w->project.width, 160);
    EXPECT_EQ(w->project.height, 120);
    EXPECT_EQ(w->project.fps, 25);
    ASSERT_EQ(w->project.clips.size(), 2u);
    // These references are read only up to the split; later checks look the clips up again.
    const Clip& first = *w->project.clips[0];
    const Clip& second = *w->project.clips[1];
    EXPECT_NEAR(first.start, 0.0, 1e-9);
    EXPECT_NEAR(second.start, first.end(), 1e-9);
    EXPECT_EQ(second.track, first.track);
    EXPECT_EQ(w->media_bin()->list->count(), 2);
    EXPECT_EQ(w->thumbs.size(), 2);
    // The last clip placed ends up selected. It runs from 1.0 to 2.0 s, which is what puts the
    // selection away from the playhead in the next step.
    EXPECT_EQ(w->selected(), second.id);

    // S splits every clip under the playhead when the selection is elsewhere.
    w->set_playhead(0.5);
    // At 0.5 s only the first clip lies under the playhead, so it becomes 0 to 0.5 and 0.5 to 1.0,
    // and two clips turn into three.
    QTest::keyClick(w.get(), Qt::Key_S);
    ASSERT_EQ(w->project.clips.size(), 3u);
    EXPECT_EQ(w->labels.last(), "Split Clip");
    // Ctrl+K does the same; on a cut line there is nothing to split.
    QTest::keyClick(w.get(), Qt::Key_K, Qt::ControlModifier);
    // The playhead still stands at 0.5, now the border between the two halves, so a second split
    // would leave an empty piece and is refused.
    EXPECT_EQ(w->project.clips.size(), 3u);
    EXPECT_EQ(status(*w), "Nothing to split at the playhead.");

    // Ripple-delete the head: the rest of the row closes up.
    QString head;
    // Keeps the id of the clip that starts at zero; for the others the value found so far is
    // carried on.
    for (const auto& clip : w->project.clips)
        head = clip->start < 1e-9 ? clip->id : head;
    w->select(head);
    QTest::keyClick(w.get(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(w->labels.last(), "Ripple Delete");
    EXPECT_EQ(w->project.clips.size(), 2u);
    // The pieces that stood at 0.5 and 1.0 move left by the deleted half second, which brings the
    // earliest one to zero.
    EXPECT_NEAR(starts(*w).front(), 0.0, 1e-9);
    const std::string edited = w->project.snapshot();

    // Undo back to the base, then redo to the end.
    EXPECT_TRUE(w->a_undo->isEnabled());
    // Import, split and ripple delete are three steps above the base, so the loop presses Ctrl+Z
    // three times. The refused split added none.
    while (w->index > 0)
        QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w->project.snapshot(), base);
    EXPECT_TRUE(w->project.clips.empty());
    EXPECT_EQ(w->media_bin()->list->count(), 0);
    EXPECT_FALSE(w->a_undo->isEnabled());
    EXPECT_TRUE(w->a_redo->isEnabled());
    // Redo goes through the action here, and the loop ends when the action turns itself off at the
    // newest step.
    while (w->a_redo->isEnabled())
        w->a_redo->trigger();
    EXPECT_EQ(w->project.snapshot(), edited);
    EXPECT_EQ(w->media_bin()->list->count(), 2);

    // Save, reopen in a second window, compare.
    boxes.files = {dir.file("cut.qvproj")};
    ASSERT_TRUE(w->save_project());
    auto again = make_window();
    // The same path is given again, this time as the answer to the open dialog of the second
    // window.
    boxes.files = {dir.file("cut.qvproj")};
    again->open_project();
    EXPECT_EQ(again->project.to_dict(), w->project.to_dict());
    // A freshly opened project is its own base: one entry, with nothing to undo into.
    EXPECT_EQ(again->history.size(), 1u);
    // Thumbnails and the waveform are made in the background, so the test lets both finish before
    // the two windows are destroyed.
    ASSERT_TRUE(wait_until([&] { return again->thumbs.size() == 2 && !again->wave_running(); }));
}

TEST_F(EditFlowTest, HistoryKeepsTheBaseAndTheNewestSteps) {
    auto w = make_window();
    const std::string base = w->history.front();
    // 150 markers on top of the base make 151 entries, more than the history holds, so older steps
    // have to go.
    for (int i = 0; i < 150; ++i) {
        w->set_playhead(i);
        w->add_marker();
    }
    EXPECT_EQ(w->history.size(), static_cast<size_t>(MAX_HISTORY));
    EXPECT_EQ(w->labels.size(), MAX_HISTORY);
    // The base survives the trimming; what is dropped are the steps directly after it.
    EXPECT_EQ(w->labels.front(), "New Project");
    EXPECT_EQ(w->index, MAX_HISTORY - 1);
    EXPECT_EQ(w->project.markers.back().label, "Marker 150");
    int undone = 0;
    while (w->a_undo->isEnabled()) {
        w->undo();
        ++undone;
    }
    // 100 entries allow 99 undos. The last of them jumps from the oldest kept step straight to the
    // empty project.
    EXPECT_EQ(undone, 99);
    EXPECT_EQ(w->project.snapshot(), base);
    w->undo(); // at the base: nothing
    EXPECT_EQ(w->index, 0);
    w->redo();
    // The 99 kept steps hold 52 to 150 markers: 150 - 99 + 1 = 52.
    EXPECT_EQ(w->project.markers.size(), 52u); // the step after the base is the 52nd marker
    // A commit after an undo drops the redo branch.
    w->add_marker();
    EXPECT_FALSE(w->a_redo->isEnabled());
    // Base, the step with 52 markers and the new one. The 98 steps that could still be redone are
    // gone, so the redo below leaves the index at 2.
    EXPECT_EQ(w->history.size(), 3u);
    w->redo();
    EXPECT_EQ(w->index, 2);
}

TEST_F(EditFlowTest, UndoAndRedoByKeyRestoreEveryStepExactly) {
    auto w = shown_window();
    for (int m = 0; m < 3; ++m)
        add_test_media(w->project, QStringLiteral("video"), 60, true);
    // The integer division gives two neighbours the same start on different rows: clips 10 and 11
    // both begin at 20.0 s, on rows 0 and 1.
    for (int i = 0; i < 40; ++i)
        put_clip(w->project, w->project.media()[static_cast<size_t>(i % 3)].id, i % 2, (i / 2) * 4.0, 3.5, 1.0);
    w->commit(QStringLiteral("Setup"));
    // Looks the id up when it is called, so an index means the clip in that place after the edits
    // made so far.
    const auto clip = [&](int i) { return w->project.clips[static_cast<size_t>(i)]->id; };
    // Kept as functions because each must read the project as the edit before left it, and because
    // the first one runs again after the undos. The deletion comes last, since taking out the
    // first two clips can shift the indices of the others.
    const std::vector<std::function<void()>> edits = {
        [&] { w->project.trim_right(clip(10), w->project.clips[10]->start + 2.0); },
        [&] { w->project.move(clip(11), 1, 200.0); },
        [&] { w->project.split(clip(20), w->project.clips[20]->start + 1.0); },
        [&] { w->project.set_fade(clip(3), QStringLiteral("out"), 1.0); },
        [&] {
            w->project.delete_clips({clip(0), clip(1)});
        },
    };
    for (const auto& edit : edits) {
        edit();
        w->commit(QStringLiteral("Edit"));
    }
    QListWidget* bin = w->media_bin()->list;
    // The loop below picks item 1, so the bin must hold its three media before it begins.
    ASSERT_EQ(bin->count(), 3);
    const auto undo_key = [&] { QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier); };
    const auto redo_key = [&] { QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); };

    // Every step back and forth is the plain reading of its snapshot, and the bin keeps its media until
    // the base, the empty project (its selection goes, as with a rebuilt list).
    while (w->a_undo->isEnabled()) {
        // Safe to index: while undo is enabled the project is above the base, where the bin lists
        // three media. Selecting anew before each undo makes the check for an empty selection mean
        // something every time round.
        bin->item(1)->setSelected(true);
        undo_key();
        // Compares the project in use with the stored text of the step it should now be at, so a
        // restore that misses a field shows up at the very step where it happens.
        ASSERT_EQ(w->project.snapshot(), w->history[static_cast<size_t>(w->index)]) << w->index;
        EXPECT_EQ(bin->count(), w->index > 0 ? 3 : 0);
        EXPECT_TRUE(bin->selectedItems().isEmpty());
    }
    EXPECT_EQ(w->index, 0);
    while (w->a_redo->isEnabled()) {
        redo_key();
        ASSERT_EQ(w->project.snapshot(), w->history[static_cast<size_t>(w->index)]) << w->index;
    }
    // An edit after undoing two steps, then back over it.
    undo_key();
    undo_key();
    // The base, the setup and five edits put the index at 6, and two undos bring it to 4. The edit
    // is committed from there, and the undo after it has to land on entry 4 again.
    edits[0]();
    w->commit(QStringLiteral("Edit"));
    undo_key();
    EXPECT_EQ(w->project.snapshot(), w->history[static_cast<size_t>(w->index)]);
}

TEST_F(EditFlowTest, LiveEditsBecomeOneStepAndUndoKeepsThem) {
    auto w = make_window();
    w->add_marker();
    const QString id = w->project.markers.front().id;
    // A drag: many live changes, one step 500 ms after the last.
    for (int i = 1; i <= 5; ++i) {
        // The marker ends at 5 * 0.5 = 2.5 s, the time the later undo has to bring back.
        w->project.update_marker(id, i * 0.5);
        w->live_edit(QStringLiteral("Move Timeline Marker"));
        QTest::qWait(60);
    }
    // The pauses of 60 ms are shorter than the 500 ms delay, so no step exists yet, though the
    // project already counts as changed.
    EXPECT_EQ(w->history.size(), 2u);
    EXPECT_TRUE(w->dirty);
    ASSERT_TRUE(wait_until([&] { return w->history.size() == 3u; }, 2000));
    EXPECT_EQ(w->labels.last(), "Move Timeline Marker");
    // Longer than the delay, so a second step from a timer left running would show here.
    QTest::qWait(600);
    EXPECT_EQ(w->history.size(), 3u);

    // Undo right after a live edit: the edit is recorded first, undone, and can be redone.
    w->project.update_marker(id, 9.0);
    w->live_edit(QStringLiteral("Move Timeline Marker"));
    w->undo();
    // Without recording the pending edit first, undo would go one step too far, to where the
    // marker was before the drag.
    EXPECT_DOUBLE_EQ(w->project.markers.front().time, 2.5);
    w->redo();
    EXPECT_DOUBLE_EQ(w->project.markers.front().time, 9.0);
    // Redo right after a live edit keeps the edit too (the redo branch gives way to it).
    w->undo();
    w->project.update_marker(id, 4.0);
    w->live_edit();
    // The pending move to 4.0 is committed first and takes the place of the step to 9.0, so
    // nothing is left to redo and the marker stays.
    w->redo();
    EXPECT_DOUBLE_EQ(w->project.markers.front().time, 4.0);
    // The live edit was given no label, and this is the one it falls back to.
    EXPECT_EQ(w->labels.last(), "Edit Clip");
    QTest::qWait(600);
    EXPECT_EQ(w->labels.last(), "Edit Clip");
    EXPECT_DOUBLE_EQ(w->project.markers.front().time, 4.0);
}

TEST_F(EditFlowTest, MarkersTracksTitlesAndTheirMessages) {
    auto w = make_window();
    w->set_playhead(2.0);
    w->a_marker->trigger();
    w->set_playhead(3.0);
    w->add_marker();
    EXPECT_EQ(w->labels.last(), "Add Timeline Marker");
    EXPECT_EQ(w->project.markers.back().label, "Marker 2");
    const size_t steps = w->history.size();
    w->delete_marker(); // nothing selected: no step
    EXPECT_EQ(w->history.size(), steps);
    // The selection is set by hand, as a click on the marker would. Deleting must clear it again,
    // or it would name a marker that no longer exists.
    w->selected_marker = w->project.markers.front().id;
    w->a_marker_delete->trigger();
    EXPECT_EQ(w->labels.last(), "Delete Timeline Marker");
    EXPECT_FALSE(w->selected_marker);
    EXPECT_EQ(w->project.markers.size(), 1u);

    const size_t rows = w->project.tracks.size();
    w->add_video_layer();
    EXPECT_EQ(w->labels.last(), "Add Video Layer");
    w->a_atrack->trigger();
    EXPECT_EQ(w->labels.last(), "Add Audio Track");
    EXPECT_EQ(w->project.tracks.size(), rows + 2);
    EXPECT_EQ(w->project.tracks.back().kind, "audio");
    // The project has no clips, so its starting rows are empty as well, yet the label counts just
    // two removals, as many as were added above. The second call then finds nothing to take away.
    w->remove_empty_layers();
    EXPECT_EQ(w->labels.last(), "Remove 2 Empty Track(s)");
    w->remove_empty_layers();
    EXPECT_EQ(w->statusBar()->currentMessage(), "No empty layers to remove.");

    // The text panel's cards add titles at the playhead; the menu adds the other styles.
    w->set_playhead(1.0);
    // The cards are found by their object name; the order in the panel decides which style a click
    // adds, the second being the lower third.
    QList<QPushButton*> cards = w->text_panel()->findChildren<QPushButton*>("card");
    ASSERT_EQ(cards.size(), 3);
    cards[1]->click();
    EXPECT_EQ(w->labels.last(), "Add Lower third");
    ASSERT_TRUE(w->selected());
    const Clip* title = w->project.clip(*w->selected());
    ASSERT_TRUE(title && title->is_title());
    EXPECT_DOUBLE_EQ(title->start, 1.0);
    w->a_subtitle->trigger();
    EXPECT_EQ(w->labels.last(), "Add Subtitle");
    EXPECT_EQ((*w->project.clip(*w->selected())->title)["text"], "Subtitle text");

    // Deleting: a locked row refuses a single clip; a mixed selection deletes what is unlocked.
    const QString locked_id = title->id;
    const QString other = *w->selected();
    w->project.set_track_flag(title->track, QStringLiteral("locked"), true);
    w->select(locked_id);
    w->a_delete->trigger();
    const QString row = w->project.tracks[static_cast<size_t>(title->track)].name;
    EXPECT_EQ(w->statusBar()->currentMessage(), QString(row + QStringLiteral(" is locked. Click its lock to edit.")));
    EXPECT_TRUE(w->project.clip(locked_id));
    // The subtitle may have landed on the same row as the title and then be locked too. The mixed
    // case is tried only when the rows differ.
    if (w->project.clip(other)->track != w->project.clip(locked_id)->track) {
        w->select_many({locked_id, other}, other);
        w->delete_selected();
        EXPECT_EQ(w->labels.last(), "Delete Clip");
        EXPECT_FALSE(w->project.clip(other));
    }
    // A fresh title makes sure that there are two clips to select, whether or not the subtitle was
    // deleted above.
    const QString late = w->project.add_title(20.0)->id;
    for (int i = 0; i < static_cast<int>(w->project.tracks.size()); ++i)
        w->project.set_track_flag(i, QStringLiteral("locked"), true);
    w->select_many({locked_id, late}, late);
    w->delete_selected(true);
    // With nothing left to delete, the message speaks of all the selected clips and names no
    // single row.
    EXPECT_EQ(w->statusBar()->currentMessage(), "The selected clips are on locked layers. Click the lock to edit.");
}

TEST_F(EditFlowTest, SplitPrefersTheSelectedClipUnderThePlayhead) {
    auto w = make_window();
    w->project.add_title(0.0, 4.0);
    w->project.add_title(0.0, 4.0, std::nullopt);
    ASSERT_EQ(w->project.clips.size(), 2u);
    const QString one = w->project.clips[0]->id;
    w->commit("setup");
    w->set_playhead(2.0);
    w->select(one);
    w->split_at_playhead();
    EXPECT_EQ(w->project.clips.size(), 3u); // only the selected one
    // The left half keeps the id of the clip that was split, so this still selects a valid clip.
    w->select(one);                         // now 0..2 s, away from the playhead
    w->set_playhead(3.0);
    w->split_at_playhead();
    // At 3.0 s lie the right half, 2 to 4 s, and the other title, 0 to 4 s. Both are cut, and
    // three clips become five.
    EXPECT_EQ(w->project.clips.size(), 5u); // the selection is elsewhere: every clip under the playhead
}

TEST_F(EditFlowTest, SrtCaptionsImportAsTitlesAndExport) {
    auto w = make_window();
    // With no cues there is nothing to save, so a message comes instead of a file.
    w->export_srt();
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().kind, "information");
    EXPECT_EQ(boxes.shown.back().text, "This project has no imported SRT caption cues.");

    const QString srt = dir.file("in.srt");
    QFile file(srt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n");
    file.close();
    boxes.files = {srt};
    w->a_srt_import->trigger();
    EXPECT_EQ(boxes.last_filter, "SubRip captions (*.srt);;All files (*)");
    EXPECT_EQ(w->labels.last(), "Import 2 SRT caption(s)");
    EXPECT_EQ(w->statusBar()->currentMessage(), "Imported 2 captions as editable title clips.");
    ASSERT_EQ(w->project.clips.size(), 2u);
    // The first cue runs from 1.0 to 2.5 s.
    EXPECT_DOUBLE_EQ(w->project.clips[0]->duration, 1.5);
    EXPECT_EQ((*w->project.clips[1]->title)["text"], "World");

    boxes.files = {dir.file("out.SRT")};
    w->a_srt_export->trigger();
    EXPECT_EQ(w->statusBar()->currentMessage(), "SRT captions exported.");
    // An extension in capitals counts as one and is kept; the name without any, further down, gets
    // .srt added.
    EXPECT_TRUE(QFileInfo::exists(dir.file("out.SRT")));
    boxes.files = {dir.file("plain")};
    w->export_srt();
    EXPECT_TRUE(QFileInfo::exists(dir.file("plain.srt")));

    // A broken file is reported and changes nothing.
    QFile bad(dir.file("bad.srt"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a caption file\n");
    bad.close();
    const size_t steps = w->history.size();
    boxes.files = {dir.file("bad.srt")};
    w->import_srt();
    EXPECT_EQ(boxes.shown.back().kind, "warning");
    EXPECT_EQ(boxes.shown.back().title, "Import captions");
    // The file is read before the project is touched, so a failure leaves no step behind.
    EXPECT_EQ(w->history.size(), steps);
}

} // namespace
} // namespace qv::test

namespace qv::test {
namespace {

TEST_F(EditFlowTest, TimelineGesturesCommitUnderTheirLabels) {
    auto w = make_window();
    MediaItem media;
    media.id = w->project.new_media_id();
    media.path = dir.file("v.mp4");
    media.kind = "video";
    media.duration = 20.0;
    media.width = 160;
    media.height = 120;
    w->project.put_media(media);
    // The dropped text is a list of media ids, one per line. Naming the same medium twice lays
    // down two clips in a single step.
    test::access(*w).on_media_dropped(media.id + "\n" + media.id, -1, 2.0);
    EXPECT_EQ(w->labels.last(), "Add 2 Clips");
    ASSERT_EQ(w->project.clips.size(), 2u);
    const QString a = w->project.clips[0]->id;
    const QString b = w->project.clips[1]->id;
    EXPECT_DOUBLE_EQ(w->playhead(), 2.0);

    struct Step {
        std::function<void()> gesture;
        QString label; // empty: no step
    };
    // Read before any gesture runs. The move that uses it comes ahead of the steps that add and
    // reorder rows, after which the number could mean another row.
    const int row = w->project.clip(a)->track;
    // The order matters, as each gesture works on what the one before left. The second slip asks
    // for the place the clip already has, the split at 500 s misses the clip, and a row put where
    // it stands changes nothing, so these three record no step.
    const std::vector<Step> steps = {
        {[&] { test::access(*w).on_clip_trimmed(a, "right", 10.0); }, "Trim Clip"},
        {[&] { test::access(*w).on_clip_trimmed(a, "left", 3.0); }, "Trim Clip"},
        {[&] { test::access(*w).on_clip_slipped(a, 2.0); }, "Slip Clip"},
        {[&] { test::access(*w).on_clip_slipped(a, 2.0); }, ""},
        {[&] { test::access(*w).on_clip_rippled(a, "right", 8.0); }, "Ripple Trim"},
        {[&] { test::access(*w).on_clip_moved(b, row, 40.0); }, "Move Clip"},
        {[&] {
             test::access(*w).on_clips_moved({a, b}, 1.0);
         },
         "Move Clips"},
        {[&] { test::access(*w).on_split_requested(b, 42.0); }, "Split Clip"},
        {[&] { test::access(*w).on_split_requested(b, 500.0); }, ""},
        {[&] { test::access(*w).on_track_add("video", 0); }, "Add Video Layer"},
        {[&] { test::access(*w).on_track_move(0, +1); }, "Reorder Layers"},
        {[&] { test::access(*w).on_track_reorder(0, 0); }, ""},
        {[&] { test::access(*w).marker_added(1.0); }, "Add Timeline Marker"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        // Counted afresh for each gesture, so a step recorded by an earlier one cannot hide a
        // missing one.
        const size_t before = w->history.size();
        steps[i].gesture();
        if (steps[i].label.isEmpty()) {
            EXPECT_EQ(w->history.size(), before) << i;
        } else {
            EXPECT_EQ(w->history.size(), before + 1) << i;
            EXPECT_EQ(w->labels.last(), steps[i].label) << i;
        }
    }

    const QString top = w->project.tracks[0].name;
    // One handler does both ways: each call flips the flag, and the label tells which way it went.
    test::access(*w).on_track_flag(0, "muted");
    EXPECT_EQ(w->labels.last(), QString("Mute " + top));
    test::access(*w).on_track_flag(0, "muted");
    EXPECT_EQ(w->labels.last(), QString("Unmute " + top));
    test::access(*w).on_track_flag(0, "hidden");
    EXPECT_EQ(w->labels.last(), QString("Hide " + top));

    // Locked rows refuse with the lock message and no step.
    w->project.set_track_flag(w->project.clip(a)->track, "locked", true);
    // The lock was set on the project itself, past the window, so it adds no step and this count
    // holds for all the refusals below.
    const size_t before = w->history.size();
    test::access(*w).on_clip_moved(a, w->project.clip(a)->track, 30.0);
    EXPECT_EQ(w->history.size(), before);
    EXPECT_TRUE(w->statusBar()->currentMessage().endsWith(" is locked. Click its lock to edit."));

    // A locked row is not removed either, and neither is media with clips on it.
    const int clips_row = w->project.clip(a)->track;
    const size_t questions = boxes.shown.size();
    // Cleared so that the next check cannot pass on the message of the refusal before.
    w->statusBar()->clearMessage();
    test::access(*w).on_track_remove(clips_row);
    EXPECT_TRUE(w->statusBar()->currentMessage().endsWith(" is locked. Click its lock to edit."));
    w->statusBar()->clearMessage();
    w->remove_media(w->project.clip(a)->media_id);
    EXPECT_TRUE(w->statusBar()->currentMessage().endsWith(" is locked. Click its lock to edit."));
    // The lock is checked ahead of the question, so no box has appeared.
    EXPECT_EQ(boxes.shown.size(), questions);
    EXPECT_TRUE(w->project.clip(a));
    EXPECT_EQ(w->history.size(), before);
    w->project.set_track_flag(clips_row, "locked", false);

    // Removing rows: the last picture row stays; a row with clips asks first.
    test::access(*w).on_track_remove(clips_row);
    EXPECT_EQ(boxes.shown.back().title, "Delete track");
    EXPECT_TRUE(boxes.shown.back().text.startsWith("Delete "));
    // No answer was prepared, and without a Yes the row and its clips stay.
    EXPECT_EQ(w->history.size(), before);
    w->remove_empty_layers();
    int video_rows = 0;
    for (const Track& t : w->project.tracks)
        video_rows += t.kind == "video" ? 1 : 0;
    ASSERT_EQ(video_rows, 1);
    // A Yes lies ready this time, so it is the rule about the last video row that keeps the row,
    // not the answer.
    boxes.answers = {QMessageBox::Yes};
    test::access(*w).on_track_remove(0);
    EXPECT_EQ(w->statusBar()->currentMessage(), "Keep at least one video and one audio track.");
}

} // namespace
} // namespace qv::test
