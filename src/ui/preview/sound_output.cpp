#include "ui/preview/sound_output.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>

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
    _output->setBufferSize(rate * channels * 2 / 4); // a quarter second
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

void QtSoundOutput::write(const QByteArray& bytes) {
    if (_device)
        _device->write(bytes);
}

void QtSoundOutput::close() {
    if (_output)
        _output->stop();
    _device = nullptr;
    _output.reset();
}

} // namespace qv
