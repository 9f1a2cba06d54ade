#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

class QAudioOutput;
class QIODevice;

namespace qv {

// Where the engine hands its mixed s16le sound: the seam between the engine and the sound device, so
// what was written can be checked without listening to a device.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // False when no device takes this format: the engine then plays silently.
    virtual bool open(int rate, int channels) = 0;
    // Bytes the device takes now without blocking.
    virtual qint64 free_bytes() const = 0;
    virtual void write(const QByteArray& bytes) = 0;
    virtual void close() = 0;
};

using SoundOutputFactory = std::function<std::unique_ptr<SoundOutput>()>;

// The system's default output through QAudioOutput in push mode.
class QtSoundOutput : public SoundOutput {
public:
    QtSoundOutput();
    ~QtSoundOutput() override;
    bool open(int rate, int channels) override;
    qint64 free_bytes() const override;
    void write(const QByteArray& bytes) override;
    void close() override;

private:
    std::unique_ptr<QAudioOutput> _output;
    QIODevice* _device = nullptr;
};

} // namespace qv
