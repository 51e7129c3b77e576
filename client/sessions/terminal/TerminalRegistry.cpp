/*
 * Opens, reconnects and closes terminals, one entry per connection id. openTerminal builds a
 * surface and a channel and ties them together with callbacks: host output goes through the sink
 * to the surface, and keys go from the surface to the channel. removeEntry undoes this in a fixed
 * order, so that late callbacks find nothing to act on. The opening and reconnecting steps are
 * coroutines; after a wait they check that the registry still exists, since it or the entry may
 * have gone meanwhile.
 */
#include "TerminalRegistry.h"

#include "TerminalApi.h"
#include "TerminalConnections.h"

#include "client/core/auth/AuthStore.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/SettingsStore.h"

#include <QPointer>
#include <QTimer>

namespace corvane::terminal {

TerminalRegistry::TerminalRegistry(api::ServiceClient *client, const LanguageStore *language,
    SettingsStore *settings, TerminalConnections *connections, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_language(language)
    , m_settings(settings)
    , m_connections(connections)
{
    // Without settings the family stays empty and the size 0, which openTerminal replaces with its
    // own defaults.
    if (m_settings) {
        m_fontFamily = m_settings->terminalFontFamily();
        m_fontSize = m_settings->terminalFontSize();
        connect(m_settings, &SettingsStore::settingsChanged, this, [this] { applyFont(); });
    }
}

TerminalRegistry::~TerminalRegistry()
{
    if (m_removeAuthListener)
        m_removeAuthListener();
    // Widgets go before their channels; nothing is sent to the service from here (the
    // window-close path sends its own disconnects).
    for (auto &[id, entry] : m_entries) {
        emit entryRemoving(id);
        entry->surface.reset();
    }
}

void TerminalRegistry::setTimings(const ChannelTimings &timings, int sizeCheckMs)
{
    // The values are read when a terminal is opened, so terminals already open keep their old
    // timings.
    m_timings = timings;
    m_sizeCheckMs = sizeCheckMs;
}

void TerminalRegistry::setAuthStore(AuthStore *auth)
{
    // The old listener goes first, so changing the store leaves one listener and passing null
    // leaves none.
    if (m_removeAuthListener)
        m_removeAuthListener();
    m_removeAuthListener = {};
    if (!auth)
        return;
    QPointer<TerminalRegistry> self(this);
    m_removeAuthListener = auth->addUnauthorizedListener([self] {
        if (self)
            self->closeAllTerminals();
    });
}

TerminalEntry *TerminalRegistry::entry(const QString &connectionId)
{
    const auto it = m_entries.find(connectionId);
    // The pointer stays valid until this id is removed; the entries are held by unique_ptr, so
    // adding or removing other ids does not move it.
    return it == m_entries.end() ? nullptr : it->second.get();
}

std::optional<QString> TerminalRegistry::getLiveTerminalSessionId(const QString &connectionId) const
{
    const auto it = m_entries.find(connectionId);
    if (it == m_entries.end())
        return std::nullopt;
    const TerminalChannel *channel = it->second->channel;
    // The flag is tested as well as the session, because reconnectTerminal marks a channel dead
    // without clearing its session here.
    if (channel->disconnected() || !channel->session())
        return std::nullopt;
    return channel->session()->sessionId;
}

QStringList TerminalRegistry::connectionIds() const
{
    // This is a copy, so closeAllTerminals can erase entries while it walks the list.
    QStringList ids;
    for (const auto &[id, entry] : m_entries)
        ids << id;
    return ids;
}

void TerminalRegistry::writeNotice(TerminalEntry &entry, const QString &colour, const QString &text)
{
    entry.surface->writeLine(colour + text + ansi::reset);
}

// The id is taken by value because the coroutine still uses it after the wait, when a caller's
// reference may be gone.
Task<void> TerminalRegistry::openTerminal(QString connectionId)
{
    if (m_opening.contains(connectionId))
        co_return;
    m_opening.insert(connectionId);
    if (TerminalEntry *existing = entry(connectionId)) {
        // A terminal still connecting is left alone and any other is replaced. That is why
        // reconnectTerminal, which sets the connecting flag itself, has to destroy the old entry
        // before it calls this.
        if (existing->channel->connecting()) {
            m_opening.remove(connectionId);
            co_return;
        }
        destroyTerminal(connectionId);
    }
    if (!m_factory || (m_hasArea && !m_hasArea())) {
        m_opening.remove(connectionId);
        co_return;
    }

    auto created = std::make_unique<TerminalEntry>();
    TerminalEntry *e = created.get();
    e->connectionId = connectionId;
    e->surface = m_factory();
    e->surface->setTerminalFont(m_fontFamily.isEmpty() ? QStringLiteral("JetBrains Mono") : m_fontFamily,
        m_fontSize > 0 ? m_fontSize : 13);

    QPointer<TerminalRegistry> self(this);
    ChannelSink sink;
    TerminalSurface *surface = e->surface.get();
    // These callbacks hold the bare surface pointer, so the channel must not write through them
    // once removeEntry has reset the surface.
    sink.write = [surface](const QString &text) { surface->write(text); };
    sink.writeLine = [surface](const QString &text) { surface->writeLine(text); };
    sink.refreshConnections = [self] {
        if (self && self->m_connections)
            self->m_connections->refreshConnections();
    };
    sink.reconnect = [self, connectionId] {
        if (self)
            self->reconnectTerminal(connectionId).detach();
    };
    e->channel = new TerminalChannel(m_client, m_language, connectionId, sink, m_timings, this);
    TerminalChannel *channel = e->channel;
    connect(channel, &TerminalChannel::sessionChanged, this, [this, connectionId, channel] {
        // A resize while the session was opening was not reported (there was nothing to
        // report it to): catch up now, or the remote pty keeps the old size.
        if (channel->session())
            checkSize(connectionId);
        emit sessionChanged(connectionId);
        emit entryChanged(connectionId);
    });
    connect(channel, &TerminalChannel::disconnectedWith, this, [this, connectionId](const QString &reason) {
        // The channel is dead already; the user learns why and how to go on.
        TerminalEntry *dead = entry(connectionId);
        if (!dead)
            return;
        emit sessionChanged(connectionId);
        writeNotice(*dead, ansi::yellow,
            QStringLiteral("\r\n*** ") + reason + QStringLiteral("，按 Enter 重新连接 ***"));
        emit entryChanged(connectionId);
    });
    // The timer is a child of the channel and is deleted with it.
    e->sizeCheck = new QTimer(channel);
    e->sizeCheck->setSingleShot(true);
    e->sizeCheck->setInterval(m_sizeCheckMs);
    connect(e->sizeCheck, &QTimer::timeout, this, [this, connectionId] { checkSize(connectionId); });

    // The entry is stored before the signal so that slots can look it up. The fit comes after it,
    // because a view places the widget in that slot and the grid is sized from the widget.
    m_entries[connectionId] = std::move(created);
    emit entryCreated(connectionId);
    surface->fit();
    // Recording the opening size lets checkSize stay quiet until the grid differs from it.
    e->lastSentCols = surface->cols();
    e->lastSentRows = surface->rows();

    // Enter on a dead terminal reconnects instead of reaching the widget.
    surface->keyFilter = [self, channel, connectionId](int key, Qt::KeyboardModifiers) {
        // While a reconnect runs, both flags are set, so a further Enter fails this test and does
        // not ask for another one.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && channel->disconnected()
            && !channel->connecting()) {
            if (self)
                self->reconnectTerminal(connectionId).detach();
            return true;
        }
        return false;
    };
    surface->onData = [channel](const QString &data) { channel->sendInput(data); };
    QTimer *sizeCheck = e->sizeCheck;
    // Changes within the check's delay are absorbed by the check already scheduled.
    surface->onResized = [sizeCheck] {
        // The timer is not restarted: with the default 300 ms, resizes at 0, 100 and 250 ms lead
        // to one check at 300, which reads the size of that moment.
        if (!sizeCheck->isActive())
            sizeCheck->start();
    };
    emit entryChanged(connectionId);

    // The terminal may be destroyed during the wait, so the channel is reached through a guard
    // afterwards and neither the entry nor the surface is touched again.
    QPointer<TerminalChannel> guard(channel);
    co_await channel->open(surface->cols(), surface->rows());
    if (!self)
        co_return;
    if (guard)
        guard->setConnecting(false);
    m_opening.remove(connectionId);
    emit entryChanged(connectionId);
}

void TerminalRegistry::checkSize(const QString &connectionId)
{
    TerminalEntry *e = entry(connectionId);
    // Without a session there is nobody to tell; the sessionChanged handler calls this again once
    // one exists.
    if (!e || !e->channel->session())
        return;
    e->surface->fit();
    const int cols = e->surface->cols();
    const int rows = e->surface->rows();
    if (cols <= 0 || rows <= 0 || (cols == e->lastSentCols && rows == e->lastSentRows))
        return;
    e->lastSentCols = cols;
    e->lastSentRows = rows;
    e->channel->reportSize(cols, rows);
}

void TerminalRegistry::applyFont()
{
    const QString family = m_settings->terminalFontFamily();
    const int size = m_settings->terminalFontSize();
    // The signal also fires for settings other than the font, and those must not refit the
    // terminals.
    if (family == m_fontFamily && size == m_fontSize)
        return;
    m_fontFamily = family;
    m_fontSize = size;
    for (auto &[id, e] : m_entries) {
        e->surface->setTerminalFont(family, size);
        e->surface->fit();
        if (const auto &session = e->channel->session()) {
            // The size is sent at once and noted as sent, so a check that the refit schedules
            // finds no difference. Without a session the note stays old, and the check made when
            // the session arrives reports the new size.
            e->lastSentCols = e->surface->cols();
            e->lastSentRows = e->surface->rows();
            if (m_client)
                resizeTerminal(m_client, session->sessionId, e->lastSentCols, e->lastSentRows).detach();
        }
    }
}

void TerminalRegistry::removeEntry(const QString &connectionId, bool closeChannel)
{
    if (!entry(connectionId))
        return;
    // Views take the widget off the screen while the entry can still be looked up.
    emit entryRemoving(connectionId);
    // The lookup comes after the signal because a slot may have removed the entry itself.
    const auto it = m_entries.find(connectionId);
    if (it == m_entries.end())
        return;
    // The entry leaves the map before the channel closes, so a disconnectedWith handler run by the
    // close finds no entry and writes no notice.
    std::unique_ptr<TerminalEntry> e = std::move(it->second);
    m_entries.erase(it);
    if (closeChannel)
        e->channel->close();
    // The callbacks hold the channel pointer and must be gone before the channel is.
    e->surface->onData = nullptr;
    e->surface->onResized = nullptr;
    e->surface->keyFilter = nullptr;
    e->surface.reset();
    // Deletion is deferred because the channel may be further up the call stack, for example
    // through its reconnect callback. Its signals are cut below, or a late one could act on a new
    // terminal with the same id.
    e->channel->deleteLater();
    QObject::disconnect(e->channel, nullptr, this, nullptr);
}

void TerminalRegistry::destroyTerminal(const QString &connectionId)
{
    if (!entry(connectionId))
        return;
    removeEntry(connectionId, true);
    emit sessionChanged(connectionId);
    emit entryChanged(connectionId);
}

void TerminalRegistry::markTerminalDisconnected(const QString &connectionId, const QString &reason)
{
    if (TerminalEntry *e = entry(connectionId))
        e->channel->disconnect(reason);
}

Task<void> TerminalRegistry::reconnectTerminal(QString connectionId)
{
    QPointer<TerminalRegistry> self(this);
    if (TerminalEntry *e = entry(connectionId)) {
        if (e->channel->connecting())
            co_return;
        // Connecting turns away a second reconnect; the dead flag makes getLiveTerminalSessionId
        // answer with nothing during the attempt.
        e->channel->setConnecting(true);
        e->channel->setDisconnectedFlag(true);
        emit sessionChanged(connectionId);
        writeNotice(*e, ansi::yellow,
            QStringLiteral("\r\n") + m_language->translate(QStringLiteral("reconnectingSsh")));
        emit entryChanged(connectionId);
    }
    const bool connected = m_connections ? co_await m_connections->reconnect(connectionId) : false;
    if (!self)
        co_return;
    // The entry may have been closed or replaced during the wait, so it is looked up anew.
    TerminalEntry *e = entry(connectionId);
    if (!connected) {
        if (e) {
            // The dead flag stays set, so Enter can try again.
            e->channel->setConnecting(false);
            writeNotice(*e, ansi::red,
                QStringLiteral("\r\n") + m_language->translate(QStringLiteral("reconnectFailed")));
            emit entryChanged(connectionId);
        }
        co_return;
    }
    if (e) {
        writeNotice(*e, ansi::green,
            QStringLiteral("\r\n") + m_language->translate(QStringLiteral("reopeningTerminal")));
        destroyTerminal(connectionId);
    }
    co_await openTerminal(connectionId);
}

void TerminalRegistry::closeAllTerminals()
{
    const QStringList ids = connectionIds();
    for (const QString &id : ids) {
        // Slots of entryRemoving then already see a terminal without a live session.
        if (TerminalEntry *e = entry(id))
            e->channel->setDisconnectedFlag(true);
        removeEntry(id, true);
        emit entryChanged(id);
    }
    m_opening.clear();
    // These signals wait until the whole list is removed, so a slot for one id does not find a
    // later one still live.
    for (const QString &id : ids)
        emit sessionChanged(id);
}

Task<bool> TerminalConnections::reconnect(QString id)
{
    return connectTo(std::move(id));
}

} // namespace corvane::terminal
