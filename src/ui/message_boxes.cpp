#include "ui/message_boxes.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>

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

QColor MessageBoxes::pick_color(QWidget* parent, const QColor& initial, const QString& title) {
    return QColorDialog::getColor(initial, parent, title);
}

int MessageBoxes::exec(QDialog& dialog) {
    return dialog.exec();
}

} // namespace qv
