#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// A property every input must keep; a broken one is a finding, reported like a crash.
inline void fuzz_require(bool holds, const char* what, const std::string& detail = {}) {
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %s\n%s\n", what, detail.substr(0, 4000).c_str());
    std::abort();
}
