#pragma once

// Chat sessions of the agents and their stored messages, plus the day's AI usage that
// the billing status reports.

#include "server/util/Json.h"

#include <optional>
#include <string>

namespace corvane::server {

class Database;

class AgentRepository
{
public:
    explicit AgentRepository(Database &db);

    // The agents this service offers (the catalogue).
    static Json catalogue();
    static bool isKnownAgent(const std::string &agentType);

    Json createSession(const std::string &agentType);
    Json sessions(const std::string &agentType, int limit);
    std::optional<Json> session(const std::string &id);
    Json messages(const std::string &sessionId, int limit);
    void addMessage(const std::string &sessionId, const std::string &role, const std::string &content,
        const std::string &runId);

    int usedToday();
    void countRequest();

private:
    Database &m_db;
};

} // namespace corvane::server
