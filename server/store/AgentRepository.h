#pragma once

// Chat sessions of the agents and their stored messages, plus the day's AI usage that
// the billing status reports.

#include "server/util/Json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::server {

class Database;

// The local plan's AI credits per day; each model round of an agent run uses one.
inline constexpr int kDailyAiQuota = 1000;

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
    // Returns the new message's id.
    std::int64_t addMessage(const std::string &sessionId, const std::string &role, const std::string &content,
        const std::string &runId);
    void setMessageContent(std::int64_t messageId, const std::string &content);
    // One stored step of an assistant message (a streamed event of its run).
    void addStep(std::int64_t messageId, const std::string &stepType, int stepIndex, const Json &output);

    // The action a run paused on, kept until the session's next run settles it.
    void setPendingAction(const std::string &sessionId, const Json &action);
    std::optional<Json> pendingAction(const std::string &sessionId);
    void clearPendingAction(const std::string &sessionId);

    int usedToday();
    void countRequest();

private:
    Database &m_db;
};

} // namespace corvane::server
