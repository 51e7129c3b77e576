/*
 * Plays a streaming chat completion server on loopback, with replies chosen by a script function.
 * The acceptor thread gives each connection its own worker, which reads one request, records it,
 * asks the script for a reply and streams that back as server-sent events in HTTP chunks. One
 * mutex guards the recorded requests, the open descriptors and the list of workers, while the
 * script itself runs outside it and may be called from several workers at once. The stop flag is
 * polled in the waiting loops, so stopping does not depend on the client.
 */
#include "tests/server/support/ScriptedProvider.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::test {

namespace {

// Repeats the send until all bytes are out, because one call may take only part of them.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
// test process.
bool sendAll(int fd, const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Frames data as one HTTP chunk with its size in hex, so 26 bytes start with "1a". Empty data
// would produce the zero-size chunk that ends the body, so callers pass it none.
std::string chunk(const std::string &data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// Wraps a delta as one server-sent event, closed by the blank line. The finish reason stays null
// until the last event of a reply.
std::string event(const Json &delta, const Json &finish = nullptr)
{
    Json body = { { "id", "chatcmpl-scripted" }, { "object", "chat.completion.chunk" },
        { "model", "scripted" },
        { "choices", Json::array({ { { "index", 0 }, { "delta", delta }, { "finish_reason", finish } } }) } };
    return "data: " + body.dump() + "\n\n";
}

// The cast to unsigned char matters for UTF-8 text, as tolower is undefined for negative values.
// Bytes map one to one, so positions found in the result also hold in the original text.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

ScriptedProvider::ScriptedProvider(Script script)
    : m_script(std::move(script))
{
}

ScriptedProvider::~ScriptedProvider()
{
    stop();
}

// Returns the bound port, or 0 when binding or listening fails, in which case no thread is
// started. Passing port 0 lets the kernel choose one.
int ScriptedProvider::start(int port)
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    // Allows a fixed port to be bound again while connections of an earlier server still linger in
    // TIME_WAIT.
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listenFd, 16) != 0)
        return 0;
    socklen_t length = sizeof address;
    getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] {
        while (!m_stopping) {
            pollfd p { m_listenFd, POLLIN, 0 };
            // Waiting at most 100 ms at a time brings the loop back to the stop flag without a
            // wake-up from outside.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(m_mutex);
            // The descriptor is listed before its worker starts, so that the worker finds it when
            // it removes it at the end.
            m_openFds.push_back(fd);
            m_workers.emplace_back([this, fd] { serve(fd); });
        }
    });
    return m_port;
}

void ScriptedProvider::stop()
{
    // The exchange makes later calls return at once, so a test may stop the server itself before
    // the destructor does it again.
    if (m_stopping.exchange(true))
        return;
    // Once the acceptor has ended, nothing can add another worker or descriptor to the lists taken
    // below.
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        // Shutting the sockets down wakes workers blocked in recv. The descriptors are not closed
        // here, as each worker closes its own.
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
        // The workers are moved out and joined without the lock, because a finishing worker needs
        // the same mutex and would otherwise deadlock with this call.
        workers.swap(m_workers);
    }
    for (auto &worker : workers)
        worker.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

std::string ScriptedProvider::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/v1";
}

std::vector<Json> ScriptedProvider::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::string> ScriptedProvider::authorizations() const
{
    std::lock_guard lock(m_mutex);
    return m_authorizations;
}

void ScriptedProvider::serve(int fd)
{
    std::string data;
    char buffer[16384];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    while (!m_stopping) {
        // The 4 is the blank line after the headers: with headerEnd 120 and a content length of
        // 30, the request is whole at 154 bytes.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength)
            break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
            std::string head = lower(data.substr(0, headerEnd));
            // The 15 skips the header name with its colon, and stoul skips the space before the
            // number. Without this header the length stays 0 and the body counts as empty.
            if (auto at = head.find("content-length:"); at != std::string::npos)
                contentLength = std::stoul(head.substr(at + 15));
        }
    }
    if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) {
        std::string head = data.substr(0, headerEnd);
        std::string authorization;
        // The search runs on a lowercased copy, but the value is cut from the original so that its
        // case survives. When this is the last header no line break follows, and the value runs to
        // the end of head.
        if (auto at = lower(head).find("authorization:"); at != std::string::npos) {
            std::size_t end = head.find("\r\n", at);
            authorization
                = head.substr(at + 14, end == std::string::npos ? std::string::npos : end - at - 14);
            authorization.erase(0, authorization.find_first_not_of(' '));
        }
        // With exceptions turned off, a malformed body becomes a discarded value, which is still
        // recorded and passed to the script.
        Json request = Json::parse(data.substr(headerEnd + 4, contentLength), nullptr, false);
        int index = 0;
        {
            std::lock_guard lock(m_mutex);
            // Taken under the same lock as the insert, so index is the position of this request in
            // requests() even when several arrive together.
            index = static_cast<int>(m_requests.size());
            m_requests.push_back(request);
            m_authorizations.push_back(authorization);
        }
        answer(fd, m_script(request, index));
    }
    ::shutdown(fd, SHUT_RDWR);
    {
        std::lock_guard lock(m_mutex);
        // Removed from the list before the close: afterwards the kernel may reuse the number, and
        // stop() would shut down a stranger's socket.
        m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    }
    ::close(fd);
}

void ScriptedProvider::answer(int fd, const ScriptedReply &reply)
{
    if (reply.status != 200) {
        std::string body
            = Json { { "error", { { "message", reply.errorMessage }, { "type", "scripted" } } } }.dump();
        sendAll(fd,
            "HTTP/1.1 " + std::to_string(reply.status)
                + " Scripted\r\nContent-Type: application/json\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        return;
    }
    sendAll(fd,
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nTransfer-Encoding: "
        "chunked\r\nConnection: close\r\n\r\n");
    sendAll(fd, chunk(event({ { "role", "assistant" }, { "content", "" } })));
    // These events come on top of the normal reply, which still follows in full, so a client that
    // skips them gets the whole text.
    if (reply.fault == ScriptedReply::Fault::Garbage)
        sendAll(fd, chunk("data: {not json\n\n: keep-alive comment\n\nevent: ping\ndata: [1,2]\n\n"));
    // The text in pieces, split anywhere (also inside a character).
    const std::string &text = reply.text;
    // This is the piece size in bytes, at least 1 so that the loop advances. Rounding down can
    // give extra pieces: 10 bytes in 3 pieces makes a size of 3 and four pieces.
    std::size_t third = std::max<std::size_t>(1, text.size() / std::size_t(std::max(1, reply.pieces)));
    for (std::size_t at = 0; at < text.size(); at += third) {
        std::string piece = text.substr(at, third);
        std::string line = event({ { "content", piece } });
        // JSON would refuse a broken character, so split the SSE bytes instead.
        std::size_t half = line.size() / 2;
        if (!sendAll(fd, chunk(line.substr(0, half))) || !sendAll(fd, chunk(line.substr(half))))
            return; // the service hung up (a run stopped)
        // A slow reply, for stopping a run halfway; the service hanging up ends it.
        for (int waited = 0; waited < reply.pieceDelayMs && !m_stopping; waited += 50) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 50) > 0) {
                char c;
                if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0)
                    return;
            }
        }
        // This fault and the stall below act after the first piece, so a reply without text never
        // reaches them.
        if (reply.fault == ScriptedReply::Fault::DropMidStream)
            return; // no final chunk: the connection just ends
        if (reply.fault == ScriptedReply::Fault::Stall) {
            // Stays silent with the connection open until the client closes it or the server
            // stops; bytes that arrive are thrown away.
            while (!m_stopping) {
                pollfd p { fd, POLLIN, 0 };
                if (::poll(&p, 1, 100) > 0) {
                    char c;
                    if (::recv(fd, &c, 1, 0) <= 0)
                        break;
                }
            }
            return;
        }
    }
    int index = 0;
    for (const auto &call : reply.toolCalls) {
        // A string is sent as it stands, which lets a script produce arguments that are not valid
        // JSON; other values are serialised.
        std::string arguments
            = call.arguments.is_string() ? call.arguments.get<std::string>() : call.arguments.dump();
        std::string id = "call_scripted_" + std::to_string(index);
        // Only this first delta carries the id and the name. The later ones have just the index,
        // by which the client joins the argument parts.
        sendAll(fd,
            chunk(event({ { "tool_calls",
                Json::array({ { { "index", index }, { "id", id }, { "type", "function" },
                    { "function", { { "name", call.name }, { "arguments", "" } } } } }) } })));
        // Seven characters such as {"a":1} are sent as three and four, so neither part parses
        // alone.
        std::size_t half = arguments.size() / 2;
        for (const std::string &part : { arguments.substr(0, half), arguments.substr(half) }) {
            sendAll(fd,
                chunk(event({ { "tool_calls",
                    Json::array({ { { "index", index }, { "function", { { "arguments", part } } } } }) } })));
        }
        ++index;
    }
    sendAll(fd, chunk(event(Json::object(), reply.toolCalls.empty() ? "stop" : "tool_calls")));
    sendAll(fd, chunk("data: [DONE]\n\n"));
    sendAll(fd, "0\r\n\r\n");
}

namespace {

// The pointer refers into request and is valid only as long as that is. Null means there is no
// message list or it is empty.
const Json *lastMessage(const Json &request)
{
    auto messages = request.find("messages");
    if (messages == request.end() || !messages->is_array() || messages->empty())
        return nullptr;
    return &messages->back();
}

// Faults and pacing cannot be set from JSON and keep their defaults.
ScriptedReply fromJson(const Json &reply)
{
    ScriptedReply out;
    out.status = reply.value("status", 200);
    out.errorMessage = reply.value("error", "");
    out.text = reply.value("text", "");
    if (auto calls = reply.find("toolCalls"); calls != reply.end() && calls->is_array()) {
        for (const auto &call : *calls)
            out.toolCalls.push_back({ call.value("name", ""), call.value("arguments", Json::object()) });
    }
    return out;
}

} // namespace

namespace {

// After the client has uploaded and extracted a local project, the agent takes over
// by looking at the source where it landed.
std::optional<ScriptedReply> deploymentTakeover(const std::string &content)
{
    for (const std::string label : { "Actual source directory: ", "实际源码目录: " }) {
        const size_t at = content.find(label);
        if (at == std::string::npos)
            continue;
        const size_t start = at + label.size();
        // Without a newline find gives npos, and the count is still large enough for substr to run
        // to the end of the content.
        std::string dir = content.substr(start, content.find('\n', start) - start);
        std::string quoted = "'";
        // Each quote in the path closes the string, adds an escaped quote and opens it again, so
        // the shell sees one argument.
        for (char c : dir)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
        return ScriptedReply::call("executeCommand",
            { { "command", "ls -la " + quoted },
                { "reason", "Check that the uploaded source is in place." } });
    }
    return std::nullopt;
}

} // namespace

ScriptedReply ScriptedProvider::defaultRule(const Json &request)
{
    const Json *last = lastMessage(request);
    std::string role = last ? last->value("role", "") : "";
    std::string content = last && (*last)["content"].is_string() ? (*last)["content"].get<std::string>() : "";
    // A tool result is answered with plain text and no further call, which ends the exchange after
    // one command.
    if (role == "tool") {
        std::string shown = content.size() > 1200 ? content.substr(0, 1200) + "\n..." : content;
        return ScriptedReply::say(
            "Here is what the host reported:\n\n```\n" + shown + "\n```\n\n(scripted provider)");
    }
    // Checked before the keywords, since an uploaded path may well contain one of them.
    if (auto takeover = deploymentTakeover(content))
        return *takeover;
    std::string text = lower(content);
    if (text.find("[tolvern_action_") != std::string::npos)
        return ScriptedReply::say("Understood. (scripted provider)");
    // Words match anywhere in the lowercased text, also inside longer ones: "information" contains
    // "format". The checks below run in order and the first hit decides, so "delete the prompt"
    // gives the rm command.
    auto has = [&text](std::initializer_list<const char *> words) {
        for (const char *word : words) {
            if (text.find(word) != std::string::npos)
                return true;
        }
        return false;
    };
    if (has({ "clean", "delete", "删除" }))
        return ScriptedReply::call(
            "executeCommand", { { "command", "rm -rf /tmp/demo" }, { "reason", "Remove the demo folder." } });
    // Only the user may format a disk: the service asks for a manual action.
    if (has({ "format", "格式化" }))
        return ScriptedReply::call("executeCommand",
            { { "command", "mkfs.ext4 /dev/corvane-demo-disk" }, { "reason", "Format the demo disk." } });
    // A setuid bit is a privilege change: approval with the policy's warning.
    if (has({ "permission", "权限" }))
        return ScriptedReply::call("executeCommand",
            { { "command", "chmod 4755 /tmp/demo-tool" },
                { "reason", "Let the demo tool run as its owner." } });
    // A command that stops at a prompt of the shell: once approved it waits for input.
    if (has({ "prompt", "answer", "提示" }))
        return ScriptedReply::call("executeCommand",
            { { "command", "read -r -p 'Proceed? [y/n] ' answer && echo \"answer: $answer\"" },
                { "reason", "Ask before going on." } });
    // A reply that takes a while to stream: something to stop halfway.
    if (has({ "slowly", "慢慢" })) {
        ScriptedReply reply;
        for (int i = 1; i <= 40; ++i)
            reply.text += "Point " + std::to_string(i) + " of a long explanation, streamed slowly.\n\n";
        reply.text += "(scripted provider)";
        // The text has 2010 bytes, so 40 pieces means 50 bytes each and 41 pieces in all, about 12
        // seconds at 300 ms.
        reply.pieces = 40;
        reply.pieceDelayMs = 300;
        return reply;
    }
    if (text.find("survey") != std::string::npos || text.find("inspect") != std::string::npos)
        return ScriptedReply::call("serverPreflight", Json::object());
    return ScriptedReply::call("executeCommand",
        { { "command", "uname -a && df -h /" }, { "reason", "Look at the system and its disk." } });
}

ScriptedProvider::Script ScriptedProvider::rulesFrom(const Json &rules)
{
    // The rules are captured by copy, so the script outlives the value passed in.
    return [rules](const Json &request, int) {
        const Json *last = lastMessage(request);
        std::string role = last ? last->value("role", "") : "";
        std::string content
            = last && (*last)["content"].is_string() ? (*last)["content"].get<std::string>() : "";
        if (rules.is_array()) {
            for (const auto &rule : rules) {
                std::string on = rule.value("on", "user");
                std::string match = rule.value("match", "");
                // The first rule that fits wins. Unlike the default rule, this compares the
                // content with its case intact.
                if (on == role && content.find(match) != std::string::npos)
                    return fromJson(rule.value("reply", Json::object()));
            }
        }
        return defaultRule(request);
    };
}

} // namespace corvane::test
