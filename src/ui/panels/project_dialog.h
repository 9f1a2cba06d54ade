#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QPushButton;
class QSpinBox;

namespace qv {

class MessageBoxes;

struct ProjectValues {
    int width;
    int height;
    int fps;
};

struct CanvasBackground {
    QString mode;  // "color" or "blur"
    QString color; // "#rrggbb", lower case
};

// Asks for a project's frame size, frame rate and canvas background, for a new project and for the
// settings of the current one. It only collects values; the main window changes the project.
// The colour picker runs through `boxes` (Qt's own dialogs when none is given).
class ProjectDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProjectDialog(QWidget* parent = nullptr, int width = 1920, int height = 1080, int fps = 30,
                           const QString& title = QStringLiteral("New Project"),
                           const QString& bg_mode = QStringLiteral("color"),
                           const QString& bg_color = QStringLiteral("#000000"), MessageBoxes* boxes = nullptr);

    ProjectValues values() const;
    CanvasBackground background() const;

    // The controls, for the window's tests and for code that seeds the dialog.
    QComboBox* preset_box() const { return _preset; }
    QComboBox* aspect_box() const { return _aspect; }
    QSpinBox* width_box() const { return _width; }
    QSpinBox* height_box() const { return _height; }
    QComboBox* fps_box() const { return _fps; }
    QComboBox* mode_box() const { return _mode; }
    QPushButton* swatch() const { return _swatch; }

    static constexpr int RATES[] = {24, 25, 30, 50, 60};
    static constexpr int MIN_SIDE = 64;
    static constexpr int MAX_SIDE = 7680;

    // Opens the colour picker on the current colour (the swatch's click).
    void pick_color();

private:
    void _on_preset(int index);
    void _on_aspect(int index);
    void _on_mode();
    void _paint_swatch();

    QComboBox* _preset = nullptr;
    QComboBox* _aspect = nullptr;
    QSpinBox* _width = nullptr;
    QSpinBox* _height = nullptr;
    QComboBox* _fps = nullptr;
    QComboBox* _mode = nullptr;
    QPushButton* _swatch = nullptr;
    QString _color;
    MessageBoxes* _boxes = nullptr;
};

} // namespace qv
