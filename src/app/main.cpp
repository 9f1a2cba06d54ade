#include "core/ffmpeg_tools/warm_graphs.h"
#include "core/paths.h"
#include "ui/main_window.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>

#ifdef Q_OS_WIN
#include <shobjidl.h>
#include <windows.h>

namespace {
// The multimedia back-end must be chosen before any Qt object exists.
const bool g_multimedia_backend = qputenv("QT_MULTIMEDIA_PREFERRED_PLUGINS", "windowsmediafoundation");
} // namespace
#endif

int main(int argc, char** argv) {
    // The editor paints with the raster engine only. Without this the X11 platform loads its OpenGL
    // integration for every window, which maps the whole GL driver stack (tens of megabytes with a
    // software renderer) and slows the start; a value the user set is kept.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
#ifdef Q_OS_WIN
    // Groups the editor's windows under its own taskbar entry; a failure changes nothing else.
    SetCurrentProcessExplicitAppUserModelID(L"quorvel.videoeditor.app.1.0");
#endif
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setApplicationName(QStringLiteral("Quorvel Video"));
    qv::theme::init(app);
    const QIcon icon = qv::theme::app_icon();
    QApplication::setWindowIcon(icon);
    // Files opened in earlier runs need no probe before the monitor decodes them the fast way.
    qv::keep_movie_facts_in(QDir(qv::app_data_dir()).filePath(QStringLiteral("movie-facts.json")));

    qv::MainWindow window;
    window.setWindowIcon(icon);
    window.show();
    window.offer_recovery();
    const QStringList args = QApplication::arguments();
    if (args.size() > 1)
        window.open_start_paths(args.mid(1));
    return app.exec();
}
