// The real main window as a process the autosave tests can kill: it opens a project, edits it through
// the window's own operations with an autosave tick after each step, writes the project's final
// snapshot text to EXPECTED, prints "ready" and waits for its end.
//   autosave_editor AUTOSAVE_DIR SETTINGS_DIR PROJECT_FILE EXPECTED
#include "core/fileio.h"
#include "core/paths.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "window_access.h"

#include <QApplication>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <unistd.h>

namespace {

// Opens the one project it is given and answers nothing else.
class QuietBoxes : public qv::MessageBoxes {
public:
    explicit QuietBoxes(const QString& project) : _project(project) {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void critical(QWidget*, const QString&, const QString& text) override {
        std::fprintf(stderr, "critical: %s\n", qPrintable(text));
    }
    void information(QWidget*, const QString&, const QString&) override {}
    QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return _project; }
    int exec(QDialog&) override { return 0; }

private:
    QString _project;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        if (std::optional<QString> runtime = qv::private_temp_dir(QStringLiteral("quorvel-runtime")))
            qputenv("XDG_RUNTIME_DIR", runtime->toLocal8Bit());
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("QuorvelTests"));
    QApplication::setApplicationName(QStringLiteral("VideoEditorTests"));
    const QString settings = QString::fromLocal8Bit(argv[2]);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);

    QuietBoxes boxes(QString::fromLocal8Bit(argv[3]));
    qv::MainWindowOptions options;
    options.boxes = &boxes;
    options.environment = [] { return qv::EnvironmentFacts{}; };
    options.autosave_dir = QString::fromLocal8Bit(argv[1]);
    qv::MainWindow window(std::move(options));

    window.open_project();
    window.switch_canvas(9, 16);
    qv::test::access(window).autosave_tick();
    window.project.add_marker(2.5, QStringLiteral("cut here"));
    window.commit(QStringLiteral("Add Marker"));
    qv::test::access(window).autosave_tick();
    if (!QFileInfo::exists(window.autosaver().path()))
        return 3;
    qv::atomic_write_text(QString::fromLocal8Bit(argv[4]), window.project.snapshot());
    std::puts("ready");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
