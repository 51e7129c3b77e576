#pragma once

// The account's audit trail: sign-ins, connects, terminals and the commands run on the
// user's behalf. Entries are written by the service, never by a request body.

#include "server/util/Json.h"

#include <string>

namespace corvane::server {

class Database;

struct AuditEntry
{
    std::string actionType;
    std::string result = "SUCCESS"; // SUCCESS, FAILED or BLOCKED
    std::string connectionId;
    std::string ipAddress;
    std::string detail;
};

class AuditLog
{
public:
    explicit AuditLog(Database &db);

    void record(const AuditEntry &entry);
    // Newest first, at most `limit` entries.
    Json recent(int limit);

private:
    Database &m_db;
};

} // namespace corvane::server
