/*
 * Builds the monitor's side panel once and from then on just updates its widgets from the store.
 * Showing and hiding the panel opens and closes the store, which starts or stops the loading; each
 * changed() signal leads to refresh(), which reads the whole state again and sets texts,
 * visibility, cards and process rows. The refresh button goes the other way, by asking the store
 * for a load whose result returns through the same signal. A theme change runs restyle(), which
 * ends in refresh() because some colours are set on single items and not by the style sheet.
 */
#include "MonitorPanel.h"

#include "MetricCard.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/StyleSheet.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/monitor/MonitorStore.h"
#include "client/sessions/sidebar/SidebarIcons.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane::monitor {

namespace {

// Makes a hidden-or-shown message label whose text wraps and can be selected, so that an error can
// be copied. The object name picks its rule in the style sheet of restyle(), and two notices can
// share one name.
QLabel *notice(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Creates the widgets without their texts; these come from refresh(), reached through restyle() at
// the end.
MonitorPanel::MonitorPanel(
    MonitorStore *store, const LanguageStore *language, const ThemeStore *theme, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_language(language)
    , m_theme(theme)
    , m_spin(new QTimer(this))
{
    setObjectName(QStringLiteral("monitorPanel"));
    setAttribute(Qt::WA_StyledBackground);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header: title and host on the left, refresh and close on the right.
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("monitorHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 10, 10, 10);
    headerRow->setSpacing(6);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("monitorTitle"));
    m_subtitle = new QLabel(header);
    m_subtitle->setProperty("role", QStringLiteral("dim"));
    // A small explicit minimum replaces the width the text asks for, so a long connection title
    // cannot widen the panel. The tooltip set in refresh() holds the full text.
    m_subtitle->setMinimumWidth(40);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    headerRow->addLayout(titles, 1);
    m_refresh = new QToolButton(header);
    m_refresh->setObjectName(QStringLiteral("monitorRefresh"));
    m_close = new QToolButton(header);
    m_close->setObjectName(QStringLiteral("monitorClose"));
    for (QToolButton *b : { m_refresh, m_close }) {
        b->setAutoRaise(true);
        b->setIconSize(QSize(16, 16));
        b->setFixedSize(30, 30);
        headerRow->addWidget(b, 0, Qt::AlignTop);
    }
    root->addWidget(header);

    // Body.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("monitorBody"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With a resizable content widget the body follows the width of the view, so the panel scrolls
    // vertically and its contents have to fit the width.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(m_scroll);
    body->setObjectName(QStringLiteral("monitorBodyContent"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(14, 12, 14, 14);
    column->setSpacing(10);
    // The three messages sit above the figures and are switched one by one in refresh(), so a
    // notice, an error and an older snapshot can be on show together.
    m_selectHost = notice(body, "monitorNotice");
    m_disconnected = notice(body, "monitorNotice");
    m_error = notice(body, "monitorError");
    column->addWidget(m_selectHost);
    column->addWidget(m_disconnected);
    column->addWidget(m_error);

    // The host box, cards and process list share this one parent, so refresh() can hide all the
    // figures with a single call.
    m_snapshot = new QWidget(body);
    auto *snapshot = new QVBoxLayout(m_snapshot);
    snapshot->setContentsMargins(0, 0, 0, 0);
    snapshot->setSpacing(10);
    auto *hostBox = new QFrame(m_snapshot);
    hostBox->setObjectName(QStringLiteral("monitorHostBox"));
    auto *hostGrid = new QVBoxLayout(hostBox);
    hostGrid->setContentsMargins(12, 10, 12, 10);
    hostGrid->setSpacing(3);
    m_host = new QLabel(hostBox);
    m_host->setObjectName(QStringLiteral("monitorHostName"));
    m_host->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_os = new QLabel(hostBox);
    m_os->setProperty("role", QStringLiteral("dim"));
    // As for the subtitle, a long system name is cut off rather than widening the panel; its
    // tooltip shows it in full.
    m_os->setMinimumWidth(40);
    m_uptime = new QLabel(hostBox);
    m_uptime->setProperty("role", QStringLiteral("dim"));
    m_load = new QLabel(hostBox);
    m_load->setProperty("role", QStringLiteral("dim"));
    for (QLabel *l : { m_host, m_os, m_uptime, m_load })
        hostGrid->addWidget(l);
    snapshot->addWidget(hostBox);
    // The loop variable is a reference to the pointer, so the assignment fills m_cards itself; a
    // plain pointer would leave the array unset.
    for (MetricCard *&card : m_cards) {
        card = new MetricCard(m_snapshot);
        snapshot->addWidget(card);
    }
    m_processTitle = new QLabel(m_snapshot);
    m_processTitle->setObjectName(QStringLiteral("monitorSectionTitle"));
    snapshot->addSpacing(4);
    snapshot->addWidget(m_processTitle);
    m_processes = new QTableWidget(0, 4, m_snapshot);
    m_processes->setObjectName(QStringLiteral("monitorProcesses"));
    m_processes->horizontalHeader()->hide();
    m_processes->verticalHeader()->hide();
    m_processes->setShowGrid(false);
    m_processes->setFocusPolicy(Qt::NoFocus);
    m_processes->setSelectionMode(QAbstractItemView::NoSelection);
    m_processes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The table does not scroll itself: refresh() sets its height to fit its rows, and the scroll
    // area around it moves the whole body.
    m_processes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_processes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_processes->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // The command takes the width the other three columns leave over, as those are sized to their
    // contents.
    m_processes->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_processes->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_processes->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    // refresh() multiplies the row count by this size to get the table's height, so rows must keep
    // this one height.
    m_processes->verticalHeader()->setDefaultSectionSize(26);
    m_processes->setFrameShape(QFrame::NoFrame);
    m_processes->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    snapshot->addWidget(m_processes);
    m_noProcesses = notice(m_snapshot, "monitorNotice");
    snapshot->addWidget(m_noProcesses);
    column->addWidget(m_snapshot);
    // Takes up spare height, so that a short body stays at the top.
    column->addStretch(1);
    m_scroll->setWidget(body);
    root->addWidget(m_scroll, 1);

    m_spin->setInterval(40);
    connect(m_spin, &QTimer::timeout, this, [this] {
        // 24 degrees every 40 ms makes 15 steps, or 600 ms, for a full turn; fmod brings 336 + 24
        // back to 0.
        m_spinAngle = std::fmod(m_spinAngle + 24, 360);
        updateRefreshIcon();
    });
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        if (m_store)
            m_store->load().detach();
    });
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (onClose)
            onClose();
    });
    connect(m_store, &MonitorStore::changed, this, &MonitorPanel::refresh);
    if (m_theme)
        connect(m_theme, &ThemeStore::themeChanged, this, &MonitorPanel::restyle);
    // Has to come last: it touches the cards and both buttons, and its call to refresh() reaches
    // the labels and the table as well.
    restyle();
}

// Without a language store the key itself is shown, as MonitorStore::error() does.
QString MonitorPanel::t(const char *key) const
{
    return m_language ? m_language->t(QString::fromLatin1(key)) : QString::fromLatin1(key);
}

QSize MonitorPanel::sizeHint() const
{
    return { 340, 600 };
}

void MonitorPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_store)
        m_store->setOpen(true);
    // setOpen() emits changed(), and so refreshes, just when the open state really changes; this
    // call covers a show event that finds the store open already.
    refresh();
}

// Hiding the panel ends the timed refresh and clears the trend, so the lines start again at the
// next showing, while the last snapshot stays in the store.
void MonitorPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_store)
        m_store->setOpen(false);
}

void MonitorPanel::restyle()
{
    const Palette &c = m_theme ? m_theme->colors() : ThemeStore::palette(QStringLiteral("dark"));
    // The arguments must stay in the order of the numbers: %1 to %4 are the two backgrounds, the
    // border and the dim text, %5 is the red of the error text, and %6 and %7 are that red with
    // alpha 0x22 for its background and 0x66 for its border.
    setStyleSheet(QStringLiteral(R"(
#monitorPanel { background-color: %1; border-left: 1px solid %3; }
#monitorHeader { background-color: %2; border-bottom: 1px solid %3; }
#monitorTitle { font-weight: 600; }
#monitorBody, #monitorBodyContent { background-color: %1; }
#monitorHostBox { background-color: %2; border: 1px solid %3; border-radius: 8px; }
#monitorHostName { font-weight: 600; }
#monitorSectionTitle { font-weight: 600; }
#monitorNotice { color: %4; }
#monitorError { color: %5; background-color: %6; border: 1px solid %7; border-radius: 6px; padding: 8px 10px; }
#monitorProcesses { background-color: %2; border: 1px solid %3; border-radius: 8px; }
#monitorProcesses::item { padding: 0 6px; border-bottom: 1px solid %3; }
)")
                      .arg(c.bgPrimary, c.bgSecondary, c.border, c.textDim, c.red, withAlpha(c.red, 0x22),
                          withAlpha(c.red, 0x66)));
    for (MetricCard *card : m_cards)
        card->setPalette(c);
    // The icons are drawn in a fixed colour that the style sheet does not reach, so a new theme
    // needs new icons.
    m_close->setIcon(sidebar::glyphIcon(sidebar::Glyph::Close, QColor(c.textDim), 16));
    updateRefreshIcon();
    // The text colours of the process cells are set per item in refresh(), so they would keep the
    // old theme without this call.
    refresh();
}

// Runs at each tick of the spin timer as well as on a change of theme or loading state. When no
// load is running the angle passed is 0, so the arrow rests upright.
void MonitorPanel::updateRefreshIcon()
{
    const Palette &c = m_theme ? m_theme->colors() : ThemeStore::palette(QStringLiteral("dark"));
    const bool loading = m_store && m_store->loading();
    m_refresh->setIcon(sidebar::glyphIcon(
        sidebar::Glyph::Refresh, QColor(loading ? c.accent : c.textDim), 16, loading ? m_spinAngle : 0));
}

// Safe to repeat at any time, since it derives everything from the store's present state. Fixed
// texts are set here too, because the store also emits changed() when the language changes.
void MonitorPanel::refresh()
{
    if (!m_store)
        return;
    const auto info = m_store->connection();
    const bool connected = info && info->state == terminal::LinkState::Connected;

    m_title->setText(t("serviceMonitor"));
    m_subtitle->setText(
        info ? info->title + QStringLiteral(" · ") + info->subtitle : t("serviceMonitorNoHost"));
    m_subtitle->setToolTip(m_subtitle->text());
    m_refresh->setToolTip(t("serviceMonitorRefresh"));
    m_refresh->setAccessibleName(t("serviceMonitorRefresh"));
    m_close->setToolTip(t("serviceMonitorClose"));
    m_close->setAccessibleName(t("serviceMonitorClose"));
    // A selected connection that is not connected leaves the button enabled; pressing it makes
    // load() report that a connection is needed first.
    m_refresh->setEnabled(info.has_value() && !m_store->loading());
    // The timer's active state serves as the record of what was last shown, so the spinner starts
    // or stops once per change of loading(), and further signals in between do not reset its
    // angle.
    if (m_store->loading() != m_spin->isActive()) {
        if (m_store->loading())
            m_spin->start();
        else
            m_spin->stop();
        m_spinAngle = 0;
        updateRefreshIcon();
    }

    m_selectHost->setText(t("serviceMonitorSelectHost"));
    m_selectHost->setVisible(!info);
    m_disconnected->setText(t("serviceMonitorDisconnected"));
    m_disconnected->setVisible(info && !connected);
    const QString error = m_store->error();
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());

    const auto &s = m_store->snapshot();
    // A failed load leaves the earlier snapshot in the store, so figures can stay visible below
    // the error.
    m_snapshot->setVisible(s.has_value());
    // Without a snapshot the widgets below keep their old contents, which do not show because
    // their parent is hidden.
    if (!s)
        return;
    const MonitorSnapshot &snap = *s;
    // The host's own name comes first, then the address of the selected connection, and nothing if
    // there is neither.
    m_host->setText(
        !snap.hostname.isEmpty() ? snap.hostname : (info ? m_store->connectionHost() : QString()));
    const QString os = !snap.os.isEmpty() ? snap.os : t("serviceMonitorUnknownLinux");
    m_os->setText(os);
    // Takes the reported name and not the fallback text, so an unknown system has no tooltip.
    m_os->setToolTip(snap.os);
    m_uptime->setText(!snap.uptime.isEmpty() ? snap.uptime : QStringLiteral("-"));
    const QString load = !snap.loadAverage.isEmpty() ? snap.loadAverage : QStringLiteral("-");
    m_load->setText(t("serviceMonitorLoad") + QStringLiteral(": ") + load);

    // The samples are split into three lists of equal length. Absent values are passed on as gaps,
    // so the same position means the same reading on all three cards.
    std::vector<std::optional<double>> cpuTrend, memTrend, diskTrend;
    for (const auto &sample : m_store->history()) {
        cpuTrend.push_back(sample.cpuLoad);
        memTrend.push_back(sample.memoryPercent);
        diskTrend.push_back(sample.diskPercent);
    }
    // The count is cut to a whole number and an absent one prints as 0, while the trend's scale
    // below uses 1 in that case.
    const QString cores = QString::number(qint64(snap.cpuCores.value_or(0)));
    // The CPU card shows load and not a percentage, so it passes none and its bar has no level.
    // With 4 cores, a load of 2 is drawn at half the trend's height.
    CardContent cpu { QStringLiteral("CPU"), cores + QLatin1Char(' ') + t("serviceMonitorCore"),
        t("serviceMonitorLoad") + QLatin1Char(' ') + load, std::nullopt, cpuTrend,
        // A load equal to the core count fills the trend's height.
        std::max(1.0, snap.cpuCores.value_or(1)) };
    CardContent memory { t("serviceMonitorMemory"), formatPercent(snap.memoryUsedPercent),
        formatMegabytes(snap.memoryUsedMb) + QStringLiteral(" / ") + formatMegabytes(snap.memoryTotalMb)
            + QStringLiteral(" · ") + t("serviceMonitorAvailable") + QLatin1Char(' ')
            + formatMegabytes(snap.memoryAvailableMb),
        snap.memoryUsedPercent, memTrend, 100 };
    CardContent disk { t("serviceMonitorDisk") + QLatin1Char(' ')
            + (!snap.diskMount.isEmpty() ? snap.diskMount : QStringLiteral("/")),
        formatPercent(snap.diskUsedPercent),
        formatGigabytes(snap.diskUsedGb) + QStringLiteral(" / ") + formatGigabytes(snap.diskTotalGb)
            + QStringLiteral(" · ") + t("serviceMonitorFree") + QLatin1Char(' ')
            + formatGigabytes(snap.diskAvailableGb),
        snap.diskUsedPercent, diskTrend, 100 };
    // The position in m_cards is fixed here and is what callers of card() rely on: 0 is CPU, 1
    // memory, 2 disk.
    m_cards[0]->setContent(cpu);
    m_cards[1]->setContent(memory);
    m_cards[2]->setContent(disk);

    m_processTitle->setText(t("serviceMonitorTopProcesses"));
    // Shrinking removes the surplus rows with their items; the remaining rows keep theirs, and the
    // loop below fills them with new text.
    m_processes->setRowCount(int(snap.topProcesses.size()));
    const Palette &c = m_theme ? m_theme->colors() : ThemeStore::palette(QStringLiteral("dark"));
    for (int row = 0; row < snap.topProcesses.size(); ++row) {
        const ProcessRow &p = snap.topProcesses[row];
        const QString cells[4]
            = { p.pid, p.command, p.cpuPercent + QLatin1Char('%'), p.memoryPercent + QLatin1Char('%') };
        for (int col = 0; col < 4; ++col) {
            auto *item = m_processes->item(row, col);
            // Cells of newly added rows have no item yet. The table takes ownership of the one set
            // here.
            if (!item) {
                item = new QTableWidgetItem;
                m_processes->setItem(row, col, item);
            }
            item->setText(cells[col]);
            item->setTextAlignment(Qt::AlignVCenter | (col == 1 ? Qt::AlignLeft : Qt::AlignRight));
            item->setForeground(QColor(col == 0 ? c.textDim : c.text));
            // The command column gets just the leftover width, so a long command may be cut; the
            // tooltip gives it in full.
            if (col == 1)
                item->setToolTip(p.command);
        }
    }
    const int rows = int(snap.topProcesses.size());
    // The 2 makes room for the one-pixel border above and below: 5 rows give 5 * 26 + 2 = 132.
    m_processes->setFixedHeight(rows * m_processes->verticalHeader()->defaultSectionSize() + 2);
    m_processes->setVisible(rows > 0);
    m_noProcesses->setText(t("serviceMonitorNoProcesses"));
    m_noProcesses->setVisible(rows == 0);
}

QString MonitorPanel::headerTitle() const
{
    return m_title->text();
}

QString MonitorPanel::headerSubtitle() const
{
    return m_subtitle->text();
}

// Returns the messages in the order they stand in the panel. isHidden() looks at the label's own
// setting, so the result is right even while the panel itself is not on screen, where isVisible()
// would be false.
QStringList MonitorPanel::bodyTexts() const
{
    QStringList texts;
    for (QLabel *l : { m_selectHost, m_disconnected, m_error })
        if (!l->isHidden())
            texts << l->text();
    return texts;
}

bool MonitorPanel::snapshotShown() const
{
    return !m_snapshot->isHidden();
}

QString MonitorPanel::hostName() const
{
    return m_host->text();
}

QString MonitorPanel::osText() const
{
    return m_os->text();
}

// The index must be from 0 to 2, in the order refresh() fills the cards; it is not checked.
MetricCard *MonitorPanel::card(int index) const
{
    return m_cards[index];
}

bool MonitorPanel::noProcessesShown() const
{
    return !m_noProcesses->isHidden();
}

} // namespace corvane::monitor
