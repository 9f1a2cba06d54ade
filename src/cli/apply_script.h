#pragma once

#include "core/json.h"
#include "core/project.h"

#include <stdexcept>
#include <string>

namespace qv::cli {

// A step of an `apply` script that could not run. `usage` is true when the script itself is wrong
// (an unknown operation, a missing or mistyped argument) and false when the model refused its input
// as a whole (caption cues, SRT and copy-buffer text, unreadable files).
class StepError : public std::runtime_error {
public:
    StepError(int step, bool usage, const std::string& message)
        : std::runtime_error(message), step(step), usage(usage) {}
    int step;
    bool usage;
};

// Runs every step of `steps` (a JSON list of {"op", "args"} maps) on `project`, in order, and returns
// one compact JSON line per step with the operation and its result. Throws StepError at the first step
// that fails; the steps before it have then changed `project`.
std::string run_apply_steps(Project& project, const Json& steps);

} // namespace qv::cli
