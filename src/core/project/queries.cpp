// What is seen and heard at a time, in which order, and what a clip in a transition paints. The
// playback engine and the monitor ask these many times a second and the export builds its graph from
// the same answers, so each is one pass over the clip list that tests times before anything dearer.
#include "core/animation.h"
#include "core/project.h"
#include "core/project/transition_scan.h"

#include <algorithm>

namespace qv {

namespace {

const QString VIDEO = QStringLiteral("video");
const QString AUDIO = QStringLiteral("audio");
const QString IMAGE = QStringLiteral("image");

bool at(const Clip& c, double t) {
    return c.start <= t && t < c.end();
}

bool bottom_first(const Clip* a, const Clip* b) {
    return a->track != b->track ? a->track > b->track : a->start < b->start;
}

bool top_first(const Clip* a, const Clip* b) {
    return a->track != b->track ? a->track < b->track : a->start < b->start;
}

struct PictureRule {
    bool include_hidden;
    bool titles;
    bool held;
};

bool painted_kind(const Project& project, const Clip& c, PictureRule rule) {
    if (c.is_title() && !rule.titles)
        return false;
    if (c.track < 0 || c.track >= static_cast<int>(project.tracks.size()))
        return false;
    const Track& row = project.tracks[static_cast<size_t>(c.track)];
    if (row.kind != VIDEO || (row.hidden && !rule.include_hidden))
        return false;
    const MediaItem* m = project.media_item(c.media_id);
    return m && (m->kind == VIDEO || m->kind == IMAGE || (rule.titles && m->kind == TEXT_KIND));
}

// The stack of pictures (and, when asked, titles) at t, with the clips held under transitions when
// asked. One pass gathers the clips at t, the incoming transitions and the clips that may be held.
std::vector<const Clip*> pictures_at(const Project& project, double t, PictureRule rule) {
    detail::HeldScan scan(t);
    std::vector<const Clip*> candidates; // in clip-list order: at t, or possibly held
    for (const auto& owned : project.clips) {
        const Clip* c = owned.get();
        if (rule.held) {
            if (scan.consider(*c) || at(*c, t))
                candidates.push_back(c);
        } else if (at(*c, t)) {
            candidates.push_back(c);
        }
    }
    std::vector<const Clip*> held;
    if (rule.held) {
        held = scan.held(project);
        // Only a record edited outside the operations can hold a clip beyond the scan's window.
        if (std::any_of(held.begin(), held.end(), [&](const Clip* h) { return !scan.kept(h); })) {
            candidates.clear();
            for (const auto& owned : project.clips)
                candidates.push_back(owned.get());
        }
    }
    std::vector<const Clip*> found;
    for (const Clip* c : candidates) {
        if (!at(*c, t) && std::find(held.begin(), held.end(), c) == held.end())
            continue;
        if (painted_kind(project, *c, rule))
            found.push_back(c);
    }
    std::stable_sort(found.begin(), found.end(), bottom_first);
    return found;
}

bool starts_with_out(const std::string& key) {
    return key.compare(0, 3, "out") == 0;
}

} // namespace

std::vector<const Clip*> Project::track_clips(int track, const std::optional<QString>& ignore) const {
    std::vector<const Clip*> row;
    for (const auto& c : clips)
        if (c->track == track && !(ignore && c->id == *ignore))
            row.push_back(c.get());
    std::stable_sort(row.begin(), row.end(), [](const Clip* a, const Clip* b) { return a->start < b->start; });
    return row;
}

const Clip* Project::clip_at(int track, double t) const {
    for (const auto& c : clips)
        if (c->track == track && at(*c, t))
            return c.get();
    return nullptr;
}

const Clip* Project::top_video_clip_at(double t) const {
    // The first clip at t on each row decides that row, as `clip_at` would; a title there passes the
    // question on to the row below.
    const int rows = static_cast<int>(tracks.size());
    std::vector<const Clip*> first(static_cast<size_t>(rows), nullptr);
    for (const auto& c : clips)
        if (at(*c, t) && c->track >= 0 && c->track < rows && !first[static_cast<size_t>(c->track)])
            first[static_cast<size_t>(c->track)] = c.get();
    for (int i = 0; i < rows; ++i) {
        const Track& row = tracks[static_cast<size_t>(i)];
        if (row.kind == AUDIO || row.hidden)
            continue;
        const Clip* c = first[static_cast<size_t>(i)];
        if (c && !c->is_title())
            return c;
    }
    return nullptr;
}

FitBox Project::fit_box(const Clip& clip, std::optional<double> t_clip) const {
    double picture_w = width, picture_h = height;
    if (const MediaItem* m = media_item(clip.media_id); m && m->width > 0 && m->height > 0) {
        picture_w = m->width;
        picture_h = m->height;
    }
    const double fit = std::min(width / picture_w, height / picture_h);
    double x = clip.pos_x, y = clip.pos_y, scale = clip.scale;
    if (t_clip) {
        for (const KeyframeValue& v : clip.props_at(*t_clip)) {
            if (v.name == QLatin1String("pos_x"))
                x = v.value;
            else if (v.name == QLatin1String("pos_y"))
                y = v.value;
            else if (v.name == QLatin1String("scale"))
                scale = v.value;
        }
    }
    return {x, y, picture_w * fit * scale / width, picture_h * fit * scale / height};
}

std::vector<const Clip*> Project::video_clips_at(double t, bool include_hidden, bool held) const {
    return pictures_at(*this, t, {include_hidden, false, held});
}

std::vector<const Clip*> Project::visual_clips_at(double t) const {
    return pictures_at(*this, t, {false, true, true});
}

namespace {

RenderedClip rendered(const Clip& clip, const detail::TransitionNeighbours& neighbours) {
    const std::optional<ActiveTransition>& in = neighbours.in;
    const bool held_out = neighbours.out != nullptr;
    if (!in && !held_out)
        return RenderedClip::original(clip);
    Json anim = Json::object();
    for (auto it = clip.animation.begin(); clip.animation.is_object() && it != clip.animation.end(); ++it) {
        // Held under the next clip's transition, the last frame must stay: no Out animation. A
        // transition in replaces any In or Combo animation.
        const bool out_key = starts_with_out(it.key());
        if ((held_out && out_key) || (in && !out_key))
            continue;
        anim[it.key()] = it.value();
    }
    if (in) {
        if (const Json* type = json_find(clip.transition, "type"))
            anim["in"] = *type;
        anim["in_dur"] = in->length;
    }
    Clip copy = clip;
    copy.animation = clean(anim);
    return RenderedClip::copy(std::move(copy));
}

} // namespace

RenderedClip Project::render_clip(const Clip& clip) const {
    return rendered(clip, detail::transition_neighbours(*this, clip));
}

std::vector<RenderedClip> Project::rendered_clips_at(double t) const {
    const std::vector<const Clip*> stack = visual_clips_at(t);
    // The painted clips' neighbours are all gathered in one more pass, each clip offered only to the
    // painted clips of its own row.
    std::vector<detail::NeighbourScan> scans;
    scans.reserve(stack.size());
    std::vector<std::vector<size_t>> by_row(tracks.size());
    for (const Clip* c : stack) {
        by_row[static_cast<size_t>(c->track)].push_back(scans.size());
        scans.emplace_back(*c);
    }
    for (const auto& c : clips)
        if (c->track >= 0 && c->track < static_cast<int>(by_row.size()))
            for (size_t k : by_row[static_cast<size_t>(c->track)])
                scans[k].consider(*c);
    std::vector<RenderedClip> painted;
    painted.reserve(stack.size());
    for (size_t k = 0; k < stack.size(); ++k)
        painted.push_back(rendered(*stack[k], scans[k].result(*this)));
    return painted;
}

std::vector<MediaItem> Project::library() const {
    std::vector<MediaItem> items;
    for (const MediaItem& m : _media)
        if (m.kind != TEXT_KIND)
            items.push_back(m);
    return items;
}

std::vector<const Clip*> Project::audible_clips_at(double t) const {
    const int rows = static_cast<int>(tracks.size());
    std::vector<const Clip*> found;
    for (const auto& owned : clips) {
        const Clip* c = owned.get();
        if (!at(*c, t) || c->is_title() || c->volume <= TIME_EPS || c->track < 0 || c->track >= rows)
            continue;
        if (tracks[static_cast<size_t>(c->track)].muted)
            continue;
        const MediaItem* m = media_item(c->media_id);
        if (!m || !m->has_audio || !(m->kind == VIDEO || m->kind == AUDIO))
            continue;
        found.push_back(c);
    }
    std::stable_sort(found.begin(), found.end(), top_first);
    return found;
}

} // namespace qv
