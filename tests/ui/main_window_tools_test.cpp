// The Clip menu's colour-curve and audio-processing dialogs on the real window, driven with the mouse
// and keyboard, checked in the project, on the monitor and in the exported file measured with FFmpeg.
#include "core/color_curves.h"
#include "core/process_runner.h"
#include "support/input.h"
#include "support/media.h"
#include "support/project_builder.h"
#include "support/wait.h"
#include "ui/audio_processing.h"
#include "ui/color_tools.h"
#include "ui/panels/export_dialog.h"
#include "ui/preview/preview_view.h"
#include "ui_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

namespace qv::test {
namespace {

void click_button(QDialog& d, QDialogButtonBox::StandardButton which) {
    QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(which), Qt::LeftButton);
}

// FFmpeg's output of one run; standard error kept in full for the measuring filters.
ProcessResult ffmpeg(const QStringList& args) {
    RunOptions options;
    options.timeout_ms = 120000;
    options.err_tail_lines = 400;
    return ProcessRunner::run("ffmpeg", QStringList{"-v", "info", "-nostdin"} + args, options);
}

// The mean level in dB of a file's sound around `hz` (a narrow band-pass first).
double band_level(const QString& file, double hz) {
    const ProcessResult r =
        ffmpeg({"-i", file, "-af", QStringLiteral("bandpass=f=%1:width_type=q:w=4,volumedetect").arg(hz), "-vn", "-f",
                "null", "-"});
    const QRegularExpressionMatch m = QRegularExpression("mean_volume: (-?[0-9.]+) dB").match(r.err_tail);
    EXPECT_TRUE(m.hasMatch()) << r.err_tail.toStdString();
    return m.captured(1).toDouble();
}

// The integrated loudness of a file's sound, LUFS.
double loudness(const QString& file) {
    const ProcessResult r = ffmpeg({"-i", file, "-af", "ebur128", "-vn", "-f", "null", "-"});
    const QRegularExpressionMatch m =
        QRegularExpression("Integrated loudness:\\s*I:\\s*(-?[0-9.]+) LUFS").match(r.err_tail);
    EXPECT_TRUE(m.hasMatch()) << r.err_tail.toStdString();
    return m.captured(1).toDouble();
}

class ToolDialogs : public UiTest {
protected:
    std::unique_ptr<MainWindow> w;
    PreviewView* view = nullptr;

    void SetUp() override {
        UiTest::SetUp();
        w = make_window();
        w->resize(1280, 800);
        w->show();
        view = w->findChild<PreviewView*>();
    }

    // A clip of `media` on the first row that takes it, selected, from 0 for `seconds`.
    QString place(MediaItem media, double seconds) {
        media.id = w->project.new_media_id();
        w->project.put_media(media);
        const QString id =
            test::put_clip(w->project, media.id, *w->project.first_track_for(media.kind), 0.0, seconds)->id;
        w->commit("Add Clip");
        w->select(id);
        return id;
    }
    // A horizontal grey ramp, level x in column x, made by FFmpeg.
    QString ramp_clip() {
        w->project.width = 256;
        w->project.height = 16;
        const QString file = dir.file("ramp.png");
        EXPECT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=256x16", "-vf", "geq=r='X':g='X':b='X',format=rgb24",
                                "-frames:v", "1", file}));
        return place({"", file, "image", 0, 256, 16, 0, false}, 1.0);
    }
    QString sound_clip(const QString& file, double seconds) {
        w->project.width = 160;
        w->project.height = 90;
        return place({"", file, "audio", seconds, 0, 0, 0, true}, seconds);
    }
    QAction* clip_menu_action(const QString& text) const {
        for (QAction* a : w->menu("Clip")->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    void open_curves() { clip_menu_action("Color Curves && Scopes\u2026")->trigger(); }
    void open_audio() { clip_menu_action("Audio EQ / Noise Reduction / Loudness\u2026")->trigger(); }

    // Runs the window's export to `out` and waits for it.
    void export_to(const QString& out) {
        boxes.on_dialog = [=](QDialog& d) {
            auto* e = dynamic_cast<ExportDialog*>(&d);
            if (!e)
                return int(QDialog::Rejected);
            e->path_edit()->setText(out);
            e->quality_box()->setCurrentText("Draft (fastest)");
            e->preset_box()->setCurrentIndex(0);
            return int(QDialog::Accepted);
        };
        w->export_video();
        ASSERT_TRUE(wait_until([&] { return w->export_progress == nullptr; }, 120000));
        ASSERT_TRUE(QFileInfo::exists(out)) << (boxes.shown.empty() ? "" : boxes.shown.back().text.toStdString());
    }
};

TEST_F(ToolDialogs, ClipMenuHoldsBothDialogs) {
    QAction* curves = clip_menu_action("Color Curves && Scopes\u2026");
    QAction* audio = clip_menu_action("Audio EQ / Noise Reduction / Loudness\u2026");
    ASSERT_TRUE(curves && audio);
    EXPECT_EQ(curves->toolTip(), "Color Curves & Scopes");
    EXPECT_EQ(audio->toolTip(), "Audio EQ / Noise Reduction / Loudness");
    // A group of their own right after the clip edits.
    QStringList entries;
    for (QAction* a : w->menu("Clip")->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    const int freeze = entries.indexOf("&Freeze Frame (3 s)");
    ASSERT_GE(freeze, 0);
    EXPECT_EQ(entries.mid(freeze + 1, 4), (QStringList{"-", audio->text(), curves->text(), "-"}));
}

// Drag the master curve's middle point, accept: one undo step, the monitor shows it, and the exported
// ramp's grey levels follow the curve.
TEST_F(ToolDialogs, CurveDraggedAndAcceptedReachesMonitorAndExport) {
    const QString id = ramp_clip();
    w->set_playhead(0.5);
    ASSERT_TRUE(wait_until([&] { return view->layer_images().contains(id); }));
    const QImage before = view->layer_images().value(id);

    ColorCurves chosen;
    boxes.on_dialog = [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Color Curves & Scopes");
        EXPECT_EQ(d.size(), QSize(560, 660));
        d.show();
        auto* tools = d.findChild<ColorToolsWidget*>();
        // The scopes show the ramp: every histogram bin holds some of it.
        const auto& bins = tools->histogram_view->histogram().counts[0];
        EXPECT_TRUE(std::all_of(bins.begin(), bins.end(), [](long long c) { return c > 0; }));
        drag(tools->editor, tools->editor->to_widget({0.5, 0.5}), tools->editor->to_widget({0.5, 0.75}));
        chosen = tools->curves();
        click_button(d, QDialogButtonBox::Ok);
        return d.result();
    };
    const size_t steps = w->history.size();
    open_curves();
    ASSERT_EQ(w->history.size(), steps + 1);
    EXPECT_EQ(w->labels.last(), "Change Color Curves");
    EXPECT_EQ(w->project.clip(id)->color_curves, chosen.to_dict());
    const Curve& master = chosen.curve("master");
    ASSERT_EQ(master.size(), 3);
    EXPECT_NEAR(master.points()[1].y, 0.75, 0.01);

    // The monitor picture is decoded again through the curve: mid grey rises to about 191.
    ASSERT_TRUE(wait_until([&] { return view->layer_images().value(id) != before; }));
    const QImage after = view->layer_images().value(id);
    EXPECT_NEAR(qGray(after.pixel(after.width() / 2, after.height() / 2)), 191, 6);

    const QString out = dir.file("curved.mp4");
    export_to(out);
    const ProcessResult frame =
        ffmpeg({"-ss", "0.5", "-i", out, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_EQ(frame.out.size(), 256 * 16);
    const auto levels = curve_levels(master);
    for (int x : {32, 64, 128, 192, 224}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(static_cast<unsigned char>(frame.out[8 * 256 + x]), levels[static_cast<size_t>(x)], 4);
    }
    EXPECT_NEAR(static_cast<unsigned char>(frame.out[8 * 256 + 128]), 191, 5);

    // Opened again, the scopes start from the picture before the curve, not the curved one on the
    // monitor: with the master curve reset they show the plain ramp, two levels of 16 rows a bin.
    boxes.on_dialog = [&](QDialog& d) {
        d.show();
        auto* tools = d.findChild<ColorToolsWidget*>();
        EXPECT_EQ(tools->curves().to_dict(), chosen.to_dict());
        const auto& counts = tools->histogram_view->histogram().counts[0];
        EXPECT_TRUE(
            wait_until([&] { return std::any_of(counts.begin(), counts.end(), [](long long c) { return c; }); }));
        QTest::mouseClick(tools->reset_button, Qt::LeftButton);
        const auto& plain = tools->histogram_view->histogram().counts[0];
        EXPECT_LE(*std::max_element(plain.begin(), plain.end()), 40);
        EXPECT_GE(*std::min_element(plain.begin(), plain.end()), 24);
        click_button(d, QDialogButtonBox::Cancel);
        return d.result();
    };
    open_curves();
    EXPECT_EQ(w->project.clip(id)->color_curves, chosen.to_dict());
}

// Edits in either dialog and then Cancel, or OK on a locked row: the document stays byte for byte.
TEST_F(ToolDialogs, CancelAndLockedRowsChangeNothing) {
    const QString picture = ramp_clip();
    const QString sound = sound_clip(make_audio(dir.file("tone.wav"), 1.0), 1.0);
    struct Case {
        const char* name;
        QString clip;
        bool lock;
        QDialogButtonBox::StandardButton button;
    };
    for (const Case& c : {Case{"curves cancelled", picture, false, QDialogButtonBox::Cancel},
                          Case{"audio cancelled", sound, false, QDialogButtonBox::Cancel},
                          Case{"curves on a locked row", picture, true, QDialogButtonBox::Ok},
                          Case{"audio on a locked row", sound, true, QDialogButtonBox::Ok}}) {
        SCOPED_TRACE(c.name);
        const int row = w->project.clip(c.clip)->track;
        w->project.set_track_flag(row, "locked", c.lock);
        w->select(c.clip);
        const std::string before = w->project.snapshot();
        const size_t steps = w->history.size();
        int shown = 0;
        boxes.on_dialog = [&](QDialog& d) {
            ++shown;
            d.show();
            if (auto* tools = d.findChild<ColorToolsWidget*>()) {
                drag(tools->editor, tools->editor->to_widget({0.3, 0.3}), tools->editor->to_widget({0.3, 0.9}));
                tools->channel_box->setCurrentText("blue");
                QTest::mouseClick(tools->reset_button, Qt::LeftButton);
            } else {
                auto* panel = d.findChild<AudioProcessingPanel*>();
                type_into(panel->high_db, "-6");
                QTest::mouseClick(panel->normalize_loudness, Qt::LeftButton);
            }
            click_button(d, c.button);
            return d.result();
        };
        c.clip == picture ? open_curves() : open_audio();
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(w->project.snapshot(), before);
        EXPECT_EQ(w->history.size(), steps);
        if (c.lock) {
            EXPECT_EQ(w->statusBar()->currentMessage(),
                      w->project.tracks[static_cast<size_t>(row)].name + " is locked. Click its lock to edit.");
        }
        w->project.set_track_flag(row, "locked", false);
    }
}

TEST_F(ToolDialogs, ClipsTheDialogsCannotEditAreExplained) {
    const QString picture = ramp_clip();
    const QString mute =
        place({"", make_video(dir.file("mute.mp4"), 1.0, {64, 36}, 25, 0), "video", 1, 64, 36, 25, false}, 1);
    const QString sound = sound_clip(make_audio(dir.file("tone.wav"), 1.0), 1.0);
    const QString title = w->project.add_title(2.0)->id;
    struct Case {
        std::optional<QString> clip;
        bool curves;
        const char* title;
        const char* text;
    };
    const char* curves_text = "Select a video or image clip to edit its color curves.";
    const char* audio_text = "Select an audio clip or a video clip with audio.";
    for (const Case& c :
         {Case{std::nullopt, true, "Color curves", curves_text}, Case{sound, true, "Color curves", curves_text},
          Case{title, true, "Color curves", curves_text}, Case{std::nullopt, false, "Audio processing", audio_text},
          Case{picture, false, "Audio processing", audio_text}, Case{title, false, "Audio processing", audio_text},
          Case{mute, false, "Audio processing", "The selected video has no audio stream."}}) {
        SCOPED_TRACE(c.text);
        w->select(c.clip);
        int dialogs = 0;
        boxes.on_dialog = [&](QDialog&) { return ++dialogs, int(QDialog::Rejected); };
        boxes.shown.clear();
        c.curves ? open_curves() : open_audio();
        EXPECT_EQ(dialogs, 0);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].kind, "information");
        EXPECT_EQ(boxes.shown[0].title, c.title);
        EXPECT_EQ(boxes.shown[0].text, c.text);
    }
}

// +12 dB on the low band of a two-tone source: in the export the 120 Hz tone is about 12 dB louder and
// the 4 kHz tone as it was.
TEST_F(ToolDialogs, LowBandGainIsHeardInTheExport) {
    const QString source = dir.file("two tones.wav");
    ASSERT_TRUE(
        run_ffmpeg({"-f", "lavfi", "-i", "sine=f=120:sample_rate=48000:d=3", "-f", "lavfi", "-i",
                    "sine=f=4000:sample_rate=48000:d=3", "-filter_complex", "amix=inputs=2", "-ac", "2", source}));
    const QString id = sound_clip(source, 3.0);
    boxes.on_dialog = [&](QDialog& d) {
        d.show();
        type_into(d.findChild<AudioProcessingPanel*>()->low_db, "12");
        click_button(d, QDialogButtonBox::Ok);
        return d.result();
    };
    open_audio();
    EXPECT_EQ(w->labels.last(), "Change Clip Audio Processing");
    EXPECT_EQ(w->project.clip(id)->audio_processing["low_db"], 12.0);

    const QString out = dir.file("eq.mp4");
    export_to(out);
    EXPECT_NEAR(band_level(out, 120) - band_level(source, 120), 12.0, 1.5);
    EXPECT_NEAR(band_level(out, 4000) - band_level(source, 4000), 0.0, 1.0);
}

// Ticking loudness and typing a target: the export reaches it; the clip's other value, 3.14159 dB on
// the low band, is kept as it was although its box shows 3.1.
TEST_F(ToolDialogs, LoudnessTargetIsReachedAndUntouchedValuesKept) {
    const QString source = dir.file("quiet.wav");
    ASSERT_TRUE(run_ffmpeg(
        {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=4", "-af", "volume=-30dB", "-ac", "2", source}));
    const QString id = sound_clip(source, 4.0);
    w->project.clip(id)->audio_processing = Json{{"low_db", 3.14159}};
    boxes.on_dialog = [&](QDialog& d) {
        d.show();
        auto* panel = d.findChild<AudioProcessingPanel*>();
        EXPECT_EQ(panel->low_db->text(), "3.1 dB");
        QTest::mouseClick(panel->normalize_loudness, Qt::LeftButton);
        type_into(panel->target_lufs, "-20");
        click_button(d, QDialogButtonBox::Ok);
        return d.result();
    };
    open_audio();
    const Json& stored = w->project.clip(id)->audio_processing;
    EXPECT_EQ(stored["low_db"], 3.14159);
    EXPECT_EQ(stored["normalize_loudness"], true);
    EXPECT_EQ(stored["target_lufs"], -20.0);

    const QString out = dir.file("loud.mp4");
    export_to(out);
    EXPECT_NEAR(loudness(out), -20.0, 1.0);
}

} // namespace
} // namespace qv::test
