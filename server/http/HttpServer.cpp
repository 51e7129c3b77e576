#include "server/http/HttpServer.h"

#include "server/http/Beast.h"
#include "server/http/Router.h"
#include "server/http/TerminalSocket.h"
#include "server/util/Log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <limits>

namespace corvane::server {

namespace {
constexpr std::size_t kMaxBody = 1024 * 1024;
constexpr auto kIdle = std::chrono::seconds(60);
constexpr int kWorkers = 16;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Browsers name the site they think they are on in Host. Anything but a loopback name
// means a page of another site reached us through DNS rebinding; it is refused.
bool isLoopbackHost(const std::string &hostHeader, const std::string &listenAddress)
{
    if (hostHeader.empty())
        return true;
    std::string host = lower(hostHeader);
    if (host.front() == '[') {
        auto close = host.find(']');
        host = close == std::string::npos ? host : host.substr(1, close - 1);
    } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
        host = host.substr(0, colon);
    }
    return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == lower(listenAddress);
}

template<typename Body> void addCommonHeaders(http::response<Body> &response)
{
    response.set(http::field::server, "corvane-server");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
}
} // namespace

struct HttpServer::Impl
{
    Router &router;
    TokenStore &tokens;
    TerminalManager &terminals;
    asio::io_context io { 1 };
    asio::thread_pool pool { kWorkers };
    std::unique_ptr<tcp::acceptor> acceptor;
    std::string listenAddress;

    Impl(Router &r, TokenStore &t, TerminalManager &tm)
        : router(r)
        , tokens(t)
        , terminals(tm)
    {
    }

    asio::awaitable<void> accept()
    {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket
                = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor->is_open())
                    co_return;
                continue;
            }
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }

    static HttpRequest convert(const http::request<http::string_body> &request, const std::string &peer)
    {
        HttpRequest out;
        out.method = std::string(request.method_string());
        std::string target(request.target());
        auto question = target.find('?');
        out.path = percentDecode(target.substr(0, question), false);
        if (question != std::string::npos)
            out.query = parseQuery(target.substr(question + 1));
        for (const auto &field : request)
            out.headers[lower(std::string(field.name_string()))] = std::string(field.value());
        out.body = request.body();
        out.peer = peer;
        return out;
    }

    asio::awaitable<bool> writeSimple(
        beast::tcp_stream &stream, unsigned version, const HttpResponse &reply, bool keepAlive)
    {
        http::response<http::string_body> response { static_cast<http::status>(reply.status), version };
        addCommonHeaders(response);
        response.set(http::field::content_type, reply.contentType);
        for (const auto &[name, value] : reply.headers)
            response.set(name, value);
        response.body() = reply.body;
        response.keep_alive(keepAlive);
        response.prepare_payload();
        stream.expires_after(kIdle);
        boost::system::error_code ec;
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }

    asio::awaitable<bool> writeStreamed(
        beast::tcp_stream &stream, unsigned version, const HttpResponse &reply)
    {
        http::response<http::empty_body> head { static_cast<http::status>(reply.status), version };
        addCommonHeaders(head);
        head.set(http::field::content_type, reply.contentType);
        for (const auto &[name, value] : reply.headers)
            head.set(name, value);
        head.chunked(true);
        head.keep_alive(false);
        http::response_serializer<http::empty_body> serializer { head };
        boost::system::error_code ec;
        stream.expires_after(kIdle);
        co_await http::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
        ChunkSource *source = reply.stream.get(); // kept alive by `reply`
        while (!ec) {
            auto [more, chunk] = co_await runBlocking(pool, [source] {
                std::string piece;
                bool more = source->next(piece);
                return std::pair<bool, std::string>(more, std::move(piece));
            });
            if (!chunk.empty()) {
                stream.expires_after(kIdle);
                co_await asio::async_write(stream, http::make_chunk(asio::buffer(chunk)),
                    asio::redirect_error(asio::use_awaitable, ec));
            }
            if (!more)
                break;
        }
        if (!ec && !source->failed())
            co_await asio::async_write(
                stream, http::make_chunk_last(), asio::redirect_error(asio::use_awaitable, ec));
        co_return false;
    }

    const Router::StreamedRoute *streamedRoute(const http::request<http::buffer_body> &request) const
    {
        std::string target(request.target());
        return router.streamed(
            std::string(request.method_string()), percentDecode(target.substr(0, target.find('?')), false));
    }

    // Reads the body of a streamed route into its sink as it arrives, with a fixed
    // buffer. True when the connection may serve another request.
    asio::awaitable<bool> serveStreamedBody(beast::tcp_stream &stream, beast::flat_buffer &buffer,
        http::request_parser<http::buffer_body> &parser, const Router::StreamedRoute &route,
        const std::string &peer)
    {
        bool tooLarge = parser.content_length() && *parser.content_length() > route.bodyLimit;
        parser.body_limit(route.bodyLimit);
        const auto &header = parser.get();
        unsigned version = header.version();
        HttpRequest converted;
        {
            http::request<http::string_body> bare;
            bare.method_string(header.method_string());
            bare.target(header.target());
            for (const auto &field : header)
                bare.set(field.name_string(), field.value());
            converted = convert(bare, peer);
        }
        if (!isLoopbackHost(converted.header("host"), listenAddress)) {
            co_await writeSimple(stream, version,
                envelope("403", "Requests must address the service by a loopback name", nullptr, 403), false);
            co_return false;
        }
        if (!router.isAuthorized(converted)) {
            co_await writeSimple(stream, version, envelope("401", "Unauthorized", nullptr, 401), false);
            co_return false;
        }
        if (tooLarge) {
            co_await writeSimple(stream, version,
                envelope("413", "The upload is larger than this service accepts", nullptr, 413), false);
            co_return false;
        }
        HttpResponse refusal;
        std::shared_ptr<BodySink> sink = co_await runBlocking(pool, [&route, &converted, &refusal] {
            return std::shared_ptr<BodySink>(route.open(converted, refusal));
        });
        if (!sink) {
            co_await writeSimple(stream, version, refusal, false);
            co_return false;
        }
        std::vector<char> piece(256 * 1024);
        boost::system::error_code ec;
        bool wanted = true;
        while (!parser.is_done() && wanted) {
            parser.get().body().data = piece.data();
            parser.get().body().size = piece.size();
            stream.expires_after(kIdle);
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec)
                break;
            std::size_t filled = piece.size() - parser.get().body().size;
            if (filled > 0) {
                std::string_view bytes(piece.data(), filled);
                wanted = co_await runBlocking(pool, [&sink, bytes] { return sink->write(bytes); });
            }
        }
        bool complete = parser.is_done() && !ec;
        HttpResponse reply = co_await runBlocking(pool, [&sink, complete] { return sink->finish(complete); });
        if (ec == http::error::body_limit)
            reply = envelope("413", "The upload is larger than this service accepts", nullptr, 413);
        if (ec && ec != http::error::body_limit)
            co_return false; // the client is gone
        bool keepAlive = complete && parser.keep_alive();
        bool fine = co_await writeSimple(stream, version, reply, keepAlive);
        co_return fine &&keepAlive;
    }

    asio::awaitable<void> session(tcp::socket socket)
    {
        boost::system::error_code ec;
        std::string peer = socket.remote_endpoint(ec).address().to_string();
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        for (;;) {
            // The header first: a streamed route (uploads) reads its body piece by piece.
            http::request_parser<http::buffer_body> head;
            head.header_limit(16 * 1024);
            // Each body is read under its route's own limit, checked below.
            head.body_limit(std::numeric_limits<std::uint64_t>::max());
            stream.expires_after(kIdle);
            co_await http::async_read_header(
                stream, buffer, head, asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                break;
            if (auto route = streamedRoute(head.get())) {
                if (!co_await serveStreamedBody(stream, buffer, head, *route, peer))
                    break;
                continue;
            }
            bool tooLarge = head.content_length() && *head.content_length() > kMaxBody;
            http::request_parser<http::string_body> parser(std::move(head));
            parser.body_limit(kMaxBody);
            if (tooLarge)
                ec = http::error::body_limit;
            else
                co_await http::async_read(
                    stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == http::error::body_limit) {
                co_await writeSimple(
                    stream, 11, envelope("413", "Request body is too large", nullptr, 413), false);
                break;
            }
            if (ec)
                break;
            http::request<http::string_body> request = parser.release();
            if (!isLoopbackHost(std::string(request[http::field::host]), listenAddress)) {
                co_await writeSimple(stream, request.version(),
                    envelope("403", "Requests must address the service by a loopback name", nullptr, 403),
                    false);
                break;
            }
            if (websocket::is_upgrade(request)) {
                std::string target(request.target());
                if (target.substr(0, target.find('?')) == "/ws/terminal") {
                    stream.expires_never();
                    co_await serveTerminalSocket(std::move(stream), std::move(request), peer,
                        TerminalSocketContext { tokens, terminals, pool });
                    co_return;
                }
                co_await writeSimple(
                    stream, request.version(), envelope("404", "Not found", nullptr, 404), false);
                break;
            }
            HttpRequest converted = convert(request, peer);
            HttpResponse reply
                = co_await runBlocking(pool, [this, &converted] { return router.dispatch(converted); });
            bool keepAlive = request.keep_alive();
            bool fine = reply.stream ? co_await writeStreamed(stream, request.version(), reply)
                                     : co_await writeSimple(stream, request.version(), reply, keepAlive);
            if (!fine || !keepAlive)
                break;
        }
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream.socket().close(ec);
    }
};

HttpServer::HttpServer(Router &router, TokenStore &tokens, TerminalManager &terminals)
    : m(std::make_unique<Impl>(router, tokens, terminals))
{
}

HttpServer::~HttpServer()
{
    stop();
    m->pool.join();
}

std::uint16_t HttpServer::listen(const std::string &address, std::uint16_t port)
{
    tcp::endpoint endpoint(asio::ip::make_address(address), port);
    m->acceptor = std::make_unique<tcp::acceptor>(m->io);
    m->acceptor->open(endpoint.protocol());
    m->acceptor->set_option(asio::socket_base::reuse_address(true));
    m->acceptor->bind(endpoint);
    m->acceptor->listen(asio::socket_base::max_listen_connections);
    m->listenAddress = address;
    asio::co_spawn(m->io, m->accept(), asio::detached);
    return m->acceptor->local_endpoint().port();
}

void HttpServer::run()
{
    auto guard = asio::make_work_guard(m->io);
    m->io.run();
}

void HttpServer::stop()
{
    asio::post(m->io, [this] {
        boost::system::error_code ec;
        if (m->acceptor)
            m->acceptor->close(ec);
    });
    m->io.stop();
}

} // namespace corvane::server
