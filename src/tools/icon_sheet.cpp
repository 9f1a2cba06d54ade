// Draws every line icon as a standard-density screen shows it, at 16 and 20 px in the dark and the
// light theme, on the panel colour of each, into one contact sheet for looking the set over:
//   qv-icon-sheet OUT.png [SCALE]
// SCALE (default 2) enlarges the finished sheet pixel by pixel, so single pixels can be judged.
#include "ui/theme.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

constexpr int SIZES[] = {16, 20};
constexpr int CELL = 28;
constexpr int NAME_W = 96;
constexpr int ROW_H = 30;
constexpr int ROWS = 22; // icons per column group

// One icon at `size` logical pixels on a device-pixel-ratio-1 picture, as the toolbar draws it.
void draw_icon(QPainter& p, const QString& name, const QColor& color, int size, QPoint centre) {
    const QPixmap picture = qv::theme::pixmap(name, color, size);
    p.drawPixmap(QRect(centre.x() - size / 2, centre.y() - size / 2, size, size), picture);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: qv-icon-sheet OUT.png [SCALE]\n");
        return 2;
    }
    const int scale = args.size() > 2 ? std::max(1, args[2].toInt()) : 2;
    const QStringList names = qv::theme::line_drawing_names();
    // The token maps themselves, not the live theme: looking the icons over changes no setting.
    const qv::theme::TokenMap* themes[] = {&qv::theme::dark_tokens(), &qv::theme::light_tokens()};
    const int columns = static_cast<int>(std::size(themes) * std::size(SIZES));
    const int group_w = NAME_W + columns * CELL;
    const int groups = (static_cast<int>(names.size()) + ROWS - 1) / ROWS;
    QImage sheet(groups * group_w, ROW_H * (ROWS + 1), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont small = p.font();
    small.setPixelSize(10);
    p.setFont(small);
    for (int g = 0; g < groups; ++g) {
        const int left = g * group_w;
        for (int t = 0; t < static_cast<int>(std::size(themes)); ++t) {
            const QColor panel(themes[t]->value(QStringLiteral("panel")));
            const QColor text(themes[t]->value(QStringLiteral("text")));
            for (int s = 0; s < static_cast<int>(std::size(SIZES)); ++s) {
                const int x = left + NAME_W + (t * static_cast<int>(std::size(SIZES)) + s) * CELL;
                p.fillRect(QRect(x, 0, CELL, sheet.height()), panel);
                p.setPen(text);
                p.drawText(QRect(x, 0, CELL, ROW_H), Qt::AlignCenter, QString::number(SIZES[s]));
                for (int row = 0; row < ROWS && g * ROWS + row < names.size(); ++row)
                    draw_icon(p, names[g * ROWS + row], text, SIZES[s],
                              QPoint(x + CELL / 2, ROW_H * (row + 1) + ROW_H / 2));
            }
        }
        p.setPen(Qt::black);
        for (int row = 0; row < ROWS && g * ROWS + row < names.size(); ++row)
            p.drawText(QRect(left + 4, ROW_H * (row + 1), NAME_W - 8, ROW_H), Qt::AlignVCenter | Qt::AlignLeft,
                       names[g * ROWS + row]);
    }
    p.end();
    const QImage out = sheet.scaled(sheet.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!out.save(args[1])) {
        std::fprintf(stderr, "qv-icon-sheet: cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
