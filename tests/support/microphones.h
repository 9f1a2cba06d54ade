#pragma once

#include "ui/voiceover/voice_recorder.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace qv::test {

// The test run's own microphone: the 440 Hz half-scale sine source that scripts/start-test-audio.sh
// sets as the default source. Null, with the reason, when the run has no such device.
inline const QString TEST_MIC = QStringLiteral("quorvel_test_mic");
std::shared_ptr<Microphone> test_microphone(QString* reason);
// Whether a missing test microphone is a fault rather than a reason to skip: the run has its sound
// server (ctest sets PULSE_SERVER) and PulseAudio is installed.
bool test_microphone_expected();

// A list of exactly these devices, `default_name` the system default.
MicrophoneSource microphones_of(std::vector<std::shared_ptr<Microphone>> devices, const QString& default_name = {});

// A stand-in microphone for what no real device can be made to do: it delivers a 440 Hz half-scale sine,
// zeros or nothing at all, paced by the clock, in the format it offers.
class FakeMicrophone : public Microphone {
    Q_OBJECT
public:
    enum class Sound { sine, silence, nothing };
    explicit FakeMicrophone(QString name, Sound sound = Sound::sine);
    ~FakeMicrophone() override;

    QAudioFormat offered;     // what the device has; the recorder's wish is supported only when equal
    bool refuse_open = false; // open fails with an open error
    int opens = 0;

    QString name() const override { return _name; }
    bool supports(const QAudioFormat& format) const override { return format == offered; }
    QAudioFormat nearest(const QAudioFormat&) const override { return offered; }
    QIODevice* open(const QAudioFormat& format) override;
    QAudio::Error error() const override { return _error; }
    void close() override;
    // Stops the device with `error`, as an unplugged one does.
    void fail(QAudio::Error error);

private:
    QString _name;
    Sound _sound;
    std::unique_ptr<QIODevice> _io;
    QAudio::Error _error = QAudio::OpenError;
};

// A real microphone seen through a wrapper that hands its audio on at real-time pace in reads of odd
// sizes (each ends inside a sample, and in stereo inside a frame), and that `fail` stops with an error.
class ShapedMicrophone : public Microphone {
    Q_OBJECT
public:
    ShapedMicrophone(std::shared_ptr<Microphone> inner, bool odd_reads);
    ~ShapedMicrophone() override;

    QString name() const override { return _inner->name(); }
    bool supports(const QAudioFormat& format) const override { return _inner->supports(format); }
    QAudioFormat nearest(const QAudioFormat& format) const override { return _inner->nearest(format); }
    QIODevice* open(const QAudioFormat& format) override;
    QAudio::Error error() const override { return _failure ? *_failure : _inner->error(); }
    void close() override;
    void fail(QAudio::Error error);
    // Reads handed on that ended inside a sample.
    int odd_reads() const;

private:
    std::shared_ptr<Microphone> _inner;
    bool _odd;
    std::unique_ptr<QIODevice> _io;
    std::optional<QAudio::Error> _failure;
};

} // namespace qv::test
