#include "server/Service.h"

#include "server/agent/AgentRuns.h"
#include "server/api/HandoffStore.h"
#include "server/api/ServiceContext.h"
#include "server/db/Database.h"
#include "server/files/FileApi.h"
#include "server/http/HttpServer.h"
#include "server/http/PeerUser.h"
#include "server/http/Router.h"
#include "server/ssh/SessionRegistry.h"
#include "server/store/AgentRepository.h"
#include "server/store/AuditLog.h"
#include "server/store/ConnectionRepository.h"
#include "server/store/HostKeyStore.h"
#include "server/store/Schema.h"
#include "server/store/TokenStore.h"
#include "server/store/VaultRepository.h"
#include "server/terminal/TerminalManager.h"
#include "server/util/DataDir.h"

#include <libssh/libssh.h>

#include <cstdlib>
#include <mutex>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane::server {

namespace {
// glibc gives each thread that allocates while others do an arena of its own, up to eight
// per core, and keeps what a burst of transfers on dozens of pool threads spread over them:
// a soak of concurrent transfers left the service three times its size, mostly free but
// fragmented. Two arenas keep it near its baseline at no cost to transfer speed (measured
// with the transfer bench). A MALLOC_ARENA_MAX in the environment still decides.
void limitMallocArenas()
{
#if defined(__GLIBC__)
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);
#endif
}

std::string urlHost(const std::string &address)
{
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}
} // namespace

struct Service::Impl
{
    ServiceOptions options;
    Database db;
    TokenStore tokens;
    ConnectionRepository connections;
    HostKeyStore hostKeys;
    AuditLog audit;
    VaultRepository vault;
    AgentRepository agents;
    HandoffStore handoffs;
    SessionRegistry sessions;
    TerminalManager terminals;
    agent::AgentRuns agentRuns;
    ServiceContext context;
    Router router;
    HttpServer http;
    std::uint16_t port = 0;
    // Held by stop() until the sessions have ended: run() returns as soon as the HTTP
    // loop stops, and the service must not be torn down under a stop still under way.
    std::mutex stopping;

    explicit Impl(ServiceOptions o)
        : options(std::move(o))
        , db(prepareDataDir(options.dataDir))
        , tokens((migrateSchema(db), db), std::int64_t(options.tokenLifetimeDays) * 86400000)
        , connections(db)
        , hostKeys(db)
        , audit(db)
        , vault(db)
        , agents(db)
        , sessions(connections, hostKeys, audit)
        , terminals(sessions, connections, audit, std::chrono::seconds(options.idleTimeoutSeconds))
        , agentRuns({ agents, audit, terminals, sessions, connections }, options.agent)
        , context { tokens, connections, sessions, terminals, audit, vault, agents, handoffs, {},
            options.autoApprove }
        , router([this](const std::string &token) { return tokens.isValid(token); })
        , http(router, tokens, terminals)
    {
        http.setPeerUserCheck(systemPeerUserCheck());
        registerAuthRoutes(router, context);
        registerConnectionRoutes(router, context);
        registerTerminalRoutes(router, context);
        registerAccountRoutes(router, context);
        agent::registerAgentRunRoutes(router, agentRuns);
        registerFileRoutes(router, context, FileApiOptions { options.uploadLimitBytes });
    }
};

Service::Service(ServiceOptions options)
{
    limitMallocArenas();
    ssh_init();
    m = std::make_unique<Impl>(std::move(options));
}

Service::~Service()
{
    {
        std::lock_guard wait(m->stopping); // a stop() on another thread finishes first
    }
    m->http.stop();
    m->agentRuns.shutdown(); // runs hold streams that the HTTP workers wait on
    m.reset();
    ssh_finalize();
}

std::uint16_t Service::listen()
{
    m->port = m->http.listen(m->options.listenAddress, m->options.port);
    m->context.publicUrl = baseUrl();
    return m->port;
}

void Service::run()
{
    m->http.run();
}

void Service::stop()
{
    std::lock_guard lock(m->stopping);
    m->http.stop();
    // Requests waiting on a session (exec, the monitor) end now instead of at their bound.
    m->sessions.shutdownAll();
}

std::string Service::baseUrl() const
{
    return "http://" + urlHost(m->options.listenAddress) + ":" + std::to_string(m->port);
}

TokenStore &Service::tokens()
{
    return m->tokens;
}

SessionRegistry &Service::sessions()
{
    return m->sessions;
}

TerminalManager &Service::terminals()
{
    return m->terminals;
}

} // namespace corvane::server
