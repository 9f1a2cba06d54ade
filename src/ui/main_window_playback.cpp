#include "ui/main_window.h"
#include "ui/preview/preview_engine.h"
#include "ui/preview/preview_view.h"
#include "ui/timeline/timeline.h"

#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace qv {

// The program monitor and the engine that plays it. The window hands the engine the project after every
// refresh; the engine owns the playhead while it plays and reports it back through timeChanged.

QWidget* MainWindow::_create_preview() {
    auto* view = new PreviewView();
    _engine = new PreviewEngine(view, this);
    // Quitting without closing the window (the session ends, quit() is called) still ends the decoders.
    connect(qApp, &QCoreApplication::aboutToQuit, _engine, &PreviewEngine::shutdown);
    return view;
}

void MainWindow::_connect_playback() {
    auto* view = static_cast<PreviewView*>(_preview_view);
    view->selection_provider = [this] { return _selected; };
    view->editable_rule = [this](const QString& id) {
        const Clip* clip = project.clip(id);
        return clip && !project.track_locked(clip->track);
    };
    connect(view, &PreviewView::titlePicked, this, [this](const QString& id) { _on_selected(id); });
    connect(view, &PreviewView::clipDragged, this, &MainWindow::_on_clip_dragged);
    connect(view, &PreviewView::titleDragged, this, &MainWindow::_on_title_dragged);
    // One undo step per gesture: the drag changed the project live, the release records it. A drag that
    // came back to where it started changed nothing and records nothing.
    connect(view, &PreviewView::titleGestureDone, this, [this](const QString&, const QString& label) {
        if (_snapshot() != history[static_cast<size_t>(index)])
            commit(label);
    });
    // Layers repaint from the live project at once; the engine re-reads it (new stills) a moment later.
    connect(_live_timer, &QTimer::timeout, this, &MainWindow::_push_to_engine);
    _engine->set_quality(quality_limit);
    _engine->set_proxies(use_proxies, proxy_dir);
    connect(_engine, &PreviewEngine::timeChanged, this, &MainWindow::_on_time);
    connect(_engine, &PreviewEngine::playingChanged, this, &MainWindow::_on_playing);
    connect(_engine, &PreviewEngine::message, this,
            [this](const QString& text) { statusBar()->showMessage(text, 5000); });
    if (_play_button)
        connect(_play_button, &QToolButton::clicked, this, &MainWindow::toggle_play);
}

void MainWindow::toggle_play() {
    if (!_engine)
        return;
    _engine->set_project(&project);
    _engine->toggle();
}

void MainWindow::_push_to_engine() {
    if (!_engine)
        return;
    _engine->set_proxies(use_proxies, proxy_dir);
    _engine->set_project(&project);
    if (!_engine->playing() && std::abs(_engine->time() - _playhead) > 1e-9)
        _engine->seek(_playhead);
}

void MainWindow::_on_clip_dragged(const QString& clip_id, const QVariantMap& fields) {
    Clip* clip = project.clip(clip_id);
    if (!clip || project.track_locked(clip->track))
        return;
    _pause_engine();
    std::vector<KeyframeValue> values;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        if (KEYFRAMED_PROPS.contains(it.key()))
            values.push_back({it.key(), it.value().toDouble()});
    const size_t keyframes_before = clip->keyframes.size();
    // On a keyframed clip the move lands on the keyframe under the playhead (or makes one there).
    clip->edit_at(std::max(0.0, _playhead - clip->start), values);
    if (clip->keyframes.size() != keyframes_before)
        _push_to_timeline();
    dirty = true;
    _update_title();
    _preview_view->update();
    if (!_live_timer->isActive())
        _live_timer->start();
}

void MainWindow::_on_title_dragged(const QString& clip_id, const QVariantMap& fields) {
    Json style = Json::object();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const QVariant& value = it.value();
        if (value.type() == QVariant::Int || value.type() == QVariant::LongLong)
            style[it.key().toStdString()] = value.toLongLong(); // "size" stays a whole number in the file
        else
            style[it.key().toStdString()] = value.toDouble();
    }
    if (!project.set_title(clip_id, style))
        return;
    dirty = true;
    _update_title();
    _preview_view->update();
}

void MainWindow::_stop_playback() {
    if (_engine)
        _engine->shutdown();
}

void MainWindow::_pause_engine() {
    if (_engine)
        _engine->pause();
}

void MainWindow::_set_engine_time(double t) {
    if (_engine)
        _engine->seek(std::max(0.0, t));
    _on_time(t);
}

} // namespace qv
