#pragma once

#include <QString>

#include <optional>

namespace qv {

// Where the FFmpeg programs are, resolved afresh on every call; absent when not found.
std::optional<QString> ffmpeg_path();
std::optional<QString> ffprobe_path();
// Both programs were found.
bool have_ffmpeg();
// Whether this FFmpeg build offers the filter `name` (every filter counts as present without FFmpeg).
bool has_filter(const QString& name);

} // namespace qv
