/*
 * Sends one chat completion over HTTP or HTTPS and turns the streamed reply into a ChatTurn, or
 * into a ProviderFailure with an error code. A provider is built only from a URL that passed
 * validation; each completion then makes its own Call, with its own event loop and connection, and
 * blocks until that loop runs dry. Inside, a coroutine resolves, connects, does the TLS handshake
 * if needed, posts the request and feeds body pieces to a ChatStream. Faults of the transport
 * travel as exceptions, faults reported by the provider are stored in the Call, and run() merges
 * both, with cancellation taking precedence.
 */
#include "server/agent/ModelProvider.h"

#include "server/http/Beast.h"
#include "server/util/Log.h"
#include "server/util/Utf8.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace corvane::server::agent {

namespace {

namespace ssl = asio::ssl;

// A model URL taken apart by parseUrl(). The host carries no IPv6 brackets, because the resolver
// and inet_pton() want the bare address, and the port is filled in even if the text had none.
struct Url
{
    bool https = false;
    std::string host;
    std::string port;
    std::string target; // path of the completions endpoint
};

std::optional<Url> parseUrl(const std::string &text)
{
    Url url;
    std::string rest;
    if (text.rfind("https://", 0) == 0) {
        url.https = true;
        rest = text.substr(8);
    } else if (text.rfind("http://", 0) == 0) {
        rest = text.substr(7);
    } else {
        return std::nullopt;
    }
    std::size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "" : rest.substr(slash);
    // An "@" would mean a user name or password in front of the host; such URLs are refused, as
    // the key has its own field in the configuration.
    if (authority.empty() || authority.find('@') != std::string::npos)
        return std::nullopt;
    // A bracketed IPv6 address has colons of its own, so its port is looked for only after the
    // bracket: "[::1]:8080" has its "]" at 4, which gives host "::1" and port "8080".
    if (authority[0] == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        url.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return std::nullopt;
            url.port = authority.substr(close + 2);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
        url.host = authority.substr(0, colon);
        url.port = authority.substr(colon + 1);
    } else {
        url.host = authority;
    }
    if (url.host.empty() || (!url.port.empty() && !std::all_of(url.port.begin(), url.port.end(), ::isdigit)))
        return std::nullopt;
    if (url.port.empty())
        url.port = url.https ? "443" : "80";
    // The endpoint is appended to the path as text, so behind a query or fragment it would no
    // longer be part of the path.
    if (path.find('?') != std::string::npos || path.find('#') != std::string::npos)
        return std::nullopt;
    // Base URLs are accepted with or without trailing slashes, and so is the full endpoint:
    // "/v1/", "/v1" and "/v1/chat/completions" all end as the same target, and an empty path
    // becomes "/chat/completions".
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const std::string endpoint = "/chat/completions";
    if (path.size() < endpoint.size()
        || path.compare(path.size() - endpoint.size(), endpoint.size(), endpoint) != 0)
        path += endpoint;
    url.target = path;
    return url;
}

// Only a literal loopback address, or the name localhost, keeps plain http on this
// machine; "127.0.0.1.example.com" is a host name anywhere on the network.
bool isLoopback(const std::string &host)
{
    std::string lower = host;
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "localhost")
        return true;
    in_addr v4 {};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// The provider's own words about a failure, short and printable.
std::string providerMessage(const std::string &body)
{
    // Tried in order: error.message, an error that is itself a string, a top-level message, then
    // detail. If none gives any text, as with an HTML error page, the raw body is used.
    std::string message;
    if (auto json = parseJson(body); json && json->is_object()) {
        if (auto error = json->find("error"); error != json->end()) {
            if (error->is_object())
                message = stringField(*error, "message");
            else if (error->is_string())
                message = *error;
        }
        if (message.empty())
            message = stringField(*json, "message", stringField(*json, "detail"));
    }
    if (message.empty())
        message = body;
    // Invalid bytes are repaired before the cut, so that utf8Prefix() works on well-formed text
    // and the message stays on one line.
    message = sanitizeUtf8(message);
    std::replace(message.begin(), message.end(), '\n', ' ');
    return utf8Prefix(message, 300);
}

// One request and its reply, used for a single run(). It keeps references to the configuration and
// URL of the OpenAiProvider, which must outlive it; complete() holds it as a local, so they do.
class Call
{
public:
    Call(
        const ProviderConfig &config, const Url &url, std::string body, const ChatStream::TextHandler &onText)
        : m_config(config)
        , m_url(url)
        , m_body(std::move(body))
        , m_tls(tlsContext(config))
        , m_plain(m_io)
        , m_secure(m_io, m_tls)
        , m_stream(onText)
    {
    }

    // Drives the coroutine to its end on the calling thread. The turn is written only on success,
    // though onText may already have received text by the time a call fails.
    bool run(Cancellation &cancel, ChatTurn &turn, ProviderFailure &failure)
    {
        std::exception_ptr error;
        asio::co_spawn(m_io, go(), [&](std::exception_ptr e) { error = e; });
        // Cancelling may happen on another thread, so the callback only posts to the event loop.
        // The sockets and m_cancelled are then touched on the thread inside m_io.run(), and
        // closing the sockets makes a pending read or write finish with an error.
        int subscription = cancel.subscribe([this] {
            asio::post(m_io, [this] {
                m_cancelled = true;
                boost::system::error_code ec;
                beast::get_lowest_layer(m_plain).socket().close(ec);
                beast::get_lowest_layer(m_secure).socket().close(ec);
            });
        });
        m_io.run();
        // The callback holds a pointer to this Call, so it has to be gone before the Call is
        // destroyed.
        cancel.unsubscribe(subscription);
        // Checked before the error, because closing the sockets surfaces as a transport error too
        // and would otherwise be reported as an unreachable provider.
        if (m_cancelled || cancel.cancelled()) {
            failure = { "cancelled", "The run was cancelled." };
            return false;
        }
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const boost::system::system_error &e) {
                failure = describe(e.code());
            } catch (const std::exception &e) {
                failure
                    = { "provider_unavailable", std::string("Model provider request failed: ") + e.what() };
            }
            return false;
        }
        // go() ended without an exception but noted a failure, such as an HTTP error status or a
        // filtered reply.
        if (!m_failure.message.empty()) {
            failure = m_failure;
            return false;
        }
        turn = m_stream.turn();
        return true;
    }

private:
    // Set up before any connection exists: an SSL object copies the verify mode of its
    // context when it is made.
    static ssl::context tlsContext(const ProviderConfig &config)
    {
        ssl::context context(ssl::context::tls_client);
        context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2
            | ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        context.set_default_verify_paths();
        // Adds to the default trust store loaded above. A file that can't be loaded throws from
        // the constructor of Call, and complete() turns that into a failure.
        if (!config.caFile.empty())
            context.load_verify_file(config.caFile);
        context.set_verify_mode(ssl::verify_peer);
        return context;
    }

    // Words a transport error by how far the call got: m_gotHeader separates a provider that never
    // answered from one that fell silent or hung up mid-reply.
    ProviderFailure describe(const boost::system::error_code &ec) const
    {
        if (ec == beast::error::timeout)
            return { "provider_timeout",
                m_gotHeader ? "The model provider stopped sending its reply (timed out)."
                            : "The model provider did not answer in time (timed out)." };
        std::string where = m_url.host + ":" + m_url.port;
        if (ec.category() == asio::error::get_ssl_category() || ec == asio::ssl::error::stream_truncated)
            return { "provider_unavailable",
                "The TLS connection to the model provider at " + where
                    + " failed; its certificate could not be verified or the handshake broke off ("
                    + ec.message() + ")." };
        if (m_gotHeader)
            return { "provider_unavailable",
                "The model provider dropped the connection mid-reply (" + ec.message() + ")." };
        return { "provider_unavailable",
            "Could not reach the model provider at " + where + " (" + ec.message() + ")." };
    }

    asio::awaitable<void> go()
    {
        tcp::resolver resolver(m_io);
        // Both streams always exist, but only one is connected. Deadlines are set on the TCP
        // layer, which for https lies beneath the TLS stream.
        auto &tcpStream = m_url.https ? beast::get_lowest_layer(m_secure) : m_plain;
        tcpStream.expires_after(m_config.connectTimeout);
        auto endpoints = co_await resolver.async_resolve(m_url.host, m_url.port, asio::use_awaitable);
        co_await tcpStream.async_connect(endpoints, asio::use_awaitable);
        if (m_url.https) {
            // The server name must be set before the handshake, since servers that host several
            // names choose their certificate by it. OpenSSL reports a failure through its own
            // error queue, hence the conversion to an exception.
            if (!SSL_set_tlsext_host_name(m_secure.native_handle(), m_url.host.c_str()))
                throw boost::system::system_error(boost::system::error_code(
                    static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
            m_secure.set_verify_mode(ssl::verify_peer);
            // verify_peer alone accepts a valid certificate for any host; this callback also ties
            // it to the host in the URL.
            m_secure.set_verify_callback(ssl::host_name_verification(m_url.host));
            tcpStream.expires_after(m_config.connectTimeout);
            co_await m_secure.async_handshake(ssl::stream_base::client, asio::use_awaitable);
            co_await exchange(m_secure, tcpStream);
        } else {
            co_await exchange(m_plain, tcpStream);
        }
    }

    // Runs the same exchange over plain TCP or TLS. tcpStream is the TCP layer of stream, passed
    // along because the deadlines are set there. Each stage sets a new deadline, so time spent in
    // one isn't charged to the next.
    template<typename Stream> asio::awaitable<void> exchange(Stream &stream, beast::tcp_stream &tcpStream)
    {
        http::request<http::string_body> request { http::verb::post, m_url.target, 11 };
        request.set(http::field::host, m_url.host);
        request.set(http::field::user_agent, "corvane-server");
        request.set(http::field::content_type, "application/json");
        request.set(http::field::accept, "text/event-stream");
        if (!m_config.apiKey.empty())
            request.set(http::field::authorization, "Bearer " + m_config.apiKey);
        request.body() = m_body;
        // Sets Content-Length from the body, so it has to come after the body is assigned.
        request.prepare_payload();
        tcpStream.expires_after(m_config.connectTimeout);
        co_await http::async_write(stream, request, asio::use_awaitable);

        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Counts the whole reply, even though the pieces are cleared from the parser as they are
        // consumed.
        parser.body_limit(64 * 1024 * 1024);
        tcpStream.expires_after(m_config.firstByteTimeout);
        co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
        m_gotHeader = true;
        int status = static_cast<int>(parser.get().result_int());
        if (status < 200 || status > 299) {
            std::string body;
            boost::system::error_code ec;
            // Errors go into ec instead of being thrown, so a connection that breaks or stalls
            // here still yields a report with the HTTP status and whatever text had arrived. The
            // size is checked before each read, which keeps a huge error page from being collected
            // whole.
            while (!parser.is_done() && body.size() < 64 * 1024) {
                tcpStream.expires_after(m_config.stallTimeout);
                co_await http::async_read_some(
                    stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
                body += parser.get().body();
                parser.get().body().clear();
                if (ec)
                    break;
            }
            m_failure = { providerErrorCode(status, body),
                "Model provider answered HTTP " + std::to_string(status) + " "
                    + std::string(parser.get().reason()) + ": " + providerMessage(body) };
            co_return;
        }
        for (;;) {
            // Feeding comes before the end check below: the last read can bring data and complete
            // the parser at once, and that data must still reach the stream.
            if (!parser.get().body().empty()) {
                bool fine = m_stream.feed(parser.get().body());
                parser.get().body().clear();
                if (!fine) {
                    m_failure = { providerErrorCode(0, m_stream.error()),
                        "Model provider error: " + providerMessage(m_stream.error()) };
                    co_return;
                }
            }
            // The end marker of the stream is enough to stop; waiting for the server to finish the
            // HTTP body could last until the stall timeout.
            if (m_stream.done() || parser.is_done())
                break;
            // Renewed for every read, so it limits the silence between two pieces and not the
            // length of the reply. With the default of 90 seconds, a reply may take many minutes
            // as long as pieces keep coming.
            tcpStream.expires_after(m_config.stallTimeout);
            co_await http::async_read_some(stream, buffer, parser, asio::use_awaitable);
        }
        m_stream.feed("\n\n"); // an event the server left unterminated
        ChatTurn turn = m_stream.turn();
        // Either the end marker or a finish reason counts as complete, so a server that closes
        // after its finish reason without sending the marker is accepted. With neither, the reply
        // was cut short.
        if (!m_stream.done() && turn.finishReason.empty())
            m_failure
                = { "provider_unavailable", "The model provider ended its reply before it was complete." };
        else if (turn.finishReason == "content_filter")
            m_failure = { "provider_rejected", "The model provider filtered the reply (content_filter)." };
        boost::system::error_code ignored;
        tcpStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    // Members are built in this order: m_io and m_tls must stand before the streams made from
    // them, and they are destroyed after those streams.
    const ProviderConfig &m_config;
    const Url &m_url;
    std::string m_body;
    asio::io_context m_io;
    ssl::context m_tls;
    beast::tcp_stream m_plain;
    beast::ssl_stream<beast::tcp_stream> m_secure;
    ChatStream m_stream;
    bool m_cancelled = false;
    bool m_gotHeader = false;
    ProviderFailure m_failure;
};

class OpenAiProvider : public ModelProvider
{
public:
    // Dereferences the parse result unchecked, so the URL must have been validated first, as
    // makeOpenAiProvider() does. m_config is declared before m_url because the URL is parsed from
    // the stored copy.
    explicit OpenAiProvider(ProviderConfig config)
        : m_config(std::move(config))
        , m_url(*parseUrl(m_config.url))
    {
    }

    bool complete(const Json &messages, const Json &tools, const ChatStream::TextHandler &onText,
        Cancellation &cancel, ChatTurn &turn, ProviderFailure &failure) override
    {
        Json body = { { "model", m_config.model }, { "messages", messages }, { "stream", true } };
        // With no tools, both fields are left out of the request instead of being sent empty.
        if (tools.is_array() && !tools.empty()) {
            body["tools"] = tools;
            body["tool_choice"] = "auto";
        }
        try {
            Call call(m_config, m_url, dumpJson(body), onText);
            return call.run(cancel, turn, failure);
        } catch (const std::exception &e) {
            failure = { "provider_unavailable", std::string("Model provider request failed: ") + e.what() };
            return false;
        }
    }

private:
    ProviderConfig m_config;
    Url m_url;
};

} // namespace

std::string validateProviderUrl(const std::string &text)
{
    auto url = parseUrl(text);
    if (!url)
        return "the model URL must look like https://host[:port]/path";
    // Plain http would send the API key and the conversation readable over the network, so it is
    // kept to this machine.
    if (!url->https && !isLoopback(url->host))
        return "plain http is only allowed for a model server on this machine (127.0.0.1, localhost, ::1); "
               "use "
               "https";
    return {};
}

std::unique_ptr<ModelProvider> makeOpenAiProvider(ProviderConfig config)
{
    if (!validateProviderUrl(config.url).empty())
        return nullptr;
    return std::make_unique<OpenAiProvider>(std::move(config));
}

// The text is searched before the status is looked at, so a 400 that mentions "content_filter"
// becomes provider_rejected, not provider_bad_request. The search ignores case.
std::string providerErrorCode(int status, const std::string &body)
{
    std::string lower = body;
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("content_filter") != std::string::npos || lower.find("content policy") != std::string::npos
        || lower.find("cyber_policy") != std::string::npos || lower.find("safety") != std::string::npos)
        return "provider_rejected";
    switch (status) {
    case 401:
    case 403:
        return "provider_auth_failed";
    case 404:
        return "provider_not_found";
    case 429:
        return "provider_rate_limited";
    case 408:
    case 504:
    case 524:
        return "provider_timeout";
    case 400:
    case 413:
    case 415:
    case 422:
        return "provider_bad_request";
    default:
        break;
    }
    // Status 0 stands for an error chunk inside a stream that had begun with a 2xx status, so only
    // the text is left to tell the cases apart.
    if (status == 0) {
        if (lower.find("rate limit") != std::string::npos)
            return "provider_rate_limited";
        return "provider_unavailable";
    }
    // What the switch left over: 503 becomes provider_unavailable, while 418 or an unfollowed
    // redirect such as 302 becomes provider_bad_request.
    return status >= 500 ? "provider_unavailable" : "provider_bad_request";
}

} // namespace corvane::server::agent
