#pragma once

#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/theme.h"
#include "window_access.h"

#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <ostream>

// Readable failure output for Qt texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace qv::test {

// Answers every question of the window from scripts and records what was asked.
class ScriptedBoxes : public MessageBoxes {
public:
    struct Shown {
        QString kind; // "warning", "critical", "information", "question", "recovery", "open", "save", "color"
        QString title;
        QString text; // message text, or the start path of a file dialog
    };
    std::vector<Shown> shown;
    std::deque<QMessageBox::StandardButton> answers; // questions; Cancel when empty
    std::deque<RecoveryChoice> recovery_answers;     // recovery questions; closed (later) when empty
    std::deque<QString> files;                       // file dialogs; cancelled when empty
    std::deque<QStringList> file_lists;              // multi-file dialogs; cancelled when empty
    std::deque<QColor> colors;                       // colour dialogs; cancelled when empty
    std::function<int(QDialog&)> on_dialog;          // modal dialogs; rejected when unset

    void warning(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({"warning", title, text});
    }
    void critical(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({"critical", title, text});
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({"information", title, text});
    }
    // Records the title and the informative text (the main text is always the same sentence).
    RecoveryChoice recovery(QWidget*, const QString& title, const QString& text, const QString& details) override {
        shown.push_back({"recovery", title, details});
        recovery_text = text;
        return take(recovery_answers, RecoveryChoice::later);
    }

    QStringList open_files(QWidget*, const QString& title, const QString& start, const QString& filter) override {
        shown.push_back({"open", title, start});
        last_filter = filter;
        return take(file_lists, QStringList());
    }
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        shown.push_back({"question", title, text});
        return take(answers, QMessageBox::Cancel);
    }
    QString open_file(QWidget*, const QString& title, const QString& start, const QString& filter) override {
        shown.push_back({"open", title, start});
        last_filter = filter;
        return take(files, QString());
    }
    QString save_file(QWidget*, const QString& title, const QString& start, const QString& filter) override {
        shown.push_back({"save", title, start});
        last_filter = filter;
        return take(files, QString());
    }
    QColor pick_color(QWidget*, const QColor& initial, const QString& title) override {
        shown.push_back({"color", title, initial.name()});
        return take(colors, QColor());
    }
    int exec(QDialog& dialog) override { return on_dialog ? on_dialog(dialog) : QDialog::Rejected; }

    int count(const QString& kind) const {
        int n = 0;
        for (const Shown& s : shown)
            n += s.kind == kind ? 1 : 0;
        return n;
    }
    QString last_filter;
    QString recovery_text;

private:
    template <class T> static T take(std::deque<T>& queue, T fallback) {
        if (queue.empty())
            return fallback;
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};

// Every test gets its own empty settings store and autosave folder, never the user's, and starts in the
// dark theme.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _settings_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, _settings_dir.path());
        theme::set_theme(*qApp, QStringLiteral("dark"));
        QSettings(SETTINGS_ORG, SETTINGS_APP).clear();
    }

    // A window whose environment check finds everything in place unless told otherwise.
    std::unique_ptr<MainWindow> make_window(std::function<EnvironmentFacts()> environment = {}) {
        return make_window_in(autosave_dir(), std::move(environment));
    }
    // A shown, active window, for tests that send keys and mouse events.
    std::unique_ptr<MainWindow> shown_window() {
        auto w = make_window();
        w->show();
        QApplication::setActiveWindow(w.get());
        return w;
    }
    // A window whose autosave folder is `folder`.
    std::unique_ptr<MainWindow> make_window_in(const QString& folder,
                                               std::function<EnvironmentFacts()> environment = {}) {
        MainWindowOptions options;
        options.boxes = &boxes;
        options.environment = environment ? std::move(environment) : [] { return EnvironmentFacts{}; };
        options.autosave_dir = folder;
        options.proxy_dir = _app_data.file(QStringLiteral("Proxies")); // never the user's own cache
        return std::make_unique<MainWindow>(std::move(options));
    }

    // "Autosave" in a temporary folder of the test; rescued projects go to "Recovered projects" beside it.
    QString autosave_dir() const { return _app_data.file(QStringLiteral("Autosave")); }
    QString recovered_dir() const { return _app_data.file(QStringLiteral("Recovered projects")); }

    QVariant setting(const QString& key) const { return QSettings(SETTINGS_ORG, SETTINGS_APP).value(key); }

    TempDir _settings_dir;
    TempDir _app_data;
    TempDir dir;
    ScriptedBoxes boxes;
};

} // namespace qv::test
