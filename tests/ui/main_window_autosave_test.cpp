/*
 * Checks what becomes of a session's snapshot and lock files when the editor is killed, closed,
 * saved, reset, recovered or discarded. Dead sessions are made in two ways: run_and_kill runs the
 * editor as a separate process and kills it, while other tests start an Autosaver here, write
 * through it and delete its lock. A window made afterwards is asked to offer_recovery and takes
 * its answer from the scripted boxes, so an answer has to be in place before that call. Tests call
 * autosave_tick themselves instead of waiting for the timer. Project contents are compared as
 * snapshot text.
 */
#include "ui_fixture.h"

#include "core/autosave.h"
#include "core/fileio.h"
#include "core/json.h"
#include "core/process_runner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::test {
namespace {

// A session of the real editor that was killed after its last snapshot.
struct KilledEditor {
    std::string expected; // the project's snapshot text when it was killed
    QString snapshot;     // the snapshot file it left behind
    // Built from the snapshot's name rather than looked up, so it says where the lock belongs even
    // if no such file exists.
    QString lock;
};

class AutosaveWindowTest : public UiTest {
protected:
    // A saved project with one marker, as the editor opens it.
    QString make_project(const QString& file) {
        // The saved canvas is 16:9, so the 9:16 canvas expected after a recovery cannot have come
        // from this file.
        Project saved(1920, 1080, 30, true);
        saved.add_marker(1.0, QStringLiteral("intro"));
        saved.save(file);
        return file;
    }

    // Starts the editor on `project_file`, waits until it has autosaved its edits and kills it.
    KilledEditor run_and_kill(const QString& project_file) {
        KilledEditor killed;
        // The counter gives each run its own file, because one test kills two editors and still
        // needs the text of the first afterwards.
        const QString expected = dir.file(QStringLiteral("expected-%1.json").arg(++_runs));
        ProcessRunner runner;
        // EXPECT is used because the function returns a value; a fatal ASSERT works only in
        // functions returning void. The last argument is the file the editor leaves its expected
        // snapshot text in.
        EXPECT_TRUE(runner.start(QStringLiteral(QV_AUTOSAVE_EDITOR),
                                 {autosave_dir(), _settings_dir.path(), project_file, expected}));
        // This line is the signal that the editor has got as far as it should; killing it earlier
        // could leave no snapshot to find. The error tail in the message below is fetched only if
        // the check fails. SIGKILL cannot be caught, so the editor gets no chance to remove its
        // files.
        const std::optional<QByteArray> line = runner.read_line(20000);
        EXPECT_TRUE(line && line->trimmed() == "ready") << runner.wait(1000).err_tail.toStdString();
        ::kill(static_cast<pid_t>(runner.pid()), SIGKILL);
        runner.wait(5000); // reaped, so its process id no longer answers the liveness test
        killed.expected = read_file_bytes(expected);
        // QDir::Time puts the latest file first, so the first entry belongs to the editor just
        // killed even if an earlier run's snapshot is still in the folder.
        for (const QFileInfo& file : QDir(autosave_dir()).entryInfoList({"*.qvauto"}, QDir::Files, QDir::Time)) {
            killed.snapshot = file.filePath();
            // completeBaseName drops only the last suffix, so dots inside the session's name
            // survive in the lock's name.
            killed.lock = file.path() + '/' + file.completeBaseName() + QString::fromLatin1(autosave::LOCK_EXT);
            break; // the newest
        }
        EXPECT_FALSE(killed.snapshot.isEmpty());
        return killed;
    }

    static Json snapshot_record(const QString& file) { return parse_json(read_file_bytes(file)); }
    // Rebuilds the project and serializes it again, so the result can be compared with snapshot()
    // of a live project without depending on how the record was laid out in the file.
    static std::string project_text(const QString& snapshot_file) {
        return Project::from_dict(snapshot_record(snapshot_file)["project"]).snapshot();
    }
    static QString status(MainWindow& w) { return w.statusBar()->currentMessage(); }
    // Changes the project directly, so the commit has to follow: it records the step and leaves
    // the window dirty. A marker needs no media file, which makes it the cheapest edit that counts
    // as work.
    static void add_marker(MainWindow& w) {
        w.project.add_marker(3.0, QStringLiteral("keep"));
        w.commit(QStringLiteral("Add Marker"));
    }
    static bool exists(const QString& file) { return QFileInfo::exists(file); }

    int _runs = 0;
};

// The full round trip: a killed editor's edits come back in a new window, and ownership of the
// work passes to that window's own session.
TEST_F(AutosaveWindowTest, AKilledEditorsLastSnapshotIsRecoveredExactly) {
    const QString trip = make_project(dir.file("trip.qvproj"));
    const KilledEditor killed = run_and_kill(trip);
    // Read before the recovery, which deletes this file. A missing or non-numeric time becomes 0.0
    // and stops the test at the next check.
    const double saved_at = json_double(snapshot_record(killed.snapshot)["saved_at"]).value_or(0.0);
    ASSERT_GT(saved_at, 0.0);
    // Guards the test itself: if the snapshot equalled the saved file, recovering it would prove
    // nothing.
    EXPECT_NE(project_text(killed.snapshot), Project::load(trip).snapshot()) << "the edits were snapshotted";

    boxes.recovery_answers = {RecoveryChoice::recover};
    auto w = make_window();
    // The result says whether an offer was made, not what was answered: it is also true after a
    // discard, a postponement or a failed recovery.
    ASSERT_TRUE(w->offer_recovery());

    // The offer names the project and the time of its last snapshot.
    ASSERT_EQ(boxes.count("recovery"), 1);
    EXPECT_EQ(boxes.shown.front().title, "Recover your work?");
    EXPECT_EQ(boxes.recovery_text, "Quorvel Video didn't close properly last time.");
    // saved_at is in seconds and Qt wants milliseconds, so 1700000000.5 becomes 1700000000500. The
    // C locale keeps the month name in English whatever the machine's language.
    const QString when = QLocale::c().toString(
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(saved_at * 1000)).toLocalTime(), "dd MMM yyyy, HH:mm");
    EXPECT_EQ(boxes.shown.front().text,
              "\"trip.qvproj\" had unsaved changes, last autosaved " + when + ".\n\nDo you want to recover them?");

    // Exactly the killed session's last state, unsaved, with its old path, as a fresh history.
    EXPECT_EQ(w->project.snapshot(), killed.expected);
    // Compares the ratio without division: 1080 by 1920 gives 17280 on both sides.
    EXPECT_EQ(w->project.width * 16, w->project.height * 9) << "the 9:16 canvas came back";
    // One marker was in the saved file, so the second one comes from the edits that were never
    // saved.
    EXPECT_EQ(w->project.markers.size(), 2u);
    EXPECT_EQ(w->path, std::optional<QString>(trip));
    EXPECT_TRUE(w->dirty);
    EXPECT_TRUE(w->windowTitle().startsWith("trip.qvproj* \u2014 Quorvel Video")) << w->windowTitle().toStdString();
    EXPECT_EQ(w->labels, QStringList({"Recover Project"}));
    EXPECT_EQ(w->history.size(), 1u);
    EXPECT_EQ(status(*w), "Recovered your unsaved work. Save the project to keep it.");

    // The work now lives in this session's snapshot; the dead session's files are gone.
    EXPECT_FALSE(exists(killed.snapshot));
    EXPECT_FALSE(exists(killed.lock));
    ASSERT_TRUE(exists(w->autosaver().path()));
    // Checked without a tick in between: the recovery itself has to write the new snapshot, or a
    // crash right after it would lose the work.
    EXPECT_EQ(project_text(w->autosaver().path()), killed.expected);
    EXPECT_EQ(json_text(snapshot_record(w->autosaver().path())["project_path"]), trip);

    // Nothing is offered to a second copy while this one holds the work.
    auto second = make_window();
    EXPECT_FALSE(second->offer_recovery());
    EXPECT_EQ(boxes.count("recovery"), 1);
}

// With two dead sessions, one question is asked, about the newest. The answer applies to that one
// alone; the older is written out as a project file instead of being deleted unseen.
TEST_F(AutosaveWindowTest, DiscardDeletesTheNewestAndRescuesTheOlderAsProjectFiles) {
    // The order of these two runs matters, because the later snapshot is the one that is offered.
    const KilledEditor older = run_and_kill(make_project(dir.file("older.qvproj")));
    const KilledEditor newest = run_and_kill(make_project(dir.file("trip.qvproj")));

    boxes.recovery_answers = {RecoveryChoice::discard};
    auto w = make_window();
    ASSERT_TRUE(w->offer_recovery());
    EXPECT_TRUE(boxes.shown.front().text.startsWith("\"trip.qvproj\" had unsaved changes")) << "the newest is offered";
    // Both pairs of files go, though for different reasons: the newest was discarded, the older
    // now exists as a project file.
    for (const KilledEditor* k : {&older, &newest}) {
        EXPECT_FALSE(exists(k->snapshot));
        EXPECT_FALSE(exists(k->lock));
    }
    // Neither the discarded nor the rescued project is loaded, so the window keeps its clean,
    // empty and unnamed one.
    EXPECT_FALSE(w->dirty);
    EXPECT_FALSE(w->path);
    EXPECT_EQ(w->project.markers.size(), 0u);

    // The older one is now an ordinary project file in "Recovered projects".
    const QFileInfoList rescued = QDir(recovered_dir()).entryInfoList({"*.qvproj"}, QDir::Files);
    ASSERT_EQ(rescued.size(), 1);
    EXPECT_TRUE(rescued.front().fileName().startsWith("older (recovered ")) << rescued.front().fileName().toStdString();
    // The rescue must carry the unsaved edits, not just copy the project as it was last saved.
    EXPECT_EQ(Project::load(rescued.front().filePath()).snapshot(), older.expected);
    ASSERT_EQ(boxes.count("information"), 1);
    EXPECT_EQ(boxes.shown.back().title, "More recovered projects");
    EXPECT_EQ(boxes.shown.back().text,
              "1 older unsaved project(s) from earlier sessions were saved as files in:\n\n" + recovered_dir());

    // A further start finds nothing, so the rescued project is not reported twice.
    EXPECT_FALSE(make_window()->offer_recovery());
}

TEST_F(AutosaveWindowTest, AskMeLaterKeepsEverythingForTheNextStart) {
    // The project gets a folder of its own so that this folder alone can be deleted later.
    QDir().mkpath(dir.file("trip"));
    const QString trip = make_project(dir.file("trip/trip.qvproj"));
    const KilledEditor killed = run_and_kill(trip);

    auto w = make_window(); // no answer: the box is closed, which is "Ask me later"
    ASSERT_TRUE(w->offer_recovery());
    EXPECT_TRUE(exists(killed.snapshot));
    EXPECT_TRUE(exists(killed.lock));
    EXPECT_FALSE(w->dirty);
    EXPECT_EQ(w->project.markers.size(), 0u);
    // Ends the first window's session before the next start is simulated.
    w.reset();

    // Offered again at the next start; a project whose folder has gone comes back without a path.
    QDir(dir.file("trip")).removeRecursively();
    boxes.recovery_answers = {RecoveryChoice::recover};
    auto next = make_window();
    ASSERT_TRUE(next->offer_recovery());
    // The boxes are shared by both windows, so this counts the postponed offer and the new one.
    EXPECT_EQ(boxes.count("recovery"), 2);
    EXPECT_EQ(next->project.snapshot(), killed.expected);
    // The recorded path is dropped because its folder no longer exists, which leaves the project
    // unnamed but still dirty, hence the star in the name below.
    EXPECT_FALSE(next->path);
    EXPECT_EQ(next->display_name(), "Untitled*");
}

TEST_F(AutosaveWindowTest, ASnapshotThatCannotBeBuiltIsSetAsideWithAMessage) {
    // A dead session (its lock is gone) left a project whose clip names media that does not exist.
    autosave::Autosaver dead(autosave_dir());
    // start creates the lock and write the snapshot. This process is still running, so the lock
    // has to be deleted by hand for the session to count as dead.
    ASSERT_TRUE(dead.start());
    // Valid JSON that fails only when a project is built from it: clip c1 refers to m9 while the
    // media list is empty. This reaches the failure after the user has chosen to recover.
    ASSERT_TRUE(dead.write(parse_json(R"({"version": 2, "media": [], "clips": [{"id": "c1", "media_id": "m9",
                                         "track": 0, "start": 0, "in_point": 0, "duration": 1}]})"),
                           std::nullopt));
    QFile::remove(dead.lock());

    boxes.recovery_answers = {RecoveryChoice::recover};
    auto w = make_window();
    ASSERT_TRUE(w->offer_recovery());
    ASSERT_EQ(boxes.count("critical"), 1);
    EXPECT_EQ(boxes.shown.back().title, "Recovery failed");
    EXPECT_TRUE(boxes.shown.back().text.startsWith("The autosaved project could not be read:\n\n"));
    // Requires some reason after the fixed opening without pinning its wording.
    EXPECT_GT(boxes.shown.back().text.size(), QString("The autosaved project could not be read:\n\n").size());
    EXPECT_FALSE(exists(dead.path()));
    // The data is renamed, not deleted, so it can still be examined; under the new name it is not
    // offered again.
    EXPECT_TRUE(exists(dead.path() + ".corrupt"));
    EXPECT_FALSE(w->dirty);
    // The failed recovery must leave no trace in the window: still clean, with only its first
    // history step.
    EXPECT_EQ(w->labels, QStringList({"New Project"}));
    EXPECT_FALSE(make_window()->offer_recovery());
}

// A recovered project stays unsaved work even when all it changed was the canvas: it goes on being
// snapshotted, so the dead session's files are deleted only once this session's snapshot holds it.
TEST_F(AutosaveWindowTest, RecoveredCanvasOnlyWorkIsKeptUntilSaved) {
    autosave::Autosaver dead(autosave_dir());
    ASSERT_TRUE(dead.start());
    // No markers, clips or media, so the canvas settings are the only thing that can make this
    // project count as work.
    Project portrait(1080, 1920, 25, true);
    ASSERT_TRUE(dead.write(portrait.to_dict(), std::nullopt));
    QFile::remove(dead.lock());

    boxes.recovery_answers = {RecoveryChoice::recover};
    auto w = make_window();
    ASSERT_TRUE(w->offer_recovery());
    EXPECT_EQ(w->project.snapshot(), portrait.snapshot());
    EXPECT_TRUE(w->dirty);
    // The dead session's snapshot may go only once this one exists; otherwise the work would be
    // held nowhere on disk.
    ASSERT_TRUE(exists(w->autosaver().path()));
    EXPECT_EQ(project_text(w->autosaver().path()), portrait.snapshot());
    EXPECT_FALSE(exists(dead.path()));

    boxes.answers = {QMessageBox::Cancel};
    EXPECT_FALSE(w->close()) << "closing asks before the recovered canvas is lost";
    // The recovered project has no path, so saving asks for a file name and takes this one.
    boxes.files = {dir.file("portrait.qvproj")};
    ASSERT_TRUE(w->save_project());
    // Once the work is in a project file, the snapshot would only cause a needless offer later.
    EXPECT_FALSE(exists(w->autosaver().path()));
    EXPECT_TRUE(w->close());
}

// Work that is only markers, captions, LUTs or canvas settings is kept like clips and media; a dirty
// project without any of it is not. The "Unsaved changes" question asks in exactly the same cases.
TEST_F(AutosaveWindowTest, EveryKindOfWorkIsSnapshottedAndNothingElse) {
    const QString cube = dir.file("warm.cube");
    QString cube_text = "LUT_3D_SIZE 2\n";
    // Writes the 2 x 2 x 2 = 8 entries with the first value changing fastest, taken from the bits
    // of i: i = 5 gives "1 0 1". Each corner maps to itself.
    for (int i = 0; i < 8; ++i)
        cube_text += QString("%1 %2 %3\n").arg(i & 1).arg((i >> 1) & 1).arg((i >> 2) & 1);
    atomic_write_text(cube, cube_text.toStdString());

    struct Case {
        const char* name;
        std::function<void(MainWindow&)> edit;
        // Whether the edit should be snapshotted and asked about; one flag drives both checks,
        // which ties the two rules together.
        bool work;
    };
    // Edits made directly on the project are followed by a commit. switch_canvas and
    // set_canvas_background leave the window dirty by themselves. The last case commits without
    // changing anything, which gives a dirty window that holds no work.
    const Case cases[] = {
        {"markers", [](MainWindow& w) { add_marker(w); }, true},
        {"captions",
         [](MainWindow& w) {
             w.project.set_captions(std::vector<Caption>{{0.0, 1.5, QStringLiteral("Hello"), QString()}});
             w.commit(QStringLiteral("Captions"));
         },
         true},
        {"luts",
         [&cube](MainWindow& w) {
             w.project.add_lut(cube);
             w.commit(QStringLiteral("Add LUT"));
         },
         true},
        {"canvas", [](MainWindow& w) { w.switch_canvas(1, 1); }, true},
        {"background", [](MainWindow& w) { w.set_canvas_background(QStringLiteral("blur")); }, true},
        {"nothing", [](MainWindow& w) { w.commit(QStringLiteral("Edit Clip")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = make_window();
        c.edit(*w);
        // Needed in the last case above all: a missing snapshot then comes from the lack of work,
        // not from a clean window.
        ASSERT_TRUE(w->dirty);
        test::access(*w).autosave_tick();
        EXPECT_EQ(exists(w->autosaver().path()), c.work);
        if (c.work) {
            EXPECT_EQ(project_text(w->autosaver().path()), w->project.snapshot());
        }
        // The boxes live through the whole loop, so questions are counted from here.
        const int asked = boxes.count("question");
        boxes.answers = {QMessageBox::Cancel};
        // With work the question is asked, and Cancel makes this false. Without work it is true
        // with no question asked.
        EXPECT_EQ(test::access(*w).confirm_discard(), !c.work);
        EXPECT_EQ(boxes.count("question") - asked, c.work ? 1 : 0);
        // The case without work leaves its answer unused; it must not be taken by a later
        // question.
        boxes.answers.clear();
    }
}

TEST_F(AutosaveWindowTest, ACleanCloseRemovesTheLockAndTheSnapshot) {
    auto w = make_window();
    // Both paths are noted now, as they are needed after the session has ended.
    const QString lock = w->autosaver().lock();
    const QString snapshot = w->autosaver().path();
    EXPECT_TRUE(exists(lock)) << "the lock exists from construction on";
    // The timer is found by its interval of 15000 ms, that is 15 seconds, so changing the autosave
    // period means changing this test too.
    QTimer* ticker = nullptr;
    for (QTimer* timer : w->findChildren<QTimer*>())
        if (timer->interval() == 15000)
            ticker = timer;
    ASSERT_TRUE(ticker);
    EXPECT_TRUE(ticker->isActive());
    EXPECT_FALSE(ticker->isSingleShot());
    add_marker(*w);
    test::access(*w).autosave_tick();
    ASSERT_TRUE(exists(snapshot));

    boxes.answers = {QMessageBox::Cancel};
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(exists(snapshot)) << "a cancelled close keeps the session";
    EXPECT_TRUE(exists(lock));

    boxes.answers = {QMessageBox::Discard};
    EXPECT_TRUE(w->close());
    // The window object outlives close(), so its timer can still be queried.
    EXPECT_FALSE(ticker->isActive());
    EXPECT_FALSE(exists(snapshot));
    EXPECT_FALSE(exists(lock));
    // The whole folder is checked, which also catches files left under other names.
    EXPECT_TRUE(QDir(autosave_dir()).entryList(QDir::Files).isEmpty());

    // Unsaved but empty work asks nothing and leaves nothing behind.
    auto empty = make_window();
    empty->commit(QStringLiteral("Edit Clip"));
    test::access(*empty).autosave_tick();
    const int asked = boxes.count("question");
    EXPECT_TRUE(empty->close());
    EXPECT_EQ(boxes.count("question"), asked);
    EXPECT_TRUE(QDir(autosave_dir()).entryList(QDir::Files).isEmpty());
}

// Saving, starting anew and opening another project each leave nothing unsaved, so the snapshot
// must go while the session and its lock stay.
TEST_F(AutosaveWindowTest, SaveNewAndOpenDropTheSnapshot) {
    const QString other = make_project(dir.file("other.qvproj"));
    struct Case {
        const char* name;
        std::function<void(MainWindow&, ScriptedBoxes&)> act;
    };
    const Case cases[] = {
        {"save",
         [this](MainWindow& w, ScriptedBoxes& b) {
             b.files = {dir.file("saved.qvproj")};
             // A failing ASSERT leaves only this lambda; the checks after act still run.
             ASSERT_TRUE(w.save_project());
         }},
        {"new",
         [](MainWindow& w, ScriptedBoxes& b) {
             b.answers = {QMessageBox::Discard};
             // Accepts the dialog that new_project opens. The hook is cleared afterwards so that
             // it cannot answer dialogs of later cases.
             b.on_dialog = [](QDialog&) { return int(QDialog::Accepted); };
             w.new_project();
             b.on_dialog = nullptr;
         }},
        {"open",
         [&other](MainWindow& w, ScriptedBoxes& b) {
             b.answers = {QMessageBox::Discard};
             b.files = {other};
             w.open_project();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = make_window();
        add_marker(*w);
        test::access(*w).autosave_tick();
        ASSERT_TRUE(exists(w->autosaver().path()));
        c.act(*w, boxes);
        EXPECT_FALSE(w->dirty);
        EXPECT_FALSE(exists(w->autosaver().path()));
        EXPECT_TRUE(exists(w->autosaver().lock()));
        // A tick on a clean project must not bring the file back.
        test::access(*w).autosave_tick();
        EXPECT_FALSE(exists(w->autosaver().path())) << "nothing unsaved, nothing written";
    }

    // After a save the next edit is snapshotted again, with the saved path.
    auto w = make_window();
    add_marker(*w);
    boxes.files = {dir.file("kept.qvproj")};
    ASSERT_TRUE(w->save_project());
    // The save cleared the dirty state, so a second edit is needed before a tick writes again.
    add_marker(*w);
    test::access(*w).autosave_tick();
    ASSERT_TRUE(exists(w->autosaver().path()));
    EXPECT_EQ(json_text(snapshot_record(w->autosaver().path())["project_path"]), dir.file("kept.qvproj"));
}

TEST_F(AutosaveWindowTest, TwoRunningCopiesNeverOfferEachOthersWork) {
    auto first = make_window();
    auto second = make_window();
    // Both windows run in one process, so the session names have to differ or they would share the
    // same files.
    EXPECT_NE(first->autosaver().session(), second->autosaver().session());
    for (MainWindow* w : {first.get(), second.get()}) {
        add_marker(*w);
        test::access(*w).autosave_tick();
        ASSERT_TRUE(exists(w->autosaver().path()));
    }
    EXPECT_FALSE(second->offer_recovery());
    // A third window is tried as well, since it starts when both snapshots are already on disk.
    EXPECT_FALSE(make_window()->offer_recovery());
    EXPECT_EQ(boxes.count("recovery"), 0);
    EXPECT_TRUE(exists(first->autosaver().path()));
    EXPECT_TRUE(exists(second->autosaver().path()));
}

TEST_F(AutosaveWindowTest, AnUnwritableFolderWarnsOnceAndNothingElseBreaks) {
    // A regular file stands where the folder should be. No folder can be made at or below that
    // path, even by root.
    const QString blocker = dir.file("blocker");
    atomic_write_text(blocker, "not a folder");
    struct Case {
        const char* name;
        QString folder;
        bool read_only;
    };
    std::vector<Case> cases = {{"a regular file", blocker, false}, {"missing", blocker + "/Autosave", false}};
    // Root is not held back by permission bits, so the read-only case would not fail as intended
    // there.
    if (::geteuid() != 0)
        cases.push_back({"read-only", dir.file("readonly"), true});
    else
        std::cout << "[   NOTE   ] read-only by permissions is not tested as root\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.read_only) {
            QDir().mkpath(c.folder);
            ::chmod(QFile::encodeName(c.folder).constData(), 0500);
        }
        auto w = make_window_in(c.folder);
        add_marker(*w);
        test::access(*w).autosave_tick();
        EXPECT_EQ(status(*w), "Autosave isn't working (the app data folder can't be written). Save your project "
                              "manually.");
        w->statusBar()->clearMessage();
        // A new edit gives the next tick something to write. The bar is cleared after it, so that
        // text left by the edit is not mistaken for a second warning.
        add_marker(*w);
        w->statusBar()->clearMessage();
        test::access(*w).autosave_tick();
        EXPECT_EQ(status(*w), "") << "warned once";
        EXPECT_FALSE(w->offer_recovery());

        // The window goes on working: a save succeeds and the close is clean.
        boxes.files = {dir.file(QString("%1.qvproj").arg(c.name))};
        EXPECT_TRUE(w->save_project());
        EXPECT_TRUE(w->close());
        if (c.read_only)
            ::chmod(QFile::encodeName(c.folder).constData(), 0700);
    }
}

// The real recovery box, answered by clicking its buttons where the seam runs it.
TEST_F(AutosaveWindowTest, TheRecoveryBoxOffersItsThreeButtons) {
    // Replaces only exec, so the box that recovery() builds is the real one and can be inspected
    // just before it would be shown.
    class ClickingBoxes : public MessageBoxes {
    public:
        QString click;
        int exec(QDialog& dialog) override {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            EXPECT_TRUE(box);
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->windowTitle(), "Recover your work?");
            // The name contains markup on purpose: it has to arrive as typed, not as bold text.
            EXPECT_EQ(box->informativeText(), "\"<b>a</b>.qvproj\" details");
            auto* info = box->findChild<QLabel*>("qt_msgbox_informativelabel");
            // Qt shows the informative text in a label of its own, found here by Qt's internal
            // name, so its format is checked apart from the box's.
            EXPECT_TRUE(info && info->textFormat() == Qt::PlainText) << "a file name is never markup";
            QStringList roles;
            for (QAbstractButton* button : box->buttons())
                roles << button->text() + "=" + QString::number(box->buttonRole(button));
            // Sorted because the order of buttons() is not what is being tested.
            roles.sort();
            EXPECT_EQ(roles, QStringList({"Ask me later=" + QString::number(QMessageBox::RejectRole),
                                          "Discard=" + QString::number(QMessageBox::DestructiveRole),
                                          "Recover=" + QString::number(QMessageBox::AcceptRole)}));
            EXPECT_EQ(box->defaultButton()->text(), "Recover");
            EXPECT_EQ(box->escapeButton()->text(), "Ask me later");
            // An empty click matches no button, which stands for closing the box without an
            // answer.
            for (QAbstractButton* button : box->buttons())
                if (button->text() == click)
                    button->click();
            // The same value is returned for every button, so recovery() has to learn the answer
            // from the button clicked.
            return 0;
        }
    };
    struct Case {
        QString click;
        RecoveryChoice answer;
    };
    const Case cases[] = {{"Recover", RecoveryChoice::recover},
                          {"Discard", RecoveryChoice::discard},
                          {"Ask me later", RecoveryChoice::later},
                          {"", RecoveryChoice::later}};
    for (const Case& c : cases) {
        ClickingBoxes clicking;
        clicking.click = c.click;
        EXPECT_EQ(clicking.recovery(nullptr, "Recover your work?", "Quorvel Video didn't close properly last time.",
                                    "\"<b>a</b>.qvproj\" details"),
                  c.answer)
            << c.click.toStdString();
    }
}

} // namespace
} // namespace qv::test
