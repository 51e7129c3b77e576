#pragma once

// A stand-in model provider: an HTTP server on a loopback port that speaks the
// chat-completions protocol with streamed replies (server-sent events) and tool calls,
// and answers each request as a script says. The tests use it in-process; the program
// corvane-scripted-provider serves it for ./dev run and the client's end-to-end tests.

#include "server/util/Json.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

using server::Json;

struct ScriptedCall
{
    std::string name;
    Json arguments; // an object, or a string sent as it is (malformed arguments)
};

struct ScriptedReply
{
    int status = 200; // anything else answers with `errorMessage` in an error body
    std::string errorMessage;
    std::string text; // streamed in `pieces` pieces, `pieceDelayMs` apart
    int pieces = 3;
    int pieceDelayMs = 0;
    std::vector<ScriptedCall> toolCalls;
    enum class Fault { None, DropMidStream, Stall, Garbage } fault = Fault::None;

    static ScriptedReply say(std::string text)
    {
        ScriptedReply reply;
        reply.text = std::move(text);
        return reply;
    }
    static ScriptedReply call(std::string name, Json arguments)
    {
        ScriptedReply reply;
        reply.toolCalls.push_back({ std::move(name), std::move(arguments) });
        return reply;
    }
    static ScriptedReply failWith(int status, std::string message)
    {
        ScriptedReply reply;
        reply.status = status;
        reply.errorMessage = std::move(message);
        return reply;
    }
};

class ScriptedProvider
{
public:
    // Given the request body (model, messages, tools) and the number of earlier requests.
    using Script = std::function<ScriptedReply(const Json &request, int index)>;

    explicit ScriptedProvider(Script script);
    ~ScriptedProvider();

    // Listens on 127.0.0.1:`port` (0: a free one); returns the port.
    int start(int port = 0);
    void stop();
    // The base URL to give the service (…/v1).
    std::string url() const;

    std::vector<Json> requests() const;
    std::vector<std::string> authorizations() const;

    // The rules the standalone program uses when it has no script file: read-only
    // commands for questions, a deletion that needs approval when asked to clean up,
    // and a summary of each tool result.
    static ScriptedReply defaultRule(const Json &request);
    // Rules from a file: [{"match": "text", "on": "user"|"tool", "reply": {...}}].
    static Script rulesFrom(const Json &rules);

private:
    void serve(int fd);
    void answer(int fd, const ScriptedReply &reply);

    Script m_script;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<int> m_openFds;
    std::vector<Json> m_requests;
    std::vector<std::string> m_authorizations;
};

} // namespace corvane::test
