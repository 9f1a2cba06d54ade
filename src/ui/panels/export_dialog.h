#pragma once

#include "ui/export_flow.h"

#include <QDialog>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace qv {

class Project;

// "Export Video": size preset, format, quality, hardware encoding and the output path, with a one-line
// summary of what will be rendered. It only collects values.
class ExportDialog : public QDialog {
    Q_OBJECT
public:
    // `detect` finds the working hardware encoder (default: the FFmpeg bridge's cached test-encode).
    ExportDialog(const Project& project, const QString& default_path, QWidget* parent = nullptr,
                 std::function<std::optional<QString>()> detect = {});

    struct Values {
        QString path; // blanks trimmed; empty: do not export
        QString format;
        QString quality;
    };
    Values values() const;
    std::optional<QSize> size() const;
    std::optional<QString> gpu_encoder() const;
    // All of the above as the flow's request.
    ExportRequest request() const;
    QString summary() const;

    QComboBox* preset_box() const { return _preset; }
    QComboBox* format_box() const { return _format; }
    QComboBox* quality_box() const { return _quality; }
    QCheckBox* gpu_box() const { return _gpu; }
    QLineEdit* path_edit() const { return _path; }

    // The save dialog's answer with the format's extension appended when it lacks it (any case).
    static QString with_extension(const QString& path, const QString& ext);

private:
    void _format_changed();
    void _update_summary();
    void _browse();
    QString _ext() const;

    const Project& _project;
    std::optional<QString> _encoder;
    QComboBox* _preset = nullptr;
    QComboBox* _format = nullptr;
    QComboBox* _quality = nullptr;
    QCheckBox* _gpu = nullptr;
    QLineEdit* _path = nullptr;
    QLabel* _summary = nullptr;
};

} // namespace qv
