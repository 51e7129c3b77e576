/*
 * Keeps the map of terminals and a sweeper thread that wakes about once a second to end idle ones
 * and drop finished ones. open() starts the shell before the terminal enters the map, so find()
 * hands out only terminals whose shell id is set. m_mutex guards the map and the stop flag; it is
 * released before a terminal is closed, because closing runs the terminal's notifier, which may
 * call back into the manager.
 */
#include "server/terminal/TerminalManager.h"

#include "server/ssh/SessionRegistry.h"
#include "server/store/AuditLog.h"
#include "server/store/ConnectionRepository.h"
#include "server/util/Crypto.h"

#include <algorithm>

namespace corvane::server {

TerminalManager::TerminalManager(SessionRegistry &sessions, ConnectionRepository &connections,
    AuditLog &audit, std::chrono::seconds idleTimeout)
    : m_sessions(sessions)
    , m_connections(connections)
    , m_audit(audit)
    , m_idleTimeout(idleTimeout)
{
    // Started in the body, once the members sweep() reads have been initialised.
    m_sweeper = std::thread([this] { sweep(); });
}

TerminalManager::~TerminalManager()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopSignal.notify_all();
    // Joined without m_mutex, which the sweeper needs in order to see the flag and leave.
    m_sweeper.join();
    std::map<std::string, std::shared_ptr<Terminal>> terminals;
    {
        std::lock_guard lock(m_mutex);
        terminals.swap(m_terminals);
    }
    for (auto &[id, terminal] : terminals)
        terminal->close(Terminal::End::Closed);
}

TerminalManager::Opened TerminalManager::open(
    const std::string &connectionId, int cols, int rows, const std::string &ip)
{
    auto session = m_sessions.session(connectionId);
    if (!session || !session->isAlive())
        return { nullptr, kNotConnected };
    // A request for 0 by 0 opens as 10 by 2.
    cols = std::clamp(cols, 10, 1000);
    rows = std::clamp(rows, 2, 500);
    auto terminal = std::make_shared<Terminal>(randomUuid(), connectionId, session);
    std::string error;
    int shellId = session->openShell(cols, rows, terminal, error);
    if (shellId == 0)
        return { nullptr, error };
    // write() addresses the shell by this id, so it must be set before the startup command is
    // sent.
    terminal->setShellId(shellId);
    if (auto record = m_connections.find(connectionId); record && !record->startupCommand.empty())
        terminal->write(record->startupCommand + "\n");
    {
        std::lock_guard lock(m_mutex);
        m_terminals[terminal->id()] = terminal;
    }
    m_audit.record({ "TERMINAL_OPEN", "SUCCESS", connectionId, ip, "session " + terminal->id() });
    return { terminal, {} };
}

std::shared_ptr<Terminal> TerminalManager::find(const std::string &id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_terminals.find(id);
    return it == m_terminals.end() ? nullptr : it->second;
}

bool TerminalManager::close(const std::string &id, Terminal::End reason, const std::string &ip)
{
    std::shared_ptr<Terminal> terminal;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_terminals.find(id);
        if (it == m_terminals.end())
            return false;
        terminal = it->second;
        // Whoever erases the entry does the closing, so of two callers with the same id the second
        // gets false and records nothing.
        m_terminals.erase(it);
    }
    terminal->close(reason);
    m_audit.record({ "TERMINAL_CLOSE", "SUCCESS", terminal->connectionId(), ip,
        "session " + id + (reason == Terminal::End::IdleTimeout ? " (idle timeout)" : "") });
    return true;
}

void TerminalManager::forgetIfDone(const std::string &id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_terminals.find(id);
    // An ended terminal with bytes left stays findable so they can be taken. The terminal's lock
    // is taken inside m_mutex here, so a terminal must not call the manager while holding its own.
    if (it != m_terminals.end() && it->second->end() != Terminal::End::None
        && !it->second->hasPendingOutput())
        m_terminals.erase(it);
}

std::size_t TerminalManager::count()
{
    std::lock_guard lock(m_mutex);
    return m_terminals.size();
}

void TerminalManager::sweep()
{
    std::unique_lock lock(m_mutex);
    // Tested again after each pass, so a stop signalled while the lock was free for closing is not
    // missed.
    while (!m_stopping) {
        m_stopSignal.wait_for(lock, std::chrono::seconds(1));
        if (m_stopping)
            break;
        auto now = Terminal::Clock::now();
        // Ids are collected first, since close() locks m_mutex and erases from the map being
        // walked. One closed by somebody else in the meantime just makes close() return false.
        std::vector<std::string> idle;
        for (auto it = m_terminals.begin(); it != m_terminals.end();) {
            auto &terminal = it->second;
            // Sessions that ended and whose output nobody came for are let go after a while.
            if (terminal->end() != Terminal::End::None
                && now - terminal->lastActivity() > std::chrono::minutes(2)) {
                it = m_terminals.erase(it);
                continue;
            }
            if (m_idleTimeout.count() > 0 && terminal->end() == Terminal::End::None
                && now - terminal->lastActivity() > m_idleTimeout)
                idle.push_back(it->first);
            ++it;
        }
        lock.unlock();
        for (const auto &id : idle)
            close(id, Terminal::End::IdleTimeout, {});
        lock.lock();
    }
}

} // namespace corvane::server
