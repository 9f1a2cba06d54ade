#pragma once

#include <QString>

namespace qv {

// Text from a file, a script or a command line made safe to show inside a one-line message: control
// characters become escapes ("\n", "\r", "\t", "\x1b", "\u2028"), so they cannot start a forged line
// or steer a terminal, and text beyond `limit` characters is cut, with its full length noted.
QString shown_text(const QString& text, int limit = 80);

// The messages the user reads when a file they chose cannot be used. Each says first, in the user's
// words, which file failed and why, and puts the detail FFmpeg or the system gave in parentheses
// after it, without the path that detail repeats.

// A file as messages name it: its base name in curly quotes, made safe to show.
QString quoted_name(const QString& path);
// What keeps a file from being read at all ("the file does not exist", "it is a folder, not a file",
// "the file is empty"); empty for a regular file with content.
QString file_problem(const QString& path);
// A tool's or the system's message without the path it starts with: "file:/a/x.mp4: Invalid data"
// and "Cannot read /a/x.mp4: it is a folder" give "Invalid data" and "it is a folder".
QString tool_detail(const QString& text, const QString& path);

// Why probing refused a media file with `error`, as a sentence that follows a colon ("the file is
// empty.", "it is not a video, audio or image file FFmpeg can read (Invalid data …).").
QString unreadable_media_text(const QString& path, const QString& error);
// "Couldn't import “x.mp4”: …" for a media file that probing refused with `error`.
QString import_failed_text(const QString& path, const QString& error);
// "The project “x.qvproj” was not opened: …" for a project file that loading refused with `error`.
QString open_failed_text(const QString& path, const QString& error);
// "Couldn't import captions from “x.srt”: …" for a caption file that reading refused with `error`; an
// empty `error` says the file held no captions.
QString captions_failed_text(const QString& path, const QString& error);

} // namespace qv
