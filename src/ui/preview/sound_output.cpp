#include "ui/preview/sound_output.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>

#include <algorithm>

namespace qv {

QtSoundOutput::QtSoundOutput() = default;

QtSoundOutput::~QtSoundOutput() {
    close();
}

bool QtSoundOutput::open(int rate, int channels) {
    close();
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    // The default output first; a sound server that names no default still offers its sinks, and the
    // first that takes the format plays.
    QList<QAudioDeviceInfo> candidates{QAudioDeviceInfo::defaultOutputDevice()};
    candidates += QAudioDeviceInfo::availableDevices(QAudio::AudioOutput);
    QAudioDeviceInfo device;
    for (const QAudioDeviceInfo& candidate : candidates)
        if (!candidate.isNull() && candidate.isFormatSupported(format)) {
            device = candidate;
            break;
        }
    if (device.isNull())
        return false;
    _output = std::make_unique<QAudioOutput>(device, format);
    _output->setBufferSize(static_cast<int>(rate * BUFFER_SECONDS) * channels * 2);
    _device = _output->start();
    if (!_device || _output->error() != QAudio::NoError) {
        close();
        return false;
    }
    return true;
}

qint64 QtSoundOutput::free_bytes() const {
    return _output && _device ? _output->bytesFree() : 0;
}

qint64 QtSoundOutput::buffer_bytes() const {
    return _output && _device ? _output->bufferSize() : 0;
}

qint64 QtSoundOutput::write(const QByteArray& bytes) {
    if (!_device)
        return 0;
    const qint64 taken = std::max<qint64>(0, _device->write(bytes));
    if (_tap && taken > 0)
        _tap(taken == bytes.size() ? bytes : bytes.left(static_cast<int>(taken)));
    return taken;
}

void QtSoundOutput::set_volume(double volume) {
    if (_output)
        _output->setVolume(volume);
}

double QtSoundOutput::played_seconds() const {
    return _output && _device ? _output->processedUSecs() / 1e6 : 0.0;
}

void QtSoundOutput::close() {
    if (_output)
        _output->stop();
    _device = nullptr;
    _output.reset();
}

} // namespace qv
