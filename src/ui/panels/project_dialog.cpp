/*
 * Fills a form from the constructor's arguments and hands the edited result back through values()
 * and background(). A preset or aspect choice works by writing new numbers into the width and
 * height boxes, and those boxes alone decide the size returned. The background colour lives in
 * _color rather than in a widget: the picker replaces it and the swatch is repainted from it. The
 * change handlers are connected after the fields are filled, so opening the dialog does not alter
 * the size it was given.
 */
#include "ui/panels/project_dialog.h"

#include "core/project.h"
#include "ui/message_boxes.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

namespace qv {

ProjectDialog::ProjectDialog(QWidget* parent, int width, int height, int fps, const QString& title,
                             const QString& bg_mode, const QString& bg_color, MessageBoxes* boxes)
    : QDialog(parent), _color(normalize_color(bg_color)), _boxes(boxes) {
    setWindowTitle(title);
    auto* form = new QFormLayout(this);

    _preset = new QComboBox(this);
    _preset->setObjectName(QStringLiteral("preset"));
    // One past the last preset doubles as "nothing matched yet" and as the index of the "Custom"
    // entry added after the loop. The first preset with the same width and height wins, because
    // later matches find the index already changed.
    int preset_index = static_cast<int>(PRESETS.size()); // "Custom"
    for (size_t i = 0; i < PRESETS.size(); ++i) {
        _preset->addItem(PRESETS[i].label);
        if (PRESETS[i].width == width && PRESETS[i].height == height &&
            preset_index == static_cast<int>(PRESETS.size()))
            preset_index = static_cast<int>(i);
    }
    _preset->addItem(QStringLiteral("Custom"));
    _preset->setCurrentIndex(preset_index);
    form->addRow(QStringLiteral("Preset"), _preset);

    _aspect = new QComboBox(this);
    _aspect->setObjectName(QStringLiteral("aspect"));
    _aspect->addItem(QStringLiteral("Keep current"));
    for (const AspectPreset& aspect : ASPECTS)
        _aspect->addItem(aspect.label);
    form->addRow(QStringLiteral("Aspect ratio"), _aspect);

    auto make_side = [this](int value, const char* name) {
        auto* box = new QSpinBox(this);
        box->setObjectName(QLatin1String(name));
        // The range has to come before the value: a new QSpinBox stops at 99, so a width of 1920
        // set first would be cut to 99.
        box->setRange(MIN_SIDE, MAX_SIDE);
        box->setValue(value);
        return box;
    };
    _width = make_side(width, "width");
    _height = make_side(height, "height");
    auto* size_row = new QHBoxLayout();
    auto* times = new QLabel(QStringLiteral("\u00d7"), this);
    times->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    size_row->addWidget(_width, 1);
    size_row->addWidget(times);
    size_row->addWidget(_height, 1);
    form->addRow(QStringLiteral("Size"), size_row);

    _fps = new QComboBox(this);
    _fps->setObjectName(QStringLiteral("fps"));
    for (int rate : RATES)
        _fps->addItem(QStringLiteral("%1 fps").arg(rate), rate);
    // findData gives -1 for a rate that is not in RATES, and max turns that into entry 0: 29 would
    // select 24 fps.
    _fps->setCurrentIndex(std::max(0, _fps->findData(fps)));
    form->addRow(QStringLiteral("Frame rate"), _fps);

    _mode = new QComboBox(this);
    _mode->setObjectName(QStringLiteral("bgMode"));
    _mode->addItem(QStringLiteral("Color fill"), QStringLiteral("color"));
    _mode->addItem(QStringLiteral("Blurred picture"), QStringLiteral("blur"));
    _mode->setCurrentIndex(std::max(0, _mode->findData(bg_mode)));
    _swatch = new QPushButton(this);
    _swatch->setObjectName(QStringLiteral("bgSwatch"));
    _swatch->setCursor(Qt::PointingHandCursor);
    _swatch->setToolTip(QStringLiteral("Color shown around pictures that don't fill the canvas"));
    auto* bg_row = new QHBoxLayout();
    bg_row->addWidget(_mode, 1);
    bg_row->addWidget(_swatch);
    form->addRow(QStringLiteral("Background"), bg_row);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);

    // The handlers are not connected yet, so the swatch's colour and enabled state are set by hand
    // here.
    _paint_swatch();
    _on_mode();
    connect(_preset, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ProjectDialog::_on_preset);
    connect(_aspect, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ProjectDialog::_on_aspect);
    connect(_mode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ProjectDialog::_on_mode);
    connect(_swatch, &QPushButton::clicked, this, &ProjectDialog::pick_color);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    theme::tidy(this);
}

ProjectValues ProjectDialog::values() const {
    return {_width->value(), _height->value(), _fps->currentData().toInt()};
}

CanvasBackground ProjectDialog::background() const {
    return {_mode->currentData().toString(), _color};
}

void ProjectDialog::_on_preset(int index) {
    if (index < 0 || index >= static_cast<int>(PRESETS.size()))
        return; // "Custom" leaves the size as it is
    _width->setValue(PRESETS[index].width);
    _height->setValue(PRESETS[index].height);
}

// Entry 0 is "Keep current", so entry i stands for ASPECTS[i - 1]. The new size is worked out from
// what the boxes hold now, which means a second choice starts from the result of the first.
void ProjectDialog::_on_aspect(int index) {
    if (index <= 0 || index > static_cast<int>(ASPECTS.size()))
        return; // "Keep current"
    const AspectPreset& aspect = ASPECTS[index - 1];
    CanvasSize size = canvas_size(_width->value(), _height->value(), aspect.aw, aspect.ah);
    _width->setValue(size.width);
    _height->setValue(size.height);
}

// Blur mode disables the swatch but leaves _color alone, so background() still returns the colour
// and switching back restores it.
void ProjectDialog::_on_mode() {
    _swatch->setEnabled(_mode->currentData().toString() == QLatin1String("color"));
}

void ProjectDialog::pick_color() {
    MessageBoxes fallback;
    MessageBoxes& boxes = _boxes ? *_boxes : fallback;
    QColor chosen = boxes.pick_color(this, QColor(_color), QStringLiteral("Canvas color"));
    // An invalid colour means that nothing was chosen; the old one stays.
    if (!chosen.isValid())
        return;
    _color = normalize_color(chosen.name(QColor::HexRgb));
    _paint_swatch();
}

void ProjectDialog::_paint_swatch() {
    const QColor colour(_color);
    _swatch->setText(_color.toUpper());
    // Picks a readable caption: black (lightness 0) gets white text, white (255) gets black text.
    const QString caption = colour.lightness() > 128 ? QStringLiteral("#000") : QStringLiteral("#fff");
    _swatch->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid #888; "
                                          "padding: 3px 10px; }")
                               .arg(_color, caption));
}

} // namespace qv
