/*
 * Drives the voiceover dialog through a real main window and checks what a take leaves behind: the
 * WAV file, the clip, the undo step, the track and the saved device. A test first installs a
 * script with on_dialog, then triggers the Record command; the script works the controls while the
 * dialog is open, and the command returns once it has closed. Only then are the files and the
 * project examined. Values needed from the dialog are copied out by the script, since it is gone
 * afterwards.
 */
#include "ui_fixture.h"

#include "core/voiceover.h"
#include "support/media.h"
#include "support/microphones.h"
#include "support/small_disk.h"
#include "support/wait.h"
#include "support/wav_check.h"
#include "ui/preview/preview_engine.h"
#include "ui/timeline/timeline.h"
#include "ui/voiceover/level_meter.h"
#include "ui/voiceover/voiceover_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace qv::test {
namespace {

using State = VoiceoverDialog::State;

// GoogleTest builds a new fixture for each test, so each starts with an empty takes folder and its
// first file is "Voiceover 1.wav". Tests that loop over cases empty the folder themselves.
class VoiceoverTest : public UiTest {
protected:
    // Gives the window its microphones and a temporary folder for takes. The window is shown and
    // made active because the tests send it keys and clicks.
    std::unique_ptr<MainWindow> window(MicrophoneSource microphones) {
        MainWindowOptions options;
        options.boxes = &boxes;
        options.environment = [] { return EnvironmentFacts{}; };
        options.autosave_dir = autosave_dir();
        options.voiceover_dir = takes();
        options.microphones = std::move(microphones);
        auto w = std::make_unique<MainWindow>(std::move(options));
        w->show();
        QApplication::setActiveWindow(w.get());
        return w;
    }
    // The test run's microphone; skips the test (or fails it under ctest, where it must be there).
    std::shared_ptr<Microphone> real_mic() {
        // Returns null once the failure or skip has been recorded. That doesn't end the test, so
        // callers must check the result and return.
        QString reason;
        std::shared_ptr<Microphone> mic = test_microphone(&reason);
        if (!mic && test_microphone_expected())
            ADD_FAILURE() << reason.toStdString();
        else if (!mic)
            skip(reason);
        return mic;
    }
    // GTEST_SKIP contains a plain return, which only compiles in a function returning void, so it
    // can't stand inside real_mic().
    static void skip(const QString& reason) { GTEST_SKIP() << reason.toStdString(); }
    QString takes() const { return _app_data.file(QStringLiteral("Voiceovers")); }
    // Sorted by name, so that tests can compare the whole list. A folder that doesn't exist gives
    // an empty one.
    QStringList take_files() const { return QDir(takes()).entryList({"*.wav"}, QDir::Files, QDir::Name); }

    // The Record command opens the dialog; `script` drives it while it is open, then the dialog runs
    // on until it closes by itself.
    void on_dialog(std::function<void(VoiceoverDialog&)> script) {
        // The script is copied and stays installed for later dialogs until replaced. Variables it
        // captures by reference must live until the last command that opens a dialog.
        boxes.on_dialog = [script](QDialog& dialog) {
            auto& vo = dynamic_cast<VoiceoverDialog&>(dialog);
            // This handler takes the place of exec(), so it has to show the dialog itself; the
            // waits keep its events running.
            vo.show();
            script(vo);
            // A failed ASSERT in a script leaves only the script. The dialog may then still be
            // open, and this limit keeps the test from hanging.
            wait_until([&] { return !vo.isVisible(); }, 15000);
            return vo.result();
        };
    }
    static QPushButton* button(VoiceoverDialog& d, const char* name) { return d.findChild<QPushButton*>(name); }
    static QCheckBox* box(VoiceoverDialog& d, const char* name) { return d.findChild<QCheckBox*>(name); }
    static QString text(VoiceoverDialog& d, const char* name) { return d.findChild<QLabel*>(name)->text(); }
    // A check box takes clicks on its box and label only, not on the rest of its row.
    static void click(QWidget* widget) {
        const bool check = qobject_cast<QCheckBox*>(widget) != nullptr;
        // A null point makes QTest click the widget's centre, which on a wide check box can lie
        // past the label and do nothing. Eight pixels in, at half height, hits the box.
        QTest::mouseClick(widget, Qt::LeftButton, {}, check ? QPoint(8, widget->height() / 2) : QPoint());
    }
    // Waits until the take holds `seconds` of audio.
    static bool recorded(VoiceoverDialog& d, double seconds, int ms = 15000) {
        // Returns false on timeout, also when the take has ended early, because the state must
        // still be recording.
        return wait_until([&] { return d.state() == State::recording && d.recorded_seconds() >= seconds; }, ms);
    }
    // A 6 s clip with picture and sound on the timeline, so there is something to play along.
    void add_video(MainWindow& w) {
        // The file really exists and lasts 6 s, matching the media record. The commit adds an undo
        // step, so tests that count steps must read the count afterwards.
        const QString file = make_video(dir.file("scene.mp4"), 6.0, {160, 120}, 25);
        w.project.put_media({"m900", file, "video", 6.0, 160, 120, 25.0, true});
        w.project.place_clip("m900", std::nullopt, 0.0, 6.0);
        w.commit("Add Clip");
    }
    // Finds a clip by its media's file name and returns null if there is none. The project owns
    // the clip, so look it up again after an undo or another edit.
    const Clip* take_clip(const MainWindow& w, const QString& file_name) const {
        for (const auto& clip : w.project.clips) {
            const MediaItem* media = w.project.media_item(clip->media_id);
            if (media && QFileInfo(media->path).fileName() == file_name)
                return clip.get();
        }
        return nullptr;
    }
};

TEST_F(VoiceoverTest, ATakeFromTheMicrophoneLandsAsOneClipInOneStep) {
    struct Case {
        bool count_in;
        bool play;
        bool mute;
    } cases[] = {{true, false, true}, {false, false, true}, {false, true, true}, {true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count-in " << c.count_in << ", play " << c.play << ", mute " << c.mute);
        std::shared_ptr<Microphone> mic = real_mic();
        if (!mic)
            return;
        // The previous case left its file here; without this the next take would not be number 1.
        QDir(takes()).removeRecursively();
        auto w = window(microphones_of({mic}, mic->name()));
        if (c.play)
            add_video(*w);
        auto* engine = w->findChild<PreviewEngine*>();
        // Read after the video was added, so that only the take's own step is counted.
        const size_t steps = w->history.size();
        const int tracks = static_cast<int>(w->project.tracks.size());
        double meter_peak = 0;
        bool muted_while = false;
        bool playing_while = false;
        QStringList count;
        double counted_for = 0;
        double engine_at_open = -1;
        on_dialog([&](VoiceoverDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Record Voiceover");
            EXPECT_EQ(box(d, "voPlay")->isChecked(), c.play) << "play is possible only with something to play";
            EXPECT_EQ(box(d, "voPlay")->isEnabled(), c.play);
            if (!c.play) {
                EXPECT_EQ(box(d, "voPlay")->toolTip(), "There is nothing to play from the playhead.");
            }
            // Clicks only when the box differs from the case, and the assertions below confirm the
            // result. With nothing to play the mute box is disabled, so those cases rely on it
            // being checked already.
            if (box(d, "voMute")->isChecked() != c.mute)
                click(box(d, "voMute"));
            if (box(d, "voCountIn")->isChecked() != c.count_in)
                click(box(d, "voCountIn"));
            ASSERT_EQ(box(d, "voCountIn")->isChecked(), c.count_in);
            ASSERT_EQ(box(d, "voMute")->isChecked(), c.mute);
            EXPECT_EQ(button(d, "voRecord")->text(), "\u25CF  Record");
            // Started before the click so that the measured time covers the whole count-in.
            QElapsedTimer pressed;
            pressed.start();
            click(button(d, "voRecord"));
            EXPECT_EQ(button(d, "voCancel")->text(), "Discard");
            EXPECT_FALSE(d.findChild<QComboBox*>("voDevice")->isEnabled());
            if (c.count_in) {
                EXPECT_EQ(d.state(), State::countdown);
                EXPECT_EQ(button(d, "voRecord")->text(), "\u25A0  Cancel");
                while (d.state() == State::countdown && pressed.elapsed() < 6000) {
                    // The clock is polled far more often than it changes, so only a new text is
                    // noted. That leaves "3", "2", "1" at the front of the list.
                    if (count.isEmpty() || count.last() != text(d, "voClock"))
                        count << text(d, "voClock");
                    QTest::qWait(20);
                }
                counted_for = pressed.elapsed() / 1000.0;
            }
            ASSERT_TRUE(wait_until([&] { return d.state() == State::recording; }));
            // Read just after the microphone opened, while the picture may be moving, so it can
            // only be at or past the point where the clip should start.
            engine_at_open = engine->time();
            ASSERT_TRUE(recorded(d, 1.0));
            EXPECT_EQ(button(d, "voRecord")->text(), "\u25A0  Stop");
            // Playback and mute are read during the take because both are undone when it ends.
            muted_while = engine->muted();
            playing_while = engine->playing();
            // The meter's level falls between peaks, so the highest value over many polls is kept.
            wait_until([&] {
                meter_peak = std::max(meter_peak, d.meter()->level());
                return d.recorded_seconds() >= 1.9;
            });
            click(button(d, "voRecord"));
        });
        // The key opens the dialog, and this call returns only after it has closed.
        QTest::keyClick(w.get(), Qt::Key_R, Qt::ControlModifier);

        if (c.count_in) {
            // Only the first three texts are compared, since the clock may show another one before
            // the loop notices that recording began.
            EXPECT_EQ(count.mid(0, 3), QStringList({"3", "2", "1"}));
            EXPECT_GE(counted_for, 2.9);
        }
        EXPECT_EQ(playing_while, c.play);
        // Sound is muted only if something plays and muting was chosen.
        EXPECT_EQ(muted_while, c.play && c.mute);
        EXPECT_FALSE(engine->muted()) << "the sound comes back after the take";
        EXPECT_GT(meter_peak, 0.3) << "the meter moves";
        ASSERT_EQ(take_files(), QStringList({"Voiceover 1.wav"}));
        const QString file = QDir(takes()).filePath("Voiceover 1.wav");
        const WavRead wav = read_wav(file);
        ASSERT_TRUE(wav.ok) << wav.error.toStdString();
        EXPECT_EQ(wav.rate, 48000);
        EXPECT_EQ(wav.channels, 1);
        const ToneFacts tone = tone_of(wav.samples, 1, 0, 48000);
        EXPECT_NEAR(tone.frequency, 440.0, 3.0);
        EXPECT_NEAR(tone.peak, 16384, 250);
        EXPECT_LT(tone.largest_step, 1500);

        const Clip* clip = take_clip(*w, "Voiceover 1.wav");
        ASSERT_TRUE(clip);
        // The clip must be as long as the audio in the file, within a millisecond.
        EXPECT_NEAR(clip->duration, wav.duration, 1e-3);
        EXPECT_GE(clip->duration, 1.9);
        EXPECT_EQ(w->project.tracks[static_cast<size_t>(clip->track)].kind, QString("audio"));
        if (c.play) {
            // Where the picture was when the microphone opened, seen a poll later.
            EXPECT_LE(clip->start, engine_at_open + 1e-9);
            EXPECT_NEAR(clip->start, engine_at_open, 0.2);
        } else {
            EXPECT_DOUBLE_EQ(clip->start, 0.0); // the playhead
        }
        // Adding the track, media and clip counts as a single step, so one undo removes the take.
        EXPECT_EQ(w->history.size(), steps + 1);
        EXPECT_EQ(w->labels.last(), "Record Voiceover");
        EXPECT_EQ(w->selected(), clip->id);
        EXPECT_NEAR(w->playhead(), clip->end(), 1e-6);
        EXPECT_EQ(w->statusBar()->currentMessage(), QString("Voiceover added to %1: Voiceover 1.wav")
                                                        .arg(w->project.tracks[static_cast<size_t>(clip->track)].name));
        // The take may use an existing audio track; at most one is added.
        EXPECT_LE(static_cast<int>(w->project.tracks.size()), tracks + 1);
        EXPECT_EQ(setting(DEVICE_KEY).toString(), mic->name());

        if (c.count_in || c.play)
            continue;
        // A second take gets the next number; undo takes the clip away but never the file.
        on_dialog([&](VoiceoverDialog& d) {
            // A new dialog starts with the count-in on again, so the wait below also covers the
            // three seconds of counting.
            click(button(d, "voRecord"));
            ASSERT_TRUE(recorded(d, 0.5));
            click(button(d, "voRecord"));
        });
        // Takes the first button of this name, so the test depends on Record coming first among
        // them.
        w->findChildren<QToolButton*>("tlText").front()->click(); // the timeline toolbar's Record
        EXPECT_EQ(take_files(), QStringList({"Voiceover 1.wav", "Voiceover 2.wav"}));
        ASSERT_TRUE(take_clip(*w, "Voiceover 2.wav"));
        // The clip is looked up anew after this, as a pointer from before the undo could be
        // dangling.
        w->undo();
        EXPECT_FALSE(take_clip(*w, "Voiceover 2.wav"));
        EXPECT_TRUE(QFileInfo::exists(QDir(takes()).filePath("Voiceover 2.wav")));
    }
}

TEST_F(VoiceoverTest, PlayingAlongNeedsSomethingAfterThePlayhead) {
    auto w = window(microphones_of({std::make_shared<FakeMicrophone>("Desk mic")}));
    add_video(*w);
    struct Case {
        double start;
        bool can_play;
    } cases[] = {{0.0, true}, {5.9, true}, {5.96, false}, {6.0, false}, {7.5, false}};
    // The video ends at 6.0. A start at 5.9 leaves 0.1 s, which is enough to play; 5.96 leaves
    // 0.04 s, a single frame at 25 fps, and counts as nothing.
    for (const Case& c : cases) {
        VoiceoverInputs inputs;
        inputs.engine = w->findChild<PreviewEngine*>();
        // The dialog gets plain pointers to the window's engine and project, so the window must
        // outlive it.
        inputs.project = &w->project;
        inputs.track = 1;
        inputs.start = c.start;
        inputs.folder = takes();
        inputs.microphones = microphones_of({std::make_shared<FakeMicrophone>("Desk mic")});
        VoiceoverDialog d(inputs, w.get());
        EXPECT_EQ(box(d, "voPlay")->isChecked(), c.can_play) << c.start;
        EXPECT_EQ(box(d, "voPlay")->isEnabled(), c.can_play) << c.start;
        EXPECT_EQ(box(d, "voMute")->isEnabled(), c.can_play) << c.start;
        // The tooltip gives the reason when playing is impossible and is empty otherwise.
        EXPECT_EQ(box(d, "voPlay")->toolTip().isEmpty(), c.can_play) << c.start;
    }
}

TEST_F(VoiceoverTest, NoMicrophoneAtAll) {
    auto w = window(microphones_of({}));
    // Compared at the end to show that no track is made for a take that can't begin.
    const size_t tracks = w->project.tracks.size();
    bool opened = false;
    on_dialog([&](VoiceoverDialog&) { opened = true; });
    w->a_record->trigger();
    EXPECT_FALSE(opened);
    ASSERT_EQ(boxes.count("warning"), 1);
    EXPECT_EQ(boxes.shown.back().title, "No microphone");
    EXPECT_EQ(boxes.shown.back().text, "Quorvel Video couldn't find a microphone.\n\nConnect one (and, on macOS or "
                                       "Windows, allow this app to use it in the system privacy settings), then try "
                                       "again.");
    EXPECT_EQ(w->project.tracks.size(), tracks);
}

TEST_F(VoiceoverTest, TakesThatCannotBeKeptLeaveNothingBehind) {
    // The three cases end a take in different ways: a format refused at the start, a device that
    // delivers nothing until the dialog gives up, and a take stopped almost at once.
    auto float_only = std::make_shared<FakeMicrophone>("Float mic");
    float_only->offered.setSampleType(QAudioFormat::Float);
    float_only->offered.setSampleSize(32);
    struct Case {
        std::shared_ptr<Microphone> mic;
        double stop_after; // seconds of audio; negative: wait for the dialog to give up
        const char* status;
    } cases[] = {
        {float_only, -1, "This microphone doesn't offer 16-bit PCM audio."},
        {std::make_shared<FakeMicrophone>("Dead mic", FakeMicrophone::Sound::nothing), -1,
         "No audio is coming from the microphone. Check that it is connected, not muted, and that this app is "
         "allowed to use it."},
        {std::make_shared<FakeMicrophone>("Quick mic"), 0.05,
         "That take was too short, so nothing was kept. Try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mic->name().toStdString());
        auto w = window(microphones_of({c.mic}));
        const size_t tracks = w->project.tracks.size();
        const size_t steps = w->history.size();
        QString status;
        QString status_style;
        on_dialog([&](VoiceoverDialog& d) {
            // The count-in is on in a new dialog, so this click turns it off and recording starts
            // without the wait.
            click(box(d, "voCountIn"));
            click(button(d, "voRecord"));
            // A take with a limit is stopped as soon as any audio has arrived, which keeps it well
            // below the shortest length worth keeping.
            if (c.stop_after >= 0) {
                ASSERT_TRUE(wait_until([&] { return d.state() == State::recording && d.recorded_seconds() > 0; }));
                click(button(d, "voRecord"));
            } else {
                // Nobody presses Stop here; the dialog has to return to idle by itself.
                wait_until([&] { return d.state() == State::idle; }, 6000);
            }
            EXPECT_EQ(d.state(), State::idle) << "the dialog stays open for another try";
            EXPECT_EQ(button(d, "voRecord")->text(), "\u25CF  Record");
            EXPECT_EQ(button(d, "voCancel")->text(), "Cancel");
            status = text(d, "voStatus");
            status_style = d.findChild<QLabel*>("voStatus")->styleSheet();
            // The dialog stays open after a failed take, so without this click the handler would
            // wait out its 15 s.
            click(button(d, "voCancel"));
        });
        w->a_record->trigger();
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(status_style.contains(RED, Qt::CaseInsensitive)) << status_style.toStdString();
        EXPECT_TRUE(take_files().isEmpty()) << take_files().join(", ").toStdString();
        EXPECT_EQ(w->project.tracks.size(), tracks) << "the track made for the take went again";
        // No step may be left either, or undo would appear to do nothing.
        EXPECT_EQ(w->history.size(), steps);
    }
}

TEST_F(VoiceoverTest, ASilentMicrophoneIsNamedWhileTheTakeGoesOn) {
    auto silent = std::make_shared<FakeMicrophone>("Muted mic", FakeMicrophone::Sound::silence);
    auto w = window(microphones_of({silent}));
    QString warning;
    on_dialog([&](VoiceoverDialog& d) {
        click(box(d, "voCountIn"));
        click(button(d, "voRecord"));
        ASSERT_TRUE(recorded(d, 0.5));
        // Half a second of silence is not yet enough for the warning, so a short pause before
        // speaking brings no complaint.
        EXPECT_EQ(text(d, "voStatus"), "Recording\u2026 speak now.  Press Stop (or Space) when you're done.");
        // A timeout needs no check of its own, because the text compared at the end would then be
        // wrong.
        wait_until([&] { return text(d, "voStatus").contains("silent"); }, 6000);
        warning = text(d, "voStatus");
        EXPECT_EQ(d.state(), State::recording);
        // The key goes to the button itself, where Space acts as a click.
        QTest::keyClick(button(d, "voRecord"), Qt::Key_Space); // Space stops the take
    });
    w->a_record->trigger();
    EXPECT_EQ(warning, "The microphone seems silent. Check that it isn't muted and the right device is selected.");
    // The warning does not end or spoil the take: a silent recording is kept like the others.
    EXPECT_EQ(take_files(), QStringList({"Voiceover 1.wav"}));
    EXPECT_TRUE(take_clip(*w, "Voiceover 1.wav"));
}

TEST_F(VoiceoverTest, AMicrophoneThatStopsMidTakeKeepsWhatWasSaid) {
    std::shared_ptr<Microphone> real = real_mic();
    if (!real)
        return;
    struct Case {
        // The wrapper around this device lets the test raise an error at a chosen moment. The real
        // microphone fails after a second and its take is kept; the fake fails with its first
        // audio, too early to keep anything.
        std::shared_ptr<Microphone> inner;
        double fail_after; // seconds of audio
        bool kept;
    } cases[] = {{real, 1.0, true}, {std::make_shared<FakeMicrophone>("Loose mic"), 0.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inner->name().toStdString());
        QDir(takes()).removeRecursively();
        // The boxes record across cases, so the count of warnings below needs a fresh start.
        boxes.shown.clear();
        auto mic = std::make_shared<ShapedMicrophone>(c.inner, false);
        auto w = window(microphones_of({mic}));
        QString status;
        on_dialog([&](VoiceoverDialog& d) {
            click(box(d, "voCountIn"));
            click(button(d, "voRecord"));
            ASSERT_TRUE(wait_until([&] {
                // The check for more than zero matters when fail_after is 0.0, which would
                // otherwise be met before any audio came.
                return d.state() == State::recording && d.recorded_seconds() > 0 &&
                       d.recorded_seconds() >= c.fail_after;
            }));
            mic->fail(QAudio::IOError);
            // Read at once, since a take worth keeping closes the dialog by itself. One that isn't
            // leaves it open, and Cancel has to close it.
            status = text(d, "voStatus");
            if (!c.kept)
                click(button(d, "voCancel"));
        });
        w->a_record->trigger();
        const QString io_text = "The microphone stopped responding (was it unplugged?).";
        if (!c.kept) {
            EXPECT_EQ(status, io_text);
            EXPECT_TRUE(take_files().isEmpty());
            continue;
        }
        ASSERT_EQ(take_files(), QStringList({"Voiceover 1.wav"}));
        const Clip* clip = take_clip(*w, "Voiceover 1.wav");
        ASSERT_TRUE(clip);
        const WavRead wav = read_wav(QDir(takes()).filePath("Voiceover 1.wav"));
        ASSERT_TRUE(wav.ok) << wav.error.toStdString();
        EXPECT_GE(wav.duration, 1.0);
        EXPECT_NEAR(clip->duration, wav.duration, 1e-3);
        EXPECT_EQ(w->labels.last(), "Record Voiceover");
        ASSERT_EQ(boxes.count("warning"), 1);
        EXPECT_EQ(boxes.shown.back().title, "Recording stopped");
        // The error comes first and the name of the kept file follows, so the user learns both
        // what happened and where the recording is.
        EXPECT_TRUE(boxes.shown.back().text.startsWith(io_text)) << boxes.shown.back().text.toStdString();
        EXPECT_TRUE(boxes.shown.back().text.contains("Voiceover 1.wav"));
    }
}

TEST_F(VoiceoverTest, ReadsEndingInsideASampleKeepTheToneIntact) {
    std::shared_ptr<Microphone> real = real_mic();
    if (!real)
        return;
    // True makes the wrapper deliver reads with an odd number of bytes, which cut a 16-bit sample
    // in two.
    auto mic = std::make_shared<ShapedMicrophone>(real, true);
    auto w = window(microphones_of({mic}));
    int odd = 0;
    on_dialog([&](VoiceoverDialog& d) {
        click(box(d, "voCountIn"));
        click(button(d, "voRecord"));
        ASSERT_TRUE(recorded(d, 1.5));
        // Taken before Stop, while the reads are still those of this take.
        odd = mic->odd_reads();
        click(button(d, "voRecord"));
    });
    w->a_record->trigger();
    // Shows that split samples really occurred; without them the tone checks would prove nothing.
    EXPECT_GT(odd, 20);
    const WavRead wav = read_wav(QDir(takes()).filePath("Voiceover 1.wav"));
    ASSERT_TRUE(wav.ok) << wav.error.toStdString();
    EXPECT_GE(wav.duration, 1.5);
    const ToneFacts tone = tone_of(wav.samples, 1, 0, 48000);
    EXPECT_NEAR(tone.frequency, 440.0, 3.0);
    EXPECT_NEAR(tone.peak, 16384, 250);
    // If the spare byte were lost, later samples would pair the high byte of one with the low byte
    // of the next, and the smooth tone would turn into large jumps.
    EXPECT_LT(tone.largest_step, 1500) << "no sample read from its middle";
}

TEST_F(VoiceoverTest, AFullDiskStopsTheTakeAndSaysSo) {
    std::shared_ptr<Microphone> mic = real_mic();
    if (!mic)
        return;
    // 256 KiB hold at most 262144 / 96000 = 2.7 s of mono 16-bit sound at 48 kHz. The disk is
    // declared before the window, so the window is destroyed first and isn't left using a folder
    // that has gone.
    SmallDisk disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    // Built here because window() would put the takes in the fixture's own folder, not on the
    // small disk.
    MainWindowOptions options;
    options.boxes = &boxes;
    options.environment = [] { return EnvironmentFacts{}; };
    options.autosave_dir = autosave_dir();
    options.voiceover_dir = disk.path();
    options.microphones = microphones_of({mic});
    MainWindow w(std::move(options));
    w.show();
    on_dialog([&](VoiceoverDialog& d) {
        click(box(d, "voCountIn"));
        click(button(d, "voRecord"));
        // The disk fills up long before anybody presses Stop; the dialog ends the take by itself.
        wait_until([&] { return !d.isVisible(); }, 12000);
    });
    w.a_record->trigger();
    ASSERT_EQ(boxes.count("warning"), 1);
    EXPECT_EQ(boxes.shown.back().title, "Recording stopped");
    EXPECT_TRUE(boxes.shown.back().text.contains("No space left on device")) << boxes.shown.back().text.toStdString();
    const QString file = QDir(disk.path()).filePath("Voiceover 1.wav");
    const WavRead wav = read_wav(file);
    // The file must still be readable although the disk filled up while it was being written.
    ASSERT_TRUE(wav.ok) << wav.error.toStdString();
    const Clip* clip = take_clip(w, "Voiceover 1.wav");
    ASSERT_TRUE(clip);
    // Audio that was heard but never stored must not lengthen the clip, so its duration is turned
    // back into samples and compared with the file.
    EXPECT_EQ(static_cast<qint64>(wav.samples.size()), std::llround(clip->duration * 48000))
        << "the clip is as long as what reached the disk";
    EXPECT_LT(clip->duration, 256 * 1024 / 96000.0);
    EXPECT_LT(tone_of(wav.samples, 1, 0, 48000).largest_step, 1500);
}

TEST_F(VoiceoverTest, ClosingTheWindowKeepsTheTakeEscapeIsIgnoredDiscardDeletes) {
    auto mic = std::make_shared<FakeMicrophone>("Desk mic");
    auto w = window(microphones_of({mic}));
    // Escape during a take does nothing; the window's close button stops and keeps it.
    on_dialog([&](VoiceoverDialog& d) {
        click(box(d, "voCountIn"));
        click(button(d, "voRecord"));
        ASSERT_TRUE(recorded(d, 0.5));
        QTest::keyClick(&d, Qt::Key_Escape);
        // Leaves time for a delayed reaction to Escape, which an immediate check would miss.
        QTest::qWait(50);
        EXPECT_EQ(d.state(), State::recording);
        EXPECT_TRUE(d.isVisible());
        // Closing in mid-take keeps it, unlike Discard, so the clip and file are expected below.
        d.close();
    });
    w->a_record->trigger();
    EXPECT_EQ(take_files(), QStringList({"Voiceover 1.wav"}));
    ASSERT_TRUE(take_clip(*w, "Voiceover 1.wav"));
    EXPECT_GE(take_clip(*w, "Voiceover 1.wav")->duration, 0.5);

    // Discard throws the take away; the track made for it goes too. Cancel during the count-in is no take.
    w->project.place_clip(w->project.media().front().id, take_clip(*w, "Voiceover 1.wav")->track, 0.0, 30.0);
    // The 30 s clip now covers the take's track from the start, so the next take finds no room
    // there and needs a track of its own. Only then does the track count show whether Discard
    // removes it.
    w->commit("Fill Track");
    const size_t tracks = w->project.tracks.size();
    QString cancelled;
    on_dialog([&](VoiceoverDialog& d) {
        EXPECT_TRUE(box(d, "voCountIn")->isChecked());
        click(button(d, "voRecord"));
        EXPECT_EQ(d.state(), State::countdown);
        // During the count-in the same button cancels. The dialog stays open and nothing has been
        // recorded.
        click(button(d, "voRecord"));
        cancelled = text(d, "voStatus");
        // Turns the count-in off in the dialog that is still open, so the second attempt records
        // at once.
        click(box(d, "voCountIn"));
        click(button(d, "voRecord"));
        ASSERT_TRUE(recorded(d, 0.3));
        click(button(d, "voCancel"));
    });
    w->a_record->trigger();
    EXPECT_EQ(cancelled, "Cancelled.");
    EXPECT_EQ(take_files(), QStringList({"Voiceover 1.wav"}));
    EXPECT_EQ(w->project.tracks.size(), tracks);
    // The last label is still the one from before, so the discarded take added no step.
    EXPECT_EQ(w->labels.last(), "Fill Track");
}

TEST_F(VoiceoverTest, TheLastMicrophoneIsPreselectedAndTheMenuOffersRecording) {
    auto first = std::make_shared<FakeMicrophone>("Built-in");
    auto second = std::make_shared<FakeMicrophone>("USB");
    auto w = window(microphones_of({first, second}, "Built-in"));
    // Set before the dialog opens, and chosen to differ from the system default, so a dialog that
    // ignored the setting would show "Built-in".
    QSettings(SETTINGS_ORG, SETTINGS_APP).setValue(DEVICE_KEY, "USB");
    QString chosen;
    on_dialog([&](VoiceoverDialog& d) {
        chosen = d.findChild<QComboBox*>("voDevice")->currentText();
        click(button(d, "voCancel"));
    });
    w->a_record->trigger();
    EXPECT_EQ(chosen, "USB");
    // No device has this name, so the choice falls back to the default. The script from above is
    // still installed and fills `chosen` again.
    QSettings(SETTINGS_ORG, SETTINGS_APP).setValue(DEVICE_KEY, "Gone");
    w->a_record->trigger();
    EXPECT_EQ(chosen, "Built-in");

    EXPECT_EQ(w->a_record->text(), "Record &Voiceover\u2026");
    EXPECT_EQ(w->a_record->shortcut(), QKeySequence("Ctrl+R"));
    const QList<QAction*> insert = w->menu("Insert")->actions();
    const int at = insert.indexOf(w->a_record);
    // Covers both an action missing from the menu, where the index is -1, and one in first place,
    // where the entry before it would not exist.
    ASSERT_GT(at, 0);
    EXPECT_TRUE(insert[at - 1]->isSeparator());
    EXPECT_TRUE(insert[at + 1]->isSeparator());
}

} // namespace
} // namespace qv::test
