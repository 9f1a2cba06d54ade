/*
 * Checks how a title, described by a JSON object, is laid out in a frame, painted, faded, scaled
 * and written to PNG, and how a project's title clips become pictures for the export. The layout
 * tests compare rectangles, font sizes and flags. The render tests paint onto transparent images
 * and read pixels back, so whatever has alpha above zero came from the title. Each test builds its
 * own description, images and folders, and none depends on another having run.
 */
#include "core/project.h"
#include "support/temp_dir.h"
#include "ui/export_flow.h"
#include "ui/titles.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

// Starts from a complete description so that a test states only what matters to it. An override
// replaces the whole value under its key, and a key the defaults lack is added.
Json title_with(const Json& overrides) {
    Json title = {{"text", "Title"},        {"size", 96},         {"bold", true},
                  {"color", "#FFFFFF"},     {"align", "center"},  {"pos_x", 0.5},
                  {"pos_y", 0.5},           {"stroke", true},     {"box", false},
                  {"box_color", "#000000"}, {"box_opacity", 0.55}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        title[it.key()] = it.value();
    return title;
}

// The smallest rectangle holding every pixel that is not fully transparent.
QRect painted_bounds(const QImage& image) {
    // A default QRect is null, and uniting a null rectangle with another gives the other, so the
    // first painted pixel sets the bounds. A blank image returns the null rectangle, which callers
    // test with isNull().
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        // Reading a row as QRgb needs a 32-bit format. Alpha sits in the same byte in plain and
        // premultiplied ARGB32, so both kinds of image can be passed.
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 0)
                bounds |= QRect(x, y, 1, 1);
    }
    return bounds;
}

TEST(TitleLayout, SizesScaleWithTheFrame) {
    struct Case {
        double size;
        double frame_height;
        int pixel_size;
    };
    // Sizes are meant for a frame 1080 high: 60 at 720 gives 60 * 720 / 1080 = 40. Nothing goes
    // below 6 pixels. Halves round to the even number: 25 at 540 is 12.5 and becomes 12, while 27
    // is 13.5 and becomes 14.
    for (Case c : {Case{96, 540, 48}, Case{96, 1080, 96}, Case{1, 1080, 6}, Case{1, 240, 6}, Case{60, 720, 40},
                   Case{25, 540, 12}, Case{27, 540, 14}}) {
        auto placed = layout(title_with({{"size", c.size}}), QRectF(0, 0, c.frame_height * 16 / 9, c.frame_height));
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->pixel_size, c.pixel_size) << c.size << " at " << c.frame_height;
        EXPECT_EQ(placed->font.pixelSize(), c.pixel_size);
    }
    auto boxed = layout(title_with({{"size", 96}, {"box", true}}), QRectF(0, 0, 960, 540));
    ASSERT_TRUE(boxed);
    // The font is 48 pixels here, so the padding is a third of it, the corner radius a fifth and
    // the stroke offset a twentieth.
    EXPECT_EQ(boxed->padding, 16);
    EXPECT_DOUBLE_EQ(boxed->corner_radius(), 9.6);
    EXPECT_DOUBLE_EQ(boxed->stroke_offset(), 2.4);
    EXPECT_EQ(boxed->text_rect, boxed->box_rect.adjusted(16, 16, -16, -16));
    // A twentieth of a 10-pixel font would be 0.5, so the 1.0 below shows the stroke's lower
    // limit. Without a box there is no padding.
    auto small = layout(title_with({{"size", 10}}), QRectF(0, 0, 1920, 1080));
    EXPECT_DOUBLE_EQ(small->stroke_offset(), 1.0);
    EXPECT_EQ(small->padding, 0);
}

TEST(TitleLayout, PlacementStaysInTheFrame) {
    // The frame does not start at the origin, so a layout that forgot to add its left or top edge
    // would fail here.
    const QRectF frame(10, 20, 960, 540);
    auto right = layout(title_with({{"pos_x", 1.0}}), frame);
    ASSERT_TRUE(right);
    EXPECT_DOUBLE_EQ(right->box_rect.right(), frame.right());
    // Positions outside 0..1 still end at the edges: -2.0 puts the box against the left side and
    // 9.0 against the bottom.
    auto corner = layout(title_with({{"pos_x", -2.0}, {"pos_y", 9.0}}), frame);
    EXPECT_DOUBLE_EQ(corner->box_rect.left(), frame.left());
    EXPECT_DOUBLE_EQ(corner->box_rect.bottom(), frame.bottom());
    auto centred = layout(title_with({}), frame);
    EXPECT_NEAR(centred->box_rect.center().x(), frame.center().x(), 1e-9);
    EXPECT_NEAR(centred->box_rect.center().y(), frame.center().y(), 1e-9);
    // A long text wraps inside 92% of the width; a single word too wide for the frame sticks to the left.
    auto wrapped =
        layout(title_with({{"text", "many words that will not fit on one line of this frame at all"}}), frame);
    // 92% of 960 is 883.2; the 2 extra pixels leave room for rounding.
    EXPECT_LE(wrapped->text_rect.width(), frame.width() * 0.92 + 2);
    // More than one and a half line heights can only come from at least two lines.
    EXPECT_GT(wrapped->text_rect.height(), 1.5 * QFontMetricsF(wrapped->font).height());
    auto wide = layout(title_with({{"text", std::string(40, 'W')}}), frame);
    EXPECT_GT(wide->box_rect.width(), frame.width());
    EXPECT_DOUBLE_EQ(wide->box_rect.left(), frame.left());
    // The flags are masked because they may carry other bits beside the alignment. An unknown
    // alignment such as "sideways" falls back to centred.
    EXPECT_EQ(wrapped->flags & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(layout(title_with({{"align", "right"}}), frame)->flags & Qt::AlignRight, Qt::AlignRight);
    EXPECT_EQ(layout(title_with({{"align", "sideways"}}), frame)->flags & Qt::AlignHCenter, Qt::AlignHCenter);
}

TEST(TitleRender, BlankTextDrawsNothing) {
    for (const char* text : {"", "   ", "\n\t "}) {
        EXPECT_FALSE(layout(title_with({{"text", text}}), QRectF(0, 0, 320, 180)));
        // The box is switched on to show that blank text suppresses the background as well, not
        // just the glyphs.
        EXPECT_TRUE(painted_bounds(render_title_image(320, 180, title_with({{"text", text}, {"box", true}}))).isNull());
    }
    EXPECT_FALSE(layout(Json::object(), QRectF(0, 0, 320, 180)));
}

// The export's 1080p picture, scaled down, must match the monitor's 540p one.
TEST(TitleRender, SameLookAtAnySize) {
    const Json titles[] = {
        title_with({{"text", "Quorvel Video\nsecond line"}, {"box", true}, {"box_color", "#204080"}}),
        title_with({{"text", "Name\nRole or caption"},
                    {"size", 60},
                    {"bold", false},
                    {"align", "left"},
                    {"pos_x", 0.3},
                    {"pos_y", 0.83},
                    {"stroke", false},
                    {"box", true}}),
        title_with({{"text", "A title long enough that it has to wrap over more than one line of the frame"},
                    {"size", 128},
                    {"pos_y", 0.45},
                    {"color", "#ffcc00"}}),
    };
    for (const Json& title : titles) {
        const QImage big = render_title_image(1920, 1080, title);
        const QImage small = render_title_image(960, 540, title);
        auto big_layout = layout(title, QRectF(0, 0, 1920, 1080));
        auto small_layout = layout(title, QRectF(0, 0, 960, 540));
        ASSERT_TRUE(big_layout && small_layout);
        const QRectF halved(big_layout->box_rect.topLeft() / 2, big_layout->box_rect.size() / 2);
        // Font sizes are whole pixels and glyph widths don't scale exactly, so some drift is
        // allowed. A centred box that is 6 pixels wider moves each side by 3, hence the two
        // limits.
        EXPECT_NEAR(halved.left(), small_layout->box_rect.left(), 3.0) << title.dump();
        EXPECT_NEAR(halved.top(), small_layout->box_rect.top(), 3.0);
        EXPECT_NEAR(halved.width(), small_layout->box_rect.width(), 6.0);
        EXPECT_NEAR(halved.height(), small_layout->box_rect.height(), 6.0);

        const QImage scaled = big.scaled(960, 540, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_ARGB32);
        // Both pictures are brought to the same unpremultiplied format, so that colours compare
        // directly whatever the alpha.
        const QImage reference = small.convertToFormat(QImage::Format_ARGB32);
        double difference = 0.0;
        long long covered = 0;
        for (int y = 0; y < 540; ++y) {
            const QRgb* a = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
            const QRgb* b = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
            for (int x = 0; x < 960; ++x) {
                // Pixels empty in both pictures are left out; the large blank area would otherwise
                // pull the mean towards zero and hide real differences.
                if (qAlpha(a[x]) || qAlpha(b[x])) {
                    ++covered;
                    difference += std::abs(qAlpha(a[x]) - qAlpha(b[x])) + std::abs(qRed(a[x]) - qRed(b[x])) +
                                  std::abs(qGreen(a[x]) - qGreen(b[x])) + std::abs(qBlue(a[x]) - qBlue(b[x]));
                }
            }
        }
        // Two blank pictures would match perfectly, and the mean below divides by this count.
        ASSERT_GT(covered, 2000);
        // Mean difference per channel over the painted area, on a 0..255 scale.
        EXPECT_LT(difference / covered / 4, 9.0) << title.dump();
        // A small shift changes the mean only a little, so the position is checked on its own.
        EXPECT_LT((painted_bounds(scaled).center() - painted_bounds(reference).center()).manhattanLength(), 4);
    }
}

// Text is only ever drawn, so no character has a meaning of its own; each must come out as glyphs.
TEST(TitleRender, AnyTextPaints) {
    // These texts hold quotes, escapes, separators, format placeholders and mnemonics, which a
    // text passed through a parser, a format string or a widget label would lose or change.
    const char* texts[] = {
        "\"quoted\" and 'single'",
        "back\\slash \\n \\\\",
        "a:b=c;d,e [x] {y}",
        "100% %s %1 %{n}",
        "&& &mnemonic",
        "emoji \xF0\x9F\x98\x80 \xF0\x9F\xA6\x84",
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A",
        "tab\there",
        "'; rm -rf / #",
    };
    for (const char* text : texts) {
        const Json title = title_with({{"text", text}, {"size", 48}, {"stroke", false}});
        const QImage image = render_title_image(640, 360, title);
        const QRect bounds = painted_bounds(image);
        ASSERT_FALSE(bounds.isNull()) << text;
        auto placed = layout(title, QRectF(0, 0, 640, 360));
        // With neither box nor stroke the rectangle fits the text closely; 2 pixels allow for soft
        // glyph edges.
        EXPECT_TRUE(placed->box_rect.adjusted(-2, -2, 2, 2).contains(QRectF(bounds))) << text;
        EXPECT_GT(bounds.width(), 40) << text;
    }
    // An emoji comes out as its own glyph, not as the box drawn for a character no font has.
    auto picture = [](const char* text) {
        // Size 200 in a frame 120 high gives a font of about 22 pixels, large enough for two
        // glyphs to differ visibly.
        return render_title_image(200, 120, title_with({{"text", text}, {"size", 200}, {"stroke", false}}));
    };
    const QImage missing = picture("\xF3\xBF\xBF\xBD"); // U+FFFFD, private use, in no installed font
    for (const char* emoji : {"\xF0\x9F\x98\x80", "\xF0\x9F\xA6\x84", "\xE2\x9D\xA4"})
        EXPECT_NE(picture(emoji), missing) << emoji;
}

TEST(TitleRender, OpacityAndFiles) {
    const Json title = title_with({{"text", "Half"}, {"stroke", false}});
    QImage image(320, 180, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before anything is painted or
    // measured.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        draw_title(painter, QRectF(0, 0, 320, 180), title, 0.5);
    }
    int strongest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
    // Half of 255 is 127.5. The strongest pixel is taken because glyph edges are fainter than
    // their insides.
    EXPECT_NEAR(strongest, 128, 2);

    test::TempDir dir;
    const QString path = dir.file("t.png");
    EXPECT_EQ(render_title_png(path, 320, 180, title), path);
    QImage back(path);
    EXPECT_EQ(back.size(), QSize(320, 180));
    EXPECT_TRUE(back.hasAlphaChannel());
    EXPECT_EQ(qAlpha(back.pixel(0, 0)), 0);
    try {
        // The error must name only the file, not its folder. If nothing is thrown, the next line
        // fails the test.
        render_title_png(dir.file("missing/folder/t.png"), 320, 180, title);
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const TitleError& error) {
        EXPECT_STREQ(error.what(), "Could not write t.png");
    }
}

// A see-through title under a scale is painted only where the frame shows it, at the frame's own
// resolution: the same look as painting it opaque and fading the result, at any size.
TEST(TitleRender, ScaledSeeThroughTitlesCostOnlyTheVisibleFrame) {
    const QRectF frame(0, 0, 320, 180);
    auto paint = [&](const Json& title, double scale, double opacity) {
        QImage image(320, 180, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Scales about the frame's centre, which stays in place: at scale 2.5 the left edge moves
        // from 0 to 160 - 2.5 * 160 = -240.
        painter.translate(160, 90);
        painter.scale(scale, scale);
        painter.translate(-160, -90);
        draw_title(painter, frame, title, opacity);
        return image;
    };
    // The same title faded to half shows the opaque picture at half its alpha, scaled up or down.
    const Json title = title_with({{"text", "Zoom"}, {"stroke", true}, {"box", true}});
    for (double scale : {0.3, 1.0, 2.5}) {
        // Fading each layer separately would let the box show through the text: white at 0.5 over
        // a box at 0.55 * 0.5 gives an alpha near 163, where half of the opaque 255 is 127.
        const QImage opaque = paint(title, scale, 1.0), faded = paint(title, scale, 0.5);
        int worst = 0;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x)
                worst = std::max(worst, std::abs(qAlpha(faded.pixel(x, y)) - qAlpha(opaque.pixel(x, y)) / 2));
        EXPECT_LE(worst, 2) << "scale " << scale;
    }
    // A title far larger than the frame, growing in and half faded, composes in a moment.
    const Json huge = title_with({{"text", "Huge title"}, {"size", 100000}, {"stroke", true}, {"box", true}});
    // At this frame height the font is about 16,667 pixels, so a buffer as large as the title
    // would be far too slow. The limit covers all three scales together.
    QElapsedTimer clock;
    clock.start();
    for (double scale : {0.05, 0.4, 1.0})
        paint(huge, scale, 0.5);
    EXPECT_LT(clock.elapsed(), 3000);
}

// The export's title pictures: title clips only, at the even-sized canvas, named by position because a
// clip id may hold characters no file name can.
TEST(TitleRender, ExportTitlesAtTheCanvasSize) {
    // The odd project size shows the rounding: 1281 x 721 must come out as 1280 x 720.
    Project project(1281, 721, 30, true);
    project.put_media({TEXT_MEDIA_ID, QString(), TEXT_KIND, TEXT_DEFAULT_DURATION});
    Clip title;
    title.id = "c/1";
    title.media_id = TEXT_MEDIA_ID;
    title.duration = 4;
    title.title = title_with({{"text", "One"}});
    project.add_clip_record(title);
    Clip other = title;
    other.id = "c2";
    // Uses the same text media but carries no title, so it must get no picture.
    other.title.reset();
    project.add_clip_record(other);
    test::TempDir dir;
    const ClipFiles images = render_export_titles(project, dir.path());
    ASSERT_EQ(images.keys(), QStringList{"c/1"});
    EXPECT_EQ(QFileInfo(images["c/1"]).fileName(), "title_0000.png");
    EXPECT_EQ(QImage(images["c/1"]).size(), QSize(1280, 720));
}

} // namespace
} // namespace qv
