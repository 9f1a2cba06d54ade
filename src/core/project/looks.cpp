/*
 * Adds LUT files to the project, one entry for each cleaned absolute path, and sets or clears the
 * filter record of a clip, with filters checking the path and cleaning a new record before it is
 * stored.
 */
#include "core/filters.h"
#include "core/project.h"

#include <QDir>
#include <QFileInfo>

namespace qv {

LutEntry Project::add_lut(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    filters::validate(absolute);
    for (const LutEntry& entry : luts)
        if (entry.path == absolute)
            return entry;
    luts.push_back({QFileInfo(absolute).completeBaseName(), absolute});
    return luts.back();
}

bool Project::set_filter(const QString& clip_id, const std::optional<QString>& name, double intensity,
                         const std::optional<QString>& lut) {
    Clip* c = clip(clip_id);
    if (!c || c->is_title())
        return false;
    if (c->track >= 0 && c->track < static_cast<int>(tracks.size()) && tracks[static_cast<size_t>(c->track)].locked)
        return false;
    Json wanted = Json::object();
    if (name) {
        Json record = Json::object();
        record["name"] = utf8(*name);
        if (lut)
            record["lut"] = utf8(*lut);
        record["intensity"] = intensity;
        wanted = filters::clean(record);
    }
    // The stored filter is cleaned as well, so records that clean to the same value count as no
    // change. Without a name, wanted is still the empty object here.
    if (wanted == filters::clean(c->filter))
        return false;
    c->filter = std::move(wanted);
    return true;
}

} // namespace qv
