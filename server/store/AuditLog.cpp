/*
 * Appends audit entries to the audit_log table and reads the newest ones back as JSON. Each write
 * also trims the table, so it stays bounded without a separate cleanup job. Empty optional fields
 * are stored as NULL and are then left out of the JSON instead of appearing as empty strings.
 */
#include "server/store/AuditLog.h"

#include "server/db/Database.h"
#include "server/util/Log.h"
#include "server/util/Time.h"

namespace corvane::server {

namespace {
constexpr std::size_t kMaxDetail = 2000;
// The trim counts back from the highest id: with MAX(id) at 10050, ids up to 50 are deleted and 51
// to 10050 stay.
constexpr int kKeptEntries = 10000;

DbValue optional(const std::string &text)
{
    return text.empty() ? DbValue(nullptr) : DbValue(text);
}
} // namespace

AuditLog::AuditLog(Database &db)
    : m_db(db)
{
}

// A std::exception from the database is logged and swallowed here, so a failed audit write does
// not fail the action being audited.
void AuditLog::record(const AuditEntry &entry)
{
    try {
        std::string detail = entry.detail.substr(0, kMaxDetail);
        // One lock spans the insert and the trim, so they run as a pair.
        auto guard = m_db.lock();
        m_db.run("INSERT INTO audit_log (created_at, action_type, result, connection_id, ip_address, detail) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
            { nowMs(), entry.actionType, entry.result, optional(entry.connectionId),
                optional(entry.ipAddress), optional(detail) });
        // Keep the table bounded; old entries go first.
        m_db.run("DELETE FROM audit_log WHERE id <= (SELECT MAX(id) FROM audit_log) - ?",
            { std::int64_t(kKeptEntries) });
    } catch (const std::exception &e) {
        logLine("audit", std::string("could not record ") + entry.actionType + ": " + e.what());
    }
}

Json AuditLog::recent(int limit)
{
    auto guard = m_db.lock();
    Statement s(m_db.handle(),
        "SELECT id, created_at, action_type, result, connection_id, ip_address, detail "
        "FROM audit_log ORDER BY id DESC LIMIT ?");
    s.bind(1, std::int64_t(limit));
    Json list = Json::array();
    while (s.step()) {
        Json entry = {
            { "id", s.integer(0) },
            { "result", s.text(3) },
            { "actionType", s.text(2) },
            { "createdAt", isoTime(s.integer(1)) },
            { "userId", "local" },
        };
        if (auto v = s.optionalText(4))
            entry["connectionId"] = *v;
        if (auto v = s.optionalText(5))
            entry["ipAddress"] = *v;
        if (auto v = s.optionalText(6))
            entry["detail"] = *v;
        list.push_back(std::move(entry));
    }
    return list;
}

} // namespace corvane::server
