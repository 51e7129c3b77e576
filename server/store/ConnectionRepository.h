#pragma once

// Connection profiles. A profile never holds a password or a private key: those arrive
// only inside a connect or test request and stay in memory for that session.

#include "server/util/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::server {

class Database;

struct ConnectionRecord
{
    std::string id;
    std::string name;
    std::string host;
    int port = 22;
    std::string username;
    int authType = 1;
    bool compression = false;
    bool strictHostKeyCheck = true;
    bool jumpEnabled = false;
    std::string jumpConnectionId;
    int connectTimeout = 15;
    int keepaliveInterval = 30;
    std::string startupCommand;
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
};

// Reads the profile fields of a create, update or test body. On a refused value,
// `error` names the field and the record is not usable.
ConnectionRecord connectionFromRequest(const Json &body, std::string &error);

// The `ServiceConnection` reply for a record and its live state.
Json connectionToJson(const ConnectionRecord &record, int status);

class ConnectionRepository
{
public:
    explicit ConnectionRepository(Database &db);

    std::vector<ConnectionRecord> list();
    std::optional<ConnectionRecord> find(const std::string &id);
    ConnectionRecord create(ConnectionRecord record);
    // False when no record has that id.
    bool update(ConnectionRecord &record);
    bool remove(const std::string &id);

private:
    Database &m_db;
};

} // namespace corvane::server
