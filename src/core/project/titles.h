#pragma once

#include "core/json.h"

#include <QString>

#include <vector>

namespace qv {

// The title style of a new title clip, in record order: "text", "font", "size" (pixels on a frame 1080
// high), "bold", "italic", "color", "align", "pos_x", "pos_y", "stroke", "box", "box_color", "box_opacity".
extern const Json TITLE_DEFAULTS;

// Ready-made styles, each laid over TITLE_DEFAULTS.
struct TitlePreset {
    QString name;
    Json values;
};
extern const std::vector<TitlePreset> TITLE_PRESETS;

// A stored title map as a title clip holds it: TITLE_DEFAULTS with the stored keys laid over them
// (keys the defaults lack are kept, after the others). Anything but a map counts as an empty map.
Json title_style(const Json& stored);

} // namespace qv
