#pragma once

// The "servers" pane of the sidebar: search and group filter, the registry's error line,
// the loading and empty states, and the connection rows with their inline group editor.

#include <QPointer>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace corvane {

class ConnectionListModel;
class ConnectionListView;
class ConnectionRowDelegate;
class ConnectionStore;
class Dialogs;
class LanguageStore;
class ThemeStore;

class ConnectionListPane : public QWidget
{
    Q_OBJECT
public:
    ConnectionListPane(
        ConnectionStore *store, LanguageStore *language, ThemeStore *theme, QWidget *parent = nullptr);

    ConnectionListModel *model() const { return m_model; }
    ConnectionListView *view() const { return m_view; }
    QLineEdit *searchField() const { return m_search; }
    QComboBox *groupFilter() const { return m_groups; }

    // Opens the inline group editor on a row (as its edit-group button does).
    void editGroup(const QString &id);
    QLineEdit *groupEditorField() const { return m_groupField; }
    // Runs the row click: select, ask the shell for the terminal, connect unless the
    // connection is connected or connecting.
    void activate(const QString &id);
    // Asks first (naming the connection, and saying so when it has a live session), then
    // deletes it with a spinner on its row. Without dialogs it deletes at once.
    void removeConnection(const QString &id);
    void setDialogs(Dialogs *dialogs) { m_dialogs = dialogs; }

signals:
    // The shell shows the terminal of this connection.
    void openTerminalRequested(const QString &id);
    void editConnectionRequested(const QString &id);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void refreshState();
    void refreshGroups();
    void saveGroup();
    void closeGroupEditor();
    void placeGroupEditor();
    void restyle();

    ConnectionStore *m_store;
    Dialogs *m_dialogs = nullptr;
    bool m_confirmingDelete = false;
    LanguageStore *m_language;
    ThemeStore *m_theme;
    ConnectionListModel *m_model;
    ConnectionListView *m_view;
    ConnectionRowDelegate *m_delegate;
    QWidget *m_filters;
    QLineEdit *m_search;
    QComboBox *m_groups;
    QWidget *m_errorLine;
    QLabel *m_errorText;
    QToolButton *m_errorClose;
    QStackedWidget *m_pages;
    QLabel *m_loadingText;
    QLabel *m_loadingSpinner;
    QLabel *m_emptyTitle;
    QLabel *m_emptyHint;
    QLabel *m_noMatch;
    QTimer *m_spinner;
    qreal m_spinnerAngle = 0;

    QWidget *m_groupEditor;
    QLineEdit *m_groupField;
    QToolButton *m_groupSave;
    QToolButton *m_groupCancel;
    std::optional<QString> m_groupEditId;
};

} // namespace corvane
