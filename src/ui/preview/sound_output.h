#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAudioOutput;
class QIODevice;

namespace qv {

// The rate and channel count of interleaved s16le sound.
struct SoundFormat {
    int rate = 48000;
    int channels = 2;
    bool operator==(const SoundFormat& other) const { return rate == other.rate && channels == other.channels; }
    bool operator!=(const SoundFormat& other) const { return !(*this == other); }
};

// Where the engine hands its mixed s16le sound: the seam between the engine and the sound device, so
// what was written can be checked without listening to a device.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // The format the device opened in, the wanted one or the nearest it takes; none when no device
    // takes 16-bit signed sound: the engine then plays silently.
    virtual std::optional<SoundFormat> open(SoundFormat wanted) = 0;
    // Bytes the device takes now without blocking.
    virtual qint64 free_bytes() const = 0;
    // The device's whole buffer in bytes, or 0 when it has no fixed one. A device that waits for a full
    // buffer before it starts (PulseAudio's pre-buffer) only plays once the engine has filled all of it.
    virtual qint64 buffer_bytes() const { return 0; }
    // How many of `bytes` the device took; the engine offers the rest again later.
    virtual qint64 write(const QByteArray& bytes) = 0;
    // Output gain, 0 (muted) to 1; what is written is unchanged.
    virtual void set_volume(double) {}
    // Seconds of the sound written since the device opened that it has played out, or nothing when the
    // device cannot tell.
    virtual std::optional<double> played_out() const { return std::nullopt; }
    virtual void close() = 0;
};

using SoundOutputFactory = std::function<std::unique_ptr<SoundOutput>()>;

// The system's default output through QAudioOutput in push mode.
class QtSoundOutput : public SoundOutput {
public:
    // Sees exactly the bytes the device's I/O device accepted, in order, as they are handed over.
    using Tap = std::function<void(const QByteArray& accepted)>;
    static constexpr double BUFFER_SECONDS = 0.2;

    // An empty device name is the system's default output.
    explicit QtSoundOutput(QString device_name = {});
    ~QtSoundOutput() override;
    std::optional<SoundFormat> open(SoundFormat wanted) override;
    qint64 free_bytes() const override;
    qint64 buffer_bytes() const override;
    qint64 write(const QByteArray& bytes) override;
    void set_volume(double volume) override;
    // What Qt handed to the sound server minus what still waits in the output's buffer.
    std::optional<double> played_out() const override;
    void close() override;

    void set_tap(Tap tap) { _tap = std::move(tap); }
    // Seconds of sound the device reports as played since it was opened; 0 when closed.
    double played_seconds() const;

private:
    QString _device_name;
    std::unique_ptr<QAudioOutput> _output;
    QIODevice* _device = nullptr;
    Tap _tap;
};

} // namespace qv
