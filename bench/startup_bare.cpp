// A bare Qt window, made the way the configurator makes its own; with
// "--text" it shows one line of text, so the start of the font machinery
// that any window with text pays is counted too.
#include "startup_child.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(541, 595);
    if (QApplication::arguments().contains(QStringLiteral("--text")))
        (new QLabel(QStringLiteral("Конфигуратор Вилан-8"), &window))->adjustSize();
    window.show();
    QTimer::singleShot(0, &window, reportShownAndExit);
    return QApplication::exec();
}
