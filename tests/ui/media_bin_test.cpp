/*
 * Checks the media panel's text and tile helpers, its list widget and the main window's handling
 * of its requests. Most tests build a panel on its own, drive it through its child widgets or by
 * emitting Qt signals directly, and read the result from widget state or a QSignalSpy. Several ids
 * travel through signals as one newline-joined string. The last test runs a whole window, where
 * the same strings add clips to the project or remove media from it, with dialog answers scripted
 * through boxes.
 */
#include "ui_fixture.h"

#include "ui/panels/media_bin.h"

#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

namespace qv::test {
namespace {

// Both helpers are static and keep no state, so each test starts from its own project and panel.
class MediaBinTest : public UiTest {
protected:
    // Width and height default to 0, which stands for media without a picture size; media_tooltip
    // then leaves out the size line.
    static MediaItem item(const QString& id, const QString& path, const QString& kind, double duration, int width = 0,
                          int height = 0) {
        MediaItem m;
        m.id = id;
        m.path = path;
        m.kind = kind;
        m.duration = duration;
        m.width = width;
        m.height = height;
        return m;
    }
    // Searching hides rows instead of removing them, so count() alone cannot show what a search
    // matched. The ids come back in row order.
    static QStringList visible_ids(const MediaBin& bin) {
        QStringList ids;
        for (int i = 0; i < bin.list->count(); ++i) {
            if (!bin.list->item(i)->isHidden())
                ids << bin.list->item(i)->data(MEDIA_ID_ROLE).toString();
        }
        return ids;
    }
};

TEST_F(MediaBinTest, CaptionsAndTooltips) {
    struct Case {
        QString kind;
        double duration;
        QString second_line;
    };
    // Durations are rounded to whole seconds before being split, so 59.6 becomes 60 and shows as
    // 1:00. Halves go to the even second: 2.5 gives 0:02 but 3.5 gives 0:04. Minutes run past 60
    // with no hours field: 3725 s is 62 * 60 + 5, hence 62:05. An image shows its kind and ignores
    // the duration.
    for (const Case& c : {Case{"video", 59.6, "1:00"}, Case{"audio", 3725.4, "62:05"}, Case{"video", 2.5, "0:02"},
                          Case{"video", 3.5, "0:04"}, Case{"image", 42.0, "image"}}) {
        EXPECT_EQ(media_caption(item("m1", "/x/clip.mp4", c.kind, c.duration)), "clip.mp4\n" + c.second_line);
    }
    EXPECT_EQ(media_tooltip(item("m1", "/x/clip.mp4", "video", 1, 1920, 1080)), "/x/clip.mp4\n1920\u00d71080");
    EXPECT_EQ(media_tooltip(item("m1", "/x/song.wav", "audio", 1)), "/x/song.wav");
}

TEST_F(MediaBinTest, TilesHaveTheTileSize) {
    EXPECT_EQ(placeholder_tile("audio").size(), TILE);
    // A 1:4 picture scaled to the tile's height fills only a narrow strip in the middle, so column
    // 2 lies in the left bar and column 52 in the picture.
    QPixmap tall(50, 200);
    tall.fill(Qt::white);
    const QImage tile = fit_tile(tall).toImage();
    EXPECT_EQ(tile.size(), TILE);
    EXPECT_EQ(QColor(tile.pixel(2, 29)), QColor(Qt::black)); // pillarbox bars stay black
    EXPECT_EQ(QColor(tile.pixel(52, 29)), QColor(Qt::white));
    EXPECT_NE(placeholder_tile("audio").toImage(), placeholder_tile("video").toImage());
}

TEST_F(MediaBinTest, PopulateSearchEmptyStateAndPayload) {
    Project project(1920, 1080, 30, true);
    project.put_media(item("m1", "/x/intro.mp4", "video", 4));
    project.put_media(item("m2", "/x/my_clip.mp4", "video", 4));
    project.put_media(item("m3", "/x/song.wav", "audio", 4));
    project.add_title(0.0); // the title placeholder is no entry
    MediaBin bin;
    EXPECT_FALSE(bin.empty_state->isHidden());
    EXPECT_TRUE(bin.list->isHidden());
    bin.populate(project, {});
    EXPECT_EQ(bin.list->count(), 3);
    EXPECT_TRUE(bin.empty_state->isHidden());
    EXPECT_FALSE(bin.list->isHidden());

    // The text is trimmed and compared without regard to case, so this finds my_clip.mp4.
    bin.search->setText("  CLIP ");
    EXPECT_EQ(visible_ids(bin), QStringList({"m2"}));
    bin.add_item(item("m4", "/x/other.mov", "video", 1));
    EXPECT_EQ(visible_ids(bin), QStringList({"m2", "m4"})); // new entries show until the search runs again
    // Changing the text runs the search over all four rows, which now hides m4 as well.
    bin.search->setText("  CLIP s");
    EXPECT_TRUE(visible_ids(bin).isEmpty());
    EXPECT_TRUE(bin.empty_state->isHidden()); // hidden entries still count
    bin.search->clear();

    // Payload: ids in list order whatever the selection order.
    QList<QListWidgetItem*> picked = {bin.list->item(2), bin.list->item(0), bin.list->item(1)};
    EXPECT_EQ(MediaList::payload(picked, *bin.list), QByteArray("m1\nm2\nm3"));
    EXPECT_EQ(bin.list->mimeTypes(), QStringList({MIME_MEDIA}));

    // Double-click and the selection.
    QSignalSpy adds(&bin, &MediaBin::addRequested);
    bin.list->item(2)->setSelected(true);
    bin.list->item(0)->setSelected(true);
    EXPECT_EQ(bin.selected_ids(), QString("m1\nm3"));
    // Row 0 is part of the selection, so the request carries both selected ids, not just the one
    // clicked.
    emit bin.list->itemDoubleClicked(bin.list->item(0));
    ASSERT_EQ(adds.size(), 1);
    EXPECT_EQ(adds[0][0].toString(), "m1\nm3");
    bin.list->clearSelection();
    EXPECT_FALSE(bin.selected_ids());
    // The signal is emitted without a real mouse click, so nothing gets selected and the request
    // falls back to the clicked row's id.
    emit bin.list->itemDoubleClicked(bin.list->item(1));
    EXPECT_EQ(adds[1][0].toString(), "m2");

    // Thumbnails: unknown ids are ignored.
    QPixmap red(32, 18);
    red.fill(Qt::red);
    bin.set_thumb("m9", red);
    bin.set_thumb("m2", red);
    EXPECT_EQ(QColor(bin.list->item(1)->icon().pixmap(TILE).toImage().pixel(52, 29)), QColor(Qt::red));

    // Removing everything brings the drop zone back.
    Project empty(1920, 1080, 30, true);
    bin.populate(empty, {});
    EXPECT_FALSE(bin.empty_state->isHidden());
}

TEST_F(MediaBinTest, ViewToggleKeepsDragOnly) {
    MediaBin bin;
    // QListView::setViewMode also resets the drag and drop settings, so they are checked again
    // after every toggle.
    auto check_locked = [&bin] {
        EXPECT_TRUE(bin.list->dragEnabled());
        EXPECT_FALSE(bin.list->acceptDrops());
        EXPECT_EQ(bin.list->dragDropMode(), QAbstractItemView::DragOnly);
        EXPECT_EQ(bin.list->movement(), QListView::Static);
    };
    check_locked();
    EXPECT_EQ(bin.view_toggle->toolTip(), "Switch between thumbnails and list");
    bin.view_toggle->setChecked(true);
    EXPECT_EQ(bin.list->viewMode(), QListView::ListMode);
    EXPECT_EQ(bin.list->iconSize(), QSize(64, 36));
    EXPECT_EQ(bin.view_toggle->toolTip(), "Show thumbnails");
    check_locked();
    bin.view_toggle->setChecked(false);
    EXPECT_EQ(bin.list->viewMode(), QListView::IconMode);
    EXPECT_EQ(bin.list->gridSize(), QSize(126, 102));
    EXPECT_EQ(bin.view_toggle->toolTip(), "Show as list");
    check_locked();

    QSignalSpy imports(&bin, &MediaBin::importRequested);
    auto* import = bin.findChild<QPushButton*>("primary");
    ASSERT_TRUE(import);
    EXPECT_EQ(import->text(), " Import");
    import->click();
    EXPECT_EQ(imports.size(), 1);
}

TEST_F(MediaBinTest, TextPanelAndColorButton) {
    TextPanel panel;
    QSignalSpy adds(&panel, &TextPanel::addRequested);
    QStringList captions;
    // The checks below rely on the cards being found in creation order: the third click must give
    // the third caption, Subtitle.
    for (QPushButton* card : panel.findChildren<QPushButton*>("card")) {
        captions << card->text();
        card->click();
    }
    EXPECT_EQ(captions, QStringList({"Title", "Lower third", "Subtitle"}));
    ASSERT_EQ(adds.size(), 3);
    EXPECT_EQ(adds[2][0].toString(), "Subtitle");

    ColorButton button(QStringLiteral("#abcdef"), QStringLiteral("Text colour"), nullptr, &boxes);
    EXPECT_EQ(button.color(), "#ABCDEF");
    EXPECT_EQ(button.size(), QSize(44, 20));
    QSignalSpy changes(&button, &ColorButton::colorChanged);
    // No colour is queued in boxes.colors yet, so the dialog is recorded in boxes.shown but
    // returns no choice.
    button.click(); // cancelled
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(boxes.shown.back().title, "Text colour");
    boxes.colors = {QColor(0, 255, 0)};
    button.click();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].toString(), "#00FF00");
    // Setting the colour from code normalises the name to upper-case hex but emits no
    // colorChanged, so the count stays at 1.
    button.set_color("red");
    EXPECT_EQ(button.color(), "#FF0000");
    EXPECT_EQ(changes.size(), 1);
}

TEST_F(MediaBinTest, WindowRemovesMediaAfterAsking) {
    auto w = make_window();
    w->project.put_media(item("m1", "/x/a.mp4", "video", 4, 160, 120));
    w->project.put_media(item("m2", "/x/b.mp4", "video", 4, 160, 120));
    // The unknown id is skipped and not counted, so the label says 2 rather than 3.
    w->add_media_list({"m1", "m2", "nope"});
    EXPECT_EQ(w->labels.last(), "Add 2 Clips");
    EXPECT_EQ(w->media_bin()->list->count(), 2);
    emit w->media_bin()->removeRequested("m1\nm2"); // both asked; no answer keeps them
    EXPECT_EQ(boxes.count("question"), 2);
    EXPECT_EQ(boxes.shown.back().text, "This media is used by 1 clip(s) on the timeline. Remove it and those clips?");
    EXPECT_EQ(w->project.clips.size(), 2u);
    // The answer is queued before the call because remove_media asks again. Yes removes m1
    // together with its one clip, leaving one clip and one row.
    boxes.answers = {QMessageBox::Yes};
    w->remove_media("m1");
    EXPECT_EQ(w->labels.last(), "Remove Media");
    EXPECT_FALSE(w->project.media_item("m1"));
    EXPECT_EQ(w->project.clips.size(), 1u);
    EXPECT_EQ(w->media_bin()->list->count(), 1);
    emit w->media_bin()->addRequested("m2");
    EXPECT_EQ(w->labels.last(), "Add Clip");
}

} // namespace
} // namespace qv::test
