// File > Export Timeline As…, reached through the menu with the mouse: the documents written and the
// one message that names what they could not hold.
#include "core/fileio.h"
#include "support/project_builder.h"
#include "ui_fixture.h"

#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QXmlStreamReader>

namespace qv {
namespace {

class InterchangeFlowTest : public test::UiTest {
protected:
    // Opens File > Export Timeline As… and clicks the entry whose text starts with `entry`.
    void choose(MainWindow& w, const QString& entry) {
        QMenu* file = w.menu("File");
        file->popup(w.mapToGlobal(QPoint(10, 10)));
        QAction* submenu = nullptr;
        for (QAction* a : file->actions())
            if (a->text() == QStringLiteral("Export Timeline As\u2026"))
                submenu = a;
        ASSERT_NE(submenu, nullptr);
        QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(submenu).center());
        QMenu* targets = submenu->menu();
        ASSERT_TRUE(QTest::qWaitFor([&] { return targets->isVisible(); }, 2000));
        QAction* chosen = nullptr;
        for (QAction* a : targets->actions())
            if (a->text().startsWith(entry))
                chosen = a;
        ASSERT_NE(chosen, nullptr);
        QTest::mouseClick(targets, Qt::LeftButton, {}, targets->actionGeometry(chosen).center());
    }
};

TEST_F(InterchangeFlowTest, WritesEitherFormatAndNamesWhatIsLeftOut) {
    auto w = shown_window();
    const QString media = test::add_test_media(w->project, "video", 10.0, true);
    test::put_clip(w->project, media, 0, 0.0, 3.0, 1.0); // a new project: rows "Video" and "Audio"
    w->project.add_title(0.0, 2.0);
    w->commit("setup");

    boxes.files = {dir.file("cut")};
    choose(*w, "MLT XML (Shotcut, Kdenlive)");
    ASSERT_TRUE(QFileInfo::exists(dir.file("cut.mlt")));
    QXmlStreamReader xml(QByteArray::fromStdString(read_file_bytes(dir.file("cut.mlt"))));
    while (!xml.atEnd())
        xml.readNext();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(boxes.last_filter, "MLT XML (*.mlt)");
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().kind, "information");
    EXPECT_EQ(boxes.shown.back().text,
              "These have no counterpart in MLT XML and were left out:\n\u2022 titles (1 clip)");
    EXPECT_EQ(w->statusBar()->currentMessage(), "Timeline exported to cut.mlt.");

    boxes.files = {dir.file("cut.edl")};
    choose(*w, "CMX 3600 EDL");
    const int layers = w->project.video_track_count();
    EXPECT_EQ(layers, 2); // the title went on a layer of its own
    EXPECT_TRUE(QFileInfo::exists(dir.file("cut_V1.edl")));
    EXPECT_TRUE(QFileInfo::exists(dir.file("cut_V2.edl")));
    EXPECT_EQ(w->statusBar()->currentMessage(), "Timeline exported as 2 lists.");

    // A folder that cannot be written says so and names the file.
    boxes.files = {dir.file("missing/cut.mlt")};
    choose(*w, "MLT XML");
    EXPECT_EQ(boxes.shown.back().kind, "warning");
    EXPECT_TRUE(boxes.shown.back().text.startsWith("The timeline was not exported."))
        << qPrintable(boxes.shown.back().text);
}

} // namespace
} // namespace qv
