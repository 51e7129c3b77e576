#pragma once

// Agent runs: one reasoning-and-acting loop per request, streamed to the client as
// newline-delimited JSON events and stored as steps of the run's assistant message.
// At most one run per chat session; a run stops when the client cancels it or goes away.

#include "server/agent/AgentOptions.h"
#include "server/agent/ModelProvider.h"
#include "server/http/HttpTypes.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::server {
class AgentRepository;
class AuditLog;
class ConnectionRepository;
class Router;
class SessionRegistry;
class TerminalManager;
} // namespace corvane::server

namespace corvane::server::agent {

struct AgentDeps
{
    AgentRepository &agents;
    AuditLog &audit;
    TerminalManager &terminals;
    SessionRegistry &sessions;
    ConnectionRepository &connections;
};

struct RunState;

class AgentRuns
{
public:
    AgentRuns(AgentDeps deps, AgentOptions options);
    ~AgentRuns();

    // Starts a run for the request body and returns its event stream.
    HttpResponse start(const Json &body, const std::string &peer);
    // Stops the session's run; false when none runs.
    bool cancel(const std::string &sessionId);
    // Stops every run and waits for them to end.
    void shutdown();

    const AgentOptions &options() const { return m_options; }

private:
    void finished(const std::string &sessionId);

    AgentDeps m_deps;
    AgentOptions m_options;
    std::unique_ptr<ModelProvider> m_provider;
    std::mutex m_mutex;
    std::condition_variable m_allDone;
    std::map<std::string, std::shared_ptr<RunState>> m_runs;
    bool m_stopping = false;
};

void registerAgentRunRoutes(Router &router, AgentRuns &runs);

// The user message without the server-context line the client puts in front of it.
std::string stripServerContext(const std::string &message);
// The command of the first ```bash block after `marker`, trimmed; empty when there is none.
std::string markerCommand(const std::string &text, const std::string &marker);

} // namespace corvane::server::agent
