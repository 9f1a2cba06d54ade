/*
 * Hands the questions to Qt's ready-made dialogs, which block in a nested event loop until the
 * user answers. Only the recovery question is put together by hand, since it needs its own button
 * texts and plain-text labels. It runs through the virtual exec, so a subclass that overrides exec
 * also takes over that box.
 */
#include "ui/message_boxes.h"

#include "core/autosave.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

namespace qv {

void MessageBoxes::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void MessageBoxes::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

void MessageBoxes::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

// The answer is found by comparing the clicked button with the pointers from addButton. Whatever
// is neither "recover" nor "discard", including no button at all, counts as `later`.
RecoveryChoice MessageBoxes::recovery(QWidget* parent, const QString& title, const QString& text,
                                      const QString& details) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    // Must come before the lookup below, because this call creates the label that is searched for.
    box.setInformativeText(details);
    // The details carry a file name, which must never be read as markup.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    QPushButton* recover = box.addButton(QString::fromLatin1(autosave::RECOVER_BUTTON), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QString::fromLatin1(autosave::DISCARD_BUTTON), QMessageBox::DestructiveRole);
    QPushButton* later = box.addButton(QString::fromLatin1(autosave::LATER_BUTTON), QMessageBox::RejectRole);
    // Enter recovers, and Escape or closing the box postpones, so discarding takes a deliberate
    // choice of that button.
    box.setDefaultButton(recover);
    box.setEscapeButton(later);
    exec(box);
    if (box.clickedButton() == recover)
        return RecoveryChoice::recover;
    if (box.clickedButton() == discard)
        return RecoveryChoice::discard;
    return RecoveryChoice::later;
}

QMessageBox::StandardButton MessageBoxes::question(QWidget* parent, const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton default_button) {
    return QMessageBox::question(parent, title, text, buttons, default_button);
}

QString MessageBoxes::open_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, start, filter);
}

QStringList MessageBoxes::open_files(QWidget* parent, const QString& title, const QString& start,
                                     const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, start, filter);
}

QString MessageBoxes::save_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, start, filter);
}

// QColorDialog takes the initial colour before the parent, unlike this method.
QColor MessageBoxes::pick_color(QWidget* parent, const QColor& initial, const QString& title) {
    return QColorDialog::getColor(initial, parent, title);
}

// The caller owns the dialog and can still read its results afterwards, as record_voiceover does
// with result_info.
int MessageBoxes::exec(QDialog& dialog) {
    return dialog.exec();
}

} // namespace qv
