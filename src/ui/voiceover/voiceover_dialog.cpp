/*
 * Runs one voiceover recording from the button press to a finished take. The state moves from idle
 * through an optional countdown and a wait for playback to recording, then to done, or back to
 * idle when the take is dropped. Chunks from the recorder are written to the take and measured
 * into level bins, while a tick timer refreshes the clock, meter and timeline. Each way out stops
 * the timers, playback and device first, and only then keeps or deletes the file.
 */
#include "ui/voiceover/voiceover_dialog.h"

#include "core/project.h"
#include "core/voiceover.h"
#include "ui/preview/preview_engine.h"
#include "ui/theme.h"
#include "ui/timeline/timeline.h"
#include "ui/voiceover/level_meter.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

const QString RECORD_TEXT = QStringLiteral("\u25CF  Record");
const QString STOP_TEXT = QStringLiteral("\u25A0  Stop");
const QString COUNT_CANCEL_TEXT = QStringLiteral("\u25A0  Cancel");

QString button_style(const QString& background, const QString& hover) {
    return QStringLiteral("QPushButton { background: %1; color: white; font-weight: 600; border: none; "
                          "border-radius: 6px; padding: 8px 20px; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:disabled { background: %3; color: %4; }")
        .arg(background, hover, theme::token(QStringLiteral("border")), theme::token(QStringLiteral("faint")));
}

} // namespace

VoiceoverDialog::VoiceoverDialog(VoiceoverInputs inputs, QWidget* parent)
    : QDialog(parent), _in(std::move(inputs)), _recorder(new VoiceRecorder(_in.microphones, this)),
      _tick_timer(new QTimer(this)), _count_timer(new QTimer(this)), _wait_timer(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Record Voiceover"));
    connect(_recorder, &VoiceRecorder::chunk, this, &VoiceoverDialog::_on_chunk);
    connect(_recorder, &VoiceRecorder::failed, this, &VoiceoverDialog::_on_failed);
    _tick_timer->setInterval(TICK_MS);
    _count_timer->setInterval(COUNT_MS);
    _count_timer->setTimerType(Qt::PreciseTimer); // the take starts three seconds after the press, not nearly
    _wait_timer->setInterval(PLAY_WAIT_MS);
    connect(_tick_timer, &QTimer::timeout, this, &VoiceoverDialog::_tick);
    connect(_count_timer, &QTimer::timeout, this, &VoiceoverDialog::_count);
    connect(_wait_timer, &QTimer::timeout, this, &VoiceoverDialog::_wait_for_playback);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* device_row = new QHBoxLayout();
    device_row->addWidget(new QLabel(QStringLiteral("Microphone"), this));
    _device_box = new QComboBox(this);
    _device_box->setObjectName(QStringLiteral("voDevice"));
    _device_box->setMinimumWidth(240);
    // The list is filled once, and the combo box gets its entries in the same order, so a combo
    // index is also an index into _devices.
    _devices = _recorder->devices();
    for (const auto& device : _devices)
        _device_box->addItem(device->name());
    const QString stored = QSettings(SETTINGS_ORG, SETTINGS_APP).value(DEVICE_KEY).toString();
    // A stored name that is no longer present leaves the first entry selected, which is the system
    // default when that one is known.
    if (!stored.isEmpty() && _device_box->findText(stored) >= 0)
        _device_box->setCurrentIndex(_device_box->findText(stored));
    device_row->addWidget(_device_box, 1);
    layout->addLayout(device_row);

    auto* meter_row = new QHBoxLayout();
    _meter = new LevelMeter(this);
    _meter->setObjectName(QStringLiteral("voMeter"));
    meter_row->addWidget(_meter, 1);
    _clock = new QLabel(format_tc(0.0, _in.project ? _in.project->fps : 30), this);
    _clock->setObjectName(QStringLiteral("voClock"));
    _clock->setStyleSheet(QStringLiteral("font-family: %1; font-size: %2pt; font-weight: 600;")
                              .arg(theme::mono_css())
                              .arg(theme::fs(15)));
    meter_row->addWidget(_clock);
    layout->addLayout(meter_row);

    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("voStatus"));
    _status->setWordWrap(true);
    _status->setMinimumHeight(40);
    _status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(_status);

    const bool can_play = _can_play();
    _play_box = new QCheckBox(QStringLiteral("Play the project while recording"), this);
    _play_box->setObjectName(QStringLiteral("voPlay"));
    _play_box->setChecked(can_play);
    _play_box->setEnabled(can_play);
    if (!can_play)
        _play_box->setToolTip(QStringLiteral("There is nothing to play from the playhead."));
    _mute_box = new QCheckBox(QStringLiteral("Mute project sound (turn off only with headphones)"), this);
    _mute_box->setObjectName(QStringLiteral("voMute"));
    _mute_box->setChecked(true);
    _mute_box->setEnabled(can_play);
    _count_box = new QCheckBox(QStringLiteral("Count in 3 \u2013 2 \u2013 1"), this);
    _count_box->setObjectName(QStringLiteral("voCountIn"));
    _count_box->setChecked(true);
    // Switching playback on or off runs the lock again with the current state, because the mute
    // box is usable only while playback is chosen.
    connect(_play_box, &QCheckBox::toggled, this, [this] { _lock(_state != State::idle); });
    for (QCheckBox* box : {_play_box, _mute_box, _count_box})
        layout->addWidget(box);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    _cancel = new QPushButton(QStringLiteral("Cancel"), this);
    _cancel->setObjectName(QStringLiteral("voCancel"));
    // Without auto-default, Cancel does not take over the Enter key from Record when it has the
    // focus.
    _cancel->setAutoDefault(false);
    _cancel->setDefault(false);
    connect(_cancel, &QPushButton::clicked, this, &VoiceoverDialog::reject);
    _record = new QPushButton(this);
    _record->setObjectName(QStringLiteral("voRecord"));
    _record->setDefault(true);
    _record->setCursor(Qt::PointingHandCursor);
    connect(_record, &QPushButton::clicked, this, &VoiceoverDialog::_toggle);
    buttons->addWidget(_cancel);
    buttons->addWidget(_record);
    layout->addLayout(buttons);
    _set_button(State::idle);

    theme::tidy(this);
    setMinimumWidth(460);

    if (_devices.empty()) {
        _say(QStringLiteral("No microphone was found."), true);
        _record->setEnabled(false);
    } else {
        // The track index comes from the caller and is checked against the project; outside its
        // range the name in the message stays empty.
        const bool known = _in.project && _in.track >= 0 && _in.track < static_cast<int>(_in.project->tracks.size());
        const QString track = known ? _in.project->tracks[static_cast<size_t>(_in.track)].name : QString();
        _say(QStringLiteral("Recording starts at %1 on %2.")
                 .arg(format_tc(_in.start, _in.project ? _in.project->fps : 30), track));
    }
}

VoiceoverDialog::~VoiceoverDialog() {
    // A dialog destroyed in the middle of a recording leaves no file behind. In the done state the
    // file belongs to the result and must survive.
    if (_state != State::idle && _state != State::done) {
        _stop_everything();
        _delete_take();
    }
}

double VoiceoverDialog::recorded_seconds() const {
    return _take ? _take->duration() : 0.0;
}

bool VoiceoverDialog::_can_play() const {
    if (!_in.engine || !_in.project)
        return false;
    const double duration = _in.project->duration();
    // At least a twentieth of a second must remain after the start. With a 10 second project, a
    // start at 9.90 can play but one at 9.96 cannot, since the limit is 9.95.
    return duration > 0 && _in.start < duration - 0.05;
}

double VoiceoverDialog::_since_start() const {
    // Before the first start of the wall clock this is zero instead of an undefined reading.
    return _wall.isValid() ? static_cast<double>(_wall.nsecsElapsed()) / 1e9 : 0.0;
}

void VoiceoverDialog::_say(const QString& text, bool error) {
    _status->setText(text);
    _status->setStyleSheet(QStringLiteral("color: %1;").arg(error ? RED : theme::token(QStringLiteral("muted"))));
}

// Controls that shape a take are frozen while one is under way, so the device index read in
// _begin() is still the one _open_mic() uses. Unlocking does not enable the playback boxes when
// there is nothing to play.
void VoiceoverDialog::_lock(bool locked) {
    const bool can_play = _can_play();
    _device_box->setEnabled(!locked);
    _count_box->setEnabled(!locked);
    _play_box->setEnabled(!locked && can_play);
    _mute_box->setEnabled(!locked && can_play && _play_box->isChecked());
    _cancel->setText(locked ? QStringLiteral("Discard") : QStringLiteral("Cancel"));
}

void VoiceoverDialog::_set_button(State state) {
    if (state == State::idle) {
        _record->setText(RECORD_TEXT);
        _record->setStyleSheet(button_style(RED, QStringLiteral("#F0575C")));
        return;
    }
    _record->setText(state == State::countdown ? COUNT_CANCEL_TEXT : STOP_TEXT);
    _record->setStyleSheet(button_style(QStringLiteral("#3A3A42"), QStringLiteral("#4A4A54")));
}

// One button serves the whole cycle: it starts from idle, drops the attempt while nothing has been
// recorded yet, and finishes the take once recording runs.
void VoiceoverDialog::_toggle() {
    switch (_state) {
    case State::idle:
        _begin();
        break;
    case State::countdown:
    case State::playing_in:
        _abort(QStringLiteral("Cancelled."), false);
        break;
    case State::recording:
        _finish();
        break;
    case State::done:
        break;
    }
}

void VoiceoverDialog::_begin() {
    const int index = _device_box->currentIndex();
    if (index < 0 || index >= static_cast<int>(_devices.size()))
        return;
    // The choice is remembered by name at the press, even if the take is later dropped, so the
    // next dialog can select it again.
    QSettings(SETTINGS_ORG, SETTINGS_APP).setValue(DEVICE_KEY, _devices[static_cast<size_t>(index)]->name());
    _lock(true);
    // Without a count-in the state goes from idle directly to playing_in.
    if (!_count_box->isChecked()) {
        _go();
        return;
    }
    _state = State::countdown;
    _count_left = COUNTDOWN;
    _set_button(State::countdown);
    _clock->setText(QString::number(_count_left));
    _say(QStringLiteral("Get ready\u2026"));
    _count_timer->start();
}

void VoiceoverDialog::_count() {
    if (_state != State::countdown) {
        _count_timer->stop();
        return;
    }
    // _begin() has already shown the first number, so a count of 3 shows 2 and 1 on the next two
    // timeouts and starts on the third, three full intervals after the press.
    _count_left -= 1;
    if (_count_left > 0) {
        _clock->setText(QString::number(_count_left));
        return;
    }
    _count_timer->stop();
    _go();
}

void VoiceoverDialog::_go() {
    _state = State::playing_in;
    _set_button(State::playing_in);
    _playing = false;
    if (_in.engine && _play_box->isChecked() && _can_play()) {
        // The mute setting is applied before playback starts, so project sound doesn't reach the
        // microphone in the first moments.
        _in.engine->set_muted(_mute_box->isChecked());
        _in.engine->play();
        // Asking the engine afterwards covers a play() that did not take effect; the microphone
        // then opens at once. The flag also tells _stop_everything() whether there is playback to
        // pause.
        _playing = _in.engine->playing();
    }
    // The clock first times the wait for playback; _open_mic() restarts it for the recording.
    _wall.start();
    if (_playing)
        _wait_timer->start();
    else
        _open_mic();
}

void VoiceoverDialog::_wait_for_playback() {
    if (_state != State::playing_in) {
        _wait_timer->stop();
        return;
    }
    // The microphone waits until the engine has left its starting phase, so the take doesn't begin
    // ahead of the picture. PLAY_WAIT_MAX bounds the wait, after which recording goes ahead
    // anyway.
    if (_in.engine->is_starting() && _since_start() <= PLAY_WAIT_MAX)
        return;
    _wait_timer->stop();
    _open_mic();
}

void VoiceoverDialog::_open_mic() {
    if (_state != State::playing_in)
        return;
    const int index = _device_box->currentIndex();
    if (index < 0 || index >= static_cast<int>(_devices.size())) {
        _abort(QStringLiteral("Couldn't start recording."), true);
        return;
    }
    QDir().mkpath(_in.folder);
    // The device is opened before the file is created, because only then are the real rate and
    // channel count known. If either step fails, _abort() releases the device again.
    if (std::optional<QString> error = _recorder->start(_devices[static_cast<size_t>(index)])) {
        _abort(error->isEmpty() ? QStringLiteral("Couldn't start recording.") : *error, true);
        return;
    }
    QString error;
    _take = voiceover::create_take(_in.folder, _recorder->rate(), _recorder->channels(), &error);
    if (!_take) {
        _abort(error.isEmpty() ? QStringLiteral("Couldn't start recording.") : error, true);
        return;
    }
    // While the project plays the take starts where the picture is, so it lines up with what was heard.
    _t0 = _playing && _in.engine->playing() ? _in.engine->time() : _in.start;
    _levels.clear();
    _silent_noted = false;
    // From here the clock measures time since the microphone opened, which is what the no-audio
    // and silence checks in _tick() compare against.
    _wall.restart();
    _state = State::recording;
    _record->setEnabled(true);
    _say(QStringLiteral("Recording\u2026 speak now.  Press Stop (or Space) when you're done."));
    _tick_timer->start();
    _tick();
}

// Writes a chunk to the take and folds its peaks into the level bins. Example in 16-bit mono: with
// one byte pending, the chunk's first byte completes the older frame, so measuring begins at byte
// 1 and one frame further on. At 48000 Hz a bin holds 2400 frames; a chunk of 720 frames starting
// at frame 2300 gives 100 frames to bin 0 and 620 to bin 1.
void VoiceoverDialog::_on_chunk(const QByteArray& pcm) {
    if (_state != State::recording || !_take)
        return;
    // Levels are read from whole frames only: a chunk may begin with the end of a frame carried over.
    const int frame = _take->frame_bytes();
    // The pending bytes and the frame count must be read before write(), which changes both.
    const int pending = _take->pending_bytes();
    qint64 at_frame = _take->frames() + (pending > 0 ? 1 : 0);
    const bool written = _take->write(pcm);
    const qint64 bin_frames = std::max<qint64>(1, std::llround(LEVEL_STEP * _take->rate()));
    double loudest = 0.0;
    // The start offset skips the rest of a split frame, and the modulo makes it 0 when nothing is
    // pending. The condition leaves out an incomplete frame at the end.
    for (int at = (frame - pending) % frame; at + frame <= pcm.size();) {
        const auto bin = static_cast<size_t>(at_frame / bin_frames);
        const qint64 n =
            std::min<qint64>((pcm.size() - at) / frame, (static_cast<qint64>(bin) + 1) * bin_frames - at_frame);
        const double level = voiceover::peak_level(pcm.mid(at, static_cast<int>(n * frame)));
        // Bins grow only as audio reaches them, and the larger peak is kept because several chunks
        // usually share one bin.
        if (_levels.size() <= bin)
            _levels.resize(bin + 1, 0.0);
        _levels[bin] = std::max(_levels[bin], level);
        loudest = std::max(loudest, level);
        at += static_cast<int>(n * frame);
        at_frame += n;
    }
    _meter->feed(loudest);
    // While everything is being stopped, the recorder delivers its last chunk through this method
    // with the state still at recording. A failed write must not start a second _finish() then;
    // the running one picks the error up from the take.
    if (!written && !_stopping)
        _finish(_take->error());
}

void VoiceoverDialog::_on_failed(const QString& text) {
    // A device lost during recording still keeps what was captured, if it is long enough. Before
    // recording there is nothing to keep, so the attempt is dropped.
    if (_state == State::recording)
        _finish(text);
    else if (_state == State::playing_in)
        _abort(text, true);
}

void VoiceoverDialog::_tick() {
    if (_state != State::recording || !_take)
        return;
    // The shown time comes from the audio in the take, not from the wall clock, so it stands still
    // when the device delivers nothing.
    const double elapsed = _take->duration();
    _clock->setText(format_tc(elapsed, _in.project ? _in.project->fps : 30));
    // A zero cannot raise the meter; it only makes the last peak fall a step, even when no chunk
    // arrives.
    _meter->feed(0.0);
    if (_in.canvas) {
        _in.canvas->set_recording(_in.track, _t0, _t0 + elapsed, _levels, LEVEL_STEP);
        // The playhead is moved from here only when the engine isn't playing and so isn't moving
        // it itself.
        if (!_in.engine || !_in.engine->playing())
            _in.canvas->set_playhead(_t0 + elapsed, true);
    }
    const double waited = _since_start();
    // This check needs the wall clock, since a take without frames has a duration of zero however
    // long it waits.
    if (_take->frames() == 0 && waited > NO_AUDIO_AFTER) {
        _abort(QStringLiteral("No audio is coming from the microphone. Check that it is connected, not muted, and "
                              "that this app is allowed to use it."),
               true);
        return;
    }
    // Only exact zeros in all bins count as silence, so faint noise is enough to prevent the
    // message. It appears at most once per take, and recording goes on.
    if (!_silent_noted && waited > SILENT_AFTER &&
        std::all_of(_levels.begin(), _levels.end(), [](double level) { return level == 0.0; })) {
        _silent_noted = true;
        _say(QStringLiteral("The microphone seems silent. Check that it isn't muted and the right device is selected."),
             true);
    }
}

// Brings the dialog to rest from whichever state it is in, without changing the state or dropping
// the take. The take is closed but kept, so callers can still read its path, duration and error.
void VoiceoverDialog::_stop_everything() {
    _stopping = true;
    _tick_timer->stop();
    _count_timer->stop();
    _wait_timer->stop();
    if (_in.engine) {
        // The engine is unmuted whether or not playback had started, so the mute chosen for a
        // recording doesn't outlast it.
        _in.engine->set_muted(false);
        if (_playing)
            _in.engine->pause();
    }
    _playing = false;
    // What the device still holds is written before the file is completed.
    _recorder->stop();
    if (_take)
        _take->close();
    if (_in.canvas)
        _in.canvas->clear_recording();
    // The meter is cleared after the recorder has stopped, because the final chunk feeds it once
    // more.
    _meter->reset();
    _stopping = false;
}

void VoiceoverDialog::_delete_take() {
    if (!_take)
        return;
    // The path is copied first because the take is already destroyed when its file is removed.
    const QString path = _take->path();
    _take->close();
    _take.reset();
    QFile::remove(path);
}

void VoiceoverDialog::_back_to_idle(const QString& text, bool error) {
    _state = State::idle;
    _set_button(State::idle);
    _lock(false);
    _clock->setText(format_tc(0.0, _in.project ? _in.project->fps : 30));
    _say(text, error);
}

// Stopping must come before deleting: the recorder's last chunk is still written to the take, and
// the file can go only after that.
void VoiceoverDialog::_abort(const QString& text, bool error) {
    _stop_everything();
    _delete_take();
    _back_to_idle(text, error);
}

// Ends a recording and decides whether it is kept. The duration is read after stopping, so the
// last buffered audio counts towards the minimum length. A problem passed in takes precedence over
// an error found in the take.
void VoiceoverDialog::_finish(const QString& problem) {
    _stop_everything();
    QString why = problem;
    if (why.isEmpty() && _take && !_take->error().isEmpty())
        why = _take->error(); // the last buffered audio or the header could not be written
    const double duration = _take ? _take->duration() : 0.0;
    if (duration < voiceover::MIN_TAKE) {
        _delete_take();
        _back_to_idle(why.isEmpty() ? QStringLiteral("That take was too short, so nothing was kept. Try again.") : why,
                      true);
        return;
    }
    // Done is set before the dialog closes, so the destructor does not treat the take as
    // unfinished and delete its file.
    _state = State::done;
    // The problem text travels with a kept take, so the caller can learn that the recording was
    // cut short. The path is read before the take is released on the next line.
    _result = VoiceoverTake{_take->path(), _t0, duration, _in.track, why};
    _take.reset();
    accept();
}

void VoiceoverDialog::reject() {
    // Cancelling an attempt discards its file. Returning to idle here means the destructor has
    // nothing left to stop or delete.
    if (_state == State::countdown || _state == State::playing_in || _state == State::recording) {
        _stop_everything();
        _delete_take();
        _state = State::idle;
    }
    QDialog::reject();
}

void VoiceoverDialog::keyPressEvent(QKeyEvent* event) {
    // A stray Escape must not throw a take away.
    if (event->key() == Qt::Key_Escape && _state != State::idle) {
        event->accept();
        return;
    }
    // In the idle state Escape reaches the base class and closes the dialog as usual.
    QDialog::keyPressEvent(event);
}

void VoiceoverDialog::closeEvent(QCloseEvent* event) {
    // The window's close button ends a take as Stop does: what was said is kept.
    if (_state == State::recording) {
        // The event is ignored because _finish() closes the dialog itself when it keeps the take.
        // The default handling would go through reject(), which deletes a take in progress.
        event->ignore();
        _finish();
        if (_state == State::idle)
            QDialog::reject(); // too short to keep; its file is gone already
        return;
    }
    // During the countdown or the wait for playback, the default handling leads to reject(), which
    // stops the attempt.
    QDialog::closeEvent(event);
}

void VoiceoverDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Placement happens on the first show only, so a dialog the user has moved stays where it was
    // put.
    if (_placed)
        return;
    _placed = true;
    if (QWidget* owner = parentWidget()) {
        const QRect area = owner->window()->geometry();
        // The dialog sits near the owner's upper right corner, leaving the picture less covered.
        // With a right edge at 1919 and a width of 460 its left edge is 1435; in a narrow owner it
        // stops at the owner's left edge.
        move(std::max(area.left(), area.right() - width() - 24), area.top() + 64);
    }
    // With the focus on Record, the Space key presses it, which the status text relies on for
    // stopping.
    _record->setFocus();
}

} // namespace qv
