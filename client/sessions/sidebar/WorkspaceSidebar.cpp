/*
 * Builds the sidebar's header, its stack of panes and the drag handle, and keeps them in step with
 * the connection store, language and theme. The active tab decides the title, which header buttons
 * show and which pane is visible; the servers pane is created here and the others are supplied
 * through setPane. Store signals refresh the header and badge, and on the other tabs also steer
 * the explorer towards the preferred connection. Loading starts with the first show, not with
 * construction. Import and export pass through replaceable file pickers, an empty path meaning
 * that the user cancelled.
 */
#include "WorkspaceSidebar.h"

#include "ConnectionFilter.h"
#include "ConnectionListPane.h"
#include "SidebarIcons.h"

#include "client/core/async/Task.h"
#include "client/core/connections/ConnectionStore.h"
#include "client/core/connections/ConnectionTransfer.h"
#include "client/core/dialogs/Dialogs.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/ui/connections/ConnectionEditorDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSaveFile>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace corvane {

namespace {

// An import file larger than this is not a connection list.
constexpr qint64 kMaxImportBytes = 16 * 1024 * 1024;

QString defaultOpenJson(QWidget *parent, const QString &title)
{
    return QFileDialog::getOpenFileName(parent, title,
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        QStringLiteral("JSON (*.json application/json)"));
}

// Joining the folder and the name makes the dialog open in Documents with the file name already
// filled in.
QString defaultSaveJson(QWidget *parent, const QString &title, const QString &suggestedName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileDialog::getSaveFileName(
        parent, title, folder + QLatin1Char('/') + suggestedName, QStringLiteral("JSON (*.json)"));
}

} // namespace

// The drag handle on the sidebar's right edge.
class WorkspaceSidebar::ResizeHandle : public QWidget
{
public:
    explicit ResizeHandle(WorkspaceSidebar *sidebar)
        : QWidget(sidebar)
        , m_sidebar(sidebar)
    {
        setCursor(Qt::SizeHorCursor);
        setFixedWidth(5);
    }

protected:
    // Remembers the starting point in global coordinates. The handle moves along with the edge it
    // drags, so positions relative to the handle would shift under the pointer.
    void mousePressEvent(QMouseEvent *event) override
    {
        m_startX = event->globalPosition().x();
        m_startWidth = m_sidebar->width();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!(event->buttons() & Qt::LeftButton))
            return;
        // The width is worked out from the press, not from the previous move, so rounding does not
        // build up. Pressing at x 300 with a width of 280 and moving to x 340 asks for 320, which
        // is then clamped to the limits.
        const int width = int(m_startWidth + event->globalPosition().x() - m_startX);
        m_sidebar->setFixedWidth(qBound(kMinimumWidth, width, kMaximumWidth));
    }

private:
    WorkspaceSidebar *m_sidebar;
    qreal m_startX = 0;
    int m_startWidth = 0;
};

// The order matters near the end: retranslate() and restyle() touch the labels, buttons, badge and
// refresh animation, so they run once all of these exist.
WorkspaceSidebar::WorkspaceSidebar(ConnectionStore *connections, LanguageStore *language, ThemeStore *theme,
    Dialogs *dialogs, QWidget *parent)
    : QFrame(parent)
    , m_connections(connections)
    , m_language(language)
    , m_theme(theme)
    , m_dialogs(dialogs)
    , m_picker { defaultOpenJson, defaultSaveJson }
{
    setObjectName(QStringLiteral("workspaceSidebar"));
    setProperty("role", QStringLiteral("panel"));
    setFixedWidth(kDefaultWidth);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 12, 0, 6);
    column->setSpacing(10);
    outer->addLayout(column, 1);
    m_handle = new ResizeHandle(this);
    outer->addWidget(m_handle);

    // Header: the small label with the extras beside it, the title below at full width.
    auto *header = new QVBoxLayout;
    header->setContentsMargins(14, 0, 8, 0);
    header->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    m_kicker = new QLabel(this);
    m_kicker->setObjectName(QStringLiteral("sidebarKicker"));
    m_kicker->setProperty("role", QStringLiteral("accent"));
    top->addWidget(m_kicker, 1, Qt::AlignVCenter);
    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("onlineBadge"));
    top->addWidget(m_badge, 0, Qt::AlignVCenter);
    auto makeButton = [this](const char *name) {
        auto *button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setAutoRaise(true);
        button->setIconSize(QSize(16, 16));
        // Tool buttons take focus only by Tab by default; this adds focus on click.
        button->setFocusPolicy(Qt::StrongFocus);
        return button;
    };
    m_import = makeButton("importConnections");
    m_export = makeButton("exportConnections");
    m_refresh = makeButton("refreshConnections");
    top->addWidget(m_import);
    top->addWidget(m_export);
    top->addWidget(m_refresh);
    header->addLayout(top);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("sidebarTitle"));
    m_title->setProperty("role", QStringLiteral("heading"));
    m_title->setWordWrap(true);
    header->addWidget(m_title);
    column->addLayout(header);

    m_panes = new QStackedWidget(this);
    m_panes->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));
    m_list = new ConnectionListPane(connections, language, theme, m_panes);
    m_list->setDialogs(dialogs);
    m_panes->addWidget(m_list);
    // Maps a tab to its pane. A tab missing from the map has no pane yet, and setActiveTab then
    // hides the stack.
    m_paneOf.insert(int(Tab::Servers), m_list);
    column->addWidget(m_panes, 1);

    // One turn takes 900 ms and repeats until stopped. As 360 degrees looks the same as 0, the
    // loop has no visible jump. Each step renders a new icon in the accent colour of the current
    // theme.
    m_refreshSpin = new QVariantAnimation(this);
    m_refreshSpin->setStartValue(0.0);
    m_refreshSpin->setEndValue(360.0);
    m_refreshSpin->setDuration(900);
    m_refreshSpin->setLoopCount(-1);
    connect(m_refreshSpin, &QVariantAnimation::valueChanged, this, [this](const QVariant &angle) {
        m_refresh->setIcon(sidebar::glyphIcon(
            sidebar::Glyph::Refresh, QColor(m_theme->colors().accent), 16, angle.toReal()));
    });

    connect(m_import, &QToolButton::clicked, this, &WorkspaceSidebar::importFromFile);
    connect(m_export, &QToolButton::clicked, this, &WorkspaceSidebar::exportToFile);
    // The click only starts the fetch; the spinning follows from the store's loadingChanged, so
    // fetches begun elsewhere can animate the button too.
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_connections->fetchConnections().detach(); });
    connect(
        m_list, &ConnectionListPane::openTerminalRequested, this, &WorkspaceSidebar::openTerminalRequested);
    connect(m_list, &ConnectionListPane::editConnectionRequested, this,
        [this](const QString &id) { openEditor(id); });
    connect(connections, &ConnectionStore::loadingChanged, this, &WorkspaceSidebar::setRefreshSpinning);
    // A changed list can affect the online count, the connection named in the files title and the
    // preferred connection, so all three are brought up to date.
    connect(connections, &ConnectionStore::connectionsChanged, this, [this] {
        refreshBadge();
        refreshHeader();
        followPreferredConnection();
    });
    connect(connections, &ConnectionStore::connectionUpdated, this, [this] {
        refreshBadge();
        followPreferredConnection();
    });
    connect(connections, &ConnectionStore::currentConnectionIdChanged, this, [this] {
        refreshHeader();
        followPreferredConnection();
    });
    connect(language, &LanguageStore::languageChanged, this, &WorkspaceSidebar::retranslate);
    connect(theme, &ThemeStore::themeChanged, this, &WorkspaceSidebar::restyle);

    // Chains the header buttons in visual order and leads from the last one into the list's search
    // field.
    setTabOrder(m_import, m_export);
    setTabOrder(m_export, m_refresh);
    setTabOrder(m_refresh, m_list->searchField());
    retranslate();
    restyle();
}

WorkspaceSidebar::~WorkspaceSidebar() = default;

// Matching is exact and case-sensitive; any other name gives no tab, leaving the fallback to the
// caller.
std::optional<WorkspaceSidebar::Tab> WorkspaceSidebar::tabFromName(const QString &name)
{
    if (name == QLatin1String("servers"))
        return Tab::Servers;
    if (name == QLatin1String("files"))
        return Tab::Files;
    if (name == QLatin1String("sftp"))
        return Tab::Sftp;
    return std::nullopt;
}

// The tab is remembered even when it has no pane. Hiding the stack in that case avoids showing
// another tab's content under this tab's title.
void WorkspaceSidebar::setActiveTab(Tab tab)
{
    m_tab = tab;
    QWidget *pane = m_paneOf.value(int(tab));
    if (pane)
        m_panes->setCurrentWidget(pane);
    m_panes->setVisible(pane != nullptr);
    refreshHeader();
    followPreferredConnection();
}

// The servers pane cannot be replaced, and a null pane is ignored. The new pane must be a
// different widget from the one installed for that tab, because the old one is scheduled for
// deletion.
void WorkspaceSidebar::setPane(Tab tab, QWidget *pane)
{
    if (tab == Tab::Servers || !pane)
        return;
    if (QWidget *old = m_paneOf.value(int(tab))) {
        // Removing a widget from the stack does not delete it, hence the separate deleteLater.
        m_panes->removeWidget(old);
        old->deleteLater();
    }
    m_panes->addWidget(pane);
    m_paneOf.insert(int(tab), pane);
    // Reapplies the current tab, so a pane that arrives after its tab was chosen appears at once.
    setActiveTab(m_tab);
}

QWidget *WorkspaceSidebar::pane(Tab tab) const
{
    return m_paneOf.value(int(tab));
}

// Either function may be empty, and the code that uses them checks for that. The immediate follow
// lets hooks installed late catch up with the present state.
void WorkspaceSidebar::setExplorerHooks(
    std::function<std::optional<QString>()> activeConnectionId, std::function<void(const QString &)> switchTo)
{
    m_explorerActive = std::move(activeConnectionId);
    m_explorerSwitch = std::move(switchTo);
    followPreferredConnection();
}

std::optional<QString> WorkspaceSidebar::explorerConnectionId() const
{
    return sidebar::explorerConnectionId(
        *m_connections, m_explorerActive ? m_explorerActive() : std::optional<QString>());
}

// Runs after tab, hook and store changes, so it has to cope with repeated calls. It does nothing
// on the servers tab, where browsing the list should not move the explorer, or when there is no
// preferred connection.
void WorkspaceSidebar::followPreferredConnection()
{
    if (m_tab == Tab::Servers)
        return;
    const auto preferred = sidebar::preferredConnectionId(*m_connections);
    if (!preferred)
        return;
    // Fills in a missing selection but does not override an existing one.
    if (!m_connections->currentConnectionId())
        m_connections->selectConnection(preferred);
    // Switches only if the explorer is somewhere else, so repeated calls settle. An explorer
    // without an active connection counts as different; without the first hook there is nothing to
    // compare, and the switch is requested each time.
    if (m_explorerSwitch && (!m_explorerActive || m_explorerActive() != preferred))
        m_explorerSwitch(*preferred);
}

// The header buttons show only icons, so the same text serves as tooltip and as accessible name.
// The header and badge texts are rebuilt by their own refresh methods.
void WorkspaceSidebar::retranslate()
{
    auto t = [this](const char *key) { return m_language->t(QLatin1String(key)); };
    for (auto [button, key] : { std::pair { m_import, "importConnections" },
             std::pair { m_export, "exportConnections" }, std::pair { m_refresh, "refreshConnections" } }) {
        button->setToolTip(t(key));
        button->setAccessibleName(t(key));
    }
    refreshHeader();
    refreshBadge();
}

void WorkspaceSidebar::restyle()
{
    const Palette &c = m_theme->colors();
    m_import->setIcon(sidebar::glyphIcon(sidebar::Glyph::Import, QColor(c.textDim)));
    m_export->setIcon(sidebar::glyphIcon(sidebar::Glyph::Export, QColor(c.textDim)));
    // While the animation runs, its next step picks up the new accent colour by itself; setting
    // the still icon here would make the button flicker.
    if (m_refreshSpin->state() != QAbstractAnimation::Running)
        m_refresh->setIcon(sidebar::glyphIcon(sidebar::Glyph::Refresh, QColor(c.textDim)));
    QColor green(c.green);
    QColor fill = green;
    fill.setAlphaF(0.14);
    // The fill is written with its alpha channel, since the plain colour name would drop the
    // transparency and give a solid background.
    m_badge->setStyleSheet(
        QStringLiteral("QLabel#onlineBadge { color: %1; background: %2; border: 1px solid %3;"
                       " border-radius: 8px; padding: 0px 8px; min-height: 16px; font-size: 11px; }")
            .arg(green.name(), fill.name(QColor::HexArgb), green.name()));
    m_kicker->setStyleSheet(QStringLiteral("font-size: 10px; font-weight: 600; letter-spacing: 1px;"));
}

// The files title gains the current connection's name when there is one. The buttons act on the
// connection list, so they show only on the servers tab, and the final badge refresh applies the
// same tab rule to the count.
void WorkspaceSidebar::refreshHeader()
{
    auto t = [this](const char *key) { return m_language->t(QLatin1String(key)); };
    const bool servers = m_tab == Tab::Servers;
    switch (m_tab) {
    case Tab::Servers:
        m_kicker->setText(t("hostInventoryKicker"));
        m_title->setText(t("hostInventory"));
        break;
    case Tab::Files: {
        m_kicker->setText(QStringLiteral("SFTP"));
        QString title = t("fileTreeTab");
        if (const Connection *current = m_connections->currentConnection())
            title += QStringLiteral(" — ") + connectionTitle(*current);
        m_title->setText(title);
        break;
    }
    case Tab::Sftp:
        m_kicker->setText(QStringLiteral("TRANSFER"));
        m_title->setText(t("sftpTab"));
        break;
    }
    m_import->setVisible(servers);
    m_export->setVisible(servers);
    m_refresh->setVisible(servers);
    refreshBadge();
}

// Tests the width of the whole window, not the sidebar, which is why the window's resize events
// are watched.
bool WorkspaceSidebar::onlineBadgeVisible() const
{
    return m_tab == Tab::Servers && window() && window()->width() >= kOnlineBadgeMinWindowWidth;
}

// Counts afresh from the store each time, so no running total can drift. Connections that are
// still connecting are left out: three connected and one connecting give 3. The text is kept
// current even while the badge is hidden.
void WorkspaceSidebar::refreshBadge()
{
    int online = 0;
    for (const auto &connection : m_connections->connections())
        if (connection.status == ConnectionState::CONNECTED)
            ++online;
    m_badge->setText(m_language->t(QStringLiteral("onlineStatus"), { { "count", QString::number(online) } }));
    m_badge->setAccessibleName(m_badge->text());
    m_badge->setVisible(onlineBadgeVisible());
}

void WorkspaceSidebar::setRefreshSpinning(bool spinning)
{
    if (spinning) {
        m_refreshSpin->start();
    } else {
        // Stopping leaves the icon at its last angle in the accent colour, so an upright one in
        // the dim colour replaces it.
        m_refreshSpin->stop();
        m_refresh->setIcon(sidebar::glyphIcon(sidebar::Glyph::Refresh, QColor(m_theme->colors().textDim)));
    }
}

// For use where a surrounding container controls the width. The constructor's fixed width set both
// the minimum and the maximum, so both must be released, and the drag handle would only work
// against the container.
void WorkspaceSidebar::setSizedByContainer()
{
    m_handle->hide();
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
}

void WorkspaceSidebar::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // The top-level window may change when the sidebar is moved to another parent, so the filter
    // is checked on each show and moved from the old window to the new one.
    if (window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    refreshBadge();
    if (!m_fetched) {
        // Set before the fetch starts, so hiding and showing the sidebar again does not repeat the
        // initial load.
        m_fetched = true;
        m_connections->fetchConnections({ true }).detach();
    }
}

// The window already has its new width when the resize event arrives. The event is only observed
// and still reaches the window.
bool WorkspaceSidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        refreshBadge();
    return QFrame::eventFilter(watched, event);
}

// The dialog is created on first use, with the window of that moment as its parent, and reused for
// later edits.
void WorkspaceSidebar::openEditor(const std::optional<QString> &connectionId)
{
    if (!m_editor)
        m_editor = new ConnectionEditorDialog(m_connections, m_language, m_theme, window());
    m_editor->openFor(connectionId);
}

QString WorkspaceSidebar::exportFileName() const
{
    // A clock function, when set, replaces the system time, which makes the file name predictable.
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
    // The first ten characters of the ISO time are the UTC date as YYYY-MM-DD, so names sort by
    // day.
    return QStringLiteral("tolvern-connections-") + isoTimeUtc(now).left(10) + QStringLiteral(".json");
}

void WorkspaceSidebar::importFromFile()
{
    const QString path = m_picker.openJson(window(), m_language->t(QStringLiteral("importConnections")));
    if (path.isEmpty())
        return;
    QString text;
    QFile file(path);
    // The size is tested before anything is read, so a huge file does not fill memory; a file of
    // exactly 16 MiB is still accepted.
    if (file.size() <= kMaxImportBytes && file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    // An unreadable or oversized file reads as empty text, which the registry reports as
    // invalid JSON (0 succeeded, 1 failed).
    [](QPointer<WorkspaceSidebar> self, ConnectionStore *store, Dialogs *dialogs,
        const LanguageStore *language, QString text) -> Task<void> {
        // The task may outlive this call and the lambda object itself, so everything it needs
        // arrives as a parameter, which is kept with the task, and nothing is captured. The store,
        // dialogs and language are plain pointers and must outlive the task.
        const ImportCounts counts = co_await store->importConnections(std::move(text));
        // If the sidebar was destroyed during the wait, only the report is dropped; the import has
        // already run.
        if (!self || !dialogs)
            co_return;
        AlertRequest alert;
        alert.title = language->t(QStringLiteral("importConnections"));
        alert.message = language->t(QStringLiteral("importConnectionsDone"),
            { { "success", QString::number(counts.success) }, { "failed", QString::number(counts.failed) } });
        if (counts.skipped > 0)
            alert.message += QLatin1Char(' ')
                + language->t(QStringLiteral("importConnectionsSkipped"),
                    { { "skipped", QString::number(counts.skipped) } });
        for (const QString &problem : counts.problems)
            alert.message += QStringLiteral("\n• ") + problem;
        // Skipped entries alone stay informational. With 5 succeeded, 0 failed and 2 skipped, the
        // alert is Information; one failure or one listed problem makes it a Warning.
        alert.kind = counts.failed > 0 || !counts.problems.isEmpty() ? AlertRequest::Kind::Warning
                                                                     : AlertRequest::Kind::Information;
        co_await dialogs->alert(alert);
    }(this, m_connections, m_dialogs, m_language, std::move(text))
                                                            .detach();
}

void WorkspaceSidebar::exportToFile()
{
    // Taken before the dialog opens, so the file holds the list as it was when the button was
    // clicked.
    const QString text = m_connections->exportConnections();
    const QString path
        = m_picker.saveJson(window(), m_language->t(QStringLiteral("exportConnections")), exportFileName());
    if (path.isEmpty())
        return;
    // Writes to a temporary file and replaces the target only on commit, so a failed export leaves
    // an existing file as it was.
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    // Each step runs only if the one before succeeded, and a short write counts as failure, so
    // incomplete data is not committed. Success is silent.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return;
    if (m_dialogs) {
        AlertRequest alert;
        alert.title = m_language->t(QStringLiteral("exportConnections"));
        alert.message = file.errorString();
        alert.kind = AlertRequest::Kind::Error;
        m_dialogs->alert(alert).detach();
    }
}

} // namespace corvane
