#include "ui/main_window.h"

#include "core/ffmpeg_tools.h"
#include "core/paths.h"
#include "core/proxy.h"
#include "ui/effects.h"
#include "ui/message_boxes.h"
#include "ui/panels/filter_panel.h"
#include "ui/panels/media_bin.h"
#include "ui/panels/properties_panel.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QAudioDeviceInfo>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QRunnable>
#include <QSettings>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

namespace qv {

namespace {

const QString WINDOWS_LINE = QStringLiteral("  \u2022 Windows: winget install Gyan.FFmpeg");

QString ffmpeg_missing_text() {
    return QStringLiteral("Quorvel Video needs FFmpeg (ffmpeg + ffprobe) to import media and export video.\n\n"
                          "Install it and make sure it is on your PATH:\n") +
           WINDOWS_LINE +
           QStringLiteral("\n  \u2022 macOS: brew install ffmpeg\n"
                          "  \u2022 Linux: sudo apt install ffmpeg\n\n"
                          "Or place ffmpeg(.exe) and ffprobe(.exe) in an 'ffmpeg' folder next to the app.");
}

QString ffmpeg_old_text(const QString& info) {
    return QStringLiteral("The FFmpeg being used is very old and will fail on many exports:\n\n") + info +
           QStringLiteral("\n\nInstall a current build (4.4 or newer):\n") + WINDOWS_LINE +
           QStringLiteral("\n\nOr put ffmpeg.exe and ffprobe.exe from a current build into an 'ffmpeg' folder next to "
                          "the program file: that folder is used before the one on the PATH.");
}

// Qt Multimedia plays sound through a back-end plugin in an "audio" folder of the plugin path; without
// one there is no device to ask for.
bool has_sound_backend() {
    for (const QString& folder : QCoreApplication::libraryPaths())
        if (!QDir(folder + QStringLiteral("/audio")).entryList(QDir::Files).isEmpty())
            return true;
    return false;
}

} // namespace

EnvironmentFacts probe_environment() {
    EnvironmentFacts facts;
    facts.ffmpeg_found = have_ffmpeg();
    facts.ffmpeg_too_old = facts.ffmpeg_found && ffmpeg_too_old();
    facts.ffmpeg_info = ffmpeg_info();
    facts.multimedia = has_sound_backend();
    facts.audio_output = facts.multimedia && !QAudioDeviceInfo::defaultOutputDevice().isNull();
    return facts;
}

QStringList dropped_local_files(const QMimeData& data) {
    QStringList files;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile())
            files << url.toLocalFile();
    }
    return files;
}

MainWindow::MainWindow(MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), project(1920, 1080, 30, true),
      _boxes(options.boxes ? *options.boxes : *(_own_boxes = std::make_unique<MessageBoxes>())),
      _probes_machine(!options.environment),
      _environment(options.environment ? std::move(options.environment) : probe_environment),
      _autosaver(options.autosave_dir.value_or(autosave::autosave_dir())) {
    setAcceptDrops(true);
    resize(1480, 900);
    proxy_dir = options.proxy_dir ? *options.proxy_dir : proxy::cache_dir(app_data_dir());
    _freeze_fallback = options.freeze_dir.value_or(QString());       // empty: found when the first still is made
    _voiceover_fallback = options.voiceover_dir.value_or(QString()); // empty: found when the first take is made
    _microphones = options.microphones ? options.microphones : system_microphones;
    {
        const QSettings settings(SETTINGS_ORG, SETTINGS_APP);
        use_proxies = settings.value(QStringLiteral("playback/use_proxies"), true).toBool();
        quality_limit = settings.value(QStringLiteral("playback/limit"), 960).toInt();
    }
    _remember_canvas();
    // The lock file says from now on that this copy is alive. A folder that cannot be written is
    // reported by the first tick that has work to keep.
    _autosaver.start();
    _create_timers();
    _create_views();
    _build_actions();
    _build_workspace();
    _connect_timeline();
    _connect_playback();
    _connect_effects();
    _connect_galleries();
    _build_menus();
    statusBar()->setSizeGripEnabled(false);
    _restore_layout();
    _reset_history(QStringLiteral("New Project"));
    _refresh_all();
    if (_probes_machine)
        _find_ffmpeg_facts();
    _env_timer->start();
    _autosave_timer->start();
}

void MainWindow::_find_ffmpeg_facts() {
    // "ffmpeg -version" is asked once per process and kept: asking it now on a pool thread means the
    // environment check, the export and the graph builder read the answer instead of waiting for it.
    QThreadPool::globalInstance()->start(QRunnable::create([] { ffmpeg_version(); }));
}

MainWindow::~MainWindow() {
    // A window destroyed without being closed still must not destroy a running thread.
    _stop_frame_worker(true);
    _stop_media_jobs();
}

void MainWindow::_create_timers() {
    auto make = [this](int ms, bool single) {
        auto* timer = new QTimer(this);
        timer->setInterval(ms);
        timer->setSingleShot(single);
        return timer;
    };
    _live_timer = make(35, true);
    _edit_timer = make(500, true);
    _grab_timer = make(300, true);
    _anim_stop_timer = make(0, true);
    _env_timer = make(300, true);
    _autosave_timer = make(AUTOSAVE_MS, false);
    connect(_edit_timer, &QTimer::timeout, this, [this] { commit(_edit_label); });
    connect(_env_timer, &QTimer::timeout, this, &MainWindow::_check_environment);
    connect(_autosave_timer, &QTimer::timeout, this, &MainWindow::_autosave_tick);
}

void MainWindow::_create_views() {
    // The gallery and Details areas are named placeholder frames; each keeps its place in the layout.
    _preview_view = _create_preview();
    _timeline_view = _placeholder(QStringLiteral("timelineWidget"), QStringLiteral("Timeline"));
    _bin = new MediaBin();
    _media_bin = _bin;
    connect(_bin, &MediaBin::importRequested, this, &MainWindow::import_dialog);
    connect(_bin, &MediaBin::addRequested, this,
            [this](const QString& ids) { add_media_list(ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)); });
    connect(_bin, &MediaBin::removeRequested, this, [this](const QString& ids) {
        for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            remove_media(id);
    });
    connect(_bin, &MediaBin::relinkRequested, this, &MainWindow::relink_media);
    _texts = new TextPanel();
    _text_panel = _texts;
    connect(_texts, &TextPanel::addRequested, this, [this](const QString& preset) { add_title(preset); });
    _filter_panel = _filters = new FilterPanel();
    _filter_panel->setObjectName(QStringLiteral("filterPanel"));
    _animation_panel = _animations = new AnimationPanel();
    _animation_panel->setObjectName(QStringLiteral("animationPanel"));
    _transition_panel = _transitions = new TransitionPanel();
    _transition_panel->setObjectName(QStringLiteral("transitionPanel"));
    _props = new PropertiesPanel(&_boxes);
    _properties_panel = _props;
}

void MainWindow::_check_environment() {
    const EnvironmentFacts facts = _environment();
    if (!facts.ffmpeg_found) {
        _boxes.warning(this, QStringLiteral("FFmpeg not found"), ffmpeg_missing_text());
    } else if (facts.ffmpeg_too_old) {
        _boxes.warning(this, QStringLiteral("FFmpeg is too old"), ffmpeg_old_text(facts.ffmpeg_info));
    } else if (!facts.multimedia) {
        statusBar()->showMessage(
            QStringLiteral("QtMultimedia not available: the preview plays silently (video and export still work)."),
            10000);
    } else if (!facts.audio_output) {
        statusBar()->showMessage(
            QStringLiteral("No sound device found: the preview plays silently (video and export still work)."), 10000);
    }
}

void MainWindow::toggle_theme() {
    const bool to_light = theme::current_name() == QLatin1String("dark");
    theme::set_theme(*qApp, to_light ? QStringLiteral("light") : QStringLiteral("dark"));
    // The action shows the theme it leads to.
    theme::set_icon(a_theme, to_light ? QStringLiteral("moon") : QStringLiteral("sun"));
    _props->retint();
    _timeline_view->update();
    _preview_view->update();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList files = dropped_local_files(*event->mimeData());
    if (!files.isEmpty()) {
        event->acceptProposedAction();
        import_files(files);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!_confirm_discard()) {
        event->ignore();
        return;
    }
    _save_layout();
    _shutdown();
    event->accept();
}

void MainWindow::_shutdown() {
    // Order matters: the frame grab, the engine and the galleries first, then the waveform worker and
    // every other worker (each waited for a bounded time), then the autosaver removes this session's files.
    _grab_timer->stop();
    _stop_frame_worker(true);
    _stop_playback();
    _filters->shutdown();
    _animations->shutdown();
    _transitions->shutdown();
    _stop_media_jobs();
    if (_export)
        _export->stop_and_wait(2000);
    _env_timer->stop();
    _autosave_timer->stop();
    _release_recovered();
    _autosaver.close();
}

} // namespace qv
