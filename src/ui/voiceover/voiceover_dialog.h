#pragma once

#include "ui/voiceover/voice_recorder.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace qv {

class LevelMeter;
class PreviewEngine;
class Project;
class TimelineCanvas;

namespace voiceover {
class WavSink;
}

// A kept take: where its file is, the project time of its first sample, its length and its track.
// `problem` names what ended it when it was not the user (the device failed, the disk filled up); the
// audio recorded up to there is in the file all the same.
struct VoiceoverTake {
    QString path;
    double start = 0.0;
    double duration = 0.0;
    int track = 0;
    QString problem;
};

// What the dialog records with and onto.
struct VoiceoverInputs {
    PreviewEngine* engine = nullptr; // may be null: nothing plays along then
    const Project* project = nullptr;
    TimelineCanvas* canvas = nullptr; // may be null: no live strip then
    int track = 0;
    double start = 0.0;
    QString folder; // where the take file goes
    MicrophoneSource microphones = system_microphones;
};

// Records one voiceover take onto an audio track, modally: pick the microphone, optionally count in
// 3-2-1 and play the project (muted or not) while the user speaks; a level meter, a clock of the audio
// written and a live strip on the timeline follow the take. The take file is written while recording and
// kept when the user stops (or closes the window); too short a take, a dead microphone or Discard delete
// it. A failure of the device or the disk keeps what was written when it is at least MIN_TAKE long and
// accepts the dialog with the reason in the result. Interface thread only.
class VoiceoverDialog : public QDialog {
    Q_OBJECT
public:
    enum class State { idle, countdown, playing_in, recording, done };
    static constexpr int COUNTDOWN = 3;
    static constexpr int TICK_MS = 33;
    static constexpr int COUNT_MS = 1000;
    static constexpr int PLAY_WAIT_MS = 20;
    static constexpr double PLAY_WAIT_MAX = 3.0;  // seconds the microphone waits for playback to run
    static constexpr double NO_AUDIO_AFTER = 2.0; // seconds without a frame that mean a dead microphone
    static constexpr double SILENT_AFTER = 3.0;   // seconds of nothing but zeros that earn a warning

    explicit VoiceoverDialog(VoiceoverInputs inputs, QWidget* parent = nullptr);
    ~VoiceoverDialog() override;

    State state() const { return _state; }
    // After a kept take (the dialog was accepted).
    const std::optional<VoiceoverTake>& result_info() const { return _result; }
    // Seconds of audio in the take file so far (0 without a take).
    double recorded_seconds() const;
    // The levels of the take so far, one per LEVEL_STEP of audio.
    const std::vector<double>& levels() const { return _levels; }
    LevelMeter* meter() const { return _meter; }

    // Stops a take under way and deletes its file, then closes the dialog as rejected.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool _can_play() const;
    void _say(const QString& text, bool error = false);
    void _lock(bool locked);
    void _set_button(State state);
    void _toggle();
    void _begin();
    void _count();
    void _go();
    void _wait_for_playback();
    void _open_mic();
    void _on_chunk(const QByteArray& pcm);
    void _on_failed(const QString& text);
    void _tick();
    void _stop_everything();
    void _delete_take();
    void _back_to_idle(const QString& text, bool error);
    void _abort(const QString& text, bool error);
    // Ends the take and keeps it when long enough; `problem` is what ended it when the user did not.
    void _finish(const QString& problem = {});
    double _since_start() const;

    VoiceoverInputs _in;
    State _state = State::idle;
    std::optional<VoiceoverTake> _result;
    VoiceRecorder* _recorder;
    std::vector<std::shared_ptr<Microphone>> _devices;
    std::unique_ptr<voiceover::WavSink> _take;
    double _t0 = 0.0;
    QElapsedTimer _wall;
    std::vector<double> _levels;
    bool _silent_noted = false;
    bool _playing = false;
    bool _stopping = false;
    bool _placed = false;
    int _count_left = 0;

    QComboBox* _device_box;
    LevelMeter* _meter;
    QLabel* _clock;
    QLabel* _status;
    QCheckBox* _play_box;
    QCheckBox* _mute_box;
    QCheckBox* _count_box;
    QPushButton* _cancel;
    QPushButton* _record;
    QTimer* _tick_timer;
    QTimer* _count_timer;
    QTimer* _wait_timer;
};

} // namespace qv
