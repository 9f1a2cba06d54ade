#pragma once

// The row facts the model tests and invariants talk about; projects are built with support/project_builder.h.
#include "core/project.h"
#include "support/project_builder.h"

#include <algorithm>
#include <vector>

namespace qv::test {

struct Span {
    double start;
    double end;
};

inline std::vector<Span> row_spans(const Project& p, int track) {
    std::vector<Span> spans;
    for (const auto& c : p.clips)
        if (c->track == track)
            spans.push_back({c->start, c->end()});
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    return spans;
}

// The first pair of clips of one row that overlap by more than the time tolerance, as text; empty when none.
inline QString first_overlap(const Project& p) {
    for (int t = 0; t < static_cast<int>(p.tracks.size()); ++t) {
        std::vector<Span> spans = row_spans(p, t);
        for (size_t i = 1; i < spans.size(); ++i)
            if (spans[i].start < spans[i - 1].end - 1e-9)
                return QStringLiteral("row %1: %2-%3 overlaps %4-%5")
                    .arg(t)
                    .arg(spans[i - 1].start, 0, 'g', 17)
                    .arg(spans[i - 1].end, 0, 'g', 17)
                    .arg(spans[i].start, 0, 'g', 17)
                    .arg(spans[i].end, 0, 'g', 17);
    }
    return {};
}

inline QStringList track_names(const Project& p) {
    QStringList names;
    for (const Track& t : p.tracks)
        names << t.name;
    return names;
}

} // namespace qv::test
