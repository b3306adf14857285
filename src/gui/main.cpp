#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kalvisto"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kalvisto"));
    window.resize(862, 521);
    window.show();
    return app.exec();
}
