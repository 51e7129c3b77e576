#include "MainWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace corvane::host {

MainWindow::MainWindow(const WindowSettings &settings, QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(settings.label);
    setWindowTitle(settings.title);
    setMinimumSize(settings.minimumSize);
    resize(settings.initialSize);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), settings.initialSize);
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    auto *label = new QLabel(settings.title, this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
}

} // namespace corvane::host
