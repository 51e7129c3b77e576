// Terminal sessions over REST (the fallback of the socket, and the agent's way into a
// terminal) and the host monitor.

#include "server/api/ServiceContext.h"
#include "server/http/Router.h"
#include "server/monitor/MonitorSnapshot.h"
#include "server/ssh/SessionRegistry.h"
#include "server/store/AuditLog.h"
#include "server/terminal/TerminalManager.h"
#include "server/util/Utf8.h"

#include <algorithm>

namespace corvane::server {

namespace {

// Used when the body has no timeoutSeconds; a client may ask for 1 to 600 seconds.
constexpr auto kExecBound = std::chrono::seconds(60);
constexpr auto kMonitorBound = std::chrono::seconds(12);
constexpr const char *kInputDropped
    = "Input was dropped: the terminal has not yet taken 16 MiB of earlier input";

HttpResponse unknownSession()
{
    return illegal(TerminalManager::kUnknownSession);
}

// Takes the fallback when integerField finds no number, then pulls the result into the range low
// to high: cols 5 becomes 10, cols 5000 becomes 1000, and absent cols become 120.
int sizeField(const Json &body, const char *key, int fallback, int low, int high)
{
    return std::clamp<int>(static_cast<int>(integerField(body, key).value_or(fallback)), low, high);
}

} // namespace

// The handlers capture context by reference, so it must outlive the router. After open, the
// terminal routes go by the returned sessionId, and exec reaches the SSH session through the
// terminal's connectionId; the snapshot needs no terminal and goes by connectionId alone.
void registerTerminalRoutes(Router &router, ServiceContext &context)
{
    router.add("POST", "/api/v1/ssh/terminal/open", [&context](const HttpRequest &request) {
        HttpResponse refused;
        auto body = jsonBody(request, refused);
        if (!body)
            return refused;
        auto opened = context.terminals.open(stringField(*body, "connectionId"),
            sizeField(*body, "cols", 120, 10, 1000), sizeField(*body, "rows", 24, 2, 500), request.peer);
        if (!opened.terminal)
            return envelope("TERMINAL_OPEN_FAILED", opened.error);
        // The first output travels in the reply, so the client has something to show before its
        // first read.
        std::string initial = opened.terminal->takeInitialOutput(
            std::chrono::milliseconds(1500), std::chrono::milliseconds(200));
        return ok({ { "sessionId", opened.terminal->id() },
            { "connectionId", opened.terminal->connectionId() }, { "initialOutput", initial } });
    });

    router.add("POST", "/api/v1/ssh/terminal/exec", [&context](const HttpRequest &request) {
        HttpResponse refused;
        auto body = jsonBody(request, refused);
        if (!body)
            return refused;
        auto terminal = context.terminals.find(stringField(*body, "sessionId"));
        std::string command = stringField(*body, "command");
        // A terminal that has ended is answered like an unknown one, although it may still be
        // found until its last output is read.
        if (!terminal || terminal->end() != Terminal::End::None)
            return unknownSession();
        if (command.empty())
            return illegal("command is empty");
        // The remote side would end the command at a NUL while the audit showed it all.
        if (command.find('\0') != std::string::npos)
            return illegal("command contains a NUL character");
        // Finding the terminal does not prove that the SSH session is usable, so that is looked up
        // and checked for itself.
        auto session = context.sessions.session(terminal->connectionId());
        if (!session || !session->isAlive())
            return illegal(TerminalManager::kNotConnected);
        // The command runs in a channel of its own beside the shell, so its output can
        // be told apart from whatever the shell is printing.
        auto bound = std::chrono::seconds(sizeField(*body, "timeoutSeconds", kExecBound.count(), 1, 600));
        ExecResult result = session->exec(command, bound);
        // Recorded before the result is examined, so that failed commands are in the trail as
        // well.
        context.audit.record({ "COMMAND_EXEC", result.ok ? "SUCCESS" : "FAILED", terminal->connectionId(),
            request.peer, utf8Prefix(command, 500) });
        // Whatever the command printed before it failed goes along with the error.
        if (!result.ok)
            return envelope("EXEC_FAILED", result.error, { { "output", sanitizeUtf8(result.output) } });
        Json data = { { "output", sanitizeUtf8(result.output) }, { "exitStatus", result.exitStatus } };
        // A cut output is still a success; the flag and the message tell the client that it is not
        // whole.
        if (!result.truncated)
            return ok(std::move(data));
        data["truncated"] = true;
        return ok(std::move(data), "success; the output was cut at 8 MiB");
    });

    router.add(
        "POST", "/api/v1/ssh/terminal/write",
        [&context](const HttpRequest &request) {
            HttpResponse refused;
            auto body = jsonBody(request, refused);
            if (!body)
                return refused;
            auto terminal = context.terminals.find(stringField(*body, "sessionId"));
            if (!terminal || terminal->end() != Terminal::End::None)
                return unknownSession();
            // With the test below, "ls\n" is audited as "ls", while a lone "\n" counts as a
            // keystroke and is not.
            std::string input = stringField(*body, "input");
            // Keystrokes end a line with "\r"; a whole command ending in "\n" is written on
            // the user's behalf (the agent), which the audit trail records.
            if (input.size() > 1 && input.back() == '\n')
                context.audit.record({ "TERMINAL_COMMAND", "SUCCESS", terminal->connectionId(), request.peer,
                    utf8Prefix(input.substr(0, input.size() - 1), 500) });
            // Empty input is answered as a success without touching the terminal. The move gives
            // the text away, so the audit above has to come first.
            if (!input.empty() && !terminal->write(std::move(input)))
                return envelope("TERMINAL_INPUT_DROPPED", kInputDropped);
            return ok();
        },
        Router::Lane::Quick);

    router.add(
        "GET", "/api/v1/ssh/terminal/read",
        [&context](const HttpRequest &request) {
            std::string id = request.queryValue("sessionId");
            // Ended terminals are accepted here, unlike in exec and write, so that output left at
            // the end can still be fetched.
            auto terminal = context.terminals.find(id);
            if (!terminal)
                return unknownSession();
            std::string output = terminal->takeOutput();
            // Pending output is tested after the take, so an ended terminal is forgotten only once
            // nothing is left. If this read still got text, it is returned as usual and the next
            // read reports the unknown session; an empty final read reports it at once.
            if (terminal->end() != Terminal::End::None && !terminal->hasPendingOutput()) {
                context.terminals.forgetIfDone(id);
                if (output.empty())
                    return unknownSession();
            }
            return ok({ { "output", output } });
        },
        Router::Lane::Quick);

    router.add(
        "POST", "/api/v1/ssh/terminal/resize",
        [&context](const HttpRequest &request) {
            HttpResponse refused;
            auto body = jsonBody(request, refused);
            if (!body)
                return refused;
            auto terminal = context.terminals.find(stringField(*body, "sessionId"));
            if (!terminal)
                return unknownSession();
            terminal->resize(sizeField(*body, "cols", 120, 10, 1000), sizeField(*body, "rows", 24, 2, 500));
            return ok();
        },
        Router::Lane::Quick);

    router.add(
        "POST", "/api/v1/ssh/terminal/close",
        [&context](const HttpRequest &request) {
            // No lookup comes first, so closing a terminal twice is not answered as an unknown
            // session.
            context.terminals.close(request.queryValue("sessionId"), Terminal::End::Closed, request.peer);
            return ok();
        },
        Router::Lane::Quick);

    router.add("GET", "/api/v1/ssh/monitor/snapshot", [&context](const HttpRequest &request) {
        auto session = context.sessions.session(request.queryValue("connectionId"));
        if (!session || !session->isAlive())
            return envelope("SSH_NOT_CONNECTED", TerminalManager::kNotConnected);
        ExecResult result = session->exec(monitorCommand(), kMonitorBound);
        // A run that failed after printing something is still parsed, so the client gets what
        // there is; only a failure with no output is answered as an error.
        if (!result.ok && result.output.empty())
            return envelope("MONITOR_FAILED", result.error);
        return ok(parseMonitorOutput(result.output));
    });
}

} // namespace corvane::server
