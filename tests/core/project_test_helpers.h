#pragma once

// Small builders for model tests: media and clips put straight into a project, and the row facts the
// invariants talk about.
#include "core/project.h"

#include <algorithm>
#include <vector>

namespace qv::test {

inline QString add_test_media(Project& p, const QString& kind, double duration, bool has_audio = false) {
    MediaItem m;
    m.path = QStringLiteral("/media/%1.%2").arg(p.media().size()).arg(kind);
    m.kind = kind;
    m.duration = duration;
    m.has_audio = has_audio;
    return p.add_media(m)->id;
}

// A clip record placed exactly where asked, bypassing the placement rules.
inline Clip* put_clip(Project& p, const QString& media_id, int track, double start, double duration,
                      double in_point = 0.0) {
    Clip c;
    c.id = p._new_id(QStringLiteral("c"));
    c.media_id = media_id;
    c.track = track;
    c.start = start;
    c.duration = duration;
    c.in_point = in_point;
    return p.add_clip_record(c);
}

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
