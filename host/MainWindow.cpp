/*
 * Turns a settings table into a top-level window and reports local files dropped on it as a
 * signal. The constructor applies sizes, flags and attributes without showing anything; present()
 * later places and shows the window from the stored copy of the same settings. The drag handlers
 * accept whatever carries URLs, and the drop handler then narrows that to local files.
 */
#include "MainWindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QStyle>

namespace corvane::host {

MainWindow::MainWindow(const WindowSettings &settings, QWidget *parent)
    : QMainWindow(parent)
    , m_settings(settings)
{
    setObjectName(settings.label);
    setWindowTitle(settings.title);
    setMinimumSize(settings.minimumSize);
    resize(settings.initialSize);
    if (!settings.resizable)
        setFixedSize(settings.initialSize);

    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, !settings.decorations);
    flags.setFlag(Qt::WindowStaysOnTopHint, settings.alwaysOnTop);
    // Qt::CustomizeWindowHint switches off the default title bar hints, so the title, the system
    // menu and each wanted button must be named again.
    if (!settings.maximizable || !settings.minimizable || !settings.closable) {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
        flags.setFlag(Qt::WindowMaximizeButtonHint, settings.maximizable);
        flags.setFlag(Qt::WindowMinimizeButtonHint, settings.minimizable);
        flags.setFlag(Qt::WindowCloseButtonHint, settings.closable);
    }
    setWindowFlags(flags);
    setAttribute(Qt::WA_TranslucentBackground, settings.transparent);
    setAcceptDrops(settings.acceptsFileDrops);
}

void MainWindow::present()
{
    if (m_settings.centered) {
        // There may be no screen, in which case the position is left to the platform. With
        // 1920x1040 available, a 1180x760 window lands at x 370, y 140.
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            setGeometry(QStyle::alignedRect(
                Qt::LeftToRight, Qt::AlignCenter, m_settings.initialSize, screen->availableGeometry()));
        }
    }
    if (!m_settings.visible)
        return;
    if (m_settings.fullscreen)
        showFullScreen();
    else if (m_settings.maximized)
        showMaximized();
    else
        show();
    if (m_settings.focused) {
        raise();
        activateWindow();
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    QList<QUrl> files;
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            files.append(url);
    }
    // A drop of web links alone ends here without a signal.
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    emit filesDropped(files);
}

} // namespace corvane::host
