/*
 * Exercises the autosave code from outside, using real files in temporary folders and real
 * processes, some of them killed on purpose. A test usually starts an Autosaver on a folder, feeds
 * it WorkState values through tick or save_now, then inspects the snapshot (.qvauto), the lock
 * (.lock) and their modes and times on disk. The recovery tests plant files by hand or kill a
 * Writer, then follow the entries through find_offer or find_recoverable to take, rescue, discard
 * or quarantine. Whether a session is offered depends on its lock: the process id in it and the
 * lock's modification time, which age_file sets back in place of waiting. The fault tests make
 * writing fail or interrupt it, and check that the last good snapshot is still there and loads.
 */
#include "core/autosave.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/process_runner.h"
#include "core/project.h"
#include "support/programs.h"
#include "support/temp_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qv;
using namespace qv::autosave;

// GoogleTest finds PrintTo by argument-dependent lookup, which searches the namespace of QString
// itself. The function therefore stands outside the anonymous namespace below, where that lookup
// would miss it and failed comparisons would not show the text readably.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The single marker is the only content that counts as work here, so tests using this text also
// show that a project without clips, captions or media is worth saving.
const std::string MARKERS_ONLY = R"({"typed": true, "markers": [{"id": "mk1", "time": 1.5, "label": "intro"}]})";

// Truncating lets a test reuse one path for several contents. A failed ASSERT leaves only this
// helper, not the calling test. The QFile destructor closes the file on return, so a later
// age_file call is not undone by a delayed write.
void write_text(const QString& path, const std::string& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text.data(), static_cast<qint64>(text.size()));
}

// Sets a file's modification time `age` seconds into the past (a lock that stopped beating).
void age_file(const QString& path, double age) {
    const double when = static_cast<double>(std::time(nullptr)) - age;
    // Access and modification time are both set, in whole seconds with the fraction dropped. Call
    // this after the last write to the file, because writing moves the modification time back to
    // now.
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Returns -1 when the path cannot be examined. lstat describes a link itself and not its target.
double mtime_of(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
}

// The mask keeps the setuid, setgid and sticky bits as well as the permissions, so a comparison
// with 0700 also demands that those three are clear. A missing path gives 0, which matches none of
// the modes expected in the tests.
unsigned mode_of(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The id of a process that has ended and been reaped: nothing answers to it any more.
long long dead_pid() {
    ProcessRunner runner;
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_TRUE(runner.start(QStringLiteral("true"), {}));
    const long long pid = runner.pid();
    // Waiting reaps the child. Without it the ended process would stay as a zombie whose id still
    // answers a signal probe, and tests would see it as alive.
    runner.wait(5000);
    return pid;
}

// The defaults describe dirty work in a project that was never saved, which is the state in which
// tick writes a snapshot.
WorkState work(const std::string& text, bool dirty = true, bool has_work = true,
               std::optional<QString> project_path = std::nullopt) {
    WorkState state;
    // The text is captured by value, so the callback stays valid after the argument has gone.
    state.snapshot = [text] { return text; };
    state.dirty = dirty;
    state.has_work = has_work;
    state.project_path = std::move(project_path);
    return state;
}

// Files a crashed session left behind: a snapshot and a lock naming `pid`, last refreshed `lock_age` ago.
void plant_session(const QString& folder, const QString& session, long long pid, double lock_age,
                   const std::optional<QString>& project_path = std::nullopt, double saved_at = 1.7e9) {
    // The five keys are the ones a real session writes. saved_at has a fixed default, so the age
    // of a planted session lies in its lock and not in the record.
    Json record = json_map(5);
    json_put(record, "format", 1);
    json_put(record, "saved_at", saved_at);
    json_put(record, "pid", pid);
    json_put(record, "project_path", project_path ? Json(utf8(*project_path)) : Json(nullptr));
    json_put(record, "project", parse_json(MARKERS_ONLY));
    write_text(folder + '/' + session + ".qvauto", write_json(record, JsonStyle::Compact));
    const QString lock = folder + '/' + session + ".lock";
    write_text(lock, write_json(Json{{"pid", pid}, {"started", 1.0}}, JsonStyle::Compact));
    // Aging comes last, since writing the lock would make it fresh again.
    age_file(lock, lock_age);
}

// The Hidden filter is needed to see names with a leading dot, such as .tmp-old.part. The result
// is sorted by name, so it can be compared directly with a list in the same order.
QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A writer process (tests/core/autosave_writer_main.cpp) that has reported "ready".
struct Writer {
    ProcessRunner runner;
    long long pid = 0;

    // Blocks until the child reports, for at most 10 seconds. False means that it did not launch,
    // stayed silent or said something else first; the trim removes the line ending before the
    // comparison.
    bool start(const QString& folder, const QString& session, const QString& mode, const QString& arg) {
        if (!runner.start(QStringLiteral(QV_AUTOSAVE_WRITER), {folder, session, mode, arg}))
            return false;
        pid = runner.pid();
        std::optional<QByteArray> line = runner.read_line(10000);
        return line && line->trimmed() == "ready";
    }
    // SIGKILL leaves the child no chance to clean up, so its lock and snapshot stay behind as
    // after a crash. Call this only after start has set pid: with the initial 0 the signal would
    // go to the whole process group of the test.
    void kill() {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        runner.wait(5000); // reaped, so the id no longer answers the liveness test
    }
};

} // namespace

// ---- One session's own files ------------------------------------------------------------------------

TEST(AutosaveSession, LockAndSnapshotArePrivateAndFollowTheLifecycle) {
    test::TempDir temp;
    const QString folder = temp.file("app/Autosave");
    Autosaver saver(folder);
    // The pattern adds up to 32 hex digits, 12 + 1 + 3 + 1 + 15. This is a random (version 4) UUID
    // without dashes: the fixed 4 is the version digit, and 8, 9, a or b is the variant.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$").match(saver.session()).hasMatch())
        << saver.session().toStdString();
    EXPECT_NE(new_session_id(), new_session_id());
    EXPECT_FALSE(QFileInfo::exists(folder)); // the constructor touches nothing

    ASSERT_TRUE(saver.start());
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(saver.lock()), 0600u);
    Json lock = parse_json(read_file_bytes(saver.lock()));
    EXPECT_EQ(lock["pid"].get<long long>(), ::getpid());
    // The parser keeps integers and floats apart, so this also fails if the time is written
    // without a fraction.
    EXPECT_TRUE(lock["started"].is_number_float());

    // Passing the text through Project first gives it the form that snapshot() produces, so the
    // project part of the record can be compared with it byte for byte below.
    const std::string text = Project::from_snapshot(MARKERS_ONLY).snapshot();
    const QString project_path = temp.file("trip.qvproj");
    TickResult first = saver.tick(work(text, true, true, project_path));
    EXPECT_TRUE(first.ok);
    EXPECT_FALSE(first.warn);
    EXPECT_EQ(mode_of(saver.path()), 0600u);
    const std::string written = read_file_bytes(saver.path());
    EXPECT_EQ(written.find('\n'), std::string::npos);
    Json record = parse_json(written);
    // Comparing a vector checks the order of the keys too, not only that they are present.
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "saved_at", "pid", "project_path", "project"}));
    EXPECT_EQ(record["format"], 1);
    EXPECT_EQ(record["project_path"], utf8(project_path));
    EXPECT_EQ(write_json(record["project"], JsonStyle::Compact), text);

    // An unchanged pair is not rewritten; a new path is.
    age_file(saver.path(), 50);
    const double aged = mtime_of(saver.path());
    EXPECT_TRUE(saver.tick(work(text, true, true, project_path)).ok);
    EXPECT_EQ(mtime_of(saver.path()), aged);
    EXPECT_TRUE(saver.tick(work(text, true, true, std::nullopt)).ok);
    EXPECT_TRUE(parse_json(read_file_bytes(saver.path()))["project_path"].is_null());

    // The heartbeat refreshes the lock, and rewrites it when it has gone.
    age_file(saver.lock(), 100);
    saver.heartbeat();
    // The five seconds allow for a slow machine; without the refresh the difference would be about
    // 100.
    EXPECT_LT(std::time(nullptr) - mtime_of(saver.lock()), 5);
    QFile::remove(saver.lock());
    saver.heartbeat();
    EXPECT_TRUE(QFileInfo::exists(saver.lock()));

    // A snapshot deleted behind the session's back is written again although nothing changed.
    QFile::remove(saver.path());
    EXPECT_TRUE(saver.tick(work(text, true, true, std::nullopt)).ok);
    EXPECT_TRUE(QFileInfo::exists(saver.path()));

    saver.drop(); // after a save: the snapshot goes, the lock stays
    EXPECT_FALSE(QFileInfo::exists(saver.path()));
    EXPECT_TRUE(QFileInfo::exists(saver.lock()));
    // Text and path equal the pair written last, so this also shows that drop does not leave the
    // session believing its snapshot is up to date.
    EXPECT_TRUE(saver.tick(work(text)).ok); // the next edit writes a new one
    EXPECT_TRUE(QFileInfo::exists(saver.path()));

    saver.close();
    // close removes the lock as well as the snapshot, so a session that ends normally leaves
    // nothing to recover.
    EXPECT_EQ(files_in(folder), QStringList());
}

TEST(AutosaveSession, SnapshotsExactlyWhenDirtyWithWork) {
    struct Case {
        bool dirty;
        bool has_work;
        bool written;
    };
    // All four combinations of the two flags are listed; only dirty together with work leads to a
    // file.
    const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        test::TempDir temp;
        Autosaver saver(temp.path());
        ASSERT_TRUE(saver.start());
        bool asked = false;
        WorkState state = work(MARKERS_ONLY, c.dirty, c.has_work);
        // Replaces the plain callback with one that records the call, so the test can tell a
        // snapshot that was never requested from one that was built and thrown away.
        state.snapshot = [&asked] {
            asked = true;
            return MARKERS_ONLY;
        };
        // Having nothing to write counts as success, so ok is true in all four cases.
        EXPECT_TRUE(saver.tick(state).ok);
        EXPECT_EQ(QFileInfo::exists(saver.path()), c.written) << c.dirty << c.has_work;
        EXPECT_EQ(asked, c.written) << "the snapshot text is made only when it is written";
    }

    // Work that is only markers, captions, LUTs or media counts; an empty project does not.
    struct WorkCase {
        std::string project;
        bool holds;
    };
    // The first row shows that a bare setting is not work. The last two rows differ in kind and
    // path, and only the one that refers to a real file counts.
    const WorkCase projects[] = {
        {R"({"typed": true})", false},
        {MARKERS_ONLY, true},
        {R"({"captions": [{"start": 0, "end": 1.5, "text": "Hello"}]})", true},
        {R"({"luts": [{"name": "warm", "path": "/luts/warm.cube"}]})", true},
        {R"({"media": [{"id": "m1", "path": "/a.mp4", "kind": "video", "duration": 3}]})", true},
        // The placeholder that title clips leave behind is no imported media.
        {R"({"media": [{"id": "mtext", "path": "", "kind": "text", "duration": 5}]})", false},
    };
    for (const WorkCase& c : projects)
        EXPECT_EQ(holds_work(Project::from_snapshot(c.project)), c.holds) << c.project;

    // A dirty markers-only project ends up in a snapshot that recovers its markers.
    test::TempDir temp;
    Autosaver saver(temp.path());
    ASSERT_TRUE(saver.start());
    Project project = Project::from_snapshot(MARKERS_ONLY);
    WorkState state = work(project.snapshot(), true, holds_work(project));
    ASSERT_TRUE(saver.tick(state).ok);
    // The saver is still running, so its own snapshot would normally be passed over as live.
    // Giving a current time 1000 seconds ahead makes its lock look stale, and nullopt names no
    // session to leave out.
    std::vector<Entry> found =
        find_recoverable(temp.path(), std::nullopt, static_cast<double>(std::time(nullptr)) + 1000);
    ASSERT_EQ(found.size(), 1u);
    Project back = Project::from_dict(found[0].project);
    ASSERT_EQ(back.markers.size(), 1u);
    EXPECT_EQ(back.markers[0].label, "intro");
}

// ---- Liveness ---------------------------------------------------------------------------------------

TEST(AutosaveLiveness, ProcessIdsAndLocks) {
    struct PidCase {
        long long pid;
        bool alive;
    };
    const long long gone = dead_pid();
    // Process 1 is always running but usually belongs to another user, so being refused permission
    // to signal it must still count as alive. The last two values do not fit a 32-bit process id:
    // 4294967295 is 2^32 - 1 and would turn into -1 if it were narrowed.
    const PidCase pids[] = {{::getpid(), true},
                            {1, true},
                            {gone, false},
                            {0, false},
                            {-1, false},
                            {-2, false},
                            {static_cast<long long>(INT_MAX) + 1, false},
                            {4294967295LL, false}};
    for (const PidCase& c : pids)
        EXPECT_EQ(pid_alive(c.pid), c.alive) << c.pid;

    // Lock contents: only a whole, positive, living pid in a fresh lock is alive. A pid of -1 or one
    // that wraps to -1 would reach every process if it were ever passed on to kill().
    struct LockCase {
        std::string text;
        double age;
        bool alive;
    };
    const std::string me = std::to_string(::getpid());
    // A float with no fraction, such as 42.0, is accepted as a whole number, while 1.5, a quoted
    // number and true are not. 18446744073709551615 is 2^64 - 1, which becomes -1 when forced into
    // a signed 64-bit value. The row aged 181 names a living process, so only its age can make it
    // dead.
    const LockCase locks[] = {
        {R"({"pid": )" + me + "}", 0, true},
        {R"({"pid": )" + me + ".0}", 0, true},
        {R"({"pid": )" + me + "}", 181, false},
        {R"({"pid": )" + std::to_string(gone) + "}", 0, false},
        {R"({"pid": -1})", 0, false},
        {R"({"pid": 4294967295})", 0, false},
        {R"({"pid": 18446744073709551615})", 0, false},
        {R"({"pid": ")" + me + R"("})", 0, false},
        {R"({"pid": true})", 0, false},
        {R"({"pid": 1.5})", 0, false},
        {R"([1])", 0, false},
        {R"({"pid": )", 0, false},
    };
    test::TempDir temp;
    for (const LockCase& c : locks) {
        const QString lock = temp.file("s.lock");
        write_text(lock, c.text);
        // The age is set even when it is 0, after the content has been written.
        age_file(lock, c.age);
        EXPECT_EQ(session_alive(lock), c.alive) << c.text << " age " << c.age;
    }
    EXPECT_FALSE(session_alive(temp.file("missing.lock")));
}

// ---- Several copies ---------------------------------------------------------------------------------

TEST(AutosaveRecovery, RunningCopiesNeverOfferEachOthersWork) {
    test::TempDir temp;
    // Both savers live in this process and write the same pid into their locks, so only the
    // session ids tell their files apart.
    Autosaver first(temp.path());
    Autosaver second(temp.path());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(first.tick(work(MARKERS_ONLY)).ok);
    ASSERT_TRUE(second.tick(work(MARKERS_ONLY)).ok);
    EXPECT_FALSE(first.find_offer());
    EXPECT_FALSE(second.find_offer());

    // A real second process while it runs, then after it was killed.
    Writer writer;
    // In this mode the last argument is the project path that the writer's snapshot will carry,
    // which is why the offer below has the name trip.qvproj.
    ASSERT_TRUE(writer.start(temp.path(), new_session_id(), "once", temp.file("trip.qvproj")));
    EXPECT_FALSE(first.find_offer());
    writer.kill();
    // The lock is only moments old, so the ended process alone is what makes the session
    // recoverable; nobody has to wait for the heartbeat to expire.
    std::optional<RecoveryOffer> offer = first.find_offer();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->newest.name(), "trip.qvproj");
    EXPECT_TRUE(offer->older.empty());

    // A copy whose heartbeat stopped for HEARTBEAT_TTL counts as dead although its process runs.
    age_file(second.lock(), HEARTBEAT_TTL + 5);
    offer = first.find_offer();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->older.size(), 1u);

    // Taking an entry claims its lock: no other copy offers it while it is held.
    const Entry taken = offer->newest;
    ASSERT_TRUE(first.take(taken));
    Autosaver third(temp.path());
    ASSERT_TRUE(third.start());
    // The lock of the second saver is still stale, so the third finds that session alone; the
    // taken one is missing from both newest and older.
    std::optional<RecoveryOffer> others = third.find_offer();
    ASSERT_TRUE(others);
    EXPECT_TRUE(others->older.empty());
    EXPECT_NE(others->newest.session, taken.session);
    EXPECT_FALSE(third.take(taken)) << "an entry held by a living copy cannot be taken again";

    // The taken entry is released once this session's own snapshot holds the work.
    ASSERT_TRUE(first.save_now(work(write_json(taken.project, JsonStyle::Compact))).ok);
    EXPECT_FALSE(QFileInfo::exists(taken.path));
    EXPECT_FALSE(QFileInfo::exists(taken.lock));
    EXPECT_FALSE(first.taken());

    first.close();
    second.close();
    third.close();
    EXPECT_EQ(files_in(temp.path()), QStringList());
}

TEST(AutosaveRecovery, StaleLockWithTheLivePidOfAnotherProgram) {
    // The sleeping process plays an unrelated program that was given the pid of a crashed session.
    // Its id answers as alive, so the age of the lock is the only sign that the session has ended.
    ProcessRunner sleeper;
    ASSERT_TRUE(sleeper.start(QStringLiteral("sleep"), {"60"}));
    const long long other = sleeper.pid();
    struct Case {
        long long pid;
        double lock_age;
        bool offered;
    };
    // A living pid is offered only once the lock is older than HEARTBEAT_TTL, whoever owns the
    // process. The last row shows the other route: a dead pid is offered even when the lock has
    // just been refreshed.
    const Case cases[] = {{other, 0, false}, {other, HEARTBEAT_TTL - 20, false}, {other, HEARTBEAT_TTL + 20, true},
                          {1, 10, false},    {1, HEARTBEAT_TTL + 1, true},       {dead_pid(), 0, true}};
    for (const Case& c : cases) {
        test::TempDir temp;
        // Recovery reads only a folder that others cannot write to, so this must be ensured before
        // a planted session can be expected in an offer.
        ASSERT_TRUE(ensure_private_dir(temp.path()));
        plant_session(temp.path(), QStringLiteral("0123456789abcdef0123456789abcdef"), c.pid, c.lock_age);
        Autosaver saver(temp.path());
        ASSERT_TRUE(saver.start());
        EXPECT_EQ(saver.find_offer().has_value(), c.offered) << "pid " << c.pid << " age " << c.lock_age;
        // Looking for an offer leaves the snapshot in place, whether or not it was offered.
        EXPECT_TRUE(QFileInfo::exists(temp.file("0123456789abcdef0123456789abcdef.qvauto")));
    }
    EXPECT_TRUE(sleeper.running()) << "the liveness test never harms the process it probes";
    sleeper.stop(100);
}

TEST(AutosaveRecovery, ThreeCrashedSessionsOfferTheNewestAndRescueTheOthers) {
    test::TempDir temp;
    const QString folder = temp.file("Autosave");
    const QString project_dir = temp.file("projects");
    ASSERT_TRUE(QDir().mkpath(project_dir));
    // Two sessions share one name, to force a clash when they are rescued. The third path points
    // into a folder that is never created, so its work can be recovered but not tied to its old
    // location.
    const QString paths[] = {project_dir + "/trip.qvproj", project_dir + "/trip.qvproj",
                             temp.file("gone/final.qvproj")};
    for (const QString& path : paths) {
        Writer writer;
        ASSERT_TRUE(writer.start(folder, new_session_id(), "once", path));
        writer.kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // distinct snapshot times
    }

    Autosaver saver(folder);
    ASSERT_TRUE(saver.start());
    std::optional<RecoveryOffer> offer = saver.find_offer();
    ASSERT_TRUE(offer);
    // The remaining entries are sorted newest first as well: older[0] comes from the second writer
    // and older[1] from the first.
    ASSERT_EQ(offer->older.size(), 2u);
    EXPECT_EQ(offer->newest.name(), "final.qvproj");
    EXPECT_GT(offer->newest.saved_at, offer->older[0].saved_at);
    EXPECT_GT(offer->older[0].saved_at, offer->older[1].saved_at);
    // "Ask me later" touches nothing: the same offer comes again.
    EXPECT_EQ(saver.find_offer()->newest.path, offer->newest.path);

    // The C locale keeps the month name in English whatever the settings of the machine. saved_at
    // is in seconds, so it is multiplied by 1000 and rounded to get the milliseconds Qt expects.
    const QString date =
        QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(std::llround(offer->newest.saved_at * 1000)).toLocalTime(),
                              "dd MMM yyyy, HH:mm");
    EXPECT_EQ(offer_details(offer->newest),
              "\"final.qvproj\" had unsaved changes, last autosaved " + date + ".\n\nDo you want to recover them?");
    EXPECT_FALSE(recovered_path(offer->newest)) << "its folder has gone";
    EXPECT_EQ(recovered_path(offer->older[0]), paths[0]);

    // "Recover": build, take, write this session's snapshot; the old files go.
    Project project = Project::from_dict(offer->newest.project);
    ASSERT_TRUE(saver.take(offer->newest));
    ASSERT_TRUE(saver.save_now(work(project.snapshot(), true, holds_work(project))).ok);
    EXPECT_FALSE(QFileInfo::exists(offer->newest.path));
    EXPECT_FALSE(QFileInfo::exists(offer->newest.lock));

    // Both older ones carry the same name; put them in the same minute so the second needs " 2".
    offer->older[1].saved_at = offer->older[0].saved_at;
    const QString rescued = temp.file("Recovered projects");
    EXPECT_EQ(rescue(offer->older, rescued), 2);
    const QString label =
        "trip (recovered " +
        QLocale::c().toString(
            QDateTime::fromMSecsSinceEpoch(std::llround(offer->older[0].saved_at * 1000)).toLocalTime(),
            "yyyy-MM-dd HHmm") +
        ")";
    // The numbered name comes first in the sorted list because a space sorts before a dot.
    EXPECT_EQ(files_in(rescued), QStringList({label + " 2.qvproj", label + ".qvproj"}));
    for (const QString& name : files_in(rescued)) {
        Project loaded = Project::load(rescued + '/' + name);
        EXPECT_EQ(loaded.clips.size(), 3u);
        // Both sessions saved the same project content, so the first entry serves as the expected
        // text for either file.
        EXPECT_EQ(read_file_bytes(rescued + '/' + name), write_json(offer->older[0].project, JsonStyle::Indented));
    }
    // rescue also removes the lock and snapshot of each entry it has saved, which leaves only the
    // files of the running session.
    EXPECT_EQ(files_in(folder), QStringList({saver.session() + ".lock", saver.session() + ".qvauto"}));
    EXPECT_EQ(more_recovered_text(2, rescued),
              "2 older unsaved project(s) from earlier sessions were saved as files in:\n\n" + rescued);
    saver.close();
}

// ---- Damaged and leftover files ---------------------------------------------------------------------

TEST(AutosaveRecovery, DamagedSnapshotsAreSetAsideAndOtherFormatsLeftAlone) {
    struct Case {
        std::string name;
        std::string text;
        bool corrupt; // renamed ".corrupt"; otherwise left where it is
    };
    // The first six rows are damaged at different depths, from bytes that are not JSON to a record
    // whose project is missing or of the wrong type; the byte ff can never occur in valid UTF-8.
    // The last row is well formed and differs only in its format number, so it is neither offered
    // nor renamed.
    const Case cases[] = {
        {"invalid JSON", "{\"format\": 1, \"project\": {", true},
        {"not an object", "[1, 2]", true},
        {"project not an object", R"({"format": 1, "project": []})", true},
        {"no project", R"({"format": 1})", true},
        {"empty file", "", true},
        {"bad UTF-8", "{\"format\": 1, \"project\": {\"x\": \"\xff\"}}", true},
        {"other format", R"({"format": 2, "project": {}})", false},
    };
    for (const Case& c : cases) {
        test::TempDir temp;
        ASSERT_TRUE(ensure_private_dir(temp.path()));
        const QString snapshot = temp.file("aaaa.qvauto");
        write_text(snapshot, c.text);
        // The dead pid makes the session a candidate for recovery, so the content of the snapshot
        // is the only reason left for not offering it.
        write_text(temp.file("aaaa.lock"), "{\"pid\": " + std::to_string(dead_pid()) + "}");
        EXPECT_TRUE(find_recoverable(temp.path()).empty()) << c.name;
        EXPECT_EQ(QFileInfo::exists(snapshot + ".corrupt"), c.corrupt) << c.name;
        EXPECT_EQ(QFileInfo::exists(snapshot), !c.corrupt) << c.name;
        EXPECT_TRUE(find_recoverable(temp.path()).empty()) << c.name << ": never offered later either";
    }

    // A snapshot without a time takes the file's; one that cannot be built is quarantined.
    test::TempDir temp;
    ASSERT_TRUE(ensure_private_dir(temp.path()));
    // There is no lock here, and a session without one counts as ended. The clip is incomplete,
    // but the search checks only the outer shape of the record, so the entry is still found and
    // fails later in from_dict.
    write_text(temp.file("bbbb.qvauto"), R"({"format": 1, "project": {"clips": [{"id": "c1"}]}})");
    std::vector<Entry> found = find_recoverable(temp.path());
    ASSERT_EQ(found.size(), 1u);
    // The tolerance covers the rounding of a double: for times around 1.7e9 seconds, neighbouring
    // values are about 2.4e-7 apart.
    EXPECT_NEAR(found[0].saved_at, mtime_of(found[0].path), 1e-6);
    EXPECT_EQ(found[0].name(), "Untitled");
    EXPECT_THROW(Project::from_dict(found[0].project), ProjectError);
    quarantine(found[0]);
    EXPECT_EQ(files_in(temp.path()), QStringList({"bbbb.qvauto.corrupt"}));
    EXPECT_EQ(recovery_failed_text("bad clip"), "The autosaved project could not be read:\n\nbad clip");
}

TEST(AutosaveRecovery, LeftoversAreTidiedByAge) {
    test::TempDir temp;
    ASSERT_TRUE(ensure_private_dir(temp.path()));
    Autosaver saver(temp.path());
    ASSERT_TRUE(saver.start());
    age_file(saver.lock(), HEARTBEAT_TTL + 100); // the own lock is never tidied away
    // The two .part files differ only in age, and only the one older than JUNK_AGE is deleted; an
    // hour is still young, since another copy could be writing that file.
    write_text(temp.file(".tmp-old.part"), "half");
    age_file(temp.file(".tmp-old.part"), JUNK_AGE + 60);
    write_text(temp.file(".tmp-young.part"), "half");
    age_file(temp.file(".tmp-young.part"), 3600);
    // These locks have no snapshot beside them. The one with the dead pid is removed and the one
    // with the living pid stays. The crashed session below keeps its lock although its pid is
    // dead, because its snapshot is still waiting to be recovered.
    write_text(temp.file("dead.lock"), "{\"pid\": " + std::to_string(dead_pid()) + "}");
    write_text(temp.file("live.lock"), "{\"pid\": " + std::to_string(::getpid()) + "}");
    write_text(temp.file("notes.txt"), "mine");
    plant_session(temp.path(), "crashed", dead_pid(), 0);

    // Passing the session id keeps the saver's own files out of the search, which matters here
    // because its lock was just made to look stale.
    std::vector<Entry> found = find_recoverable(temp.path(), saver.session());
    ASSERT_EQ(found.size(), 1u);
    QStringList expected = {".tmp-young.part", saver.session() + ".lock", "crashed.lock", "crashed.qvauto", "live.lock",
                            "notes.txt"};
    // The session id is random, so where its lock falls in the order is known only at run time.
    expected.sort();
    EXPECT_EQ(files_in(temp.path()), expected);
    discard(found[0]);
    discard(found[0]); // a second time finds nothing to delete and is no error
    EXPECT_FALSE(QFileInfo::exists(temp.file("crashed.lock")));
}

TEST(AutosaveRecovery, OnlyAFolderAndFilesOfThisUserAreTrusted) {
    EXPECT_EQ(autosave_dir(), app_data_dir() + "/Autosave");
    EXPECT_EQ(recovered_dir(), app_data_dir() + "/Recovered projects");

    test::TempDir temp;
    const QString shared = temp.file("shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    // The mode is set explicitly because the umask would otherwise strip write bits from the new
    // folder.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    plant_session(shared, "planted", dead_pid(), 0, QStringLiteral("/home/victim/important.qvproj"));
    EXPECT_TRUE(find_recoverable(shared).empty()) << "a folder others can write is never read";
    EXPECT_EQ(files_in(shared).size(), 2u) << "nor tidied";

    // Starting a session makes its own folder private; what another user planted before stays unoffered.
    if (::geteuid() == 0) {
        // The folder itself still belongs to this user, so start can make it private; only the
        // owner of the snapshot speaks against offering it.
        ASSERT_EQ(::lchown(QFile::encodeName(shared + "/planted.qvauto").constData(), 65534, 65534), 0);
        Autosaver saver(shared);
        ASSERT_TRUE(saver.start());
        EXPECT_EQ(mode_of(shared), 0700u);
        EXPECT_FALSE(saver.find_offer()) << "a snapshot owned by another user";
        EXPECT_TRUE(QFileInfo::exists(shared + "/planted.qvauto"));

        // A folder owned by another user is refused altogether.
        const QString foreign = temp.file("foreign");
        ASSERT_TRUE(QDir().mkpath(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        // With mode 0700 the folder looks private, and root could write into it anyway. The
        // refusal below can therefore come only from its owner.
        ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0700), 0);
        Autosaver refused(foreign);
        EXPECT_FALSE(refused.start());
        // Ticking after a failed start is allowed: the problem is reported in the result, and no
        // file is created.
        TickResult tick = refused.tick(work(MARKERS_ONLY));
        EXPECT_FALSE(tick.ok);
        EXPECT_TRUE(tick.warn);
        EXPECT_EQ(files_in(foreign), QStringList());
    }

    // A link in place of a snapshot is never followed.
    const QString own = temp.file("own");
    ASSERT_TRUE(ensure_private_dir(own));
    // The target is a valid record that would be offered if it were a regular file in this folder,
    // so the link is the only reason for the empty result.
    write_text(temp.file("elsewhere.json"), R"({"format": 1, "project": {}})");
    ASSERT_EQ(::symlink(QFile::encodeName(temp.file("elsewhere.json")).constData(),
                        QFile::encodeName(own + "/link.qvauto").constData()),
              0);
    EXPECT_TRUE(find_recoverable(own).empty());
}

// ---- Faults while writing ---------------------------------------------------------------------------

TEST(AutosaveFaults, MissingFolderWarnsOnceAndRecoversWhenItReturns) {
    test::TempDir temp;
    // A regular file stands where the parent folder should be, so creating the path fails even for
    // root, whom permissions would not stop.
    write_text(temp.file("file"), "not a folder");
    Autosaver blocked(temp.file("file/Autosave"));
    EXPECT_FALSE(blocked.start());
    EXPECT_TRUE(blocked.last_error());
    std::vector<TickResult> ticks;
    // Each round appends i spaces, so the text differs every time and no tick can be skipped as
    // unchanged. The failures keep coming, but only the first carries the warning.
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(ticks.push_back(blocked.tick(work(MARKERS_ONLY + std::string(i, ' ')))));
    EXPECT_FALSE(ticks[0].ok);
    EXPECT_TRUE(ticks[0].warn);
    EXPECT_FALSE(ticks[1].warn);
    EXPECT_FALSE(ticks[2].warn);
    EXPECT_FALSE(blocked.find_offer());
    // Closing a session that never managed to start must also be harmless.
    blocked.close();

    // A folder removed while the session runs comes back with the lock and the snapshot at the next tick.
    Autosaver saver(temp.file("Autosave"));
    ASSERT_TRUE(saver.start());
    ASSERT_TRUE(saver.tick(work(MARKERS_ONLY)).ok);
    ASSERT_TRUE(QDir(saver.directory()).removeRecursively());
    // The text is the same as before, so it is the missing file and not a change that causes the
    // write.
    TickResult again = saver.tick(work(MARKERS_ONLY));
    EXPECT_TRUE(again.ok);
    EXPECT_FALSE(again.warn);
    EXPECT_TRUE(QFileInfo::exists(saver.lock()));
    EXPECT_TRUE(QFileInfo::exists(saver.path()));
    EXPECT_FALSE(saver.last_error());

    // Text that is no project is refused without touching the good snapshot.
    const std::string good = read_file_bytes(saver.path());
    // The text is JSON cut off in the middle. It has to be checked before the file is replaced,
    // otherwise the good snapshot would be lost to it.
    TickResult bad = saver.tick(work("{\"clips\": ["));
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.warn);
    EXPECT_EQ(read_file_bytes(saver.path()), good);
}

TEST(AutosaveFaults, ReadOnlyFolderByPermissions) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders; the tmpfs test remounts read-only instead";
    test::TempDir temp;
    Autosaver saver(temp.file("Autosave"));
    ASSERT_TRUE(saver.start());
    ASSERT_TRUE(saver.tick(work(MARKERS_ONLY)).ok);
    const std::string good = read_file_bytes(saver.path());
    // Mode 0500 allows reading and entering the folder but not creating or renaming files in it.
    // The snapshot itself has mode 0600 and could still be opened for writing, so the failure
    // expected below relies on a save going through a new file.
    ASSERT_EQ(::chmod(QFile::encodeName(saver.directory()).constData(), 0500), 0);
    TickResult first = saver.tick(work(R"({"typed": false})"));
    EXPECT_FALSE(first.ok);
    EXPECT_TRUE(first.warn);
    EXPECT_FALSE(saver.tick(work(R"({"typed": false})")).warn);
    EXPECT_EQ(read_file_bytes(saver.path()), good);
    // Write permission must return before the last tick and close, which create and delete files
    // in the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(saver.directory()).constData(), 0700), 0);
    EXPECT_TRUE(saver.tick(work(R"({"typed": false})")).ok);
    saver.close();
}

TEST(AutosaveFaults, ReadOnlyAndFullFoldersKeepTheGoodSnapshot) {
    test::TempDir temp;
    const QString mount_dir = temp.file("mnt");
    // Locals are destroyed in reverse order, so the saver goes first, then the mount, then the
    // folder that holds the mount point. Keep this order of declarations.
    test::TmpfsMount mount(mount_dir, QStringLiteral("64k"));
    if (!mount.mounted())
        GTEST_SKIP() << "read-only and full file system cases skipped: " << mount.why();

    Autosaver saver(mount_dir + "/Autosave");
    ASSERT_TRUE(saver.start());
    const std::string first = Project::from_snapshot(MARKERS_ONLY).snapshot();
    ASSERT_TRUE(saver.tick(work(first)).ok);
    const std::string good = read_file_bytes(saver.path());

    // Read-only: nothing is written, one warning, the snapshot stays as it was.
    ASSERT_TRUE(mount.remount("ro"));
    std::string changed = first;
    // Inserts before the closing brace, so that {"a": 1} would become {"a": 1, "x": 1}. This
    // relies on the text ending in a brace, with no line break after it.
    changed.insert(changed.size() - 1, ", \"x\": 1");
    TickResult ro = saver.tick(work(changed));
    EXPECT_FALSE(ro.ok);
    EXPECT_TRUE(ro.warn);
    EXPECT_FALSE(saver.tick(work(changed)).warn);
    EXPECT_EQ(read_file_bytes(saver.path()), good);
    ASSERT_TRUE(mount.remount("rw"));
    // Goes back to the text that is already on disk, so the failed change leaves no trace in the
    // snapshot.
    EXPECT_TRUE(saver.tick(work(first)).ok);
    EXPECT_EQ(parse_json(read_file_bytes(saver.path()))["project"], parse_json(first));

    // Full: fill the file system, then try a larger snapshot.
    const std::string filler_path = utf8(mount_dir + "/filler");
    {
        int fd = ::open(filler_path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Blocks of 4096 bytes fill most of the space quickly. A short write still returns more
        // than 0 and the loop goes on until a write fails; single bytes then use up any remainder
        // too small for a block.
        std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        std::string byte(1, 'x');
        while (::write(fd, byte.data(), 1) > 0) {
        }
        ::close(fd);
    }
    const std::string before = read_file_bytes(saver.path());
    Json big = parse_json(first);
    // A label of 20000 characters cannot fit beside the filler, yet it is small enough for the 64k
    // file system once the filler has been deleted.
    big["markers"][0]["label"] = std::string(20000, 'a');
    const std::string big_text = write_json(big, JsonStyle::Compact);
    // A tick has succeeded since the read-only failure, yet no new warning is expected: the user
    // is told once, not again for each new cause. Errors must arrive through the result and not as
    // exceptions.
    for (int i = 0; i < 2; ++i) {
        TickResult full = TickResult{};
        EXPECT_NO_THROW(full = saver.tick(work(big_text)));
        EXPECT_FALSE(full.ok);
        EXPECT_FALSE(full.warn) << "the warning was already shown in this run";
    }
    EXPECT_EQ(read_file_bytes(saver.path()), before);
    EXPECT_NO_THROW(Project::from_dict(parse_json(before)["project"]));
    // A failed write must remove its partial file, which would otherwise keep holding space on a
    // file system that is already full.
    EXPECT_TRUE(QDir(saver.directory()).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
    ASSERT_EQ(::unlink(filler_path.c_str()), 0);
    EXPECT_TRUE(saver.tick(work(big_text)).ok);
    saver.close();
}

// ---- Kills in the middle of writing -----------------------------------------------------------------

TEST(AutosaveFaults, SnapshotsSurviveRandomKillsDuringWrites) {
    constexpr int KILLS = 200;
    constexpr int CLIPS = 1500;
    test::TempDir temp;
    const QString folder = temp.file("Autosave");
    // All writers share one session id, so each new one replaces the snapshot of the one before
    // and the kills keep hitting the same file.
    const QString session = new_session_id();
    const QString snapshot = folder + '/' + session + ".qvauto";
    // The fixed seed repeats the same sequence of delays in each run. A delay lies between 0 and
    // 30 milliseconds after the writer reports ready, so kills land at different stages of a
    // write.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 30000);

    int checked = 0;
    bool existed = false;
    for (int kill = 0; kill < KILLS; ++kill) {
        Writer writer;
        ASSERT_TRUE(writer.start(folder, session, "loop", QString::number(CLIPS)));
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        writer.kill();
        // An early kill may come before the first snapshot is complete, so a missing file is
        // accepted until one has been seen. After that it must never disappear, because a new
        // version has to replace the old one in a single step.
        if (!QFileInfo::exists(snapshot)) {
            ASSERT_FALSE(existed) << "a snapshot vanished at kill " << kill;
            continue;
        }
        existed = true;
        // Damaged JSON shows up as an exception, which is caught here so that the failure names
        // the kill that caused it.
        try {
            Json record = parse_json(read_file_bytes(snapshot));
            const std::string text = write_json(record["project"], JsonStyle::Compact);
            Project project = Project::from_snapshot(text);
            // Counting the clips and the marker proves that the content is complete, which parsing
            // alone would not.
            ASSERT_EQ(project.clips.size(), static_cast<size_t>(CLIPS)) << "damaged snapshot after kill " << kill;
            ASSERT_EQ(project.markers.size(), 1u) << "damaged snapshot after kill " << kill;
        } catch (const std::exception& error) {
            FAIL() << "damaged snapshot after kill " << kill << ": " << error.what();
        }
        ++checked;
    }
    // The lock is still fresh, but its last writer is dead, so the session is offered at once. One
    // shared session id gives exactly one entry, however many writers were killed.
    std::vector<Entry> found = find_recoverable(folder);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(snapshot + ".corrupt"));
    // Partial files are an expected result of killing a process while it writes, so they are only
    // counted for information and not asserted.
    std::cout << "[ autosave ] " << KILLS << " kills, " << checked << " with a snapshot left behind, all loaded; "
              << QDir(folder).entryList({"*.part"}, QDir::Files | QDir::Hidden).size()
              << " interrupted .part files left\n";
    RecordProperty("kills_with_snapshot", checked);
    // Requires more than 100 of the 200 kills to have found a snapshot; otherwise the test could
    // pass while having checked next to nothing.
    EXPECT_GT(checked, KILLS / 2);
}
