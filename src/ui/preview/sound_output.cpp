/*
 * Plays 16-bit PCM through Qt's audio output, with the caller pushing bytes in. open() picks a
 * device and format and starts it, write() queues sound and hands a copy of what was accepted to
 * the tap, and the position calls tell how far playback has come. Until open() succeeds and after
 * close(), sizes and times read as zero, writes take nothing and played_out() has no value.
 */
#include "ui/preview/sound_output.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>

#include <algorithm>

namespace qv {

QtSoundOutput::QtSoundOutput(QString device_name) : _device_name(std::move(device_name)) {}

QtSoundOutput::~QtSoundOutput() {
    close();
}

namespace {

// The buffer size and the played_out() arithmetic count 2 bytes a sample, and the positive rate
// and channel count keep the latter from dividing by zero.
bool is_s16le(const QAudioFormat& format) {
    return format.sampleSize() == 16 && format.sampleType() == QAudioFormat::SignedInt &&
           format.byteOrder() == QAudioFormat::LittleEndian && format.codec() == QLatin1String("audio/pcm") &&
           format.sampleRate() > 0 && format.channelCount() > 0;
}

// The format a device plays: its own when that is 16-bit signed sound (a sound server then neither
// resamples nor remixes, and the mixer runs at the device's clock), else the wanted one when it takes
// it, else the nearest it offers.
std::optional<QAudioFormat> playable_format(const QAudioDeviceInfo& device, const QAudioFormat& wanted) {
    const QAudioFormat own = device.preferredFormat();
    if (is_s16le(own))
        return own;
    if (device.isFormatSupported(wanted))
        return wanted;
    // The nearest format may have another sample type, so it is checked again before use.
    const QAudioFormat nearest = device.nearestFormat(wanted);
    if (is_s16le(nearest))
        return nearest;
    return std::nullopt;
}

} // namespace

// The returned rate and channel count can differ from the wanted ones, and the bytes passed to
// write() must follow the returned ones.
std::optional<SoundFormat> QtSoundOutput::open(SoundFormat wanted) {
    close();
    QAudioFormat format;
    format.setSampleRate(wanted.rate);
    format.setChannelCount(wanted.channels);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    // The named device, else the default output first; a sound server that names no default still
    // offers its sinks, and the first that plays 16-bit sound is taken.
    QList<QAudioDeviceInfo> candidates;
    const QList<QAudioDeviceInfo> all = QAudioDeviceInfo::availableDevices(QAudio::AudioOutput);
    // With a name set, only devices of that name are tried, so a missing one makes open() fail
    // rather than fall back to the default.
    if (_device_name.isEmpty()) {
        candidates << QAudioDeviceInfo::defaultOutputDevice() << all;
    } else {
        for (const QAudioDeviceInfo& candidate : all)
            if (candidate.deviceName() == _device_name)
                candidates << candidate;
    }
    QAudioDeviceInfo device;
    std::optional<QAudioFormat> chosen;
    for (const QAudioDeviceInfo& candidate : candidates) {
        if (candidate.isNull())
            continue;
        chosen = playable_format(candidate, format);
        if (chosen) {
            device = candidate;
            break;
        }
    }
    if (!chosen)
        return std::nullopt;
    const SoundFormat opened{chosen->sampleRate(), chosen->channelCount()};
    _output = std::make_unique<QAudioOutput>(device, *chosen);
    // Must come before start() to take effect. The cast cuts to whole frames before multiplying: a
    // tenth of a second at 48000 Hz stereo would be 4800 frames, or 19200 bytes.
    _output->setBufferSize(static_cast<int>(opened.rate * BUFFER_SECONDS) * opened.channels * 2);
    // The device returned by start() belongs to _output and lives no longer than it does.
    _device = _output->start();
    if (!_device || _output->error() != QAudio::NoError) {
        close();
        return std::nullopt;
    }
    return opened;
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
    // The device may take fewer bytes than offered, and an error gives -1, counted here as 0. The
    // caller must offer the rest again, and the tap gets just the accepted part.
    const qint64 taken = std::max<qint64>(0, _device->write(bytes));
    if (_tap && taken > 0)
        _tap(taken == bytes.size() ? bytes : bytes.left(static_cast<int>(taken)));
    return taken;
}

// Nothing is remembered while closed, and open() makes a new output, so the volume has to be set
// again after each opening.
void QtSoundOutput::set_volume(double volume) {
    if (_output)
        _output->setVolume(volume);
}

double QtSoundOutput::played_seconds() const {
    return _output && _device ? _output->processedUSecs() / 1e6 : 0.0;
}

std::optional<double> QtSoundOutput::played_out() const {
    if (!_output || !_device)
        return std::nullopt;
    const QAudioFormat format = _output->format();
    const double bytes_per_second = static_cast<double>(format.sampleRate()) * format.channelCount() * 2;
    if (bytes_per_second <= 0)
        return std::nullopt;
    // Sound still waiting in the buffer has not been heard. At 48000 Hz stereo, 19200 waiting
    // bytes are 0.1 seconds, so 2.0 seconds processed means 1.9 played out.
    const double buffered = std::max<qint64>(0, _output->bufferSize() - _output->bytesFree()) / bytes_per_second;
    return std::max(0.0, _output->processedUSecs() / 1e6 - buffered);
}

// Can be called repeatedly; open() also uses it to drop an earlier output or one that failed to
// start.
void QtSoundOutput::close() {
    if (_output)
        _output->stop();
    _device = nullptr;
    _output.reset();
}

} // namespace qv
