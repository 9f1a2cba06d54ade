/*
 * Lists the system's audio inputs and pulls raw PCM from one of them on a timer. Starting settles
 * a format, opens the device and starts the timer; each timeout reads what is buffered and emits
 * it as a chunk. Stopping reads once more before the device is released. The stopping flag and the
 * I/O pointer decide whether a state change counts as a failure or belongs to opening or closing.
 */
#include "ui/voiceover/voice_recorder.h"

#include <QAudioInput>
#include <QIODevice>
#include <QTimer>

#include <algorithm>

namespace qv {

MicrophoneList system_microphones() {
    MicrophoneList list;
    const QList<QAudioDeviceInfo> inputs = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    for (const QAudioDeviceInfo& info : inputs)
        list.devices.push_back(std::make_shared<QtMicrophone>(info));
    // The default input is asked for only when there is a device it could name; otherwise the name
    // stays empty.
    if (!list.devices.empty())
        list.default_name = QAudioDeviceInfo::defaultInputDevice().deviceName();
    return list;
}

QtMicrophone::QtMicrophone(const QAudioDeviceInfo& info) : _info(info) {}

QtMicrophone::~QtMicrophone() {
    close();
}

QIODevice* QtMicrophone::open(const QAudioFormat& format) {
    // An input that is still open is let go first, so this object holds at most one.
    close();
    _input = std::make_unique<QAudioInput>(_info, format);
    connect(_input.get(), &QAudioInput::stateChanged, this, &Microphone::stateChanged);
    QIODevice* io = _input->start();
    // After a failed start the input is kept, so error() can still give its reason; the next
    // close() or open() releases it.
    return io && _input->error() == QAudio::NoError ? io : nullptr;
}

QAudio::Error QtMicrophone::error() const {
    return _input ? _input->error() : QAudio::OpenError;
}

void QtMicrophone::close() {
    if (!_input)
        return;
    // Disconnecting before stop() keeps the state change that stopping causes from being forwarded
    // as a signal.
    _input->disconnect(this);
    _input->stop();
    // The back end may still deliver a queued call to the input; it goes once the event loop is back.
    _input.release()->deleteLater();
}

QAudioFormat wanted_format() {
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    return format;
}

QString input_error_text(QAudio::Error error) {
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("The microphone couldn't be opened. Another app may be using it, or access to the "
                              "microphone is blocked in your system's privacy settings.");
    case QAudio::IOError:
        return QStringLiteral("The microphone stopped responding (was it unplugged?).");
    default:
        return QStringLiteral("The microphone failed while recording.");
    }
}

VoiceRecorder::VoiceRecorder(MicrophoneSource source, QObject* parent)
    : QObject(parent), _source(std::move(source)), _timer(new QTimer(this)) {
    _timer->setInterval(POLL_MS);
    connect(_timer, &QTimer::timeout, this, &VoiceRecorder::_poll);
}

VoiceRecorder::~VoiceRecorder() {
    _stopping = true;
    _release();
}

std::vector<std::shared_ptr<Microphone>> VoiceRecorder::devices() const {
    if (!_source)
        return {};
    MicrophoneList list = _source();
    // The stable partition keeps the system's order within both groups. An empty default name
    // matches nothing and leaves the list as it was.
    std::stable_partition(list.devices.begin(), list.devices.end(), [&](const std::shared_ptr<Microphone>& device) {
        return !list.default_name.isEmpty() && device->name() == list.default_name;
    });
    return list.devices;
}

std::optional<QString> VoiceRecorder::start(const std::shared_ptr<Microphone>& device) {
    if (!device)
        return input_error_text(QAudio::OpenError);
    // A capture in progress ends here, and its last buffered bytes go out as a chunk before the
    // rate and channels change.
    stop();
    QAudioFormat format = wanted_format();
    if (!device->supports(format))
        format = device->nearest(format);
    // The nearest format may differ in rate and channel count, which are passed on through rate()
    // and channels(), but not in sample layout, because chunks are promised as signed 16-bit
    // little-endian.
    if (format.sampleSize() != 16 || format.sampleType() != QAudioFormat::SignedInt ||
        format.codec() != QLatin1String("audio/pcm") || format.byteOrder() != QAudioFormat::LittleEndian)
        return QStringLiteral("This microphone doesn't offer 16-bit PCM audio.");
    _rate = format.sampleRate();
    _channels = std::max(1, format.channelCount());
    _stopping = false;
    _device = device;
    connect(_device.get(), &Microphone::stateChanged, this, &VoiceRecorder::_on_state);
    _io = _device->open(format);
    if (!_io || _device->error() != QAudio::NoError) {
        // The error is read before _release(), since a closed device reports an open error
        // whatever went wrong. A null I/O device without an error is reported as an open error
        // too.
        const QAudio::Error error = _device->error();
        const QString text = input_error_text(error == QAudio::NoError ? QAudio::OpenError : error);
        _stopping = true;
        _release();
        return text;
    }
    _timer->start();
    return std::nullopt;
}

void VoiceRecorder::_poll() {
    if (!_io || !_io->isOpen())
        return;
    const QByteArray bytes = _io->readAll();
    if (!bytes.isEmpty())
        emit chunk(bytes);
}

void VoiceRecorder::stop() {
    _stopping = true;
    _timer->stop();
    // The last read has to come before _release(), which closes the device and clears the pointer
    // that _poll() reads from.
    _poll();
    _release();
}

void VoiceRecorder::_release() {
    _timer->stop();
    if (_device) {
        _device->disconnect(this);
        _device->close();
    }
    _device.reset();
    _io = nullptr;
}

void VoiceRecorder::_on_state(QAudio::State state) {
    // While open() is still running _io is null, so a failure there is reported once, by the
    // return value of start(), and not by the signal as well.
    if (state != QAudio::StoppedState || _stopping || !_device || !_io)
        return;
    const QAudio::Error error = _device->error();
    if (error == QAudio::NoError)
        return;
    // Only polling ends here. The device stays held, and is_open() stays true, until stop() is
    // called, which can still collect buffered audio.
    _timer->stop();
    emit failed(input_error_text(error));
}

} // namespace qv
