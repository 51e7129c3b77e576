#include "server/http/HttpServer.h"

#include "server/http/Beast.h"
#include "server/http/PeerUser.h"
#include "server/http/Router.h"
#include "server/http/TerminalSocket.h"
#include "server/util/Crypto.h"
#include "server/util/Log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <limits>
#include <sys/socket.h>

namespace corvane::server {

namespace {
constexpr std::size_t kMaxBody = 1024 * 1024;
// The sign-in page's form is all a public route takes: a few hundred bytes.
constexpr std::size_t kMaxPublicBody = 16 * 1024;
constexpr std::size_t kMaxHeader = 16 * 1024;
// A refused request's body up to this size is read (and dropped) before the answer.
constexpr std::size_t kMaxDiscardedBody = 64 * 1024;
constexpr auto kIdle = std::chrono::seconds(60);
constexpr int kWorkers = 16;
constexpr int kQuickWorkers = 4;
constexpr int kHandshakeWorkers = 8;
// Streamed replies produce their pieces here, never on the request pools: an agent run's
// stream waits up to a heartbeat for each piece, and many of them must not starve the
// listings and monitor reads of every connection.
constexpr int kStreamWorkers = 32;

// A connection's read buffer and a request's body: connect requests carry SSH passwords.
using ReadBuffer = beast::basic_flat_buffer<WipingAllocator<char>>;
using WipedBody = http::basic_string_body<char, std::char_traits<char>, WipingAllocator<char>>;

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

// Lets `object` go on `pool`: the last reference to a download or an upload closes a
// transfer on its SSH connection, which the network thread must never wait for.
template<typename T> void releaseOn(asio::thread_pool &pool, std::shared_ptr<T> object)
{
    if (object)
        asio::post(pool, [object = std::move(object)]() mutable { object.reset(); });
}

// Notes when the client closes its connection while its request is being handled: an
// HTTP/1.1 client sends nothing more while it waits for the answer, so the socket turns
// readable only when the client goes (or pipelines, which is read as staying).
void watchForHangUp(tcp::socket &socket, std::shared_ptr<std::atomic<bool>> gone)
{
    int fd = socket.native_handle();
    socket.async_wait(tcp::socket::wait_read, [fd, gone](const boost::system::error_code &ec) {
        if (ec)
            return;
        char byte;
        ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            gone->store(true);
    });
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
    asio::thread_pool quickPool { kQuickWorkers };
    asio::thread_pool handshakePool { kHandshakeWorkers };
    asio::thread_pool streamPool { kStreamWorkers };
    std::unique_ptr<tcp::acceptor> acceptor;
    std::string listenAddress;
    std::unique_ptr<PeerUserCheck> peerCheck;

    Impl(Router &r, TokenStore &t, TerminalManager &tm)
        : router(r)
        , tokens(t)
        , terminals(tm)
    {
    }

    asio::awaitable<void> accept()
    {
        bool backingOff = false;
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket
                = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor->is_open())
                    co_return;
                // Out of descriptors or memory the listening socket stays readable, and
                // retrying at once would spin: wait for connections to end meanwhile.
                if (ec == asio::error::no_descriptors || ec.value() == ENFILE
                    || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
                    if (!backingOff)
                        logLine("http", "cannot accept connections (" + ec.message() + "); retrying");
                    backingOff = true;
                    asio::steady_timer pause(io, std::chrono::milliseconds(100));
                    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                }
                continue;
            }
            backingOff = false;
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }

    static HttpRequest convert(const http::request_header<> &request, const std::string &peer)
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
            auto [more, chunk] = co_await runBlocking(streamPool, [source] {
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

    // True when the process at the other end runs as another local user (or cannot be
    // identified): the service serves only the user who runs it.
    bool isForeignPeer(const tcp::socket &socket)
    {
        if (!peerCheck)
            return false;
        boost::system::error_code localError, remoteError;
        auto local = socket.local_endpoint(localError);
        auto remote = socket.remote_endpoint(remoteError);
        std::string who = "a peer that has already gone";
        if (!localError && !remoteError && peerCheck->isOwnUser(local, remote, who))
            return false;
        logLine("http", "refused a connection of " + who + ": the service serves only the user who runs it");
        return true;
    }

    const Router::StreamedRoute *streamedRoute(const http::request_header<> &request) const
    {
        std::string target(request.target());
        return router.streamed(
            std::string(request.method_string()), percentDecode(target.substr(0, target.find('?')), false));
    }

    // Reads the body of a streamed route into its sink as it arrives, with a fixed
    // buffer. True when the connection may serve another request.
    asio::awaitable<bool> serveStreamedBody(beast::tcp_stream &stream, ReadBuffer &buffer,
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
        bool authorized
            = co_await runBlocking(quickPool, [this, &converted] { return router.isAuthorized(converted); });
        if (!authorized) {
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
        bool complete = false;
        if (parser.content_length() && !parser.chunked()) {
            // A body of known length goes from the socket straight into whole pieces: the
            // parser reads 64 KiB at a time and copies every byte once more, which made
            // this thread the busiest of an upload.
            std::uint64_t left = *parser.content_length();
            while (left > 0 && wanted) {
                const std::size_t want = std::size_t(std::min<std::uint64_t>(piece.size(), left));
                // Body bytes that arrived with the header come first.
                std::size_t filled = asio::buffer_copy(asio::buffer(piece.data(), want), buffer.data());
                buffer.consume(filled);
                if (filled < want) {
                    stream.expires_after(kIdle);
                    filled += co_await asio::async_read(stream,
                        asio::buffer(piece.data() + filled, want - filled),
                        asio::redirect_error(asio::use_awaitable, ec));
                }
                left -= filled;
                if (filled > 0) {
                    std::string_view bytes(piece.data(), filled);
                    wanted = co_await runBlocking(pool, [&sink, bytes] { return sink->write(bytes); });
                }
                if (ec)
                    break;
            }
            complete = left == 0 && !ec;
        } else {
            while (!parser.is_done() && wanted) {
                parser.get().body().data = piece.data();
                parser.get().body().size = piece.size();
                stream.expires_after(kIdle);
                co_await http::async_read(
                    stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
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
            complete = parser.is_done() && !ec;
        }
        HttpResponse reply = co_await runBlocking(pool, [&sink, complete] { return sink->finish(complete); });
        releaseOn(pool, std::move(sink));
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
        bool foreign = isForeignPeer(socket);
        beast::tcp_stream stream(std::move(socket));
        ReadBuffer buffer;
        for (;;) {
            // The headers first: a request without a valid token is answered before a byte
            // of its body is read, so token-less clients cannot make us hold their bodies.
            http::request_parser<http::empty_body> head;
            head.header_limit(kMaxHeader);
            // Bodies are limited per route once it is known: uploads stream far past the
            // limit of every other request.
            head.body_limit(std::numeric_limits<std::uint64_t>::max());
            stream.expires_after(kIdle);
            co_await http::async_read_header(
                stream, buffer, head, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == http::error::body_limit) {
                co_await writeSimple(
                    stream, 11, envelope("413", "Request body is too large", nullptr, 413), false);
                break;
            }
            if (ec == http::error::header_limit) {
                co_await writeSimple(
                    stream, 11, envelope("431", "Request header fields are too large", nullptr, 431), false);
                break;
            }
            if (ec && ec.category() == http::make_error_code(http::error::bad_method).category()
                && ec != http::error::end_of_stream && ec != http::error::partial_message) {
                co_await writeSimple(
                    stream, 11, envelope("400", "Bad request: " + ec.message(), nullptr, 400), false);
                break;
            }
            if (ec)
                break;
            const auto &header = head.get();
            unsigned version = header.version();
            if (foreign) {
                co_await writeSimple(stream, version,
                    envelope("403", "This service serves only the user who runs it", nullptr, 403), false);
                break;
            }
            if (!isLoopbackHost(std::string(header[http::field::host]), listenAddress)) {
                co_await writeSimple(stream, version,
                    envelope("403", "Requests must address the service by a loopback name", nullptr, 403),
                    false);
                break;
            }
            if (websocket::is_upgrade(header)) {
                std::string target(header.target());
                // A browser names the page that opened the socket; a page of another
                // site must not drive a terminal through the user's browser, whatever it
                // knows. The desktop client sends no Origin.
                std::string origin(header[http::field::origin]);
                if (!origin.empty() && origin != "http://" + std::string(header[http::field::host])) {
                    co_await writeSimple(stream, version,
                        envelope("403", "The terminal does not serve other sites' pages", nullptr, 403),
                        false);
                    break;
                }
                if (target.substr(0, target.find('?')) == "/ws/terminal") {
                    http::request_parser<http::string_body> upgrade(std::move(head));
                    stream.expires_never();
                    co_await serveTerminalSocket(std::move(stream), upgrade.release(), peer,
                        TerminalSocketContext { tokens, terminals, pool, quickPool });
                    co_return;
                }
                co_await writeSimple(stream, version, envelope("404", "Not found", nullptr, 404), false);
                break;
            }
            if (auto streamed = streamedRoute(header)) {
                http::request_parser<http::buffer_body> body(std::move(head));
                if (!co_await serveStreamedBody(stream, buffer, body, *streamed, peer))
                    break;
                continue;
            }
            HttpRequest converted = convert(header, peer);
            Router::Match route = router.match(converted.method, converted.path);
            bool authorized = route.found && route.isPublic;
            if (route.found && !route.isPublic)
                authorized = co_await runBlocking(
                    quickPool, [this, &converted] { return router.isAuthorized(converted); });
            std::size_t bodyLimit = route.isPublic ? kMaxPublicBody : kMaxBody;
            if (!authorized || head.content_length().value_or(0) > bodyLimit) {
                HttpResponse refused = !route.found ? router.dispatch(converted)
                    : !authorized ? envelope("401", "Unauthorized: invalid token", nullptr, 401)
                                  : envelope("413", "Request body is too large", nullptr, 413);
                // A small body is read and dropped, so that the client sees the answer
                // rather than a reset; a large one is never read and the connection ends.
                if (head.content_length().value_or(kMaxDiscardedBody + 1) <= kMaxDiscardedBody) {
                    http::request_parser<http::string_body> discard(std::move(head));
                    discard.body_limit(kMaxDiscardedBody);
                    co_await http::async_read(
                        stream, buffer, discard, asio::redirect_error(asio::use_awaitable, ec));
                }
                co_await writeSimple(stream, version, refused, false);
                break;
            }
            http::request_parser<WipedBody> parser(std::move(head));
            parser.body_limit(bodyLimit);
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            // What of the request the read buffer held, and the space it grew through,
            // is overwritten now rather than left for the next request to half cover.
            buffer.shrink_to_fit();
            if (ec == http::error::body_limit) {
                co_await writeSimple(
                    stream, version, envelope("413", "Request body is too large", nullptr, 413), false);
                break;
            }
            if (ec)
                break;
            converted.body.assign(parser.get().body().data(), parser.get().body().size());
            bool keepAlive = parser.get().keep_alive();
            asio::thread_pool &lane = route.lane == Router::Lane::Quick ? quickPool
                : route.lane == Router::Lane::Handshake                 ? handshakePool
                                                                        : pool;
            auto gone = std::make_shared<std::atomic<bool>>(false);
            converted.clientGone = gone;
            watchForHangUp(stream.socket(), gone);
            HttpResponse reply
                = co_await runBlocking(lane, [this, &converted] { return router.dispatch(converted); });
            stream.socket().cancel(ec);
            // Connect bodies carry SSH passwords: no copy of a request outlives its handling.
            wipeSecret(converted.body);
            bool fine = reply.stream ? co_await writeStreamed(stream, version, reply)
                                     : co_await writeSimple(stream, version, reply, keepAlive);
            releaseOn(streamPool, std::move(reply.stream));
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
    m->quickPool.join();
    m->handshakePool.join();
    m->streamPool.join();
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

void HttpServer::setPeerUserCheck(std::unique_ptr<PeerUserCheck> check)
{
    m->peerCheck = std::move(check);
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
