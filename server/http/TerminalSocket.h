#pragma once

// The terminal WebSocket ("/ws/terminal"): in-band authentication, then a shell on the
// connection named in the query, with output, input and size changes as JSON frames.

#include "server/http/Beast.h"

#include <string>

namespace corvane::server {

class TokenStore;
class TerminalManager;

struct TerminalSocketContext
{
    TokenStore &tokens;
    TerminalManager &terminals;
    asio::thread_pool &pool; // opening and closing shells
    asio::thread_pool &quickPool; // token checks
};

asio::awaitable<void> serveTerminalSocket(beast::tcp_stream stream, http::request<http::string_body> request,
    std::string peer, TerminalSocketContext context);

} // namespace corvane::server
