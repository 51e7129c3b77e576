#pragma once

// The program's only window, built from the window table. It holds the client's root
// view as its central widget and adds nothing of its own: no menu, no tool bar, and the
// system frame and title bar stay.

#include "host/StaticConfig.h"

#include <QList>
#include <QMainWindow>
#include <QUrl>

namespace corvane::host {

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(const WindowSettings &settings, QWidget *parent = nullptr);

    // Shows the window as the table says: centred at its initial inner size, focused.
    void present();
    const WindowSettings &settings() const { return m_settings; }

signals:
    // Local files dropped on a part of the window whose widget does not take drops
    // itself. Widgets that want drops (the file panes) accept them first.
    void filesDropped(const QList<QUrl> &urls);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    WindowSettings m_settings;
};

} // namespace corvane::host
