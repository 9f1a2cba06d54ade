#pragma once

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAudioInput;
class QIODevice;
class QTimer;

namespace qv {

inline const QString DEVICE_KEY = QStringLiteral("voiceover/device"); // settings: the last microphone used
constexpr double LEVEL_STEP = 0.05;                                   // seconds per level bin of a take
inline const QString RED = QStringLiteral("#E5484D");

// One microphone as the recorder sees it: its name, the formats it takes and, while open, the I/O device
// its audio is read from in pull mode. QtMicrophone is the system's; tests stand in devices that fail in
// ways no real device can be made to. One open input at a time. Interface thread only.
class Microphone : public QObject {
    Q_OBJECT
public:
    virtual QString name() const = 0;
    virtual bool supports(const QAudioFormat& format) const = 0;
    virtual QAudioFormat nearest(const QAudioFormat& format) const = 0;
    // Starts the input; the device to read from, or null when it did not start (see `error`).
    virtual QIODevice* open(const QAudioFormat& format) = 0;
    // The input's error; an open error when it is not open.
    virtual QAudio::Error error() const = 0;
    // Stops the input (errors ignored) and releases it.
    virtual void close() = 0;

signals:
    void stateChanged(QAudio::State state);
};

// The microphones of a system and the name of its default one.
struct MicrophoneList {
    std::vector<std::shared_ptr<Microphone>> devices;
    QString default_name;
};
using MicrophoneSource = std::function<MicrophoneList()>;

// Every audio input Qt Multimedia knows; empty when it offers none or the query fails.
MicrophoneList system_microphones();

// A Qt audio input device.
class QtMicrophone : public Microphone {
    Q_OBJECT
public:
    explicit QtMicrophone(const QAudioDeviceInfo& info);
    ~QtMicrophone() override;
    QString name() const override { return _info.deviceName(); }
    bool supports(const QAudioFormat& format) const override { return _info.isFormatSupported(format); }
    QAudioFormat nearest(const QAudioFormat& format) const override { return _info.nearestFormat(format); }
    QIODevice* open(const QAudioFormat& format) override;
    QAudio::Error error() const override;
    void close() override;

private:
    QAudioDeviceInfo _info;
    std::unique_ptr<QAudioInput> _input;
};

// The format a take is asked in first: 48000 Hz mono signed 16-bit little-endian PCM.
QAudioFormat wanted_format();

// The readable text for an input error.
QString input_error_text(QAudio::Error error);

// Captures raw 16-bit little-endian PCM from a microphone by polling it every POLL_MS on the interface
// thread (every audio back end supports that; no callback thread is involved). `chunk` carries what each
// poll read, exactly as the device delivered it (a read may end inside a sample); `failed` reports a
// device that stopped with an error while open. One recorder per recording dialog.
class VoiceRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr int POLL_MS = 15;

    explicit VoiceRecorder(MicrophoneSource source = system_microphones, QObject* parent = nullptr);
    ~VoiceRecorder() override;

    // Every microphone, those named like the system default first, the rest in the system's order.
    std::vector<std::shared_ptr<Microphone>> devices() const;
    // Opens the device at 48000 Hz mono 16-bit or the device's nearest format; the reason when it cannot.
    std::optional<QString> start(const std::shared_ptr<Microphone>& device);
    // Delivers what is still buffered, then releases the device. Nothing happens when it is not open.
    void stop();
    bool is_open() const { return _io != nullptr; }
    // The opened format (48000 and 1 until a device is opened).
    int rate() const { return _rate; }
    int channels() const { return _channels; }

signals:
    void chunk(const QByteArray& pcm);
    void failed(const QString& text);

private:
    void _poll();
    void _on_state(QAudio::State state);
    void _release();

    MicrophoneSource _source;
    std::shared_ptr<Microphone> _device;
    QIODevice* _io = nullptr;
    QTimer* _timer;
    int _rate = 48000;
    int _channels = 1;
    bool _stopping = false;
};

} // namespace qv
