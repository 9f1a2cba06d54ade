// The curve editor, the scopes and the colour-tools widget under real mouse events.
#include "core/process_runner.h"
#include "support/input.h"
#include "ui/color_tools.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace qv {
namespace {

using test::drag;

using Pairs = std::vector<std::pair<double, double>>;

Pairs pairs(const Curve& c) {
    Pairs out;
    for (const CurvePoint& p : c)
        out.emplace_back(p.x, p.y);
    return out;
}

class CurveEditorTest : public ::testing::Test {
protected:
    CurveEditor editor;
    QSignalSpy changes{&editor, &CurveEditor::curveChanged};

    void SetUp() override {
        editor.resize(277, 275); // a plot of 255 x 255 pixels: one pixel per level
        editor.show();
    }
    QPointF at(double x, double y) const { return editor.to_widget(CurvePoint(x, y)); }
};

TEST_F(CurveEditorTest, ClickAddsAndDragsGrabbingNearPointsInstead) {
    ASSERT_EQ(editor.plot_rect(), QRectF(12, 10, 255, 255));
    // A press on an empty spot adds a point there and the drag carries it.
    drag(&editor, at(0.5, 0.3), at(0.4, 0.7));
    EXPECT_FALSE(editor.dragging());
    ASSERT_EQ(editor.curve().size(), 3);
    EXPECT_NEAR(editor.curve().points()[1].x, 0.4, 0.005);
    EXPECT_NEAR(editor.curve().points()[1].y, 0.7, 0.005);
    EXPECT_GE(changes.count(), 3); // the press, the moves and the release each report the curve

    // A press 8 pixels from the point grabs it: no new point.
    drag(&editor, at(0.4, 0.7) + QPointF(5, 6), at(0.6, 0.5));
    ASSERT_EQ(editor.curve().size(), 3);
    EXPECT_NEAR(editor.curve().points()[1].x, 0.6, 0.005);

    // End points only move up and down.
    drag(&editor, at(1, 1), at(0.7, 0.8));
    EXPECT_EQ(editor.curve().points().back().x, 1.0);
    EXPECT_NEAR(editor.curve().points().back().y, 0.8, 0.005);
}

TEST_F(CurveEditorTest, RightClickRemovesInteriorPointsOnly) {
    editor.set_curve(Curve({{0.5, 0.8}}));
    QTest::mouseClick(&editor, Qt::RightButton, {}, at(0, 0).toPoint());
    QTest::mouseClick(&editor, Qt::RightButton, {}, at(1, 1).toPoint());
    QTest::mouseClick(&editor, Qt::RightButton, {}, at(0.3, 0.1).toPoint()); // nothing there
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(editor.curve().size(), 3);
    QTest::mouseClick(&editor, Qt::RightButton, {}, at(0.5, 0.8).toPoint());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(pairs(editor.curve()), (Pairs{{0, 0}, {1, 1}}));
}

// FFmpeg refuses two points on one 8-bit level, which would fail the whole export: a point dragged
// onto its neighbour, or added right beside one, stays a level away, and the filter is accepted.
TEST_F(CurveEditorTest, PointsStayALevelApartSoFfmpegAcceptsTheCurve) {
    editor.set_curve(Curve({{0.5, 0.2}}));
    drag(&editor, at(0.3, 0.6), at(0.6, 0.6));                                // dragged across the point at 0.5
    QTest::mouseClick(&editor, Qt::LeftButton, {}, at(0.002, 0.5).toPoint()); // beside the end point
    drag(&editor, at(0.5, 0.2), at(1.2, 0.3));                                // past the end
    const auto& p = editor.curve().points();
    ASSERT_EQ(editor.curve().size(), 5);
    for (size_t i = 1; i < p.size(); ++i)
        EXPECT_LT(int(p[i - 1].x * 255), int(p[i].x * 255)) << i;
    const QString filter = *ffmpeg_curves_filter(ColorCurves({{"master", editor.curve()}}));
    const ProcessResult r =
        ProcessRunner::run("ffmpeg", {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=gray:s=16x16", "-vf",
                                      filter, "-frames:v", "1", "-f", "null", "-"});
    EXPECT_TRUE(r.ok()) << filter.toStdString() << ": " << r.last_error_line().toStdString();
}

int lit_bins(const ScopeHistogram& h) {
    int lit = 0;
    for (long long count : h.counts[0])
        lit += count > 0 ? 1 : 0;
    return lit;
}

int first_lit_bin(const ScopeHistogram& h) {
    const auto& bins = h.counts[0];
    return int(std::find_if(bins.begin(), bins.end(), [](long long c) { return c > 0; }) - bins.begin());
}

TEST(ColorToolsWidget, ScopesShowTheFrameThroughTheCurvesBeingEdited) {
    ColorToolsWidget tools;
    tools.resize(560, 600);
    tools.show();
    // Nothing given: 128 empty bins and no waveform.
    EXPECT_EQ(tools.histogram_view->histogram().counts,
              (std::vector<std::vector<long long>>{std::vector<long long>(128)}));
    EXPECT_FALSE(tools.waveform_view->waveform());

    // A solid grey of level 128 (a 24-bit image: converted on the way in) lands in one bin.
    QImage grey(64, 36, QImage::Format_RGB888);
    grey.fill(QColor(128, 128, 128));
    tools.set_frame(grey, 64, 36);
    EXPECT_EQ(lit_bins(tools.histogram_view->histogram()), 1);
    EXPECT_EQ(first_lit_bin(tools.histogram_view->histogram()), 64);
    ASSERT_TRUE(tools.waveform_view->waveform());
    EXPECT_EQ(tools.waveform_view->waveform()->columns.size(), 256u);

    // Dragging the master curve's middle up to 0.75 moves that bin to about 0.75 x 128 = 96.
    drag(tools.editor, tools.editor->to_widget({128 / 255.0, 128 / 255.0}),
         tools.editor->to_widget({128 / 255.0, 0.75}));
    EXPECT_EQ(lit_bins(tools.histogram_view->histogram()), 1);
    EXPECT_NEAR(first_lit_bin(tools.histogram_view->histogram()), 96, 1);
    EXPECT_FALSE(tools.curves().is_identity());

    // The scope box switches between the histogram and the waveform.
    EXPECT_TRUE(tools.histogram_view->isVisible());
    EXPECT_FALSE(tools.waveform_view->isVisible());
    tools.scope_box->setCurrentText("Waveform");
    EXPECT_FALSE(tools.histogram_view->isVisible());
    EXPECT_TRUE(tools.waveform_view->isVisible());
}

TEST(ColorToolsWidget, ChannelsAreEditedApartAndResetAlone) {
    ColorToolsWidget tools;
    tools.resize(560, 600);
    tools.show();
    EXPECT_EQ(tools.channel_box->count(), 4);
    EXPECT_EQ(tools.channel_box->itemText(0), "master");
    tools.set_curves(Json::parse(R"({"red": [[0, 0.1], [1, 0.9]], "blue": [[0.5, 0.7]]})"));
    QSignalSpy changes(&tools, &ColorToolsWidget::curvesChanged);
    EXPECT_TRUE(tools.editor->curve().is_identity()) << "master is shown first";

    tools.channel_box->setCurrentText("green");
    drag(tools.editor, tools.editor->to_widget({0.25, 0.25}), tools.editor->to_widget({0.25, 0.5}));
    EXPECT_FALSE(tools.curves().curve("green").is_identity());
    tools.channel_box->setCurrentText("red");
    EXPECT_EQ(pairs(tools.editor->curve()), (Pairs{{0, 0.1}, {1, 0.9}}));

    const int before = changes.count();
    QTest::mouseClick(tools.reset_button, Qt::LeftButton);
    EXPECT_EQ(changes.count(), before + 1);
    EXPECT_TRUE(tools.curves().curve("red").is_identity());
    EXPECT_TRUE(tools.editor->curve().is_identity());
    EXPECT_FALSE(tools.curves().curve("green").is_identity());
    EXPECT_EQ(pairs(tools.curves().curve("blue")), (Pairs{{0, 0}, {0.5, 0.7}, {1, 1}}));
}

} // namespace
} // namespace qv
