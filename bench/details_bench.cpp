// The Details panel with a 1,000-clip project: one property change as a slider drag makes it (the model
// edit, then the live refresh of the monitor and the timeline), the deferred step that follows the drag,
// and selecting another clip (the panel's `set_clip`, and the whole selection change in the window).
// Run it on two cores: taskset -c 0,1 build/bench/details_bench
#include <QApplication>

#include "bench_main.h"
#include "bench_projects.h"

#include "ui/main_window.h"
#include "ui/panels/properties_panel.h"
#include "ui/preview/preview_engine.h"
#include "ui/preview/preview_view.h"
#include "ui/timeline/timeline.h"

#include <QTemporaryDir>

#include <memory>

using namespace qv;

namespace {

constexpr int CLIPS = 1000;
constexpr int MEDIA = 20;

struct Editor {
    QTemporaryDir autosave;
    std::unique_ptr<MainWindow> window;
    QString first;
    QString second;
};

// A shown window with 1,000 clips on two layers; the second selectable clip carries keyframes and a look
// so that loading it unfolds groups and fills the keyframe list.
std::unique_ptr<Editor> editor() {
    auto e = std::make_unique<Editor>();
    MainWindowOptions options;
    options.environment = [] { return EnvironmentFacts{}; };
    options.autosave_dir = e->autosave.path();
    e->window = std::make_unique<MainWindow>(std::move(options));
    MainWindow& w = *e->window;
    Project& project = w.project;
    add_bench_clips(project, CLIPS, MEDIA);
    e->first = project.clips[500]->id;
    e->second = project.clips[502]->id;
    Clip* rich = project.clip(e->second);
    for (double t : {0.0, 1.0, 2.0, 3.0})
        rich->set_keyframe(t, {{"scale", 1.0 + t / 10}, {"opacity", 1.0 - t / 10}});
    project.set_filter(e->second, QStringLiteral("warm"), 0.7);
    w.resize(1480, 900);
    w.show();
    w.commit(QStringLiteral("Setup"));
    w.select(e->first);
    w.set_playhead(project.clip(e->first)->start + 1.0);
    QApplication::processEvents();
    return e;
}

// What 35 ms of live refresh does after a change: the engine re-reads the project, the timeline and the
// monitor repaint.
void live_refresh(MainWindow& w) {
    w.findChild<PreviewEngine*>()->set_project(&w.project);
    w.findChild<TimelineCanvas*>()->repaint();
    w.findChild<PreviewView*>()->repaint();
}

void BM_PropertyChangeLive(benchmark::State& state) {
    auto e = editor();
    MainWindow& w = *e->window;
    int i = 0;
    for (auto _ : state) {
        w._on_property(QStringLiteral("opacity"), (++i % 2) ? 0.5 : 0.75);
        live_refresh(w);
    }
}
BENCHMARK(BM_PropertyChangeLive)->Unit(benchmark::kMillisecond);

// The step recorded 500 ms after the last change: snapshot, history and the refresh of every view,
// the Details panel included.
void BM_DeferredCommit(benchmark::State& state) {
    auto e = editor();
    MainWindow& w = *e->window;
    int i = 0;
    for (auto _ : state) {
        w._on_property(QStringLiteral("opacity"), (++i % 2) ? 0.5 : 0.75);
        w.commit(QStringLiteral("Edit Clip"));
    }
}
BENCHMARK(BM_DeferredCommit)->Unit(benchmark::kMillisecond);

void BM_PanelSetClip(benchmark::State& state) {
    auto e = editor();
    MainWindow& w = *e->window;
    PropertiesPanel* panel = w.properties_panel();
    const Clip* clips[] = {w.project.clip(e->first), w.project.clip(e->second)};
    const MediaItem* media[] = {w.project.media_item(clips[0]->media_id), w.project.media_item(clips[1]->media_id)};
    int i = 0;
    for (auto _ : state) {
        const int k = ++i % 2;
        panel->set_clip(clips[k], media[k], w.project.fps);
    }
}
BENCHMARK(BM_PanelSetClip)->Unit(benchmark::kMillisecond);

// The whole selection change: the timeline's selection, the panel's load and its playhead time.
void BM_SelectAnotherClip(benchmark::State& state) {
    auto e = editor();
    MainWindow& w = *e->window;
    int i = 0;
    for (auto _ : state)
        w.select((++i % 2) ? e->second : e->first);
}
BENCHMARK(BM_SelectAnotherClip)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return run_benchmarks<QApplication>(argc, argv);
}
