#include "server/http/TerminalSocket.h"

#include "server/http/HttpTypes.h"
#include "server/store/TokenStore.h"
#include "server/terminal/TerminalManager.h"
#include "server/util/JsonEscape.h"

#include <atomic>

namespace corvane::server {

namespace {

constexpr auto kAuthBound = std::chrono::seconds(15);
constexpr std::size_t kMaxMessage = 1024 * 1024;

using Socket = websocket::stream<beast::tcp_stream>;

// What the reader and the writer of one socket share; lives on the network thread.
struct SocketState
{
    explicit SocketState(Socket s)
        : socket(std::move(s))
        , wakeTimer(socket.get_executor())
    {
    }
    Socket socket;
    asio::steady_timer wakeTimer;
    std::atomic<bool> wakePosted { false };
    bool clientGone = false;
    bool authenticated = false;
    std::shared_ptr<Terminal> terminal;
};

// Frames are built outside the coroutines: GCC 12 cannot take a braced list with string
// literals as the argument of a co_await expression.
Json frame(const std::string &type, const std::string &key = {}, const std::string &value = {})
{
    Json message = { { "type", type } };
    if (!key.empty())
        message[key] = value;
    return message;
}

asio::awaitable<bool> sendText(SocketState &state, const std::string &text)
{
    boost::system::error_code ec;
    co_await state.socket.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

asio::awaitable<bool> send(SocketState &state, const Json &message)
{
    co_return co_await sendText(state, dumpJson(message));
}

// {"type":"output","output":"..."} for output that is valid UTF-8 already, built without
// the general serialiser: this frame carries nearly every byte the socket sends.
std::string outputFrame(const std::string &output)
{
    std::string text = R"({"type":"output","output":")";
    appendJsonEscaped(text, output);
    text += "\"}";
    return text;
}

asio::awaitable<void> closeSocket(SocketState &state)
{
    boost::system::error_code ec;
    co_await state.socket.async_close(
        websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
}

const char *closedReason(Terminal::End end)
{
    switch (end) {
    case Terminal::End::IdleTimeout:
        return "idle_timeout";
    case Terminal::End::Exited:
        return "exited";
    default:
        return "closed";
    }
}

// Sends output as it arrives, coalescing whatever piled up meanwhile into one frame,
// and ends the socket when the terminal ends.
asio::awaitable<void> writeLoop(std::shared_ptr<SocketState> state)
{
    auto &terminal = *state->terminal;
    for (;;) {
        std::string output = terminal.takeOutput();
        if (!output.empty()) {
            if (!co_await sendText(*state, outputFrame(output)))
                co_return;
            continue;
        }
        if (state->clientGone)
            co_return;
        Terminal::End end = terminal.end();
        if (end != Terminal::End::None && !terminal.hasPendingOutput()) {
            // A dropped connection was already told by the marker in the output.
            if (end != Terminal::End::Dropped)
                co_await send(*state, frame("closed", "reason", closedReason(end)));
            co_await closeSocket(*state);
            co_return;
        }
        state->wakeTimer.expires_after(std::chrono::seconds(5));
        boost::system::error_code ec;
        co_await state->wakeTimer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

int clampedNumber(const std::string &text, int fallback, int low, int high)
{
    try {
        return static_cast<int>(std::clamp<long long>(text.empty() ? fallback : std::stoll(text), low, high));
    } catch (...) {
        return fallback;
    }
}

struct SocketParams
{
    std::string connectionId;
    int cols = 120;
    int rows = 24;
};

SocketParams readParams(const http::request<http::string_body> &request)
{
    std::string target(request.target());
    auto question = target.find('?');
    SocketParams params;
    if (question == std::string::npos)
        return params;
    for (const auto &[key, value] : parseQuery(target.substr(question + 1))) {
        if (key == "connectionId")
            params.connectionId = value;
        else if (key == "cols")
            params.cols = clampedNumber(value, 120, 10, 1000);
        else if (key == "rows")
            params.rows = clampedNumber(value, 24, 2, 500);
    }
    return params;
}

// Output arriving on the SSH worker wakes the socket's writer on the network thread.
void installNotifier(const std::shared_ptr<SocketState> &state)
{
    std::weak_ptr<SocketState> weak = state;
    auto executor = state->socket.get_executor();
    state->terminal->setNotifier([weak, executor] {
        auto shared = weak.lock();
        if (!shared || shared->wakePosted.exchange(true))
            return;
        asio::post(executor, [weak] {
            if (auto s = weak.lock()) {
                s->wakePosted = false;
                s->wakeTimer.cancel();
            }
        });
    });
}

void armAuthBound(const std::shared_ptr<SocketState> &state, asio::steady_timer &timer)
{
    timer.async_wait([state](boost::system::error_code waitError) {
        if (!waitError && !state->authenticated)
            beast::get_lowest_layer(state->socket).close();
    });
}

// Applies one client frame; false when its input had to be dropped.
bool applyFrame(SocketState &state, const std::string &text)
{
    auto frame = parseJson(text);
    if (!frame)
        return true;
    std::string type = stringField(*frame, "type");
    if (type == "input") {
        if (auto it = frame->find("input"); it != frame->end() && it->is_string() && !it->empty())
            return state.terminal->write(it->get<std::string>());
    } else if (type == "resize") {
        auto c = integerField(*frame, "cols");
        auto r = integerField(*frame, "rows");
        // Clamped before narrowing: 2^31 columns is many, not a negative few.
        if (c && r)
            state.terminal->resize(static_cast<int>(std::clamp<long long>(*c, 10, 1000)),
                static_cast<int>(std::clamp<long long>(*r, 2, 500)));
    }
    return true;
}

std::string authToken(const std::string &text)
{
    auto message = parseJson(text);
    if (!message || stringField(*message, "type") != "auth")
        return {};
    return stringField(*message, "token");
}

} // namespace

asio::awaitable<void> serveTerminalSocket(beast::tcp_stream stream, http::request<http::string_body> request,
    std::string peer, TerminalSocketContext context)
{
    SocketParams params = readParams(request);
    // An echo is a frame of a few bytes: it goes out at once instead of waiting for the
    // acknowledgement of the frame before it.
    boost::system::error_code optionError;
    stream.socket().set_option(tcp::no_delay(true), optionError);
    auto state = std::make_shared<SocketState>(Socket(std::move(stream)));
    // Pings keep a quiet terminal open; only a peer that stops answering is cut off.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.keep_alive_pings = true;
    state->socket.set_option(timeouts);
    state->socket.read_message_max(kMaxMessage);
    // One frame per message: split into 4 KiB fragments, a burst of output costs the
    // client sixteen times the frames.
    state->socket.auto_fragment(false);
    boost::system::error_code ec;
    co_await state->socket.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return;
    state->socket.text(true);

    // The token comes in-band, never in the address; a client that does not send it in
    // time is cut off.
    asio::steady_timer authTimer(state->socket.get_executor(), kAuthBound);
    armAuthBound(state, authTimer);
    if (!co_await send(*state, frame("auth_required")))
        co_return;
    beast::flat_buffer buffer;
    co_await state->socket.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return;
    std::string token = authToken(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    TokenStore *tokens = &context.tokens;
    bool valid = false;
    if (!token.empty())
        valid = co_await runBlocking(context.quickPool, [tokens, &token] { return tokens->isValid(token); });
    state->authenticated = true;
    authTimer.cancel();
    if (!valid) {
        co_await send(*state, frame("error", "message", "Unauthorized: invalid or expired token"));
        co_await closeSocket(*state);
        co_return;
    }

    TerminalManager *terminals = &context.terminals;
    TerminalManager::Opened opened = co_await runBlocking(context.pool, [terminals, &params, &peer] {
        return terminals->open(params.connectionId, params.cols, params.rows, peer);
    });
    if (!opened.terminal) {
        co_await send(*state, frame("error", "message", opened.error));
        co_await closeSocket(*state);
        co_return;
    }
    state->terminal = opened.terminal;
    std::string sessionId = opened.terminal->id();
    installNotifier(state);
    if (!co_await send(*state, frame("ready", "sessionId", sessionId))) {
        terminals->close(sessionId, Terminal::End::Closed, peer);
        co_return;
    }
    asio::co_spawn(state->socket.get_executor(), writeLoop(state), asio::detached);

    for (;;) {
        co_await state->socket.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        bool taken = applyFrame(*state, beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
        if (!taken)
            co_await send(*state,
                frame("error", "message",
                    "Input was dropped: the terminal has not yet taken 16 MiB of earlier input"));
    }
    // The client went away (or the writer closed the socket): the shell goes with it.
    state->clientGone = true;
    state->wakeTimer.cancel();
    state->terminal->setNotifier(nullptr);
    // Lambdas handed to co_await capture only pointers and references: GCC 12 destroys
    // a captured std::string of such a temporary twice.
    co_await runBlocking(context.pool,
        [terminals, &sessionId, &peer] { return terminals->close(sessionId, Terminal::End::Closed, peer); });
}

} // namespace corvane::server
