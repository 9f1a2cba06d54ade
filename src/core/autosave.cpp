/*
 * Keeps a crash-recovery snapshot of the open project and finds the snapshots that dead sessions
 * left behind. Each session has a snapshot and a lock file named after its id; the heartbeat
 * renews the lock's modification time, and other copies treat the session as alive while that time
 * is fresh and the process runs. A tick renews the lock, then writes the snapshot if the work is
 * dirty and has changed. At recovery, find_offer scans the folder, take claims an entry by writing
 * this process into its lock, and release deletes the entry once save_now has succeeded. Failures
 * in saving are returned as false, with the text left in _last_error.
 */
#include "core/autosave.h"

#include "core/fileio.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/project.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>

namespace qv::autosave {

namespace {

// A larger file is not read at all and counts as a dead lock.
constexpr long long MAX_LOCK_BYTES = 64 * 1024;

// Wall-clock time is needed because the result is compared with file modification times and stored
// in snapshots that later runs read; a steady clock could not serve for either.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

using platform::FileFacts;

std::optional<FileFacts> file_facts(const QString& path) {
    return platform::file_facts(system_name(path));
}

// Anything whose facts can be read counts, whatever its kind, so a folder of that name also makes
// a destination taken.
bool exists(const QString& path) {
    return file_facts(path).has_value();
}

// Deletion tolerates a file that is already gone.
void remove_file(const QString& path) {
    QFile::remove(path);
}

// The crash-safe writer keeps the mode of the file it replaces, so after the first write the files
// stay owner-only; until then they sit in a folder only this user can enter.
void make_owner_only(const QString& path) {
    platform::make_owner_only(system_name(path));
}

QString private_dir_error(const QString& folder) {
    return QStringLiteral("Cannot use the autosave folder %1: it cannot be created or is not private to this user")
        .arg(QDir::toNativeSeparators(folder));
}

QString with_ext(const QString& folder, const QString& session, const char* ext) {
    return folder + '/' + session + QString::fromLatin1(ext);
}

// A lock's process id, read the way the liveness rule reads it: only whole numbers count.
std::optional<long long> lock_pid(const Json& value) {
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_unsigned())
        return value.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)
                   ? std::optional<long long>(-1)
                   : std::optional<long long>(static_cast<long long>(value.get<unsigned long long>()));
    if (value.is_number_float()) {
        double number = value.get<double>();
        // 1234.0 is accepted as process 1234, while 1234.5 is rejected. The 9e18 bound keeps the
        // cast inside long long, which ends near 9.22e18.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9e18)
            return static_cast<long long>(number);
    }
    return std::nullopt;
}

// The C locale keeps month names in English whatever the user's language, to match the English
// text around them.
QString local_time_text(double seconds, const QString& format) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0)).toLocalTime();
    return QLocale::c().toString(when, format);
}

} // namespace

// ---- Entry -----------------------------------------------------------------------------------------

QString Entry::name() const {
    if (project_path) {
        const QString base = QFileInfo(*project_path).fileName();
        // A path that ends in a slash has no file name and falls through to the general title.
        if (!base.isEmpty())
            return base;
    }
    return QStringLiteral("Untitled");
}

// ---- Module operations ---------------------------------------------------------------------------

QString new_session_id() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    unsigned char bytes[16];
    // Each 32-bit word gives four bytes, lowest first: byte 5 comes from words[1] shifted right by
    // 8.
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    // The id is 32 hex digits without dashes, so it can be used directly as a file name stem.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), 16).toHex());
}

QString autosave_dir() {
    return app_data_dir() + '/' + QString::fromLatin1(FOLDER);
}

QString recovered_dir() {
    return app_data_dir() + '/' + QString::fromLatin1(RECOVERED_FOLDER);
}

bool pid_alive(long long pid) {
    return platform::pid_alive(pid);
}

// A lock that is missing, oversized, malformed or without a whole-number pid means the session is
// dead, so its snapshot may be offered for recovery.
bool session_alive(const QString& lock_path, std::optional<double> now) {
    const std::optional<FileFacts> facts = file_facts(lock_path);
    // Kind and size are checked before reading, so that a pipe or a huge file in the folder cannot
    // stall the scan.
    if (!facts || facts->kind != platform::FileKind::Regular || facts->size > MAX_LOCK_BYTES)
        return false;
    Json record;
    try {
        record = parse_json(read_file_bytes(lock_path));
    } catch (const std::exception&) {
        return false;
    }
    if (!record.is_object())
        return false;
    const Json* pid = json_find(record, "pid");
    const std::optional<long long> value = pid ? lock_pid(*pid) : std::nullopt;
    if (!value)
        return false;
    // Both tests are needed: after a crash the system may give the same pid to another program,
    // and a lock can still be fresh just after its process died. A modification time in the future
    // gives a negative age and counts as fresh.
    return now.value_or(now_seconds()) - facts->mtime_seconds() < HEARTBEAT_TTL && pid_alive(*value);
}

// The snapshot goes first. If the process stops between the two steps, only a lock without a
// snapshot is left, which a later scan clears away; the other order would leave a snapshot that is
// offered again.
void discard(const Entry& entry) {
    remove_file(entry.path);
    remove_file(entry.lock);
}

namespace {

// Renames the file so its contents can still be examined. If the rename fails, the file is deleted
// instead.
void set_aside(const QString& path) {
    if (platform::replace_file(system_name(path), system_name(path + QString::fromLatin1(CORRUPT_EXT))) != 0)
        remove_file(path);
}

} // namespace

// Unlike discard, this tries to keep the snapshot's contents under another name; the lock has no
// further use and is deleted.
void quarantine(const Entry& entry) {
    set_aside(entry.path);
    remove_file(entry.lock);
}

// Scans in two passes and returns the newest entry first. The scan also changes the folder:
// damaged snapshots are set aside, dead locks without a snapshot are deleted, and so are old part
// files. Passing own_session keeps the caller's own files out of all this except the age test for
// part files.
std::vector<Entry> find_recoverable(const QString& folder, const std::optional<QString>& own_session,
                                    std::optional<double> now) {
    std::vector<Entry> entries;
    try {
        // Whoever else can write the folder could plant a snapshot whose project path the recovered
        // work would later be saved over, so a folder that is not ours alone is never read.
        if (!is_private_dir(folder))
            return entries;
        // One reading of the clock serves the whole scan, so every file is judged against the same
        // moment.
        const double time = now.value_or(now_seconds());
        const QString auto_ext = QString::fromLatin1(AUTOSAVE_EXT);
        const QString lock_ext = QString::fromLatin1(LOCK_EXT);
        const QString part_ext = QString::fromLatin1(PART_EXT);
        const QStringList names =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);

        // The sessions with a snapshot are collected first, so that the lock branch below can tell
        // an orphaned lock from one that still belongs to an entry. The set is not updated when a
        // snapshot is set aside, so that snapshot's lock stays until a later scan.
        QSet<QString> with_snapshot;
        for (const QString& name : names) {
            if (name.endsWith(auto_ext))
                with_snapshot.insert(name.chopped(auto_ext.size()));
        }

        for (const QString& name : names) {
            const QString path = folder + '/' + name;
            if (name.endsWith(auto_ext)) {
                const QString session = name.chopped(auto_ext.size());
                if (own_session && session == *own_session)
                    continue;
                const QString lock = with_ext(folder, session, LOCK_EXT);
                // A running session, or one that has claimed this entry through take, keeps its
                // snapshot out of the list.
                if (session_alive(lock, time))
                    continue;
                const std::optional<FileFacts> facts = file_facts(path);
                if (!facts || facts->kind != platform::FileKind::Regular || !facts->owned)
                    continue;
                std::string bytes;
                try {
                    bytes = read_file_bytes(path);
                } catch (const FileError&) {
                    continue; // unreadable for now, not proven damaged: left for a later start
                }
                Json record;
                try {
                    record = parse_json(bytes);
                } catch (const std::exception&) {
                    // The bytes were read but are not JSON, so trying again later cannot help.
                    set_aside(path);
                    continue;
                }
                const Json* project = json_find(record, "project");
                // Valid JSON without a project object has nothing to recover and is handled as
                // damaged too.
                if (!record.is_object() || !project || !project->is_object()) {
                    set_aside(path);
                    continue;
                }
                const Json* format = json_find(record, "format");
                // A snapshot in another format is skipped but left in place, since it may be
                // intact. The comparison is made as double, so 1 and 1.0 are the same format
                // number.
                if (!format || !format->is_number() || format->get<double>() != FORMAT)
                    continue;
                Entry entry;
                entry.session = session;
                entry.path = path;
                entry.lock = lock;
                entry.project = *project;
                if (const Json* project_path = json_find(record, "project_path");
                    project_path && project_path->is_string())
                    entry.project_path = qstr(project_path->get<std::string>());
                const Json* saved_at = json_find(record, "saved_at");
                double saved = saved_at && saved_at->is_number() ? saved_at->get<double>() : 0.0;
                // A missing, zero or non-finite time is replaced by the file's modification time,
                // so the entry still sorts sensibly and shows a usable date.
                entry.saved_at = std::isfinite(saved) && saved != 0.0 ? saved : facts->mtime_seconds();
                entries.push_back(std::move(entry));
            } else if (name.endsWith(lock_ext)) {
                const QString session = name.chopped(lock_ext.size());
                if ((own_session && session == *own_session) || with_snapshot.contains(session))
                    continue;
                if (!session_alive(path, time))
                    remove_file(path);
            } else if (name.endsWith(part_ext)) {
                const std::optional<FileFacts> facts = file_facts(path);
                // Part files are judged by age alone, with no look at a lock; a young one is kept
                // because its writer may still be busy.
                if (facts && time - facts->mtime_seconds() > JUNK_AGE)
                    remove_file(path);
            }
        }
    } catch (const std::exception&) {
        // A scan that cannot finish offers what it found so far.
    }
    // This also runs after an interrupted scan, so callers can rely on newest first. Entries with
    // equal times keep the name order of the listing.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.saved_at > b.saved_at; });
    return entries;
}

// Only the project itself is written, without the snapshot's format, time and pid, so the result
// is an ordinary project record.
bool export_entry(const Entry& entry, const QString& destination) {
    try {
        atomic_write_text(destination, write_json(entry.project, JsonStyle::Indented));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Saves each entry as a separate file and discards it only after its export has succeeded. The
// first failure ends the loop, leaving that entry and those after it in the autosave folder; the
// count covers just the finished ones.
int rescue(const std::vector<Entry>& entries, const QString& folder, const QString& extension) {
    int count = 0;
    try {
        const std::optional<QString> target = ensure_private_dir(folder);
        if (!target)
            return 0;
        for (const Entry& entry : entries) {
            // Only the last extension is cut, so "trip.v2.ext" gives "trip.v2".
            QString stem = entry.project_path ? QFileInfo(entry.name()).completeBaseName() : entry.name();
            // A name such as ".ext" has nothing before its last dot, so the full name is used
            // instead.
            if (stem.isEmpty())
                stem = entry.name();
            // The time is written without a colon because Windows does not allow one in file
            // names.
            const QString label = stem + QStringLiteral(" (recovered ") +
                                  local_time_text(entry.saved_at, QStringLiteral("yyyy-MM-dd HHmm")) + ')';
            QString destination = *target + '/' + label + extension;
            // Two entries with the same name and minute would get the same label, and the write
            // would replace the first file. The second therefore gets " 2" at the end, the third "
            // 3".
            for (int n = 2; exists(destination); ++n)
                destination = *target + '/' + label + ' ' + QString::number(n) + extension;
            if (!export_entry(entry, destination))
                break;
            discard(entry);
            ++count;
        }
    } catch (const std::exception&) {
    }
    return count;
}

bool holds_work(const Project& project) {
    // The hidden placeholder that title clips use is no imported media: left behind alone it is no work.
    const bool media = std::any_of(project.media().begin(), project.media().end(),
                                   [](const MediaItem& item) { return item.kind != TEXT_KIND; });
    return media || !project.clips.empty() || !project.markers.empty() || !project.captions.empty() ||
           !project.luts.empty();
}

std::optional<QString> recovered_path(const Entry& entry) {
    if (!entry.project_path || entry.project_path->isEmpty())
        return std::nullopt;
    // Only the parent folder has to exist; the project file itself may be gone, since saving can
    // create it again. A path on a drive that is no longer mounted gives no result.
    if (!QFileInfo(QFileInfo(*entry.project_path).absolutePath()).isDir())
        return std::nullopt;
    return entry.project_path;
}

QString offer_details(const Entry& entry) {
    return '"' + entry.name() + QStringLiteral("\" had unsaved changes, last autosaved ") +
           local_time_text(entry.saved_at, QStringLiteral("dd MMM yyyy, HH:mm")) +
           QStringLiteral(".\n\nDo you want to recover them?");
}

QString recovery_failed_text(const QString& error) {
    return QStringLiteral("The autosaved project could not be read:\n\n") + error;
}

QString more_recovered_text(int count, const QString& folder) {
    return QString::number(count) +
           QStringLiteral(" older unsaved project(s) from earlier sessions were saved as files in:\n\n") +
           QDir::toNativeSeparators(folder);
}

// ---- Autosaver -------------------------------------------------------------------------------------

Autosaver::Autosaver(const QString& directory, const std::optional<QString>& session)
    : _directory(QDir(directory).absolutePath()), _session(session.value_or(new_session_id())),
      _path(with_ext(_directory, _session, AUTOSAVE_EXT)), _lock(with_ext(_directory, _session, LOCK_EXT)),
      _started(now_seconds()) {}

// Serves both this session's lock and the lock of a taken entry; in either case the pid written is
// that of this process, which is what makes session_alive report the entry as claimed.
bool Autosaver::write_lock(const QString& path) {
    try {
        Json record = json_map(2);
        json_put(record, "pid", platform::current_pid());
        json_put(record, "started", _started);
        atomic_write_text(path, write_json(record, JsonStyle::Compact));
        make_owner_only(path);
        return true;
    } catch (const std::exception& error) {
        _last_error = QString::fromStdString(error.what());
        return false;
    }
}

bool Autosaver::start() {
    try {
        // The folder must exist and be private before anything is written into it, so this check
        // comes before the lock.
        if (!ensure_private_dir(_directory)) {
            _last_error = private_dir_error(_directory);
            return false;
        }
        return write_lock(_lock);
    } catch (const std::exception& error) {
        _last_error = QString::fromStdString(error.what());
        return false;
    }
}

void Autosaver::heartbeat() {
    // Touching renews the modification time that session_alive measures, so this has to run more
    // often than HEARTBEAT_TTL. If the lock has vanished, start creates it again, along with the
    // folder if needed.
    if (!platform::touch(system_name(_lock)))
        start();
    // A taken entry stays claimed by this session until its work is safe in this session's snapshot.
    if (_taken && !platform::touch(system_name(_taken->lock)) && exists(_taken->path))
        write_lock(_taken->lock);
}

bool Autosaver::write(const Json& project, const std::optional<QString>& project_path) {
    try {
        if (!project.is_object()) {
            _last_error = QStringLiteral("The project to autosave is not a project record");
            return false;
        }
        if (!ensure_private_dir(_directory)) {
            _last_error = private_dir_error(_directory);
            return false;
        }
        Json record = json_map(5);
        json_put(record, "format", FORMAT);
        json_put(record, "saved_at", now_seconds());
        json_put(record, "pid", platform::current_pid());
        // A project that was never saved gets null here; the scan accepts only strings, so the
        // entry comes back without a path and is called "Untitled".
        json_put(record, "project_path", project_path ? Json(utf8(*project_path)) : Json(nullptr));
        json_put(record, "project", project);
        atomic_write_text(_path, write_json(record, JsonStyle::Compact));
        make_owner_only(_path);
        // The error is cleared only after a complete write, so after a failure its text stays
        // available to the caller.
        _last_error.reset();
        return true;
    } catch (const std::exception& error) {
        _last_error = QString::fromStdString(error.what());
        return false;
    } catch (...) {
        _last_error = QStringLiteral("The snapshot could not be written");
        return false;
    }
}

bool Autosaver::sync(const std::string& snapshot_text, const std::optional<QString>& project_path) {
    // A snapshot deleted behind this session's back (another copy that judged it dead) is rewritten
    // even when the work has not changed since.
    if (_last && _last->text == snapshot_text && _last->project_path == project_path && exists(_path))
        return true;
    // The text is parsed so that the project is nested as an object; the scan would set aside a
    // snapshot whose project is a plain string.
    Json project;
    try {
        project = parse_json(snapshot_text);
    } catch (const std::exception& error) {
        _last_error = QStringLiteral("The project could not be serialised: ") + QString::fromStdString(error.what());
        return false;
    }
    if (!write(project, project_path))
        return false;
    // Recorded only after a successful write, so a failed snapshot is tried again on the next call
    // even if the text has not changed.
    _last = Written{snapshot_text, project_path};
    return true;
}

// Forgetting the last write makes the next sync write again even for identical text. The lock
// stays, as the session goes on.
void Autosaver::clear() {
    _last.reset();
    remove_file(_path);
}

// The session's own lock is removed last, so that no other copy finds its snapshot without a live
// lock and offers it for recovery.
void Autosaver::close() {
    release();
    clear();
    remove_file(_lock);
}

// Only the first failure asks for a warning; later ones return ok as false without it, so a full
// disk does not bring up a message on every tick.
TickResult Autosaver::result(bool ok) {
    TickResult outcome;
    outcome.ok = ok;
    if (!ok && !_warned) {
        _warned = true;
        outcome.warn = true;
    }
    return outcome;
}

// The lock is renewed before the snapshot is written, and a heartbeat that throws is ignored,
// because saving the work matters more than the lock.
TickResult Autosaver::tick(const WorkState& state) {
    try {
        heartbeat();
    } catch (...) {
    }
    return save_now(state);
}

// With nothing to save, this goes straight to release, which deletes a taken entry. Work recovered
// from an entry must therefore be reported as dirty until it has been saved.
TickResult Autosaver::save_now(const WorkState& state) {
    try {
        if (state.dirty && state.has_work) {
            if (!state.snapshot) {
                _last_error = QStringLiteral("No snapshot of the project was given");
                return result(false);
            }
            // Returning here on failure keeps the taken entry's files, which may still be the only
            // copy of that work.
            if (!sync(state.snapshot(), state.project_path))
                return result(false);
        }
        release();
        return result(true);
    } catch (const std::exception& error) {
        _last_error = QString::fromStdString(error.what());
    } catch (...) {
        _last_error = QStringLiteral("The snapshot could not be written");
    }
    return result(false);
}

// Deletes this session's snapshot and any taken entry but, unlike close, keeps the lock, so the
// session can go on autosaving.
void Autosaver::drop() {
    clear();
    release();
}

std::optional<RecoveryOffer> Autosaver::find_offer() const {
    std::vector<Entry> entries = find_recoverable(_directory, _session);
    if (entries.empty())
        return std::nullopt;
    RecoveryOffer offer;
    // The scan sorts newest first, so the front entry is the main offer and the rest are moved to
    // older in the same order.
    offer.newest = std::move(entries.front());
    offer.older.assign(std::make_move_iterator(entries.begin() + 1), std::make_move_iterator(entries.end()));
    return offer;
}

bool Autosaver::take(const Entry& entry) {
    // The entry is checked again because time may have passed since the scan: another copy may
    // have claimed it or removed its snapshot.
    if (entry.session == _session || !exists(entry.path) || session_alive(entry.lock))
        return false;
    // Claiming the lock makes the entry alive to every other copy while this one holds it; when the
    // claim cannot be written the work is still recovered here, at worst offered twice.
    write_lock(entry.lock);
    // The copy lets heartbeat keep renewing the claim and tells release which files to delete.
    _taken = entry;
    return true;
}

// Does nothing when no entry is held, so save_now can call it on every successful pass. After it
// the entry can no longer be recovered from disk.
void Autosaver::release() {
    if (!_taken)
        return;
    discard(*_taken);
    _taken.reset();
}

} // namespace qv::autosave
