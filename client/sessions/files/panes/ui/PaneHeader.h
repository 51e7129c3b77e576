#pragma once

// The top of a file pane: the connection selector, the breadcrumb and, in the transfer
// pane, the path field. It only reports what the user picked; the pane acts on it.

#include "client/sessions/files/panes/Breadcrumb.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class QToolButton;

namespace corvane {
class ConnectionStore;
class LanguageStore;
class ThemeStore;
} // namespace corvane

namespace corvane::files {

class PaneHeader : public QWidget
{
    Q_OBJECT
public:
    enum class Mode { Tree, Transfer };

    PaneHeader(Mode mode, ConnectionStore *connections, LanguageStore *language, ThemeStore *theme,
        QWidget *parent = nullptr);

    void setConnection(const std::optional<QString> &connectionId);
    void setCrumbs(const QList<Crumb> &crumbs);

    QComboBox *selector() const { return m_selector; }
    QLineEdit *pathField() const { return m_path; } // null in the tree pane
    QList<QToolButton *> crumbButtons() const { return m_crumbButtons; }

signals:
    void connectionChosen(const QString &connectionId);
    void crumbClicked(const Crumb &crumb);
    void pathEntered(const QString &path);

private:
    void refillSelector();
    void retranslate();
    void restyle();

    Mode m_mode;
    ConnectionStore *m_connections;
    LanguageStore *m_language;
    ThemeStore *m_theme;
    std::optional<QString> m_connectionId;
    QComboBox *m_selector;
    QScrollArea *m_crumbArea;
    QWidget *m_crumbHolder;
    QHBoxLayout *m_crumbRow;
    QList<QToolButton *> m_crumbButtons;
    QList<Crumb> m_crumbs;
    QLineEdit *m_path = nullptr;
};

} // namespace corvane::files
