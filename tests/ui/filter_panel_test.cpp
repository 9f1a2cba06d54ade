#include "ui_fixture.h"

#include "core/filters.h"
#include "support/luts.h"
#include "support/media.h"
#include "support/pictures.h"
#include "support/wait.h"
#include "ui/effect_controls.h"
#include "ui/panels/filter_panel.h"
#include "ui/panels/gallery_cards.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace qv::test {
namespace {

const FilterCardKey WARM{QStringLiteral("warm"), QString()};
const FilterCardKey NONE{};

class FilterPanelTest : public UiTest {
protected:
    // A frame of FFmpeg's test picture: colour bars and gradients that every look changes.
    QPixmap test_picture(const QString& name, const QString& source = QStringLiteral("testsrc2=s=320x180")) {
        const QString file = dir.file(name);
        EXPECT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", source, "-frames:v", "1", file}));
        return QPixmap(file);
    }
    void shown(FilterPanel& panel) {
        panel.resize(320, 900);
        panel.show();
    }
    bool wait_rendered(FilterPanel& panel) {
        return wait_until([&] { return !panel.rendering() && panel.rendered_all(); }, 60000);
    }
    // The clip the main window would hand over after applying `name` at `intensity`.
    static Clip clip_with_filter(const QString& name, double intensity = 1.0, const QString& lut = {}) {
        Clip clip;
        clip.id = QStringLiteral("c1");
        if (!name.isEmpty()) {
            clip.filter = Json{{"name", name.toStdString()}, {"intensity", intensity}};
            if (!lut.isEmpty())
                clip.filter["lut"] = lut.toStdString();
        }
        return clip;
    }
};

TEST_F(FilterPanelTest, CardsAreFfmpegRendersOfEachLookOnThePicture) {
    FilterPanel panel;
    const QString lut = write_swap_lut(dir.file("swap.cube"));
    panel.set_luts({{QStringLiteral("swap"), lut}, {QStringLiteral("gone"), dir.file("gone.cube")}});
    shown(panel);
    panel.set_source(QStringLiteral("m1@3"), test_picture("frame.png"));
    ASSERT_TRUE(wait_rendered(panel));
    const QString png = panel.source_png();
    ASSERT_TRUE(QFileInfo::exists(png));
    const QImage source(png);
    EXPECT_EQ(source.size(), FilterPanel::PREVIEW);

    // Every look card equals FFmpeg's own run of that look's filters on the source picture.
    for (const filters::Preset& look : filters::PRESETS) {
        const QString out = dir.file(look.key + ".png");
        const QStringList chain = filters::chain(Json{{"name", look.key.toStdString()}}).filters;
        ASSERT_TRUE(run_ffmpeg({"-i", png, "-vf", chain.join(','), "-frames:v", "1", out}));
        const QImage card = panel.card_picture({look.key, QString()});
        EXPECT_LT(mean_error(card, QImage(out)), 1.0) << look.key.toStdString();
        EXPECT_GT(mean_error(card, source), 1.5) << look.key.toStdString() << " shows the plain picture";
    }
    // The LUT card is rendered through its LUT; a LUT that cannot be read shows the plain picture.
    EXPECT_GT(mean_error(panel.card_picture({filters::LUT, lut}), source), 20.0);
    EXPECT_LT(mean_error(panel.card_picture({filters::LUT, dir.file("gone.cube")}), source), 0.5);
    EXPECT_LT(mean_error(panel.card_picture(NONE), source), 0.5);
    EXPECT_EQ(panel.lut_hint->text(), "");
    EXPECT_EQ(panel.card({filters::LUT, lut})->toolTip(), lut);

    // Shutting down deletes the source picture it wrote.
    panel.shutdown();
    EXPECT_FALSE(QFileInfo::exists(png));
}

TEST_F(FilterPanelTest, WithoutAPictureTheSampleSceneIsRendered) {
    FilterPanel panel;
    shown(panel);
    EXPECT_EQ(panel.lut_hint->text(), "No LUTs yet. Import a .cube file to use it as a filter.");
    EXPECT_EQ(panel.card({QStringLiteral("bw"), QString()})->text(), "B&&W"); // shown as "B&W", no shortcut mark
    panel.set_source(std::nullopt, QPixmap());
    EXPECT_EQ(panel.source_id(), "sample");
    ASSERT_TRUE(wait_rendered(panel));
    const QImage scene = cover_crop(sample_frame(), FilterPanel::PREVIEW);
    EXPECT_LT(mean_error(panel.card_picture(NONE), scene), 0.5);
    EXPECT_GT(mean_error(panel.card_picture({QStringLiteral("bw"), QString()}), scene), 10.0);
}

TEST_F(FilterPanelTest, PicturesAlreadyRenderedAreNeverRenderedAgain) {
    FilterPanel panel;
    shown(panel);
    const QPixmap a = test_picture("a.png");
    const QPixmap b = test_picture("b.png", QStringLiteral("testsrc=s=320x180"));
    panel.set_source(QStringLiteral("m1@0"), a);
    ASSERT_TRUE(wait_rendered(panel));
    const QImage warm_a = panel.card_picture(WARM);
    panel.set_source(QStringLiteral("m2@0"), b);
    ASSERT_TRUE(wait_rendered(panel));
    const int renders = panel.renders_requested();
    EXPECT_EQ(renders, 12);

    // Back on the first picture: its thumbnails come from the cache at once.
    panel.set_source(QStringLiteral("m1@0"), a);
    EXPECT_TRUE(panel.rendered_all());
    EXPECT_FALSE(panel.rendering());
    EXPECT_EQ(panel.card_picture(WARM), warm_a);
    // The same id again does nothing at all, whatever picture comes with it.
    panel.set_source(QStringLiteral("m1@0"), b);
    EXPECT_EQ(panel.card_picture(WARM), warm_a);
    EXPECT_EQ(panel.renders_requested(), renders);
    EXPECT_EQ(panel.cached_count(), 12);
    EXPECT_EQ(panel.cache_bytes(), 12LL * 224 * 126 * 4);
}

// After another project is opened (or undo replaced this one), "m1" may name another file: the
// thumbnails of the old "m1" must not come back.
TEST_F(FilterPanelTest, AReplacedProjectForgetsTheSourceAndItsThumbnails) {
    FilterPanel panel;
    shown(panel);
    panel.set_source(QStringLiteral("m1@0"), test_picture("a.png"));
    ASSERT_TRUE(wait_rendered(panel));
    const QImage old_warm = panel.card_picture(WARM);

    panel.forget_source();
    EXPECT_EQ(panel.cached_count(), 0);
    const QPixmap other = test_picture("b.png", QStringLiteral("smptebars=s=320x180"));
    panel.set_source(QStringLiteral("m1@0"), other);
    EXPECT_LT(mean_error(panel.card_picture(WARM), cover_crop(other.toImage(), FilterPanel::PREVIEW)), 0.5);
    ASSERT_TRUE(wait_rendered(panel));
    EXPECT_GT(mean_error(panel.card_picture(WARM), old_warm), 10.0);
    EXPECT_EQ(panel.renders_requested(), 12);
}

TEST_F(FilterPanelTest, IntensityReRendersAtTheRoundedLevelAfterARest) {
    FilterPanel panel;
    shown(panel);
    QSignalSpy edits(&panel, &FilterPanel::filterEdited);
    Clip clip = clip_with_filter(QStringLiteral("warm"));
    panel.load_filter(&clip, true);
    panel.set_source(QStringLiteral("m1@0"), test_picture("a.png"));
    ASSERT_TRUE(wait_rendered(panel));
    ASSERT_EQ(panel.renders_requested(), 6);
    const QImage full = panel.card_picture(WARM);

    // Dragging to 62: the clip follows at once, the thumbnails after 150 ms of rest at level 60.
    panel.intensity->slider->setValue(62);
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(edits.takeFirst(), (QList<QVariant>{"warm", 0.62, ""}));
    EXPECT_EQ(panel.level(), 100);
    QTest::qWait(FilterPanel::LEVEL_DELAY_MS + 60);
    EXPECT_EQ(panel.level(), 60);
    // Until its new render arrives a card keeps the picture it showed.
    EXPECT_EQ(panel.card_picture(WARM), full);
    ASSERT_TRUE(wait_rendered(panel));
    EXPECT_EQ(panel.renders_requested(), 12);
    EXPECT_GT(mean_error(panel.card_picture(WARM), full), 1.0);

    // 61 rounds to the same level: no render.
    panel.intensity->slider->setValue(61);
    QTest::qWait(FilterPanel::LEVEL_DELAY_MS + 60);
    EXPECT_EQ(panel.level(), 60);
    EXPECT_FALSE(panel.rendering());
    EXPECT_EQ(panel.renders_requested(), 12);

    // A level change while rendering stops that worker and starts the new renders at once.
    panel.intensity->slider->setValue(30);
    QTest::qWait(FilterPanel::LEVEL_DELAY_MS + 60);
    ASSERT_TRUE(panel.rendering());
    panel.intensity->slider->setValue(80);
    QTest::qWait(FilterPanel::LEVEL_DELAY_MS + 60);
    EXPECT_EQ(panel.level(), 80);
    EXPECT_TRUE(panel.rendering());
    ASSERT_TRUE(wait_rendered(panel));
    const QImage at80 = panel.card_picture(WARM);
    QTest::qWait(300); // late results of the stopped level-30 renders must not land on the cards
    EXPECT_EQ(panel.card_picture(WARM), at80);
}

TEST_F(FilterPanelTest, PicksNameTheLookAndTheAppliedCardRemovesIt) {
    FilterPanel panel;
    QSignalSpy edits(&panel, &FilterPanel::filterEdited);
    // The main window's part: it applies each edit and loads the clip back.
    Clip clip = clip_with_filter(QString());
    QObject::connect(&panel, &FilterPanel::filterEdited, &panel,
                     [&](const QString& name, double k, const QString& lut) {
                         clip = clip_with_filter(name, k, lut);
                         panel.load_filter(&clip, true);
                     });
    panel.load_filter(&clip, true);
    EXPECT_TRUE(panel.card(NONE)->isChecked());
    EXPECT_FALSE(panel.intensity->isEnabled());
    EXPECT_EQ(panel.hint->text(), "Click a look to apply it. Click it again to remove it.");

    QTest::mouseClick(panel.card(WARM), Qt::LeftButton);
    EXPECT_TRUE(panel.card(WARM)->isChecked());
    EXPECT_TRUE(panel.intensity->isEnabled());
    QTest::mouseClick(panel.card(WARM), Qt::LeftButton);
    EXPECT_TRUE(panel.card(NONE)->isChecked());
    ASSERT_EQ(edits.size(), 2);
    EXPECT_EQ(edits[0], (QList<QVariant>{"warm", 1.0, ""}));
    EXPECT_EQ(edits[1], (QList<QVariant>{"", 1.0, ""}));

    // A clip whose LUT file is gone says so.
    Clip gone = clip_with_filter(filters::LUT, 1.0, dir.file("gone.cube"));
    panel.load_filter(&gone, true);
    EXPECT_EQ(panel.hint->text(), "The LUT file is missing, so the clip shows no filter: " + dir.file("gone.cube"));

    // With nothing selected a pick still names its look; the window finds the picture for it.
    QObject::disconnect(&panel, &FilterPanel::filterEdited, &panel, nullptr);
    panel.load_filter(nullptr, false);
    EXPECT_TRUE(panel.hint->text().startsWith("Select a clip (or park the playhead on one)"));
    QTest::mouseClick(panel.card({QStringLiteral("cinematic"), QString()}), Qt::LeftButton);
    ASSERT_EQ(edits.size(), 3);
    EXPECT_EQ(edits[2], (QList<QVariant>{"cinematic", 1.0, ""}));
}

TEST_F(FilterPanelTest, ImportingALutRendersOnlyItsCard) {
    FilterPanel panel;
    shown(panel);
    const QString first = write_swap_lut(dir.file("first.cube"));
    const QString second = write_swap_lut(dir.file("second.cube"));
    panel.set_luts({{QStringLiteral("first"), first}});
    panel.set_source(QStringLiteral("m1@0"), test_picture("a.png"));
    ASSERT_TRUE(wait_rendered(panel));
    EXPECT_EQ(panel.renders_requested(), 7);
    QToolButton* warm = panel.card(WARM);
    QToolButton* first_card = panel.card({filters::LUT, first});

    // The same list again changes nothing; a longer one rebuilds the LUT cards and renders the new one.
    panel.set_luts({{QStringLiteral("first"), first}});
    EXPECT_EQ(panel.card({filters::LUT, first}), first_card);
    panel.set_luts({{QStringLiteral("first"), first}, {QStringLiteral("second"), second}});
    EXPECT_EQ(panel.card(WARM), warm);
    ASSERT_NE(panel.card({filters::LUT, second}), nullptr);
    ASSERT_TRUE(wait_rendered(panel));
    EXPECT_EQ(panel.renders_requested(), 8);
}

TEST_F(FilterPanelTest, AudioModeHidesTheGallery) {
    FilterPanel panel;
    shown(panel);
    panel.set_audio(true);
    EXPECT_FALSE(panel.scroll->isVisible());
    EXPECT_FALSE(panel.import_button->isVisible());
    EXPECT_FALSE(panel.intensity->isVisible());
    EXPECT_EQ(panel.hint->text(), "Filters apply to video and photo clips, not audio. Select a video or photo clip.");
    panel.set_audio(false);
    panel.load_filter(nullptr, false);
    EXPECT_TRUE(panel.scroll->isVisible());
    EXPECT_TRUE(panel.intensity->isVisible());
    QSignalSpy imports(&panel, &FilterPanel::lutImportRequested);
    QTest::mouseClick(panel.import_button, Qt::LeftButton);
    EXPECT_EQ(imports.size(), 1);
}

} // namespace
} // namespace qv::test
