#include "ui_fixture.h"

#include "support/cli.h"
#include "support/media.h"
#include "support/pictures.h"
#include "support/wait.h"
#include "ui/effect_controls.h"
#include "ui/effects.h"
#include "ui/panels/filter_panel.h"
#include "ui/panels/gallery_cards.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>

namespace qv::test {
namespace {

const FilterCardKey WARM{QStringLiteral("warm"), QString()};

class GalleriesWindowTest : public UiTest {
protected:
    void import_and_wait(MainWindow& w, const QStringList& files) {
        w.import_files(files);
        ASSERT_TRUE(wait_until([&] { return w.imports_running() == 0; }));
        QCoreApplication::processEvents();
    }
    // Clicks the left panel's category tab with this caption.
    void open_tab(MainWindow& w, const QString& caption) {
        for (QToolButton* tab : w.findChildren<QToolButton*>(QStringLiteral("catTab"))) {
            if (tab->text() == caption) {
                QTest::mouseClick(tab, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no tab " << caption.toStdString();
    }
    // Waits until the filter cards show the frame `source` and every look is rendered on it.
    bool wait_cards(MainWindow& w, const QString& source) {
        return wait_until(
            [&] {
                FilterPanel* p = w.filter_panel();
                return p->source_id() == source && !p->rendering() && p->rendered_all();
            },
            60000);
    }
    // Presses the slider's handle and drags it pixel by pixel until it shows `value`.
    static void drag_slider_to(QSlider* slider, int value) {
        QStyleOptionSlider opt;
        opt.initFrom(slider);
        opt.orientation = slider->orientation();
        opt.minimum = slider->minimum();
        opt.maximum = slider->maximum();
        opt.sliderPosition = slider->sliderPosition();
        opt.sliderValue = slider->value();
        const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
        QPoint at = handle.center();
        QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, at);
        const int step = value < slider->value() ? -1 : 1;
        for (int i = 0; i < slider->width() && slider->value() != value; ++i) {
            at.rx() += step;
            QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(slider, &move);
        }
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);
    }
    const Clip* only_clip(MainWindow& w) {
        EXPECT_EQ(w.project.clips.size(), 1u);
        return w.project.clips.empty() ? nullptr : w.project.clips.front().get();
    }
    // The frame of a video file at `seconds`, as FFmpeg decodes it.
    QImage frame_of(const QString& file, double seconds, const QString& name) {
        const QString png = dir.file(name);
        EXPECT_TRUE(run_ffmpeg({"-ss", QString::number(seconds), "-i", file, "-frames:v", "1", png}));
        return QImage(png);
    }
};

// The whole road of a look: the cards are rendered on the selected clip's own frame, a card's picture
// is what the export renders for that look, a click applies it, a second click removes it.
TEST_F(GalleriesWindowTest, LookCardsShowWhatTheExportRendersAndClicksApplyThem) {
    const QString video = make_video(dir.file("v.mp4"), 2.0, {320, 180}, 25, 0);
    auto w = shown_window();
    import_and_wait(*w, {video});
    const Clip* clip = only_clip(*w);
    ASSERT_NE(clip, nullptr);
    const QString clip_id = clip->id;
    const QString media_id = clip->media_id;
    w->select(clip_id);
    open_tab(*w, QStringLiteral("Filters"));
    w->set_playhead(1.0);
    ASSERT_TRUE(wait_cards(*w, media_id + QStringLiteral("@10")));
    FilterPanel* panel = w->filter_panel();
    EXPECT_EQ(panel->hint->text(), "Click a look to apply it. Click it again to remove it.");

    // The source is the plain frame at one second.
    const QImage plain = cover_crop(frame_of(video, 1.0, "plain.png"), FilterPanel::PREVIEW);
    EXPECT_LT(mean_error(panel->card_picture({}), plain), 4.0);

    QTest::mouseClick(panel->card(WARM), Qt::LeftButton);
    EXPECT_EQ(w->labels.last(), "Filter: Warm");
    EXPECT_EQ(w->project.clip(clip_id)->filter.value("name", ""), "warm");
    EXPECT_TRUE(panel->card(WARM)->isChecked());

    // What the export writes at one second, brought to the card's size, is the card's picture.
    const QString saved = dir.file("warm.qvproj");
    w->project.save(saved);
    const QString exported = dir.file("warm.mp4");
    const CliResult run = run_cli({"export", saved, exported, "--quality", "high"});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QImage export_frame = cover_crop(frame_of(exported, 1.0, "export.png"), FilterPanel::PREVIEW);
    const QImage card = panel->card_picture(WARM);
    EXPECT_LT(mean_error(card, export_frame), 4.0);
    EXPECT_GT(mean_error(card, plain), 2.0 * mean_error(card, export_frame)) << "the card shows no look";

    // The monitor's picture of the saved project shows the look too.
    const QString still = dir.file("monitor.png");
    ASSERT_EQ(run_cli({"frame", saved, "1.0", still}).exit_code, 0);
    const QImage monitor = cover_crop(QImage(still), FilterPanel::PREVIEW);
    EXPECT_LT(mean_error(monitor, export_frame), 5.0);
    EXPECT_GT(mean_error(monitor, plain), mean_error(monitor, export_frame));

    // The applied card removes the look; undo brings it back and the gallery shows it again.
    QTest::mouseClick(panel->card(WARM), Qt::LeftButton);
    EXPECT_EQ(w->labels.last(), "Remove Filter");
    EXPECT_TRUE(w->project.clip(clip_id)->filter.empty());
    EXPECT_TRUE(panel->card({})->isChecked());
    w->undo();
    EXPECT_EQ(w->project.clip(clip_id)->filter.value("name", ""), "warm");
    EXPECT_TRUE(panel->card(WARM)->isChecked());
    ASSERT_TRUE(wait_cards(*w, media_id + QStringLiteral("@10")));
    EXPECT_LT(mean_error(panel->card_picture(WARM), card), 1.0);
}

TEST_F(GalleriesWindowTest, IntensityAnimationCurveAndTransitionPicksAreUndoableSteps) {
    const QString a = make_video(dir.file("a.mp4"), 1.0, {320, 180}, 25, 0);
    const QString b = make_video(dir.file("b.mp4"), 1.0, {320, 180}, 25, 0);
    auto w = shown_window();
    import_and_wait(*w, {a, b});
    ASSERT_EQ(w->project.clips.size(), 2u);
    const QString first = w->project.clips[0]->id;
    const QString second = w->project.clips[1]->id;
    const QString media = w->project.clips[1]->media_id;

    // A look picked with nothing selected goes on the picture under the playhead, which is selected.
    w->select(std::nullopt);
    open_tab(*w, QStringLiteral("Filters"));
    w->set_playhead(1.5);
    FilterPanel* filters = w->filter_panel();
    QTest::mouseClick(filters->card(WARM), Qt::LeftButton);
    EXPECT_EQ(w->selected(), second);
    EXPECT_EQ(w->project.clip(second)->filter.value("name", ""), "warm");
    ASSERT_TRUE(wait_cards(*w, media + QStringLiteral("@5")));

    // Dragging the intensity handle changes the clip at once and re-renders the cards at the rounded level.
    const int renders = filters->renders_requested();
    QSlider* slider = filters->intensity->slider;
    drag_slider_to(slider, 62);
    EXPECT_EQ(slider->value(), 62);
    EXPECT_DOUBLE_EQ(w->project.clip(second)->filter.value("intensity", 0.0), 0.62);
    ASSERT_TRUE(
        wait_until([&] { return filters->level() == 60 && !filters->rendering() && filters->rendered_all(); }, 60000));
    EXPECT_EQ(filters->renders_requested(), renders + 6);
    QTest::qWait(600);
    EXPECT_EQ(w->labels.last(), "Change Filter Intensity");

    // An In animation from its card, then another curve for it; each undoes on its own.
    open_tab(*w, QStringLiteral("Animation"));
    AnimationPanel* anim = w->animation_panel();
    EXPECT_TRUE(anim->animating());
    EXPECT_FALSE(filters->isVisible());
    QTest::mouseClick(anim->card(QStringLiteral("fade")), Qt::LeftButton);
    EXPECT_EQ(w->labels.last(), "Animation: Fade In");
    EXPECT_EQ(w->project.clip(second)->animation.value("in", ""), "fade");
    EXPECT_TRUE(anim->card(QStringLiteral("fade"))->isChecked());
    EXPECT_EQ(anim->tab(QStringLiteral("in"))->text(), "In \u2022");
    QComboBox* curve = anim->easing;
    ASSERT_TRUE(curve->isEnabled());
    curve->showPopup();
    QAbstractItemView* list = curve->view();
    const QModelIndex bounce = list->model()->index(curve->findData("bounce"), 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(bounce).center());
    EXPECT_EQ(w->labels.last(), "Animation Curve");
    EXPECT_EQ(w->project.clip(second)->animation.value("in_easing", ""), "bounce");
    EXPECT_EQ(curve->currentData().toString(), "bounce");
    w->undo();
    EXPECT_EQ(w->project.clip(second)->animation.value("in_easing", ""), "");
    EXPECT_EQ(curve->currentData().toString(), "smooth");
    w->undo();
    EXPECT_FALSE(w->project.clip(second)->animation.contains("in"));
    EXPECT_TRUE(anim->card(QString())->isChecked());

    // A transition into the second clip from its card; undo removes it.
    open_tab(*w, QStringLiteral("Transition"));
    TransitionPanel* trans = w->transition_panel();
    EXPECT_EQ(trans->hint->text(), "Click a transition to apply it. Click it again to remove it.");
    QTest::mouseClick(trans->card(QStringLiteral("fade")), Qt::LeftButton);
    EXPECT_EQ(w->labels.last(), "Transition: Dissolve");
    EXPECT_EQ(w->project.clip(second)->transition.value("type", ""), "fade");
    EXPECT_TRUE(trans->card(QStringLiteral("fade"))->isChecked());
    w->undo();
    EXPECT_TRUE(w->project.clip(second)->transition.empty());
    EXPECT_TRUE(trans->card(QString())->isChecked());

    // The first clip has nothing before it.
    w->select(first);
    EXPECT_EQ(trans->hint->text(), "Needs another clip on the same layer that ends exactly where this one starts.");
}

TEST_F(GalleriesWindowTest, GalleriesFollowSelectionKindAndThePausedPlayhead) {
    const QString video = make_video(dir.file("v.mp4"), 2.0, {320, 180}, 25, 440);
    const QString sound = make_audio(dir.file("s.wav"), 1.0);
    auto w = shown_window();
    // An empty project: the sample scene.
    EXPECT_EQ(w->filter_panel()->source_id(), "sample");
    EXPECT_EQ(w->animation_panel()->source_id(), "sample");
    import_and_wait(*w, {video, sound});
    QString video_clip, audio_clip, media;
    for (const auto& c : w->project.clips) {
        const bool audio = w->project.media_item(c->media_id)->kind == QLatin1String("audio");
        (audio ? audio_clip : video_clip) = c->id;
        if (!audio)
            media = c->media_id;
    }
    ASSERT_FALSE(video_clip.isEmpty());
    ASSERT_FALSE(audio_clip.isEmpty());
    open_tab(*w, QStringLiteral("Animation"));

    // An audio clip: every gallery in audio mode.
    w->select(audio_clip);
    EXPECT_FALSE(w->filter_panel()->scroll->isVisibleTo(w->filter_panel()));
    EXPECT_FALSE(w->animation_panel()->animating());
    EXPECT_EQ(w->transition_panel()->hint->text(),
              "Select a video or photo clip. These presets do not apply to audio.");
    // Nothing selected: the first picture's poster.
    w->select(std::nullopt);
    EXPECT_EQ(w->filter_panel()->source_id(), media);
    EXPECT_TRUE(w->animation_panel()->animating());

    // A picture clip: its poster at once, its frame under the playhead once the playhead rests.
    const double start = w->project.clip(video_clip)->start;
    w->select(video_clip);
    w->set_playhead(start + 0.52);
    EXPECT_EQ(w->animation_panel()->source_id(), media);
    ASSERT_TRUE(wait_until([&] { return w->animation_panel()->source_id() == media + "@5"; }));
    EXPECT_EQ(w->frame_cache_size(), 1);
    w->set_playhead(start + 1.5);
    ASSERT_TRUE(wait_until([&] { return w->animation_panel()->source_id() == media + "@15"; }));
    EXPECT_EQ(w->frame_cache_size(), 2);
    // Back within the same tenth of a second: the cached frame, no new grab.
    w->set_playhead(start + 0.48);
    QTest::qWait(400);
    EXPECT_EQ(w->animation_panel()->source_id(), media + "@5");
    EXPECT_EQ(w->frame_grabs_running(), 0);
    EXPECT_EQ(w->frame_cache_size(), 2);
    const QImage frame = cover_crop(frame_of(video, 0.52, "at052.png"), Cards::DRAW);
    EXPECT_LT(mean_error(w->animation_panel()->still(), frame), 4.0);
}

// Media ids start again in every document: after another project is opened, "m1" names another
// file, and neither its cached frame nor a grab still under way for the old project may show.
TEST_F(GalleriesWindowTest, AnotherProjectNeverShowsTheOldProjectsPictures) {
    const QString red = make_image(dir.file("red.png"), {320, 180}, "red");
    const QString blue = make_image(dir.file("blue.png"), {320, 180}, "blue");
    const QString video = make_video(dir.file("v.mp4"), 2.0, {320, 180}, 25, 0);
    // The second project: the blue picture as its first media.
    QString other;
    {
        auto helper = make_window();
        import_and_wait(*helper, {blue});
        other = dir.file("other.qvproj");
        helper->project.save(other);
        helper->dirty = false;
    }
    auto w = shown_window();
    import_and_wait(*w, {red});
    open_tab(*w, QStringLiteral("Filters"));
    const QString red_clip = w->project.clips.front()->id;
    w->select(red_clip);
    ASSERT_TRUE(wait_cards(*w, QStringLiteral("m1@0")));
    EXPECT_TRUE(w->filter_panel()->card_picture({}).pixelColor(10, 10).red() > 200);

    boxes.answers.push_back(QMessageBox::Discard);
    ASSERT_TRUE(w->open_project_file(other));
    ASSERT_TRUE(wait_until([&] { return w->thumbs.contains("m1"); }));
    w->select(w->project.clips.front()->id);
    ASSERT_TRUE(wait_cards(*w, QStringLiteral("m1@0")));
    const QColor shown = w->filter_panel()->card_picture({}).pixelColor(10, 10);
    EXPECT_GT(shown.blue(), 200);
    EXPECT_LT(shown.red(), 60);
    EXPECT_GT(w->animation_panel()->still().pixelColor(10, 10).blue(), 200);
    const QImage warm_blue = w->filter_panel()->card_picture(WARM);
    EXPECT_GT(warm_blue.pixelColor(10, 10).blue(), warm_blue.pixelColor(10, 10).red());

    // A grab under way when the project is replaced is dropped with it.
    import_and_wait(*w, {video});
    const QString video_clip = w->project.clips.back()->id;
    w->select(video_clip);
    w->set_playhead(w->project.clip(video_clip)->start + 1.0);
    ASSERT_TRUE(wait_until([&] { return w->frame_grabs_running() > 0; }));
    w->undo(); // the import goes: the document is replaced
    ASSERT_TRUE(wait_until([&] { return w->frame_grabs_running() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(w->frame_cache_size(), 0);
}

// Every grab started is stopped and waited for at close, not only the last one: a thread destroyed
// while it runs takes the program down.
TEST_F(GalleriesWindowTest, ClosingStopsEveryFrameGrab) {
    const QString video = make_video(dir.file("v.mp4"), 2.0, {320, 180}, 25, 0);
    auto w = shown_window();
    import_and_wait(*w, {video});
    w->select(w->project.clips.front()->id);
    w->set_playhead(0.3);
    w->_grab_thumb_frame();
    w->set_playhead(1.3);
    w->_grab_thumb_frame();
    w->set_playhead(1.8);
    w->_grab_thumb_frame();
    EXPECT_EQ(w->frame_grabs_running(), 3);
    boxes.answers.push_back(QMessageBox::Discard);
    ASSERT_TRUE(w->close());
    w.reset();
    QTest::qWait(200); // the stopped grabs delete themselves
}

} // namespace
} // namespace qv::test
