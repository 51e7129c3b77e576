#pragma once

// The local workspace service: storage, SSH sessions, terminals and the HTTP front,
// wired together once. main() and the tests both build it from ServiceOptions.

#include "server/agent/AgentOptions.h"

#include <cstdint>
#include <memory>
#include <string>

namespace corvane::server {

struct ServiceOptions
{
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 8640;
    std::string dataDir;
    bool autoApprove = false;
    int idleTimeoutSeconds = 1800;
    int tokenLifetimeDays = 30;
    agent::AgentOptions agent;
    std::uint64_t uploadLimitBytes = 16ull << 30;
};

class TokenStore;
class SessionRegistry;
class TerminalManager;

class Service
{
public:
    // Opens (or creates) the database in `dataDir`; throws when it cannot.
    explicit Service(ServiceOptions options);
    ~Service();

    // Binds the listening socket; returns the port. Throws when the address is taken.
    std::uint16_t listen();
    // Serves until stop(), on the calling thread.
    void run();
    // From any thread (main() calls it from its signal thread); ends the SSH sessions
    // too. The destructor waits for a stop under way.
    void stop();

    std::string baseUrl() const;
    TokenStore &tokens();
    SessionRegistry &sessions();
    TerminalManager &terminals();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace corvane::server
