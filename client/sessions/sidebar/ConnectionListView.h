#pragma once

// The list of connection rows: a QListView with uniform 78-pixel rows (only the rows in
// view are laid out and painted), turning clicks on a row's painted buttons and the
// keyboard into actions. Every row action has a key and a context-menu entry, so the
// list works without a mouse:
//   Enter: open   F2: edit connection   Delete: delete   Space: details   Ctrl+G: edit group

#include "ConnectionRowDelegate.h"

#include <QListView>

namespace corvane {

class LanguageStore;

class ConnectionListView : public QListView
{
    Q_OBJECT
public:
    ConnectionListView(const LanguageStore *language, QWidget *parent = nullptr);

signals:
    void rowActivated(const QString &id);
    void partActivated(const QString &id, ConnectionRowDelegate::Part part);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    QString idAt(const QModelIndex &index) const;

    const LanguageStore *m_language;
    QPersistentModelIndex m_pressed;
    ConnectionRowDelegate::Part m_pressedPart = ConnectionRowDelegate::Part::None;
};

} // namespace corvane
