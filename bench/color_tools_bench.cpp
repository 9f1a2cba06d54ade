// The colour-curves dialog at work on a 960x540 frame: one drag step of a curve point (the scopes
// recomputed through the new curve and the dialog repainted), opening the dialog on a clip with and
// without curves (the scopes need the picture before its curves), and the time from OK to the monitor
// showing the new picture. Run on two cores: taskset -c 0,1 build/bench/color_tools_bench
#include "bench_main.h"
#include "core/process_runner.h"
#include "ui/color_tools.h"
#include "ui/main_window.h"
#include "ui/window_access.h"
#include "ui/message_boxes.h"
#include "ui/preview/preview_view.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

using namespace qv;

namespace {

// A 960x540 picture with every level and colour in it: FFmpeg's test pattern.
QImage test_frame(const QTemporaryDir& dir) {
    const QString file = dir.filePath("frame.png");
    ProcessRunner::run(
        "ffmpeg", {"-y", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=960x540", "-frames:v", "1", file});
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

void send_move(QWidget* w, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &move);
}

// One mouse move of a point being dragged: the curve changes, both scopes are computed again through
// it and the whole dialog content is painted. Argument: 0 with the histogram shown, 1 the waveform.
void BM_CurveDragStep(benchmark::State& state) {
    QTemporaryDir dir;
    const QImage frame = test_frame(dir);
    ColorToolsWidget tools;
    tools.resize(540, 610); // the widget inside the 560x660 dialog
    tools.show();
    tools.set_frame(frame, frame.width(), frame.height());
    if (state.range(0) == 1)
        tools.scope_box->setCurrentText("Waveform");
    CurveEditor* editor = tools.editor;
    QMouseEvent press(QEvent::MouseButtonPress, editor->to_widget({0.5, 0.5}), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(editor, &press);
    int i = 0;
    for (auto _ : state) {
        send_move(editor, editor->to_widget({0.5, 0.5 + 0.2 * ((++i % 20) / 20.0)}));
        tools.repaint();
    }
    state.counters["frame_ms_budget"] = 1000.0 / 60.0;
}
BENCHMARK(BM_CurveDragStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Answers the window's dialogs from the benchmark.
class Boxes : public MessageBoxes {
public:
    std::function<int(QDialog&)> on_dialog;
    int exec(QDialog& dialog) override { return on_dialog ? on_dialog(dialog) : QDialog::Rejected; }
};

struct Editor {
    QTemporaryDir dir;
    Boxes boxes;
    std::unique_ptr<MainWindow> w;
    PreviewView* view = nullptr;
    QString clip_id;

    Editor() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));
        MainWindowOptions options;
        options.boxes = &boxes;
        options.environment = [] { return EnvironmentFacts{}; };
        options.autosave_dir = dir.filePath("autosave");
        w = std::make_unique<MainWindow>(std::move(options));
        w->resize(1600, 900);
        w->show();
        view = w->findChild<PreviewView*>();
        const QString file = dir.filePath("clip.mp4");
        ProcessRunner::run("ffmpeg",
                           {"-y", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=960x540:r=30", "-t", "4",
                            "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", file});
        w->project.set_format(960, 540, w->project.fps);
        MediaItem media{w->project.new_media_id(), file, "video", 4.0, 960, 540, 30.0, false};
        w->project.put_media(media);
        test::access(*w).on_media_dropped(media.id, -1, 0.0);
        clip_id = w->project.clips.front()->id;
        w->select(clip_id);
        w->set_playhead(1.0);
        wait([&] { return view->layer_images().contains(clip_id); });
    }
    static void wait(const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
    }
    // Opens the dialog, sets the master curve's middle to `y` and clicks OK; the seconds from the
    // click to the monitor holding the new picture.
    double change_curve(double y) {
        const QImage before = view->layer_images().value(clip_id);
        QElapsedTimer clock;
        boxes.on_dialog = [&](QDialog& d) {
            auto* tools = d.findChild<ColorToolsWidget*>();
            tools->set_curves(ColorCurves({{"master", Curve({{0.5, y}})}}));
            clock.start();
            d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            return d.result();
        };
        w->edit_color_curves();
        wait([&] { return view->layer_images().value(clip_id) != before; });
        return clock.nsecsElapsed() / 1e9;
    }
};

void BM_OkToMonitor(benchmark::State& state) {
    Editor editor;
    int i = 0;
    for (auto _ : state)
        state.SetIterationTime(editor.change_curve(0.55 + 0.01 * (++i % 40))); // a new picture every time
}
BENCHMARK(BM_OkToMonitor)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// From the command to the dialog showing its scopes. Argument 1: the clip has curves already, so its
// picture before them is decoded in the background while the dialog is open.
void BM_OpenDialog(benchmark::State& state) {
    Editor editor;
    if (state.range(0) == 1)
        editor.change_curve(0.7);
    editor.boxes.on_dialog = [](QDialog& d) {
        const ScopeHistogram& shown = d.findChild<ColorToolsWidget*>()->histogram_view->histogram();
        Editor::wait([&] { return shown.maximum() > 0; });
        return int(QDialog::Rejected);
    };
    for (auto _ : state)
        editor.w->edit_color_curves();
}
BENCHMARK(BM_OpenDialog)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return run_benchmarks<QApplication>(argc, argv);
}
