#pragma once

// The host monitor beside the terminal: a header with the selected host, a refresh and a
// close button, and a body that shows, in turn, what is missing (a host, a connection),
// the last error, and the last snapshot (host box, three metric cards, top processes).
// It holds no rules: it shows what MonitorStore holds and tells it when it is on screen.

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QTableWidget;
class QTimer;
class QToolButton;
class QFrame;

namespace corvane {
class LanguageStore;
class ThemeStore;
} // namespace corvane

namespace corvane::monitor {

class MetricCard;
class MonitorStore;

class MonitorPanel : public QWidget
{
    Q_OBJECT
public:
    MonitorPanel(MonitorStore *store, const LanguageStore *language, const ThemeStore *theme,
        QWidget *parent = nullptr);

    // The close button's action (the shell keeps whether the panel is open).
    std::function<void()> onClose;

    QSize sizeHint() const override;

    // For tests: what the panel shows.
    QString headerTitle() const;
    QString headerSubtitle() const;
    QStringList bodyTexts() const; // the visible notice and error texts, top to bottom
    bool snapshotShown() const;
    QString hostName() const;
    QString osText() const;
    MetricCard *card(int index) const;
    QTableWidget *processTable() const { return m_processes; }
    bool noProcessesShown() const;
    QToolButton *refreshButton() const { return m_refresh; }
    QToolButton *closeButton() const { return m_close; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void restyle();
    void updateRefreshIcon();
    QString t(const char *key) const;

    // The store may go first when the workspace is torn down.
    QPointer<MonitorStore> m_store;
    const LanguageStore *m_language;
    const ThemeStore *m_theme;

    QLabel *m_title;
    QLabel *m_subtitle;
    QToolButton *m_refresh;
    QToolButton *m_close;
    QTimer *m_spin;
    qreal m_spinAngle = 0;

    QScrollArea *m_scroll;
    QLabel *m_selectHost;
    QLabel *m_disconnected;
    QLabel *m_error;
    QWidget *m_snapshot;
    QLabel *m_host;
    QLabel *m_os;
    QLabel *m_uptime;
    QLabel *m_load;
    MetricCard *m_cards[3];
    QLabel *m_processTitle;
    QTableWidget *m_processes;
    QLabel *m_noProcesses;
};

} // namespace corvane::monitor
