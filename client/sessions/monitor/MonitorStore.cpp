/*
 * Loads the figures of the selected connection and decides when to do so. Opening the panel, a new
 * selection and a change of link state go the same way: raise m_generation, zero m_inFlight, start
 * a detached load(), then set the timer, whose timeout starts another load(). After its wait,
 * load() drops the answer if m_generation has moved, else takes in the snapshot or the error and
 * emits changed(), and views read the state back through the getters. Closing stops the timer and
 * empties the trend but keeps the last snapshot.
 */
#include "MonitorStore.h"

#include "MonitorApi.h"

#include "client/core/api/ServiceClient.h"
#include "client/core/i18n/LanguageStore.h"

#include <QTimer>

namespace corvane::monitor {

using terminal::LinkState;

MonitorStore::MonitorStore(api::ServiceClient *client, terminal::TerminalConnections *connections,
    const LanguageStore *language, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_connections(connections)
    , m_language(language)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] { load().detach(); });
    connect(m_connections, &terminal::TerminalConnections::currentConnectionChanged, this,
        &MonitorStore::onCurrentChanged);
    connect(m_connections, &terminal::TerminalConnections::connectionChanged, this,
        &MonitorStore::onConnectionChanged);
    // error() translates when it is called, so after a language change this signal is enough to
    // make views read it again.
    if (m_language)
        connect(m_language, &LanguageStore::languageChanged, this, &MonitorStore::changed);
}

MonitorStore::~MonitorStore() = default;

void MonitorStore::setRefreshInterval(int ms)
{
    m_timer->setInterval(ms);
}

int MonitorStore::refreshInterval() const
{
    return m_timer->interval();
}

bool MonitorStore::refreshing() const
{
    return m_timer->isActive();
}

std::optional<terminal::ConnectionInfo> MonitorStore::connection() const
{
    const std::optional<QString> id = m_connections->currentConnectionId();
    return id ? m_connections->connectionInfo(*id) : std::nullopt;
}

bool MonitorStore::connected() const
{
    const auto info = connection();
    return info && info->state == LinkState::Connected;
}

QString MonitorStore::connectionHost() const
{
    const std::optional<QString> id = m_connections->currentConnectionId();
    return id ? m_connections->connectionHost(*id) : QString();
}

QString MonitorStore::error() const
{
    if (!m_errorKey.isEmpty())
        return m_language ? m_language->t(m_errorKey) : m_errorKey;
    return m_errorText;
}

// Key and text exclude each other: error() prefers the key, so setting a key drops the text, and
// load() clears both before it stores a text from the service.
void MonitorStore::setErrorKey(const QString &key)
{
    m_errorKey = key;
    m_errorText.clear();
}

void MonitorStore::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    ++m_generation;
    m_inFlight = 0;
    if (!open) {
        m_timer->stop();
        // The trend belongs to one look at the panel.
        m_history.clear();
        emit changed();
        return;
    }
    const auto info = connection();
    // Reopening on the same connection keeps its last snapshot on show until the new load answers;
    // another connection starts empty.
    if (!info || info->id != m_connectionId)
        restart();
    m_wasConnected = connected();
    load().detach();
    updateTimer(true);
    emit changed();
}

void MonitorStore::restart()
{
    const auto info = connection();
    m_connectionId = info ? info->id : QString();
    m_snapshot.reset();
    m_errorKey.clear();
    m_errorText.clear();
    m_history.clear();
    ++m_generation;
    m_inFlight = 0;
}

void MonitorStore::onCurrentChanged()
{
    if (!m_open)
        return;
    restart();
    m_wasConnected = connected();
    load().detach();
    updateTimer(true);
    emit changed();
}

void MonitorStore::onConnectionChanged(const QString &id)
{
    if (!m_open || id != m_connectionId)
        return;
    const bool now = connected();
    // A flip between connected and not connected reloads; other changes to the connection just
    // reach the emit below.
    if (now != m_wasConnected) {
        m_wasConnected = now;
        ++m_generation;
        m_inFlight = 0;
        load().detach();
        updateTimer(false);
    }
    emit changed(); // the header shows the connection's title
}

void MonitorStore::updateTimer(bool restartCountdown)
{
    // start() on a running QTimer begins the interval anew, so true puts the next timed load a
    // full interval after the one just started, while false leaves a running countdown alone.
    const bool run = m_open && connected();
    if (!run)
        m_timer->stop();
    else if (restartCountdown || !m_timer->isActive())
        m_timer->start();
}

Task<void> MonitorStore::load()
{
    const auto info = connection();
    if (!info)
        co_return;
    if (info->state != LinkState::Connected) {
        setErrorKey(QStringLiteral("serviceMonitorConnectFirst"));
        m_snapshot.reset();
        emit changed();
        co_return;
    }
    const int generation = m_generation;
    // A counter rather than a flag, since the timer can start a second load before the first has
    // answered; loading() then holds until both have ended.
    ++m_inFlight;
    m_errorKey.clear();
    m_errorText.clear();
    emit changed();

    // The store can be destroyed while the coroutine waits, so self has to be tested before a
    // member is touched after co_await.
    QPointer<MonitorStore> self(this);
    api::ApiEnvelope reply;
    std::optional<QString> thrown;
    try {
        // The empty message ends up as the general key serviceMonitorCollectFailed below.
        if (!m_client)
            throw std::runtime_error("");
        reply = co_await fetchMonitorSnapshot(m_client, info->id);
    } catch (const std::exception &e) {
        thrown = QString::fromUtf8(e.what());
    }
    // m_inFlight is not lowered on this path: the code that raised m_generation has already set it
    // to 0, so lowering it would give -1 or cancel out a newer load.
    if (!self || generation != m_generation)
        co_return; // the panel, the connection or its state moved on meanwhile
    --m_inFlight;
    if (thrown) {
        if (thrown->isEmpty())
            setErrorKey(QStringLiteral("serviceMonitorCollectFailed"));
        else
            m_errorText = *thrown;
    } else if (reply.ok() && !reply.data.is_null()) {
        m_snapshot = MonitorSnapshot::fromJson(reply.data);
        m_history.push_back(
            { m_snapshot->firstLoad(), m_snapshot->memoryUsedPercent, m_snapshot->diskUsedPercent });
        while (m_history.size() > kHistorySize)
            m_history.pop_front();
    } else if (!reply.ok()) {
        if (reply.info.isEmpty())
            setErrorKey(QStringLiteral("serviceMonitorCollectFailed"));
        else
            m_errorText = reply.info;
    }
    // A success without data changes nothing: there is nothing to show instead.
    emit changed();
}

} // namespace corvane::monitor
