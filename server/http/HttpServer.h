#pragma once

// The HTTP/1.1 and WebSocket front of the service, on Boost.Beast. One network thread
// runs every socket as a coroutine; API handlers, which may block on SSH, run on a
// pool of worker threads so that a slow connect never stalls another request.

#include <cstdint>
#include <memory>
#include <string>

namespace corvane::server {

class PeerUserCheck;
class Router;
class TokenStore;
class TerminalManager;

class HttpServer
{
public:
    HttpServer(Router &router, TokenStore &tokens, TerminalManager &terminals);
    ~HttpServer();

    // Binds and listens; returns the bound port (useful with port 0). Throws on failure.
    std::uint16_t listen(const std::string &address, std::uint16_t port);
    // Refuses every connection whose peer this check does not vouch for.
    void setPeerUserCheck(std::unique_ptr<PeerUserCheck> check);
    // Serves until stop(); call from one thread.
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace corvane::server
