// Writes the application icon as PNG files at the sizes a desktop's icon theme looks for:
//   qv-icon-export ICON OUTDIR SIZE...   ->   OUTDIR/SIZExSIZE/quorvel-video.png
// A size the icon file holds is copied as drawn; any other is scaled down from the largest picture.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <map>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: qv-icon-export ICON OUTDIR SIZE...\n");
        return 2;
    }
    QImageReader reader(args[1]);
    std::map<int, QImage> pictures; // width -> the picture of that size
    do {
        const QImage image = reader.read();
        if (!image.isNull() && image.width() == image.height())
            pictures[image.width()] = image;
    } while (reader.jumpToNextImage());
    if (pictures.empty()) {
        std::fprintf(stderr, "qv-icon-export: %s holds no square picture\n", qPrintable(args[1]));
        return 1;
    }
    const QImage& largest = pictures.rbegin()->second;
    for (int i = 3; i < args.size(); ++i) {
        const int size = args[i].toInt();
        if (size <= 0) {
            std::fprintf(stderr, "qv-icon-export: bad size %s\n", qPrintable(args[i]));
            return 2;
        }
        const auto exact = pictures.find(size);
        const QImage out = exact != pictures.end()
                               ? exact->second
                               : largest.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QString folder = QDir(args[2]).filePath(QStringLiteral("%1x%1").arg(size));
        if (!QDir().mkpath(folder) || !out.save(QDir(folder).filePath(QStringLiteral("quorvel-video.png")))) {
            std::fprintf(stderr, "qv-icon-export: cannot write into %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
