/*
 * Creates and restyles title clips and replaces, reads and writes the caption cues. A new title
 * first makes sure the shared text media exists, then gets a legal time and a row, and only then
 * becomes a clip with a complete style. Later edits lay single keys over that style. Each way of
 * loading captions ends in the same list setter, which rebuilds and sorts the cues before they
 * replace the old ones.
 */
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
    // A stored {"size": 60} changes the size alone. Values are taken as they come, without a check
    // of type or range.
    if (stored.is_object())
        for (auto it = stored.begin(); it != stored.end(); ++it)
            style[it.key()] = it.value();
    return style;
}

Clip* Project::add_title(double start, double duration, std::optional<int> track, const Json& style) {
    // All title clips point at this one media item, which has no file and is made when the first
    // title needs it.
    if (!media_item(TEXT_MEDIA_ID))
        put_media({TEXT_MEDIA_ID, QString(), TEXT_KIND, TEXT_DEFAULT_DURATION});
    // Nothing on the timeline may be shorter than MIN_CLIP or sit at an undefined time.
    duration = std::isfinite(duration) ? std::clamp(duration, MIN_CLIP, MAX_TIME) : TEXT_DEFAULT_DURATION;
    start = std::clamp(hold_time(start), 0.0, MAX_TIME);

    int row;
    // A row asked for that takes titles is kept, and the title slides in time to a free place. The
    // other two branches keep the time and look for a row instead.
    if (track && track_accepts(*track, TEXT_KIND)) {
        row = *track;
        start = resolve_start(row, start, duration);
    } else if (typed) {
        // Titles go in front: the topmost unlocked layer when it is free there and nothing above
        // covers it, else a new layer on top.
        start = std::max(0.0, start);
        row = find_layer(TEXT_KIND, first_track_for(TEXT_KIND), start, duration, std::nullopt, true);
    } else {
        start = std::max(0.0, start);
        // Untyped projects try the topmost picture row, and add a layer near it when that time is
        // taken.
        row = first_track_for(TEXT_KIND).value_or(0);
        if (!is_free(row, start, duration))
            row = new_layer(QStringLiteral("video"), row, start, duration);
    }

    // The row is settled before the clip exists. Finding it may insert a row and renumber the
    // clips already in the project, which this one must not be part of yet.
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

// Lays the given keys over the clip's style and leaves the rest. True means that the title could
// be edited, not that a value differs.
bool Project::set_title(const QString& clip_id, const Json& style) {
    Clip* c = clip(clip_id);
    if (!c || !c->title || clip_locked(clip_id))
        return false;
    if (style.is_object())
        for (auto it = style.begin(); it != style.end(); ++it)
            (*c->title)[it.key()] = it.value();
    return true;
}

// ---- caption cues ----------------------------------------------------------------------------------

const std::vector<Caption>& Project::set_captions(const std::vector<Caption>& cues) {
    // The new list is built apart, so an exception on the way leaves the old captions in place,
    // and `cues` may even be `captions` itself.
    std::vector<Caption> checked;
    checked.reserve(cues.size());
    for (const Caption& cue : cues)
        checked.push_back(Caption::make(cue.start, cue.end, cue.text, cue.identifier));
    std::stable_sort(checked.begin(), checked.end());
    captions = std::move(checked);
    return captions;
}

// Null counts as an empty list and clears the captions; any other value that is not an array
// throws.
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
    // The qualifier is needed: inside the class the plain name would find this method instead of
    // the free function.
    return set_captions(qv::import_srt(path, strict));
}

QString Project::export_srt(const QString& path) const {
    return qv::export_srt(captions, path);
}

} // namespace qv
