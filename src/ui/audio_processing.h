#pragma once

#include "core/audio_processing.h"

#include <QDialog>
#include <QWidget>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;

namespace qv {

struct Clip;
struct MediaItem;

// The equaliser, noise reduction and loudness settings of one clip as form controls. Every change the
// user makes is written to the bound clip, which is the caller's working copy, never the project's.
// A control the user did not touch keeps the clip's own value at full precision, although its box
// shows one decimal. Interface thread only.
class AudioProcessingPanel : public QWidget {
    Q_OBJECT
public:
    // `available` tells which FFmpeg filters exist; empty: the FFmpeg in use is asked.
    explicit AudioProcessingPanel(FilterAvailable available = {}, QWidget* parent = nullptr);

    // Binds a clip (or none) and fills the controls without emitting settings. The clip must outlive
    // the binding; `media` may be absent (unknown media counts as having sound).
    void set_clip(Clip* clip, const MediaItem* media = nullptr);
    Clip* clip() const { return _clip; }
    bool eligible() const { return _eligible; }
    // The controls' values, normalised; untouched controls give the values they were filled with.
    AudioProcessingSettings settings() const;
    // Fills the controls without emitting; with `apply_to_clip` the settings also go on the bound clip.
    AudioProcessingSettings set_settings(const AudioProcessingSettings& settings, bool apply_to_clip = false);
    // Makes every number box take the text being typed into it, as finishing the edit would.
    void finish_editing();

    QLabel* hint = nullptr;
    QLabel* status = nullptr;
    QDoubleSpinBox* low_db = nullptr;
    QDoubleSpinBox* mid_db = nullptr;
    QDoubleSpinBox* high_db = nullptr;
    QDoubleSpinBox* noise_reduction_db = nullptr;
    QCheckBox* normalize_loudness = nullptr;
    QDoubleSpinBox* target_lufs = nullptr;

signals:
    void settingsChanged(const qv::AudioProcessingSettings& settings);
    void clipChanged(const QString& clip_id); // empty when no clip is bound

private:
    QDoubleSpinBox* _number_box(double lo, double hi, const QString& suffix);
    void _fill(const AudioProcessingSettings& settings);
    void _on_control(double AudioProcessingSettings::*field, double value);
    void _on_changed();
    void _show_status();

    FilterAvailable _available;
    Clip* _clip = nullptr;
    bool _eligible = false;
    bool _loading = false;
    AudioProcessingSettings _values; // what the controls stand for, at full precision
};

// The panel in a modal dialog with OK and Cancel. OK writes the panel's settings to the bound clip,
// emits acceptedSettings and closes accepted; Cancel closes rejected.
class AudioProcessingDialog : public QDialog {
    Q_OBJECT
public:
    explicit AudioProcessingDialog(Clip* clip = nullptr, QWidget* parent = nullptr, FilterAvailable available = {});
    void set_clip(Clip* clip, const MediaItem* media = nullptr) { _panel->set_clip(clip, media); }
    AudioProcessingPanel* panel() const { return _panel; }
    void accept() override;

signals:
    void acceptedSettings(const qv::AudioProcessingSettings& settings);

private:
    AudioProcessingPanel* _panel;
};

} // namespace qv
