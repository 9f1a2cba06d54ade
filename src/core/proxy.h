#pragma once

#include "core/ffmpeg_tools.h"

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace qv {

struct MediaItem;

namespace proxy {

// Encoding a proxy failed, or FFmpeg is missing; the message is FFmpeg's last error line.
class ProxyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr const char* FOLDER = "Proxies";
constexpr const char* EXT = ".mp4";
constexpr const char* PART = ".part";
constexpr int VERSION = 1;
constexpr int LONG_SIDE = 960;
constexpr int AUTO_LONG_SIDE = 1920;
constexpr double AUTO_FPS = 60.5;

// The cache folder inside the per-user application-data folder.
QString cache_dir(const QString& app_data_dir);
// Whether a media item should get a proxy; `force` asks for every video larger than a proxy.
bool needs_proxy(const MediaItem& media, bool force = false);
// "{stem}_{digest}.mp4": the digest covers the source's absolute path, size and modification time,
// so a changed or moved source simply has no proxy. The file may not exist.
QString proxy_path(const QString& source, const QString& folder);
// The stem part of a proxy name for a source.
QString proxy_stem(const QString& source);
// The finished proxy's path, or absent (no folder, no proxy, source gone, any file-system error).
std::optional<QString> lookup(const QString& source, const QString& folder);
// The command that writes a proxy of `source` to `out`; throws ProxyError without ffmpeg or for a
// source that is not a local regular file.
FfmpegCommand build_command(const QString& source, const QString& out, int long_side = LONG_SIDE);
// Makes the proxy (blocking) and returns its path; absent when `cancelled` answered yes. FFmpeg writes
// to "{proxy}.part", which becomes the proxy by one rename only after a complete, synced encode: an
// interrupted job leaves nothing a later lookup would take for a finished proxy. Throws ProxyError.
std::optional<QString> make(const QString& source, const QString& folder, double duration = 0.0,
                            const std::function<void(double)>& progress = {},
                            const std::function<bool()>& cancelled = {});
// Total bytes of the files in the folder.
qint64 cache_size(const QString& folder);
// Deletes every proxy and leftover partial file; returns how many were removed.
int clear(const QString& folder);

} // namespace proxy
} // namespace qv
