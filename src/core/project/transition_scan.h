#pragma once

// Transition lookups that ride along a caller's own pass over the clip list, so the rendering queries
// answer in one pass. Private to the project module.
#include "core/project.h"

#include <vector>

namespace qv::detail {

// The clips that may be held under a transition at t, and the incoming clips at t. Every clip is
// offered in clip-list order; the time tests come first, so most clips cost two comparisons.
class HeldScan {
public:
    explicit HeldScan(double t) : _t(t) {}
    // True when the clip was kept as one that may be held.
    bool consider(const Clip& clip);
    // Whether `clip` was kept as one that may be held.
    bool kept(const Clip* clip) const;
    // The held clips, in the order of the incoming clips that hold them (clip-list order).
    std::vector<const Clip*> held(const Project& project) const;

private:
    double _t;
    std::vector<const Clip*> _incoming;
    std::vector<const Clip*> _near;
};

// The transition into a clip and the clip that transitions in from it.
struct TransitionNeighbours {
    std::optional<ActiveTransition> in;
    const Clip* out = nullptr;
};

// Gathers, on one clip's row, what may end at its start (where a transition into it starts from), what
// starts at its end with a transition, and what ends near its end (where those could start from).
class NeighbourScan {
public:
    explicit NeighbourScan(const Clip& clip) : _clip(&clip), _start(clip.start), _end(clip.end()) {}
    void consider(const Clip& c);
    TransitionNeighbours result(const Project& project) const;

private:
    const Clip* _clip;
    double _start;
    double _end;
    std::vector<const Clip*> _before;
    std::vector<const Clip*> _incoming;
    std::vector<const Clip*> _beside;
};

TransitionNeighbours transition_neighbours(const Project& project, const Clip& clip);

} // namespace qv::detail
