/*
 * Adds, finds, edits and removes timeline markers, held in one vector ordered by time and then by
 * id. Adding and updating pass times through marker_time and sort again before returning. Removing
 * one marker leaves the rest in order, so it needs no sort.
 */
#include "core/project.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

void sort_markers(std::vector<Marker>& markers) {
    std::stable_sort(markers.begin(), markers.end(),
                     [](const Marker& a, const Marker& b) { return a.time != b.time ? a.time < b.time : a.id < b.id; });
}

double marker_time(double time) {
    // NaN and the infinities become 0 first, since std::clamp would let NaN through and break the
    // ordering that sort_markers relies on.
    return std::isfinite(time) ? std::clamp(time, 0.0, MAX_TIME) : 0.0;
}

} // namespace

Marker Project::add_marker(double time, const QString& label, const QString& color,
                           const std::optional<QString>& marker_id) {
    // A given id is kept only when it is a free "mk" id, so the project still loads and every marker
    // stays addressable; the id counter moves past it so later fresh ids never meet it.
    Marker m;
    if (marker_id && valid_id(*marker_id, QLatin1String("mk")) && !marker(*marker_id)) {
        m.id = *marker_id;
        _next_id = std::max(_next_id, id_number(*marker_id) + 1);
    } else {
        m.id = _new_id(QStringLiteral("mk"));
    }
    m.time = marker_time(time);
    m.label = label;
    m.color = color;
    markers.push_back(m);
    sort_markers(markers);
    return m;
}

// The pointer leads into the vector, so adding, updating or removing a marker can leave it
// dangling or on another marker.
const Marker* Project::marker(const QString& marker_id) const {
    for (const Marker& m : markers)
        if (m.id == marker_id)
            return &m;
    return nullptr;
}

bool Project::update_marker(const QString& marker_id, std::optional<double> time, const std::optional<QString>& label,
                            const std::optional<QString>& color) {
    auto it = std::find_if(markers.begin(), markers.end(), [&](const Marker& m) { return m.id == marker_id; });
    if (it == markers.end())
        return false;
    bool changed = false;
    if (time) {
        const double t = marker_time(*time);
        // A shift of TIME_EPS or less is stored but not reported as a change.
        changed |= std::fabs(t - it->time) > TIME_EPS;
        it->time = t;
    }
    if (label) {
        changed |= *label != it->label;
        it->label = *label;
    }
    if (color) {
        changed |= *color != it->color;
        it->color = *color;
    }
    // Sorting can put another marker where `it` points, so it comes after the last use of `it`.
    sort_markers(markers);
    return changed;
}

bool Project::remove_marker(const QString& marker_id) {
    auto it = std::find_if(markers.begin(), markers.end(), [&](const Marker& m) { return m.id == marker_id; });
    if (it == markers.end())
        return false;
    markers.erase(it);
    return true;
}

} // namespace qv
