#include "core/project/titles.h"

#include "core/project.h"

#include <algorithm>
#include <cmath>

namespace qv {

const Json TITLE_DEFAULTS = {
    {"text", "Title"},     {"font", ""},         {"size", 96},        {"bold", true},
    {"italic", false},     {"color", "#FFFFFF"}, {"align", "center"}, {"pos_x", 0.5},
    {"pos_y", 0.5},        {"stroke", true},     {"box", false},      {"box_color", "#000000"},
    {"box_opacity", 0.55},
};

const std::vector<TitlePreset> TITLE_PRESETS = {
    {QStringLiteral("Title"), {{"text", "Your Title"}, {"size", 128}, {"pos_y", 0.45}}},
    {QStringLiteral("Lower third"),
     {{"text", "Name\nRole or caption"},
      {"size", 60},
      {"bold", false},
      {"align", "left"},
      {"pos_x", 0.3},
      {"pos_y", 0.83},
      {"stroke", false},
      {"box", true}}},
    {QStringLiteral("Subtitle"), {{"text", "Subtitle text"}, {"size", 56}, {"bold", false}, {"pos_y", 0.9}}},
};

Json title_style(const Json& stored) {
    Json style = TITLE_DEFAULTS;
    if (stored.is_object())
        for (auto it = stored.begin(); it != stored.end(); ++it)
            style[it.key()] = it.value();
    return style;
}

namespace {

// Row rules of the picture layers that placing a title needs, kept to what a title placement asks.
constexpr double FREE_EPS = 1e-9;

bool row_locked(const Project& project, int row) {
    return row >= 0 && row < static_cast<int>(project.tracks.size()) && project.tracks[size_t(row)].locked;
}

bool row_takes_text(const Project& project, int row) {
    if (row < 0 || row >= static_cast<int>(project.tracks.size()))
        return false;
    const Track& track = project.tracks[size_t(row)];
    if (!track.type.isEmpty())
        return track.type != QLatin1String("audio");
    return track.kind != QLatin1String("audio");
}

bool row_is_free(const Project& project, int row, double start, double duration) {
    for (const auto& c : project.clips)
        if (c->track == row && !(start + duration <= c->start + FREE_EPS || start >= c->end() - FREE_EPS))
            return false;
    return true;
}

bool covered_from_above(const Project& project, int row, double start, double duration) {
    for (const auto& c : project.clips)
        if (c->track < row && c->start < start + duration - FREE_EPS && c->end() > start + FREE_EPS)
            return true;
    return false;
}

// The free start nearest to `start` on a row: 0, the clips' ends, then their starts less the duration,
// the earliest candidate winning a tie.
double nearest_free_start(const Project& project, int row, double start, double duration) {
    start = std::max(0.0, start);
    auto free_at = [&](double s) { return s >= -FREE_EPS && row_is_free(project, row, s, duration); };
    if (free_at(start))
        return start;
    std::vector<const Clip*> others;
    for (const auto& c : project.clips)
        if (c->track == row)
            others.push_back(c.get());
    std::stable_sort(others.begin(), others.end(), [](const Clip* a, const Clip* b) { return a->start < b->start; });
    std::vector<double> candidates = {0.0};
    for (const Clip* c : others)
        candidates.push_back(c->end());
    for (const Clip* c : others)
        candidates.push_back(c->start - duration);
    std::optional<double> best;
    for (double s : candidates)
        if (free_at(s) && (!best || std::fabs(s - start) < std::fabs(*best - start)))
            best = s;
    if (best)
        return *best;
    return others.empty() ? 0.0 : others.back()->end();
}

int picture_row_count(const Project& project) {
    return static_cast<int>(std::count_if(project.tracks.begin(), project.tracks.end(),
                                          [](const Track& t) { return t.kind == QLatin1String("video"); }));
}

void rename_rows(Project& project) {
    const int pictures = picture_row_count(project);
    const int sounds = static_cast<int>(project.tracks.size()) - pictures;
    int picture_index = 0, sound_index = 0;
    for (Track& t : project.tracks) {
        if (t.kind == QLatin1String("video")) {
            const int from_bottom = pictures - picture_index++;
            if (project.typed)
                t.name = pictures == 1 ? QStringLiteral("Video") : QStringLiteral("Layer %1").arg(from_bottom);
            else
                t.name = QStringLiteral("V%1").arg(from_bottom);
        } else {
            ++sound_index;
            if (project.typed)
                t.name = sounds == 1 ? QStringLiteral("Audio") : QStringLiteral("Audio %1").arg(sound_index);
            else
                t.name = QStringLiteral("A%1").arg(sound_index);
        }
    }
}

// A new empty picture row at `index` (inside the picture block); the clips below move down with their rows.
int insert_picture_row(Project& project, int index) {
    index = std::clamp(index, 0, picture_row_count(project));
    for (auto& c : project.clips)
        if (c->track >= index)
            ++c->track;
    Track track;
    track.kind = QStringLiteral("video");
    if (project.typed)
        track.type = QStringLiteral("video");
    project.tracks.insert(project.tracks.begin() + index, track);
    rename_rows(project);
    return index;
}

int topmost_picture_row(const Project& project) {
    for (size_t i = 0; i < project.tracks.size(); ++i)
        if (project.tracks[i].kind == QLatin1String("video"))
            return static_cast<int>(i);
    return 0;
}

} // namespace

Clip* Project::add_title(double start, double duration, std::optional<int> track, const Json& style) {
    if (!media_item(TEXT_MEDIA_ID))
        put_media({TEXT_MEDIA_ID, QString(), TEXT_KIND, TEXT_DEFAULT_DURATION});
    // Nothing on the timeline may be shorter than MIN_CLIP or sit at an undefined time.
    duration = std::isfinite(duration) ? std::max(MIN_CLIP, duration) : TEXT_DEFAULT_DURATION;
    start = std::isfinite(start) ? start : 0.0;

    int row;
    if (track && row_takes_text(*this, *track)) {
        row = *track;
        start = nearest_free_start(*this, row, start, duration);
    } else if (typed) {
        start = std::max(0.0, start);
        // Titles go in front: the topmost unlocked layer that takes text, when nothing is there or above.
        std::optional<int> top;
        for (int i = 0; i < static_cast<int>(tracks.size()) && !top; ++i)
            if (row_takes_text(*this, i) && !row_locked(*this, i))
                top = i;
        if (top && row_is_free(*this, *top, start, duration) && !covered_from_above(*this, *top, start, duration))
            row = *top;
        else
            row = insert_picture_row(*this, 0);
    } else {
        start = std::max(0.0, start);
        row = topmost_picture_row(*this);
        if (!row_is_free(*this, row, start, duration)) {
            int i = row;
            while (row_takes_text(*this, i + 1) && !row_is_free(*this, i + 1, start, duration))
                ++i;
            row = insert_picture_row(*this, i + 1);
        }
    }

    Clip clip;
    clip.id = _new_id(QStringLiteral("c"));
    clip.media_id = TEXT_MEDIA_ID;
    clip.track = row;
    clip.start = start;
    clip.in_point = 0.0;
    clip.duration = duration;
    clip.title = title_style(style);
    return add_clip_record(std::move(clip));
}

bool Project::set_title(const QString& clip_id, const Json& style) {
    Clip* c = clip(clip_id);
    if (!c || !c->title || row_locked(*this, c->track))
        return false;
    if (style.is_object())
        for (auto it = style.begin(); it != style.end(); ++it)
            (*c->title)[it.key()] = it.value();
    return true;
}

// ---- caption cues ----------------------------------------------------------------------------------

const std::vector<Caption>& Project::set_captions(const std::vector<Caption>& cues) {
    std::vector<Caption> checked;
    checked.reserve(cues.size());
    for (const Caption& cue : cues)
        checked.push_back(Caption::make(cue.start, cue.end, cue.text, cue.identifier));
    std::stable_sort(checked.begin(), checked.end());
    captions = std::move(checked);
    return captions;
}

const std::vector<Caption>& Project::set_captions(const Json& records) {
    std::vector<Caption> cues;
    if (records.is_array())
        for (const Json& record : records)
            cues.push_back(Caption::from_dict(record));
    else if (!records.is_null())
        throw SrtError("Caption cues must be a list of records");
    return set_captions(cues);
}

const std::vector<Caption>& Project::import_srt(const QString& path, bool strict) {
    return set_captions(qv::import_srt(path, strict));
}

QString Project::export_srt(const QString& path) const {
    return qv::export_srt(captions, path);
}

} // namespace qv
