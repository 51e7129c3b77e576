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

// The model configuration as the service may show it: never the key itself.
struct ModelConfigView
{
    std::string url;
    std::string model;
    bool apiKeySet = false;
    std::string source; // "runtime" (set over the API), "flags" (the command line) or "none"
};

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

    // The provider for new runs: the one set at run time, else the command line's.
    // Runs already going keep the provider they started with.
    std::shared_ptr<ModelProvider> provider() const;
    // Replaces the run-time configuration; empty when taken, else why not (the URL
    // rule of validateProviderUrl, a missing model name). The timeouts and trust
    // anchors of the command line's configuration carry over.
    std::string configure(const std::string &url, const std::string &model, const std::string &apiKey);
    // Drops the run-time configuration: new runs use the command line's again.
    void clearConfiguration();
    ModelConfigView modelConfig() const;
    // A configuration built the way configure() builds it, for a one-off check.
    ProviderConfig providerConfig(
        const std::string &url, const std::string &model, const std::string &apiKey) const;

private:
    void finished(const std::string &sessionId);

    AgentDeps m_deps;
    AgentOptions m_options;
    std::shared_ptr<ModelProvider> m_flagsProvider;
    mutable std::mutex m_providerMutex;
    std::optional<ProviderConfig> m_runtime;
    std::shared_ptr<ModelProvider> m_runtimeProvider;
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
