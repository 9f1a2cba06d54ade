#include "ui_fixture.h"

#include "support/media.h"
#include "support/project_builder.h"
#include "support/wait.h"
#include "ui/preview/preview_view.h"

#include <QTest>

namespace qv::test {
namespace {

// Projects whose ids collide: every document numbers its media and clips from the start, so a picture
// cached under "m1" or "c1" must never answer for the next document's "m1".
class ReplaceProjectTest : public UiTest {
protected:
    std::unique_ptr<MainWindow> w = shown_window();
    PreviewView* view = nullptr;

    void SetUp() override {
        UiTest::SetUp();
        w->resize(1280, 800);
        view = w->findChild<PreviewView*>();
        ASSERT_NE(view, nullptr);
    }

    // A 320x180 project with one image clip of `file` at 0 s, saved as `name`.
    QString project_of(const QString& name, const QString& file) {
        Project p(320, 180, 25, true);
        MediaItem media;
        media.id = p.new_media_id();
        media.path = file;
        media.kind = "image";
        media.duration = 5.0;
        media.width = 320;
        media.height = 180;
        p.put_media(media);
        put_clip(p, media.id, 0, 0.0, 5.0);
        const QString path = dir.file(name);
        p.save(path);
        return path;
    }
    void open_with_keys(const QString& file) {
        boxes.files.push_back(file);
        QTest::keyClick(w.get(), Qt::Key_O, Qt::ControlModifier);
        ASSERT_EQ(w->path.value_or(QString()), file);
    }
    QString clip_id() const { return w->project.clips.at(0)->id; }
    // The colour in the middle of the monitor layer of the only clip, if the monitor has one.
    std::optional<QColor> shown_color() const {
        const QImage image = view->layer_images().value(clip_id());
        if (image.isNull())
            return std::nullopt;
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }
    static bool reddish(const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }
    static bool bluish(const QColor& c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; }
};

TEST_F(ReplaceProjectTest, OpeningAProjectWithTheSameIdsShowsNoPictureOfTheFirst) {
    const QString red = make_image(dir.file("red.png"), {320, 180}, "red");
    const QString blue = make_image(dir.file("blue.png"), {320, 180}, "blue");
    struct Case {
        const char* name;
        QString second_file;
        bool blue_expected; // otherwise: nothing on the monitor, the file is missing
    };
    const Case cases[] = {
        {"missing", dir.file("gone.png"), false},
        {"another file", blue, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_with_keys(project_of("first.qvproj", red));
        ASSERT_TRUE(wait_until([&] { return shown_color() && w->thumbs.contains("m1"); }));
        EXPECT_TRUE(reddish(*shown_color()));

        open_with_keys(project_of("second.qvproj", c.second_file));
        ASSERT_EQ(w->project.media().at(0).id, "m1");
        if (c.blue_expected) {
            ASSERT_TRUE(wait_until([&] { return shown_color() && bluish(*shown_color()); }));
            ASSERT_TRUE(wait_until([&] { return w->thumbs.contains("m1"); }));
            const QImage thumb = w->thumbs.value("m1").toImage();
            EXPECT_TRUE(bluish(thumb.pixelColor(thumb.width() / 2, thumb.height() / 2)));
        } else {
            // Long enough for the failed still to come back and anything stale to be painted.
            wait_until([] { return false; }, 1500);
            EXPECT_FALSE(shown_color().has_value());
            EXPECT_FALSE(w->thumbs.contains("m1"));
        }
    }
}

TEST_F(ReplaceProjectTest, NewProjectDropsThePicturesOfTheOpenOne) {
    open_with_keys(project_of("first.qvproj", make_image(dir.file("red.png"), {320, 180}, "red")));
    ASSERT_TRUE(wait_until([&] { return shown_color().has_value() && w->thumbs.contains("m1"); }));
    boxes.on_dialog = [](QDialog&) { return QDialog::Accepted; };
    QTest::keyClick(w.get(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(w->project.clips.empty());
    EXPECT_TRUE(view->layer_images().isEmpty());
    EXPECT_TRUE(w->thumbs.isEmpty());
}

} // namespace
} // namespace qv::test
