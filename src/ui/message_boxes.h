#pragma once

#include <QColor>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace qv {

// The answers to the crash-recovery question.
enum class RecoveryChoice { recover, discard, later };

// Every question the main window and its dialogs put to the user goes through this one object:
// message boxes, file and colour pickers and the running of modal dialogs. The window receives it
// through its constructor, so tests hand in a subclass that answers without showing anything.
// The base class shows Qt's own dialogs. Interface thread only.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;

    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    virtual void critical(QWidget* parent, const QString& title, const QString& text);
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    // The button chosen; closing the box answers with the box's escape button.
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton default_button);
    // The recovery question (plain text, question icon) with "Recover" (the default), "Discard" and
    // "Ask me later"; closing the box answers `later`.
    virtual RecoveryChoice recovery(QWidget* parent, const QString& title, const QString& text, const QString& details);
    // The chosen path, or empty when cancelled.
    virtual QString open_file(QWidget* parent, const QString& title, const QString& start, const QString& filter);
    // The chosen paths, or none when cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& start, const QString& filter);
    virtual QString save_file(QWidget* parent, const QString& title, const QString& start, const QString& filter);
    // The chosen colour, or an invalid colour when cancelled.
    virtual QColor pick_color(QWidget* parent, const QColor& initial, const QString& title);
    // Runs a modal dialog to its end; the dialog's result code.
    virtual int exec(QDialog& dialog);
};

} // namespace qv
