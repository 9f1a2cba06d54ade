// Building every clip's filter chains for a 1,000-clip project: what the export pays before FFmpeg starts,
// and what the preview pays per clip when it restarts its decoders.
#include "core/animation.h"
#include "core/ffmpeg_tools/clip_chains.h"
#include "core/project.h"
#include "support/project_builder.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace qv;

// Four picture rows and two audio rows; a mix of plain, graded, keyframed, animated, transitioned and
// wiped clips, images, titles and sound with processing, in blur mode so the backdrop rule runs too.
std::unique_ptr<Project> big_project(int count) {
    auto p = std::make_unique<Project>(1920, 1080, 30, false);
    // The order matters: the loop below assigns rows by index, and treats 0 to 3 as picture rows
    // and 4 and 5 as sound.
    p->tracks = {{"V4", "video", {}}, {"V3", "video", {}}, {"V2", "video", {}},
                 {"V1", "video", {}}, {"A1", "audio", {}}, {"A2", "audio", {}}};
    p->bg_mode = QStringLiteral("blur");
    MediaItem video;
    video.path = QStringLiteral("/media/a.mp4");
    video.kind = QStringLiteral("video");
    video.duration = 600;
    // A 4:3 picture in the 1920x1080 frame: at full height it leaves 240 pixels free on each side
    // for the backdrop.
    video.width = 1440;
    video.height = 1080;
    video.has_audio = true;
    const QString video_id = p->add_media(video)->id;
    // Copied from the video record, so the size and the 600 s duration carry over and only the
    // differing fields are set again.
    MediaItem image = video;
    image.path = QStringLiteral("/media/b.png");
    image.kind = QStringLiteral("image");
    image.has_audio = false;
    const QString image_id = p->add_media(image)->id;
    MediaItem sound = video;
    sound.path = QStringLiteral("/media/c.wav");
    sound.kind = QStringLiteral("audio");
    const QString sound_id = p->add_media(sound)->id;

    const int rows = 6;
    for (int i = 0; i < count; ++i) {
        Clip c;
        c.track = i % rows;
        // Six neighbouring clips share a start, one on each row: clips 0 to 5 begin at 0 s and 6
        // to 11 at 3 s. As each lasts 3 s, a row runs on without gaps or overlaps.
        c.start = (i / rows) * 3.0;
        c.duration = 3.0;
        // The row decides first: clip 3 is an image on row 3, while clip 10 also has remainder 3
        // by 7 but sits on row 4 and so gets the sound.
        c.media_id = c.track >= 4 ? sound_id : (i % 7 == 3 ? image_id : video_id);
        // Nine looks over six rows: both counts divide by 3, so a given look only ever meets two
        // rows. Look 1, for example, falls on row 1 (clip 1) and row 4 (clip 10), a picture row
        // and a sound row.
        switch (i % 9) {
        case 0:
            c.brightness = 0.1;
            c.contrast = 1.2;
            c.temperature = 0.3;
            c.highlights = -0.2;
            break;
        case 1:
            c.keyframes = {Keyframe(0, {{"scale", 1}, {"pos_x", 0.3}, {"rotation", 0}, {"opacity", 1}}),
                           Keyframe(1.5, {{"scale", 1.4}, {"pos_x", 0.5}, {"rotation", 20}, {"opacity", 0.6}}),
                           Keyframe(3, {{"scale", 1.1}, {"pos_x", 0.7}, {"rotation", 0}, {"opacity", 1}})};
            break;
        case 2:
            c.animation = Json{{"in", "spin"}, {"out", "grow"}};
            c.filter = Json{{"name", "warm"}, {"intensity", 0.7}};
            break;
        case 3:
            c.animation = Json{{"combo", "zoom_in"}};
            c.blur = 0.3;
            c.sharpen = 0.2;
            break;
        case 4:
            c.transition = Json{{"type", "wipe_circle"}, {"dur", 0.8}};
            break;
        case 5:
            c.transition = Json{{"type", "slide_left"}, {"dur", 0.5}};
            c.color_curves =
                Json{{"master", Json::array({Json::array({0, 0}), Json::array({0.4, 0.5}), Json::array({1, 1})})}};
            break;
        // Remainder 6 by 9 makes the index a multiple of 3, so titles land on rows 0 and 3 only
        // (clip 6 on row 0, clip 15 on row 3) and never on a sound row. Changing the number of
        // rows or looks can break this.
        case 6:
            c.title = Json{{"text", "Title"}};
            // Replaces the video or image chosen before the switch.
            c.media_id = TEXT_MEDIA_ID;
            c.animation = Json{{"in", "rise"}};
            break;
        default:
            c.scale = 0.6;
            c.pos_x = 0.3;
            c.opacity = 0.8;
            break;
        }
        c.fade_in = i % 2 ? 0.5 : 0;
        c.fade_out = i % 3 ? 0.7 : 0;
        // Has to follow the switch, which is where a clip becomes a title. Clip 15 is a multiple
        // of 5 but a title, so it keeps speed 1.0, while clip 5 gets 1.5.
        c.speed = i % 5 == 0 && !c.is_title() ? 1.5 : 1.0;
        if (i % 4 == 0)
            c.audio_processing = Json{{"low_db", 3.0}, {"noise_reduction_db", 6.0}, {"normalize_loudness", true}};
        test::put_clip(*p, std::move(c));
    }
    // The record the title clips refer to; it carries the fixed id they were given in the loop
    // instead of a new one.
    MediaItem text;
    text.id = TEXT_MEDIA_ID;
    text.kind = TEXT_KIND;
    text.path = QStringLiteral("/media/title");
    p->put_media(text);
    return p;
}

// Every block one clip gives the export, in the order the export graph asks for them.
size_t build_clip(const Project& p, const Clip& original, int i, const SoundChainOptions& sound = {}) {
    const int W = 1920, H = 1080, fps = 30;
    // A clip that gives neither picture nor sound adds nothing to the total.
    const Roles roles = _roles(p, original);
    if (!roles.picture && !roles.sound)
        return 0;
    // The project is const and shared by all passes, so the animation to render is put into a
    // copy, which the calls below then read.
    Clip c = original;
    c.animation = render_animation(p, original);
    size_t size = 0;
    if (roles.picture) {
        QStringList chain = _fit(W, H, c);
        const bool transformed = has_transform(&c);
        const AnimFilters anim = _anim_filters(c);
        chain << anim.rotate << color_filters(&c, H).filters;
        // The backdrop is a second chain beside the main one, with its own call for the colour
        // filters, so such a clip pays for both.
        if (wants_backdrop(p, c)) {
            QStringList back = backdrop_filters(W, H);
            back << color_filters(&c, H, false).filters;
            size += back.join(',').size();
        }
        if (std::optional<QString> opacity = _kf_opacity_filter(c))
            chain << *opacity;
        chain << anim.fade << anim.scale;
        size += chain.join(',').size();
        // The index goes into the labels, so clip 7 uses t7, p7 and e7 and no two clips of a pass
        // share a name.
        if (transformed)
            size += _place(QStringLiteral("t%1").arg(i), QStringLiteral("p%1").arg(i), W, H, c, fps,
                           QStringLiteral("e%1").arg(i), QStringLiteral("black@0"), true)
                        .join(';')
                        .size();
        // The expressions are built for every animated picture clip, but wipe lines are added only
        // when the set holds a wipe.
        if (has_animation(&c))
            if (std::optional<ExpressionSet> e = expressions(c.animation, c.duration); e && e->wipe)
                size += _wipe_filters(i, c, e->wipe->kind, e->wipe->seconds, W, H, fps, c.end()).lines.join(';').size();
    }
    if (roles.sound)
        size += sound_filters(c, sound).filters.join(',').size();
    // The length of all the texts together. Returning it gives the caller a value that depends on
    // each block built.
    return size;
}

void BM_EveryChainOf1000Clips(benchmark::State& state) {
    const std::unique_ptr<Project> p = big_project(1000);
    build_clip(*p, *p->clips.front(), 0); // the one-time FFmpeg queries (filter list, afade options)
    size_t total = 0;
    for (auto _ : state) {
        // Reset for each pass, so the counter reports the characters of one pass however many
        // iterations run.
        total = 0;
        int i = 0;
        for (const auto& c : p->clips)
            total += build_clip(*p, *c, i++);
        benchmark::DoNotOptimize(total);
    }
    state.counters["graph_chars"] = static_cast<double>(total);
}
BENCHMARK(BM_EveryChainOf1000Clips)->Unit(benchmark::kMillisecond);

// The same with the filter availability answered by the caller: has_filter resolves the FFmpeg program
// on every call, which is most of the cost above.
void BM_EveryChainOf1000ClipsKnownFilters(benchmark::State& state) {
    const std::unique_ptr<Project> p = big_project(1000);
    SoundChainOptions sound;
    // Answers yes to every filter name without asking FFmpeg. It reaches only `sound_filters`; the
    // picture chains are built just as in the benchmark above.
    sound.available = [](const QString&) { return true; };
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        int i = 0;
        for (const auto& c : p->clips)
            total += build_clip(*p, *c, i++, sound);
        benchmark::DoNotOptimize(total);
    }
    state.counters["graph_chars"] = static_cast<double>(total);
}
BENCHMARK(BM_EveryChainOf1000ClipsKnownFilters)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
