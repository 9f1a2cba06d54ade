#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setApplicationName(QStringLiteral("Quorvel Video"));
    QMainWindow window;
    window.resize(1480, 900);
    window.show();
    return app.exec();
}
