#pragma once

#include "core/json.h"

namespace qv {

// The two animation records of a clip cut in two.
struct AnimationHalves {
    Json left;
    Json right;
};

// A Combo goes to both halves; otherwise the left half keeps the In keys and the right half the Out keys.
AnimationHalves split_animation(const Json& animation, double left_duration, double right_duration);

} // namespace qv
