#pragma once

#include "core/json.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Project;

// Session lock files, crash-safe snapshots of unsaved work and the recovery of snapshots left by
// sessions that are no longer alive. Nothing here raises into the interface: every operation answers
// false, 0 or an empty result, and the last write error is kept for the caller.
//
// Each running copy of the application is one session with two files in a shared, user-private
// folder: "{session}.lock" (its modification time is the heartbeat) and "{session}.qvauto" (the
// snapshot). A copy only ever writes its own two files, plus the lock of a dead session's entry that
// it has taken for recovery; it reads the others' files only to decide liveness and to recover them.
namespace autosave {

inline constexpr char FOLDER[] = "Autosave";
inline constexpr int FORMAT = 1;
inline constexpr char AUTOSAVE_EXT[] = ".qvauto";
inline constexpr char LOCK_EXT[] = ".lock";
inline constexpr char CORRUPT_EXT[] = ".corrupt";
inline constexpr char PART_EXT[] = ".part";
inline constexpr double HEARTBEAT_TTL = 180.0; // seconds without a heartbeat after which a session is dead
inline constexpr double JUNK_AGE = 86400.0;    // seconds after which leftover ".part" files are deleted
inline constexpr int AUTOSAVE_MS = 15000;      // the window's tick interval
inline constexpr char RECOVERED_FOLDER[] = "Recovered projects";
inline constexpr char PROJECT_EXT[] = ".qvproj";

// ---- What the window shows -----------------------------------------------------------------------
// Status bar, first failed tick of a run (WARNING_MS), and after a recovery (RECOVERED_MS).
inline constexpr char WARNING_TEXT[] =
    "Autosave isn't working (the app data folder can't be written). Save your project manually.";
inline constexpr int WARNING_MS = 15000;
inline constexpr char RECOVERED_TEXT[] = "Recovered your unsaved work. Save the project to keep it.";
inline constexpr int RECOVERED_MS = 10000;
// The recovery question (question icon, plain text); its informative text is `offer_details`.
inline constexpr char OFFER_TITLE[] = "Recover your work?";
inline constexpr char OFFER_TEXT[] = "Quorvel Video didn't close properly last time.";
inline constexpr char RECOVER_BUTTON[] = "Recover";    // accept role, the default
inline constexpr char DISCARD_BUTTON[] = "Discard";    // destructive role
inline constexpr char LATER_BUTTON[] = "Ask me later"; // reject role
inline constexpr char RECOVER_UNDO_LABEL[] = "Recover Project";
// Critical box when the offered project cannot be built; its text is `recovery_failed_text`.
inline constexpr char RECOVERY_FAILED_TITLE[] = "Recovery failed";
// Information box after older snapshots were rescued; its text is `more_recovered_text`.
inline constexpr char MORE_RECOVERED_TITLE[] = "More recovered projects";

// One recoverable snapshot found on disk.
struct Entry {
    QString session;
    QString path; // the snapshot file
    QString lock; // its session's lock file
    Json project; // the project record (the dictionary form of a project file)
    std::optional<QString> project_path;
    double saved_at = 0.0; // seconds since the epoch

    // The base name of `project_path`, or "Untitled".
    QString name() const;
};

// The newest recoverable snapshot and the older ones (newest first), as the window offers them.
struct RecoveryOffer {
    Entry newest;
    std::vector<Entry> older;
};

// What the window knows about its work at a tick.
struct WorkState {
    // The project's snapshot text (`Project::snapshot`); called only when a snapshot is due.
    std::function<std::string()> snapshot;
    // The window's unsaved-changes flag.
    bool dirty = false;
    // True when the project holds anything worth keeping: clips, media, markers, captions or LUTs
    // (`holds_work`), or canvas settings (size, frame rate, background) changed since it was created or
    // opened. A dirty project without work is never snapshotted.
    bool has_work = false;
    std::optional<QString> project_path; // absent for a project never saved
};

// How a tick or an immediate snapshot went.
struct TickResult {
    bool ok = true;    // the snapshot is current, or none was due
    bool warn = false; // the first failure of this autosaver's life: show WARNING_TEXT once
};

// One running copy's session: owned by the main window and used on its thread only.
// Lifecycle: construct, `start`, `tick` every AUTOSAVE_MS, `drop` after save/new/open, `close` on a
// clean exit. Recovery at start: `find_offer`; on "Recover" build the project from the entry (on a
// ProjectError call `quarantine` and show the failure), then `take` it and `save_now`, which releases
// the old session's files once this session's own snapshot is written; on "Discard" call `discard`;
// after either, `rescue` the older entries into `recovered_dir()`.
class Autosaver {
public:
    // Computes the two paths; touches no file. Without a session id a new random one is made.
    explicit Autosaver(const QString& directory, const std::optional<QString>& session = std::nullopt);

    // Creates the folder (private to the user) and writes the lock. False on a file-system error.
    bool start();
    // Refreshes the lock's modification time (and that of a taken entry); rewrites a lock that is gone.
    void heartbeat();
    // Writes the snapshot of `project` (a project record). False on any error (see last_error).
    bool write(const Json& project, const std::optional<QString>& project_path);
    // Writes only when the pair differs from the last written one or the file has gone.
    bool sync(const std::string& snapshot_text, const std::optional<QString>& project_path);
    // Forgets the last written pair and deletes the snapshot.
    void clear();
    // `release`, `clear`, then deletes the lock: nothing of this session is offered again.
    void close();

    // The window's timer: `heartbeat`, then `save_now`.
    TickResult tick(const WorkState& state);
    // Snapshots a dirty project that has work; after a successful write (or when none is due) releases
    // a taken entry. A failed write keeps the taken entry and is retried at the next tick.
    TickResult save_now(const WorkState& state);
    // After save, new project or open: deletes this session's snapshot and releases a taken entry.
    void drop();

    // Recoverable snapshots of other sessions, split for the offer; absent when there are none.
    std::optional<RecoveryOffer> find_offer() const;
    // Holds `entry` as the work now open in the window and marks its lock as this session's, so no
    // other copy offers it. False (nothing held) when its session turned out to be alive or its
    // snapshot is gone.
    bool take(const Entry& entry);
    // Deletes a taken entry's files and holds none.
    void release();
    const std::optional<Entry>& taken() const { return _taken; }

    const QString& directory() const { return _directory; }
    const QString& session() const { return _session; }
    const QString& path() const { return _path; }
    const QString& lock() const { return _lock; }
    const std::optional<QString>& last_error() const { return _last_error; }

private:
    bool write_lock(const QString& path);
    TickResult result(bool ok);

    QString _directory;
    QString _session;
    QString _path;
    QString _lock;
    double _started = 0.0;
    std::optional<QString> _last_error;
    struct Written {
        std::string text;
        std::optional<QString> project_path;
    };
    std::optional<Written> _last;
    std::optional<Entry> _taken;
    bool _warned = false;
};

// ---- Module operations ---------------------------------------------------------------------------

// A new session id: 128 random bits from the system's secure source as a version-4 UUID written as 32
// lower-case hexadecimal digits.
QString new_session_id();
// "{app data}/Autosave" and "{app data}/Recovered projects".
QString autosave_dir();
QString recovered_dir();

// Snapshots of sessions that are not alive (leaving out `own_session`), newest first. Also tidies the
// folder: unreadable snapshots set aside as ".corrupt", dead locks without a snapshot and ".part"
// files older than JUNK_AGE deleted. A folder that is not private to this user yields nothing and is
// left untouched; snapshot files that are not regular files owned by this user are never offered.
std::vector<Entry> find_recoverable(const QString& folder, const std::optional<QString>& own_session = std::nullopt,
                                    std::optional<double> now = std::nullopt);
// Whether the session that owns `lock_path` is alive: a readable lock refreshed within HEARTBEAT_TTL
// whose process is alive.
bool session_alive(const QString& lock_path, std::optional<double> now = std::nullopt);
// Deletes the entry's snapshot and lock.
void discard(const Entry& entry);
// Sets the entry's snapshot aside as ".corrupt" (deletes it when that fails) and deletes its lock.
void quarantine(const Entry& entry);
// Writes the entry's project as an ordinary project file (crash-safe). False on failure.
bool export_entry(const Entry& entry, const QString& destination);
// Saves the entries as "{stem} (recovered {yyyy-MM-dd HHmm}){ext}" files in `folder` and discards
// them; a clash adds " 2", " 3", ... A file-system error ends the loop. Returns how many were saved.
int rescue(const std::vector<Entry>& entries, const QString& folder,
           const QString& extension = QString::fromLatin1(PROJECT_EXT));
// The liveness test of a process id: signal 0, never any other signal. Ids that are not positive
// process ids are not alive; permission denied counts as alive.
bool pid_alive(long long pid);

// Whether the project holds clips, media, markers, captions or LUTs (part of `WorkState::has_work`).
bool holds_work(const Project& project);
// The project path to reopen a recovered entry with: its `project_path` while that folder exists.
std::optional<QString> recovered_path(const Entry& entry);

// Texts of the recovery dialogs.
QString offer_details(const Entry& entry); // "\"{name}\" had unsaved changes, last autosaved {date}.\n\n..."
QString recovery_failed_text(const QString& error);
QString more_recovered_text(int count, const QString& folder);

} // namespace autosave
} // namespace qv
