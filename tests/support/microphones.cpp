/*
 * Provides microphones for voice recording tests: the real test device looked up by name, a fake
 * one that generates its signal, and a wrapper that reshapes the reads of another. `open` gives
 * the caller a bare pointer to a device the microphone keeps, so the pointer is valid only until
 * `close`. Both generated and wrapped audio is released by elapsed time, so a reader gets no more
 * than real time would have brought. `fail` stores the error first and then announces the stop.
 */
#include "support/microphones.h"

#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace qv::test {

namespace {

// Hands out `bytes_per_second` of a generated signal as the clock runs.
class PacedSignal : public QIODevice {
public:
    PacedSignal(FakeMicrophone::Sound sound, const QAudioFormat& format) : _sound(sound), _format(format) {
        _clock.start();
        // Unbuffered, so QIODevice does not read ahead into a buffer of its own and each read
        // reaches `readData`.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 max) override {
        if (_sound == FakeMicrophone::Sound::nothing)
            return 0;
        const int frame = _format.bytesPerFrame();
        // Frames owed since the start; multiplying before dividing keeps fractions of a second. At
        // 48000 Hz, 10 ms makes 480, and if 400 were already given, 80 remain.
        const qint64 due = _clock.nsecsElapsed() * _format.sampleRate() / 1000000000LL;
        // Dividing rounds down, so only whole frames are written and a buffer smaller than a frame
        // gets nothing.
        const qint64 frames = std::min(due - _frame, max / frame);
        if (frames <= 0)
            return 0;
        // `_frame` runs on across reads, which keeps the sine's phase unbroken from one read to
        // the next.
        for (qint64 f = 0; f < frames; ++f, ++_frame) {
            const double value = _sound == FakeMicrophone::Sound::sine
                                     ? 0.5 * std::sin(2 * M_PI * 440.0 * _frame / _format.sampleRate())
                                     : 0.0;
            for (int c = 0; c < _format.channelCount(); ++c) {
                // Channels are interleaved: in 16-bit stereo a frame is 4 bytes and channel 1
                // starts at byte 2.
                char* at = data + f * frame + c * _format.bytesPerFrame() / _format.channelCount();
                if (_format.sampleType() == QAudioFormat::Float)
                    qToLittleEndian<float>(static_cast<float>(value), at);
                else
                    qToLittleEndian<qint16>(static_cast<qint16>(std::lround(value * 32767)), at);
            }
        }
        return frames * frame;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    FakeMicrophone::Sound _sound;
    QAudioFormat _format;
    QElapsedTimer _clock;
    qint64 _frame = 0;
};

// Passes another device's bytes on at real-time pace, each read one byte short of even when it can be.
class OddReads : public QIODevice {
public:
    // `inner` is borrowed, so it must outlive this object.
    OddReads(QIODevice* inner, const QAudioFormat& format, bool odd) : _inner(inner), _format(format), _odd(odd) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    int odd_reads = 0;

protected:
    qint64 readData(char* data, qint64 max) override {
        if (_served)
            return _served = false, 0; // one piece per poll: the recorder reads until a read gives nothing
        _buffer += _inner->readAll();
        // The clock starts with the first audio, so time spent waiting for the device is not owed
        // as sound.
        if (!_buffer.isEmpty() && !_clock.isValid())
            _clock.start();
        const qint64 due = _clock.isValid()
                               ? _clock.nsecsElapsed() * _format.sampleRate() / 1000000000LL * _format.bytesPerFrame()
                               : 0;
        // The least of what is there, what fits and what is due by now; the rest stays in
        // `_buffer` for later polls.
        qint64 n = std::min<qint64>({static_cast<qint64>(_buffer.size()), max, due - _handed});
        // An even piece loses one byte, 960 becoming 959. The test for more than 1 keeps an empty
        // piece from going negative.
        if (_odd && n > 1 && n % 2 == 0)
            n -= 1;
        if (n <= 0)
            return 0;
        odd_reads += n % 2;
        std::copy_n(_buffer.constData(), n, data);
        _buffer.remove(0, static_cast<int>(n));
        _handed += n;
        // Makes the next read return 0, which ends the reader's current poll.
        _served = true;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice* _inner;
    QAudioFormat _format;
    bool _odd;
    QByteArray _buffer;
    QElapsedTimer _clock;
    qint64 _handed = 0;
    bool _served = false;
};

} // namespace

std::shared_ptr<Microphone> test_microphone(QString* reason) {
    for (const std::shared_ptr<Microphone>& device : system_microphones().devices)
        if (device->name() == TEST_MIC)
            return device;
    // The reason is set only when the device is missing, and the caller may pass null.
    if (reason)
        *reason = QStringLiteral("the test microphone %1 is not there: run the tests through ctest, which starts "
                                 "the test sound server (scripts/start-test-audio.sh)")
                      .arg(TEST_MIC);
    return nullptr;
}

bool test_microphone_expected() {
    return qEnvironmentVariableIsSet("PULSE_SERVER") &&
           !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty();
}

MicrophoneSource microphones_of(std::vector<std::shared_ptr<Microphone>> devices, const QString& default_name) {
    // The devices are captured by value; each call returns a new list sharing the same
    // microphones.
    return [devices, default_name] { return MicrophoneList{devices, default_name}; };
}

// Offering the recorder's wanted format makes `supports` accept it until a test changes `offered`.
FakeMicrophone::FakeMicrophone(QString name, Sound sound)
    : offered(wanted_format()), _name(std::move(name)), _sound(sound) {}

FakeMicrophone::~FakeMicrophone() = default;

QIODevice* FakeMicrophone::open(const QAudioFormat& format) {
    // Counted before the refusal, so refused attempts are included.
    ++opens;
    if (refuse_open) {
        _error = QAudio::OpenError;
        return nullptr;
    }
    // A new signal starts its clock and phase from zero at each open.
    _io = std::make_unique<PacedSignal>(_sound, format);
    _error = QAudio::NoError;
    emit stateChanged(QAudio::ActiveState);
    return _io.get();
}

void FakeMicrophone::close() {
    _io.reset();
}

void FakeMicrophone::fail(QAudio::Error error) {
    // Set before the signal goes out, so a slot that asks `error()` at once sees it.
    _error = error;
    emit stateChanged(QAudio::StoppedState);
}

ShapedMicrophone::ShapedMicrophone(std::shared_ptr<Microphone> inner, bool odd_reads)
    : _inner(std::move(inner)), _odd(odd_reads) {
    // State changes of the inner device are passed on as this one's own.
    connect(_inner.get(), &Microphone::stateChanged, this, &Microphone::stateChanged);
}

ShapedMicrophone::~ShapedMicrophone() {
    close();
}

QIODevice* ShapedMicrophone::open(const QAudioFormat& format) {
    // Forgets an earlier forced failure, so `error()` reports the inner device again.
    _failure.reset();
    QIODevice* inner = _inner->open(format);
    if (!inner)
        return nullptr;
    _io = std::make_unique<OddReads>(inner, format, _odd);
    return _io.get();
}

void ShapedMicrophone::close() {
    // The wrapper goes first because it holds a bare pointer to the device that the inner `close`
    // gives up.
    _io.reset();
    _inner->close();
}

void ShapedMicrophone::fail(QAudio::Error error) {
    _failure = error;
    emit stateChanged(QAudio::StoppedState);
}

int ShapedMicrophone::odd_reads() const {
    // `open` puts nothing but an `OddReads` in `_io`, which makes the cast valid. The count is
    // gone after `close`, so read it before.
    return _io ? static_cast<OddReads*>(_io.get())->odd_reads : 0;
}

} // namespace qv::test
