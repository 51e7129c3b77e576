#pragma once

// The terminal sessions view with a connection picker above it: how the terminals are
// reached while the application shell (with its sidebar) is not part of the program.

#include <QWidget>

class QComboBox;

namespace corvane {
class ConnectionStore;
class LanguageStore;
} // namespace corvane

namespace corvane::terminal {

class TerminalSessionsView;

class TerminalWorkspace : public QWidget
{
    Q_OBJECT
public:
    TerminalWorkspace(ConnectionStore *connections, const LanguageStore *language, TerminalSessionsView *view,
        QWidget *parent = nullptr);

private:
    void fill();

    ConnectionStore *m_connections;
    QComboBox *m_picker;
};

} // namespace corvane::terminal
