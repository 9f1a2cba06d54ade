/*
 * Checks that the voice recorder opens a microphone, passes on its 16-bit PCM in chunks, refuses
 * formats it can't use and turns device errors into readable texts, and that the level meter
 * follows peaks. Sound quality is measured on the test run's own microphone, while formats, errors
 * and device order use fake microphones whose behaviour each test sets. A refusal comes back as
 * the text returned by start(); an error during a take arrives through the failed signal.
 */
#include "core/voiceover.h"
#include "support/microphones.h"
#include "support/wait.h"
#include "support/wav_check.h"
#include "ui/voiceover/level_meter.h"
#include "ui/voiceover/voice_recorder.h"

#include <QSignalSpy>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace qv {
namespace {

// Two bytes make one sample, low byte first whatever the machine's own order. A lone byte at the
// end is dropped by the division.
std::vector<std::int16_t> samples_of(const QByteArray& pcm) {
    std::vector<std::int16_t> samples(static_cast<size_t>(pcm.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
    return samples;
}

TEST(VoiceRecorder, RecordsTheTestMicrophone) {
    QString reason;
    // Without the test microphone the test fails where one is expected and is skipped elsewhere.
    // Both macros return, so the code below has a device.
    if (!test::test_microphone(&reason)) {
        if (test::test_microphone_expected())
            GTEST_FAIL() << reason.toStdString();
        GTEST_SKIP() << reason.toStdString();
    }
    VoiceRecorder recorder;
    const std::vector<std::shared_ptr<Microphone>> devices = recorder.devices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.front()->name(), test::TEST_MIC) << "the system default comes first";

    QByteArray pcm;
    QObject::connect(&recorder, &VoiceRecorder::chunk, [&](const QByteArray& bytes) { pcm += bytes; });
    QSignalSpy failures(&recorder, &VoiceRecorder::failed);
    ASSERT_EQ(recorder.start(devices.front()), std::nullopt);
    EXPECT_TRUE(recorder.is_open());
    EXPECT_EQ(recorder.rate(), 48000);
    EXPECT_EQ(recorder.channels(), 1);
    // One second of audio: 48000 samples of 2 bytes on one channel.
    ASSERT_TRUE(test::wait_until([&] { return pcm.size() >= 48000 * 2; }, 10000)) << pcm.size() << " bytes";
    recorder.stop();
    EXPECT_FALSE(recorder.is_open());
    const int stopped_at = pcm.size();
    // The condition never holds, so this waits the full 200 ms and gives a late chunk time to
    // arrive.
    test::wait_until([] { return false; }, 200);
    EXPECT_EQ(pcm.size(), stopped_at) << "nothing arrives after stop";
    EXPECT_TRUE(failures.isEmpty());

    const test::ToneFacts tone = test::tone_of(samples_of(pcm), 1, 0, 48000);
    // The microphone plays a 440 Hz sine at half of full scale, 16384 of 32768. Its steepest step
    // between samples is about 2 * pi * 440 / 48000 * 16384 = 944, so a step of 1500 or more means
    // lost or misplaced samples.
    EXPECT_NEAR(tone.frequency, 440.0, 3.0);
    EXPECT_NEAR(tone.peak, 16384, 200);
    EXPECT_LT(tone.largest_step, 1500);
    EXPECT_NEAR(voiceover::peak_level(pcm), 0.5, 0.01);
}

TEST(VoiceRecorder, RefusesDevicesWithoutSixteenBitPcm) {
    struct Case {
        QAudioFormat::SampleType type;
        int size;
        QAudioFormat::Endian order;
    } cases[] = {
        {QAudioFormat::Float, 32, QAudioFormat::LittleEndian},
        {QAudioFormat::UnSignedInt, 8, QAudioFormat::LittleEndian},
        {QAudioFormat::SignedInt, 16, QAudioFormat::BigEndian},
        {QAudioFormat::SignedInt, 24, QAudioFormat::LittleEndian},
    };
    // The third case differs from a usable format only in byte order. The refusal must come before
    // the device is opened, hence zero opens.
    for (const Case& c : cases) {
        auto device = std::make_shared<test::FakeMicrophone>("Float mic");
        device->offered.setSampleType(c.type);
        device->offered.setSampleSize(c.size);
        device->offered.setByteOrder(c.order);
        VoiceRecorder recorder(test::microphones_of({device}));
        EXPECT_EQ(recorder.start(device), QString("This microphone doesn't offer 16-bit PCM audio.")) << c.size;
        EXPECT_EQ(device->opens, 0);
        EXPECT_FALSE(recorder.is_open());
    }
    // The nearest 16-bit format is adopted with its own rate and channels.
    auto stereo = std::make_shared<test::FakeMicrophone>("Stereo mic");
    stereo->offered.setSampleRate(44100);
    stereo->offered.setChannelCount(2);
    VoiceRecorder recorder(test::microphones_of({stereo}));
    EXPECT_EQ(recorder.start(stereo), std::nullopt);
    EXPECT_EQ(recorder.rate(), 44100);
    EXPECT_EQ(recorder.channels(), 2);
}

TEST(VoiceRecorder, DeviceFailuresReadAsTheirTexts) {
    struct Case {
        QAudio::Error error;
        const char* text;
    } cases[] = {
        {QAudio::IOError, "The microphone stopped responding (was it unplugged?)."},
        {QAudio::UnderrunError, "The microphone failed while recording."},
        {QAudio::FatalError, "The microphone failed while recording."},
    };
    for (const Case& c : cases) {
        auto device = std::make_shared<test::FakeMicrophone>("Mic");
        VoiceRecorder recorder(test::microphones_of({device}));
        QSignalSpy failures(&recorder, &VoiceRecorder::failed);
        ASSERT_EQ(recorder.start(device), std::nullopt);
        // The signal is counted right after this call with no wait between, so the recorder has to
        // report the error at once.
        device->fail(c.error);
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures.at(0).at(0).toString(), c.text);
    }
    // A device that will not open, and a failure while stopping, which is no failure of the take.
    auto closed = std::make_shared<test::FakeMicrophone>("Busy mic");
    // A refused opening is told by start()'s return value.
    closed->refuse_open = true;
    VoiceRecorder recorder(test::microphones_of({closed}));
    EXPECT_EQ(recorder.start(closed),
              QString("The microphone couldn't be opened. Another app may be using it, or "
                      "access to the microphone is blocked in your system's privacy settings."));
    auto device = std::make_shared<test::FakeMicrophone>("Mic");
    VoiceRecorder quiet(test::microphones_of({device}));
    QSignalSpy failures(&quiet, &VoiceRecorder::failed);
    ASSERT_EQ(quiet.start(device), std::nullopt);
    // Stopping comes first here, so the error below belongs to no take and must raise no signal.
    quiet.stop();
    device->fail(QAudio::IOError);
    EXPECT_TRUE(failures.isEmpty());
}

TEST(VoiceRecorder, DefaultDeviceFirstOthersInTheSystemsOrder) {
    std::vector<std::shared_ptr<Microphone>> devices;
    // Two devices share the default's name. Both move to the front, and the rest keep their order.
    for (const char* name : {"USB", "Built-in", "Headset", "Built-in"})
        devices.push_back(std::make_shared<test::FakeMicrophone>(name));
    VoiceRecorder recorder(test::microphones_of(devices, "Built-in"));
    QStringList names;
    for (const auto& device : recorder.devices())
        names << device->name();
    EXPECT_EQ(names, QStringList({"Built-in", "Built-in", "USB", "Headset"}));
    EXPECT_TRUE(VoiceRecorder(test::microphones_of({})).devices().empty());
}

TEST(LevelMeter, PeaksShowAtOnceAndDecay) {
    LevelMeter meter;
    EXPECT_EQ(meter.height(), 14);
    EXPECT_EQ(meter.minimumWidth(), 180);
    meter.feed(0.5);
    EXPECT_DOUBLE_EQ(meter.level(), 0.5);
    meter.feed(0.0);
    // Each feed fades the old level by 0.82, so silence after 0.5 leaves 0.41. A louder peak
    // replaces the level at once.
    EXPECT_DOUBLE_EQ(meter.level(), 0.5 * 0.82);
    meter.feed(0.9);
    EXPECT_DOUBLE_EQ(meter.level(), 0.9);
    meter.reset();
    EXPECT_DOUBLE_EQ(meter.level(), 0.0);
}

} // namespace
} // namespace qv
