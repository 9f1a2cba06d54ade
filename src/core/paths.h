#pragma once

#include <QString>

#include <optional>

namespace qv {

// Makes `path` (and missing parents) a folder private to this user: created with mode 0700, and
// accepted only when it is a real folder (not a link) owned by this user that nobody else may write.
// An existing folder of ours that is open to others is tightened to 0700. Absent when it fails.
std::optional<QString> ensure_private_dir(const QString& path);

// Creates `folder` and every missing folder above it. The system's reason when it is no folder
// afterwards, empty when it is (also when it was one already).
QString make_folders(const QString& folder);

// True when `path` is a folder owned by this user, not a link, and not writable by group or others.
bool is_private_dir(const QString& path);

// The per-user application-data folder (Qt's writable application-data location). When Qt reports
// none, a private folder of this user inside the system temporary folder stands in; never a shared one.
QString app_data_dir();

// The largest n among the entries of `folder` (files, folders and links alike, since the next name must
// be free for a file) named `prefix` + digits + `suffix` in any letter case; 0 when there is none or the
// folder cannot be listed. Numbers too long to count past are left alone.
unsigned long long highest_numbered_name(const QString& folder, const QString& prefix, const QString& suffix);

// A private, per-user folder for caches inside the system temporary folder ("{tmp}/{name}-{uid}").
// Absent when no private folder can be had there.
std::optional<QString> private_temp_dir(const QString& name);

// Prepares a headless run before the Qt application exists: the offscreen platform when none is
// chosen, and a private runtime folder when the session has none (Qt would warn on every start).
void prepare_headless_environment();

} // namespace qv
