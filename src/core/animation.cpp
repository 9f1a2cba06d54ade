#include "core/animation.h"

namespace qv {

AnimationHalves split_animation(const Json& animation, double /*left_duration*/, double /*right_duration*/) {
    AnimationHalves halves{Json::object(), Json::object()};
    if (!animation.is_object())
        return halves;
    if (animation.contains("combo")) {
        for (auto it = animation.begin(); it != animation.end(); ++it) {
            if (it.key().rfind("combo", 0) == 0) {
                halves.left[it.key()] = it.value();
                halves.right[it.key()] = it.value();
            }
        }
        return halves;
    }
    for (auto it = animation.begin(); it != animation.end(); ++it) {
        if (it.key().rfind("in", 0) == 0)
            halves.left[it.key()] = it.value();
        else if (it.key().rfind("out", 0) == 0)
            halves.right[it.key()] = it.value();
    }
    return halves;
}

} // namespace qv
