#pragma once

#include "core/json.h"
#include "core/project.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QGridLayout;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QToolButton;

namespace qv {

class ColorButton;
class EffectGroup;
class MessageBoxes;
class PropertyRow;

// One numeric property row of the Details panel: the clip field it edits, its slider range and default
// in slider units, the scale from model units to slider units, and whether it can be keyframed.
struct PropertySpec {
    const char* name;
    const char* label;
    int lo;
    int hi;
    int default_value;
    int scale;
    bool keyframed;
    const char* group;
};
extern const std::vector<PropertySpec> SPEC;

// The speed slider's logarithmic scale: 100 steps per decade.
int speed_to_slider(double speed);
double slider_to_speed(int value); // rounded to two decimals
// A keyframe list line: "  1.50s  Position X 50  Position Y 42  Scale 120".
QString keyframe_line(const Keyframe& keyframe);
// Fade rows hold whole tenths of a second: the clip's length in tenths, truncated, at least 1.
int fade_limit_tenths(double duration);

// The Details panel: everything about the one selected clip, as foldable groups of rows and preset
// chips. It never changes the clip: every change leaves as a signal in model units and the window
// applies it, then pushes the new state back with `set_clip` and the other loaders, which emit nothing.
// The clip given to `set_clip` must stay alive until the next `set_clip` (the window reloads the panel
// after every project replacement). Interface thread only.
class PropertiesPanel : public QWidget {
    Q_OBJECT
public:
    explicit PropertiesPanel(MessageBoxes* boxes = nullptr, QWidget* parent = nullptr);

    // ---- loading (no signals)
    void set_clip(const Clip* clip, const MediaItem* media, int fps);
    void set_keyframes(const std::vector<Keyframe>& keyframes);
    // The playhead moved to clip-local time t of `clip`, the live selected clip (null: none).
    void set_playhead_clip_time(double t, const Clip* clip);
    void refresh_fades(const Clip& clip);
    void refresh_speed_info(const Clip& clip);
    // `length` is the transition's effective length, shown by the duration row.
    void load_transition(const Clip* clip, bool has_prev, double length);
    void set_luts(const std::vector<LutEntry>& luts);
    void load_title(const Json& title);
    void retint();

    const Clip* clip() const { return _clip; }
    double playhead_clip_time() const { return _t; }

    // ---- parts, public for the window's tests and the screenshots
    QLabel* clip_name = nullptr;
    QLabel* clip_info = nullptr;
    QPushButton* reset_all = nullptr;
    QStackedWidget* pages = nullptr;
    QScrollArea* scroll = nullptr;
    QLabel* empty_hint = nullptr;

    EffectGroup* g_text = nullptr;
    EffectGroup* g_transform = nullptr;
    EffectGroup* g_opacity = nullptr;
    EffectGroup* g_audio = nullptr;
    EffectGroup* g_time = nullptr;
    EffectGroup* g_color = nullptr;
    EffectGroup* g_blur = nullptr;
    EffectGroup* g_filters = nullptr;
    EffectGroup* g_luts = nullptr;
    EffectGroup* g_anim = nullptr;
    EffectGroup* g_transition = nullptr;
    EffectGroup* g_keyframes = nullptr;
    std::vector<EffectGroup*> groups() const;

    QMap<QString, PropertyRow*> rows; // by property name
    PropertyRow* fade_in = nullptr;
    PropertyRow* fade_out = nullptr;

    QDoubleSpinBox* speed_box = nullptr;
    QSlider* speed_slider = nullptr;
    std::vector<QToolButton*> speed_chips;
    QCheckBox* reverse_box = nullptr;
    QLabel* speed_info = nullptr;

    QPushButton* kf_prev = nullptr;
    QPushButton* kf_add = nullptr;
    QPushButton* kf_next = nullptr;
    QPushButton* kf_remove = nullptr;
    QPushButton* kf_clear = nullptr;
    QListWidget* kf_list = nullptr;

    std::vector<QToolButton*> transition_chips; // "None" first; property "name"
    PropertyRow* transition_duration = nullptr;
    QLabel* transition_hint = nullptr;

    std::vector<QToolButton*> anim_tabs; // In, Out, Combo
    std::vector<QToolButton*> anim_chips;
    PropertyRow* anim_duration = nullptr;
    QLabel* anim_hint = nullptr;
    QString anim_slot() const { return _anim_slot; }

    std::vector<QToolButton*> filter_chips; // "None" first; property "name"
    PropertyRow* intensity = nullptr;
    std::vector<QToolButton*> lut_chips; // property "path"
    QLabel* lut_hint = nullptr;
    QPushButton* import_lut = nullptr;

    QPlainTextEdit* title_text = nullptr;
    QFontComboBox* title_font = nullptr;
    QSpinBox* title_size = nullptr;
    QToolButton* title_bold = nullptr;
    QToolButton* title_italic = nullptr;
    QComboBox* title_align = nullptr;
    ColorButton* title_color = nullptr;
    QCheckBox* title_stroke = nullptr;
    QCheckBox* title_box = nullptr;
    ColorButton* title_box_color = nullptr;
    PropertyRow* title_box_opacity = nullptr;
    PropertyRow* title_x = nullptr;
    PropertyRow* title_y = nullptr;

signals:
    void propertyEdited(const QString& name, double value);
    void titleEdited(const QString& key, const QVariant& value);
    void resetRequested();
    void keyframeAdded(double t);
    void keyframeRemoved(double t);
    void keyframesCleared();
    void keyframeToggleRequested(double t);
    void keyframeSeek(double t);
    void animationEdited(const QString& slot, const QString& name, double seconds);
    void speedEdited(double speed);
    void transitionEdited(const QString& name, double seconds);
    void reverseEdited(bool reversed);
    void fadeEdited(const QString& which, double seconds);
    void filterEdited(const QString& name, double intensity, const QString& lut_path);
    void lutImportRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // properties_panel.cpp
    void _build_header(QWidget* host);
    void _build_rows();
    void _build_time_group();
    void _build_keyframe_group();
    void _reset_rows(const QStringList& names);
    void _choose_speed(double speed, QObject* origin);
    void _show_speed(double speed);
    void _seek_keyframe(int direction);
    void _sync_icons();
    void _show_rows();
    double _model_value(const QString& name) const;
    void _unfold_what_is_set();

    // properties_sections.cpp
    void _build_transition_group();
    void _build_animation_group();
    void _build_filter_groups(MessageBoxes* boxes);
    void _build_title_group(MessageBoxes* boxes);
    void _pick_transition(const QString& name);
    void _pick_animation(const QString& name);
    void _reset_animations();
    void _show_animation();
    void _fill_animation_chips();
    void _pick_filter(const QString& name, const QString& path);
    void _load_filter();
    void _emit_title(const QString& key, const QVariant& value);

    const Clip* _clip = nullptr;
    std::optional<QString> _shown_id;
    bool _shown_title = false;
    bool _loading = false;
    double _t = 0.0;
    bool _has_prev = false;
    double _speed_shown = 1.0; // the speed the box holds from loading or mirroring
    QString _anim_slot = QStringLiteral("in");
    QGridLayout* _anim_grid = nullptr;
    QGridLayout* _lut_grid = nullptr;
    std::vector<LutEntry> _luts;
};

} // namespace qv
