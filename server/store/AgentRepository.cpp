/*
 * Stores agent chats in the database and returns them as JSON: sessions own messages, messages own
 * steps, and a session can hold one pending action. Reads take the database lock and step a
 * Statement on the raw handle, while writes go through run(). A chat starts with createSession(),
 * and addMessage() then returns the message id that setMessageContent() and addStep() need. Each
 * added message also moves its session's update time, which is what sessions() sorts by. A
 * separate counter per UTC day tracks requests.
 */
#include "server/store/AgentRepository.h"

#include "server/db/Database.h"
#include "server/util/Crypto.h"
#include "server/util/Time.h"
#include "server/util/Utf8.h"

namespace corvane::server {

namespace {
// readSession() reads these columns by position, so a change in their order must be made there
// too. The message count is computed by the subquery on each read, so no stored counter has to be
// kept in step.
#define SESSION_SELECT                                                                                       \
    "SELECT s.id, s.agent_type, s.title, s.created_at, s.updated_at, "                                       \
    "(SELECT COUNT(*) FROM agent_messages m WHERE m.session_id = s.id) FROM agent_sessions s "

Json readSession(const Statement &s)
{
    return {
        { "id", s.text(0) },
        { "agentType", s.text(1) },
        { "title", s.text(2) },
        { "messageCount", s.integer(5) },
        { "createdAt", isoTime(s.integer(3)) },
        { "updatedAt", isoTime(s.integer(4)) },
    };
}
} // namespace

AgentRepository::AgentRepository(Database &db)
    : m_db(db)
{
}

Json AgentRepository::catalogue()
{
    return Json::array({
        { { "agentType", "ssh_ops" }, { "displayName", "SSH Ops" }, { "enabled", true },
            { "description", "Operations assistant for the connected hosts" } },
    });
}

// Looks only at the type name, so an entry with `enabled` false would still count as known.
bool AgentRepository::isKnownAgent(const std::string &agentType)
{
    for (const auto &agent : catalogue()) {
        if (agent["agentType"] == agentType)
            return true;
    }
    return false;
}

Json AgentRepository::createSession(const std::string &agentType)
{
    std::string id = randomUuid();
    std::int64_t now = nowMs();
    // Held across the insert and the read back, so no other thread using this lock can remove the
    // row before the result is dereferenced. session() locks again on the same thread, so the lock
    // must be re-entrant.
    auto guard = m_db.lock();
    m_db.run(
        "INSERT INTO agent_sessions (id, agent_type, title, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
        { id, agentType, std::string("新会话"), now, now });
    return *session(id);
}

Json AgentRepository::sessions(const std::string &agentType, int limit)
{
    // Declared before the statement, so the statement is destroyed first and the handle is not
    // used after the lock is released.
    auto guard = m_db.lock();
    Statement s(m_db.handle(),
        agentType.empty() ? SESSION_SELECT "ORDER BY s.updated_at DESC, s.position DESC LIMIT ?"
                          : SESSION_SELECT
            "WHERE s.agent_type = ? ORDER BY s.updated_at DESC, s.position DESC LIMIT ?");
    // The limit is parameter 1 without a type filter and parameter 2 with one.
    int index = 1;
    if (!agentType.empty())
        s.bind(index++, agentType);
    s.bind(index, std::int64_t(limit));
    Json list = Json::array();
    while (s.step())
        list.push_back(readSession(s));
    return list;
}

std::optional<Json> AgentRepository::session(const std::string &id)
{
    auto guard = m_db.lock();
    Statement s(m_db.handle(), SESSION_SELECT "WHERE s.id = ?");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readSession(s);
}

Json AgentRepository::messages(const std::string &sessionId, int limit)
{
    auto guard = m_db.lock();
    // The newest `limit` messages, returned oldest first.
    Statement s(m_db.handle(),
        "SELECT id, role, content, run_id, created_at FROM (SELECT * FROM agent_messages WHERE session_id = "
        "? "
        "ORDER BY id DESC LIMIT ?) ORDER BY id");
    // With ids 1 to 5 and a limit of 2, the inner query picks 5 and 4, and the outer one returns
    // 4, 5.
    s.bind(1, sessionId).bind(2, std::int64_t(limit));
    Json list = Json::array();
    while (s.step()) {
        Json message = { { "id", s.integer(0) }, { "role", s.text(1) }, { "content", s.text(2) },
            { "createdAt", isoTime(s.integer(4)) } };
        if (auto run = s.optionalText(3))
            message["runId"] = *run;
        list.push_back(std::move(message));
    }
    // The steps of each message, in the order they were stored.
    for (auto &message : list) {
        Statement steps(m_db.handle(),
            "SELECT id, step_type, step_index, output_json FROM agent_steps WHERE message_id = ? ORDER BY "
            "id");
        steps.bind(1, message["id"].get<std::int64_t>());
        Json stored = Json::array();
        while (steps.step()) {
            stored.push_back({ { "id", steps.integer(0) }, { "stepType", steps.text(1) },
                { "stepIndex", steps.integer(2) }, { "outputJson", steps.text(3) } });
        }
        // A message without steps gets no "steps" key at all, just as one without a run gets no
        // "runId".
        if (!stored.empty())
            message["steps"] = std::move(stored);
    }
    return list;
}

void AgentRepository::setMessageContent(std::int64_t messageId, const std::string &content)
{
    m_db.run("UPDATE agent_messages SET content = ? WHERE id = ?", { content, messageId });
}

void AgentRepository::addStep(
    std::int64_t messageId, const std::string &stepType, int stepIndex, const Json &output)
{
    m_db.run("INSERT INTO agent_steps (message_id, step_type, step_index, output_json) VALUES (?, ?, ?, ?)",
        { messageId, stepType, std::int64_t(stepIndex), dumpJson(output) });
}

// Replaces the session's earlier action, if there is one. The conflict clause needs a unique key
// on session_id.
void AgentRepository::setPendingAction(const std::string &sessionId, const Json &action)
{
    m_db.run("INSERT INTO agent_pending_actions (session_id, action_json, created_at) VALUES (?, ?, ?) "
             "ON CONFLICT(session_id) DO UPDATE SET action_json = excluded.action_json, created_at = "
             "excluded.created_at",
        { sessionId, dumpJson(action), nowMs() });
}

// Reading leaves the action in place; it stays until clearPendingAction() or a newer action
// replaces it.
std::optional<Json> AgentRepository::pendingAction(const std::string &sessionId)
{
    auto guard = m_db.lock();
    Statement s(m_db.handle(), "SELECT action_json FROM agent_pending_actions WHERE session_id = ?");
    s.bind(1, sessionId);
    if (!s.step())
        return std::nullopt;
    return parseJson(s.text(0));
}

void AgentRepository::clearPendingAction(const std::string &sessionId)
{
    m_db.run("DELETE FROM agent_pending_actions WHERE session_id = ?", { sessionId });
}

std::int64_t AgentRepository::addMessage(const std::string &sessionId, const std::string &role,
    const std::string &content, const std::string &runId)
{
    std::int64_t now = nowMs();
    // The message, the title and the update time are committed together.
    Transaction transaction(m_db);
    m_db.run(
        "INSERT INTO agent_messages (session_id, role, content, run_id, created_at) VALUES (?, ?, ?, ?, ?)",
        { sessionId, role, content, runId.empty() ? DbValue(nullptr) : DbValue(runId), now });
    // Read straight after the insert, before other statements run.
    std::int64_t id = m_db.lastInsertId();
    // The first user message names an untitled session, as the chat list shows it.
    if (role == "user") {
        std::string title = utf8Prefix(content, 60);
        // Matches only while the title is still the placeholder createSession() wrote, so the two
        // literals must stay identical.
        m_db.run(
            "UPDATE agent_sessions SET title = ? WHERE id = ? AND title = '新会话'", { title, sessionId });
    }
    m_db.run("UPDATE agent_sessions SET updated_at = ? WHERE id = ?", { now, sessionId });
    transaction.commit();
    return id;
}

// A day without a row counts as 0, so the count starts afresh at midnight UTC without a reset.
int AgentRepository::usedToday()
{
    auto guard = m_db.lock();
    Statement s(m_db.handle(), "SELECT used FROM ai_usage WHERE day = ?");
    s.bind(1, utcDay(nowMs()));
    return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

void AgentRepository::countRequest()
{
    // The day's first request inserts 1 and the next makes it 2, in one statement, so no count is
    // lost between a read and a write.
    m_db.run("INSERT INTO ai_usage (day, used) VALUES (?, 1) ON CONFLICT(day) DO UPDATE SET used = used + 1",
        { utcDay(nowMs()) });
}

} // namespace corvane::server
