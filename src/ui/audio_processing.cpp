/*
 * Lets the user edit a clip's equalizer, noise reduction and loudness settings, in a panel or in a
 * modal dialog around it. Choosing a clip loads its settings into the controls; each change by the
 * user goes into the panel's own copy, from there in normalized form into the clip, and out as a
 * signal. A loading flag keeps filling the controls from being taken for user edits. The dialog
 * commits half-typed numbers on OK, then stores and announces the final settings.
 */
#include "ui/audio_processing.h"

#include "core/ffmpeg_tools.h"
#include "core/project.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qv {

namespace {

QLabel* muted_line() {
    auto* label = new QLabel();
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::token(QStringLiteral("muted"))));
    return label;
}

// Unknown media counts as having sound, so a clip can be edited when the caller has no media item
// at hand.
bool has_sound(const MediaItem* media) {
    return !media || media->kind == QLatin1String("audio") ||
           (media->kind == QLatin1String("video") && media->has_audio);
}

} // namespace

// Without a filter check from the caller, the panel asks `has_filter`. Passing another one changes
// which warnings the status line shows.
AudioProcessingPanel::AudioProcessingPanel(FilterAvailable available, QWidget* parent)
    : QWidget(parent),
      _available(available ? std::move(available) : [](const QString& name) { return has_filter(name); }) {
    auto* layout = new QVBoxLayout(this);
    hint = muted_line();
    layout->addWidget(hint);

    auto* form = new QFormLayout();
    low_db = _number_box(-24, 24, QStringLiteral(" dB"));
    mid_db = _number_box(-24, 24, QStringLiteral(" dB"));
    high_db = _number_box(-24, 24, QStringLiteral(" dB"));
    noise_reduction_db = _number_box(0, 24, QStringLiteral(" dB"));
    normalize_loudness = new QCheckBox(QStringLiteral("Normalize loudness"));
    normalize_loudness->setToolTip(QStringLiteral("One-pass EBU-style loudness normalization using FFmpeg loudnorm."));
    target_lufs = _number_box(-30, -5, QStringLiteral(" LUFS"));
    form->addRow(QStringLiteral("Low EQ (120 Hz)"), low_db);
    form->addRow(QStringLiteral("Mid EQ (1 kHz)"), mid_db);
    form->addRow(QStringLiteral("High EQ (8 kHz)"), high_db);
    form->addRow(QStringLiteral("Noise reduction"), noise_reduction_db);
    form->addRow(QString(), normalize_loudness);
    form->addRow(QStringLiteral("Target loudness"), target_lufs);
    layout->addLayout(form);

    status = muted_line();
    layout->addWidget(status);
    layout->addStretch(1);

    using S = AudioProcessingSettings;
    // Pairing each box with its settings member lets one handler serve all of them; a new number
    // box needs an entry here, and also in `_fill`, `set_clip` and `finish_editing`.
    const std::pair<QDoubleSpinBox*, double S::*> boxes[] = {{low_db, &S::low_db},
                                                             {mid_db, &S::mid_db},
                                                             {high_db, &S::high_db},
                                                             {noise_reduction_db, &S::noise_reduction_db},
                                                             {target_lufs, &S::target_lufs}};
    for (const auto& [box, field] : boxes)
        connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                [this, field = field](double value) { _on_control(field, value); });
    connect(normalize_loudness, &QCheckBox::toggled, this, [this](bool on) {
        // `toggled` also fires when `_fill` sets the check box.
        if (_loading)
            return;
        _values.normalize_loudness = on;
        _on_changed();
    });
    // Brings the panel into its no-clip state: controls disabled, default values and the hint to
    // select a clip.
    set_clip(nullptr);
}

QDoubleSpinBox* AudioProcessingPanel::_number_box(double lo, double hi, const QString& suffix) {
    auto* box = new QDoubleSpinBox();
    box->setRange(lo, hi);
    box->setSingleStep(1.0);
    box->setDecimals(1);
    box->setSuffix(suffix);
    // With tracking off, typing "-12" reports one change when the entry is finished, not one for
    // each key. The price is that text still being typed is unknown to the panel until
    // `finish_editing`.
    box->setKeyboardTracking(false);
    return box;
}

// The panel keeps the bare pointer and writes through it later, so the clip must outlive its
// selection here; pass null before it goes away.
void AudioProcessingPanel::set_clip(Clip* clip, const MediaItem* media) {
    _clip = clip;
    // The clip is remembered even when it can't be edited; `_eligible` is what tells the two cases
    // apart. Titles, silent videos and media of other kinds are turned down.
    _eligible = clip && !clip->is_title() &&
                (!media || media->kind == QLatin1String("audio") || media->kind == QLatin1String("video")) &&
                has_sound(media);
    // Loading only reads from the clip. A clip that can't be edited shows default settings instead
    // of its own.
    _fill(_eligible ? get_clip_audio_settings(*clip) : AudioProcessingSettings());
    for (QWidget* control :
         std::initializer_list<QWidget*>{low_db, mid_db, high_db, noise_reduction_db, normalize_loudness, target_lufs})
        control->setEnabled(_eligible);
    hint->setText(_eligible ? QStringLiteral("Adjust EQ, noise reduction and loudness for the selected clip.")
                            : QStringLiteral("Select an audio or video clip to edit its sound."));
    _show_status();
    emit clipChanged(clip ? clip->id : QString());
}

// Only the copy is normalized; `_values` keeps what was loaded or entered.
AudioProcessingSettings AudioProcessingPanel::settings() const {
    AudioProcessingSettings s = _values;
    s.normalize();
    return s;
}

// Fills the controls without emitting `settingsChanged`, since the loading flag mutes them. The
// return value is the normalized input or, when applied to a clip, what `set_clip_audio_settings`
// gave back.
AudioProcessingSettings AudioProcessingPanel::set_settings(const AudioProcessingSettings& settings,
                                                           bool apply_to_clip) {
    AudioProcessingSettings s = settings;
    s.normalize();
    _fill(s);
    if (apply_to_clip && _clip)
        s = set_clip_audio_settings(*_clip, s);
    _show_status();
    return s;
}

// Makes each box parse its current text now, which sends the held-back `valueChanged` through
// `_on_control` if the number differs.
void AudioProcessingPanel::finish_editing() {
    for (QDoubleSpinBox* box : {low_db, mid_db, high_db, noise_reduction_db, target_lufs})
        box->interpretText();
}

void AudioProcessingPanel::_fill(const AudioProcessingSettings& settings) {
    // Without the flag, the first `setValue` would store a mix of new and old settings into the
    // clip.
    _loading = true;
    low_db->setValue(settings.low_db);
    mid_db->setValue(settings.mid_db);
    high_db->setValue(settings.high_db);
    noise_reduction_db->setValue(settings.noise_reduction_db);
    normalize_loudness->setChecked(settings.normalize_loudness);
    target_lufs->setValue(settings.target_lufs);
    _values = settings; // the boxes show one decimal; the values stay as they were
    _loading = false;
}

void AudioProcessingPanel::_on_control(double AudioProcessingSettings::*field, double value) {
    if (_loading)
        return;
    // Only the edited member changes. A loaded gain of -3.14 shows as -3.1 but stays -3.14 when
    // the user moves a different box.
    _values.*field = value;
    _on_changed();
}

void AudioProcessingPanel::_on_changed() {
    // The signal carries the settings as returned from storing them in the clip. With no clip the
    // change stays in the panel and no signal goes out.
    if (_clip)
        emit settingsChanged(set_clip_audio_settings(*_clip, settings()));
    _show_status();
}

void AudioProcessingPanel::_show_status() {
    if (!_clip || !_eligible) {
        status->clear();
        return;
    }
    // Checks the normalized settings, the same ones that go into the clip, against the available
    // filters.
    const QStringList warnings = validate_audio_settings(settings(), _available);
    status->setText(warnings.isEmpty() ? QStringLiteral("FFmpeg audio controls ready.") : warnings.join(' '));
}

// ---- the dialog ------------------------------------------------------------------------------------

AudioProcessingDialog::AudioProcessingDialog(Clip* clip, QWidget* parent, FilterAvailable available)
    : QDialog(parent), _panel(new AudioProcessingPanel(std::move(available))) {
    setWindowTitle(QStringLiteral("Audio processing"));
    setModal(true);
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_panel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &AudioProcessingDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AudioProcessingDialog::reject);
    // No media item is passed, so any clip that is not a title can be edited here. For a null clip
    // the panel is already in its empty state.
    if (clip)
        _panel->set_clip(clip);
}

void AudioProcessingDialog::accept() {
    // Must come before reading the settings, or a number still being typed when OK is triggered
    // would be missed.
    _panel->finish_editing();
    const AudioProcessingSettings s = _panel->settings();
    if (Clip* clip = _panel->clip(); clip && _panel->eligible())
        set_clip_audio_settings(*clip, s);
    // Emitted even when no clip was written, and before the dialog closes, so directly connected
    // receivers run while it is still open.
    emit acceptedSettings(s);
    QDialog::accept();
}

} // namespace qv
