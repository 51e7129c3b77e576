#pragma once

// Everything the API handlers work with, created once by the service.

#include <chrono>
#include <string>

namespace corvane::server {

class AgentRepository;
class AuditLog;
class ConnectionRepository;
class HandoffStore;
class Router;
class SessionRegistry;
class TerminalManager;
class TokenStore;
class VaultRepository;

struct ServiceContext
{
    TokenStore &tokens;
    ConnectionRepository &connections;
    SessionRegistry &sessions;
    TerminalManager &terminals;
    AuditLog &audit;
    VaultRepository &vault;
    AgentRepository &agents;
    HandoffStore &handoffs;
    std::string publicUrl; // the base address clients reach the service at
    bool autoApprove = false;
};

void registerAuthRoutes(Router &router, ServiceContext &context);
void registerConnectionRoutes(Router &router, ServiceContext &context);
void registerTerminalRoutes(Router &router, ServiceContext &context);
void registerAccountRoutes(Router &router, ServiceContext &context);

} // namespace corvane::server
