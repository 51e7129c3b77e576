#pragma once

// Maps method and path to a handler, and keeps the bearer-token gate in one place: a
// route is public only when it is added as such.

#include "server/http/HttpTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::server {

class Router
{
public:
    // Which pool of workers runs a handler. Cheap handlers (the database only) must never
    // queue behind handlers that wait on the network, and SSH handshakes (up to the
    // connect time-out each) get a bounded pool of their own.
    enum class Lane { Quick, Blocking, Handshake };

    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    using TokenCheck = std::function<bool(const std::string &token)>;

    explicit Router(TokenCheck checkToken);

    void add(const std::string &method, const std::string &path, Handler handler, Lane lane = Lane::Blocking);
    void addPublic(
        const std::string &method, const std::string &path, Handler handler, Lane lane = Lane::Quick);
    // Paths below `prefix` (the rest is read by the handler).
    void addPrefix(
        const std::string &method, const std::string &prefix, Handler handler, Lane lane = Lane::Blocking);

    struct Match
    {
        bool found = false; // a route for this method and path exists
        bool isPublic = false;
        Lane lane = Lane::Blocking;
    };
    // Where a request would go, from its method and path alone: the transport checks the
    // token on the headers before it reads a body.
    Match match(const std::string &method, const std::string &path) const;

    // A route whose body is streamed to a sink instead of being read whole; it is not
    // bound by the usual body limit but by its own. Never public.
    using StreamHandler
        = std::function<std::unique_ptr<BodySink>(const HttpRequest &, HttpResponse &refusal)>;
    struct StreamedRoute
    {
        std::uint64_t bodyLimit;
        StreamHandler open;
    };
    void addStreamed(
        const std::string &method, const std::string &path, std::uint64_t bodyLimit, StreamHandler handler);
    const StreamedRoute *streamed(const std::string &method, const std::string &path) const;

    HttpResponse dispatch(const HttpRequest &request) const;
    bool isAuthorized(const HttpRequest &request) const;

private:
    struct Route
    {
        std::string method;
        std::string path;
        bool prefix;
        bool isPublic;
        Handler handler;
        Lane lane;
    };
    const Route *find(const std::string &method, const std::string &path, bool &pathKnown) const;

    std::vector<Route> m_routes;
    std::map<std::pair<std::string, std::string>, StreamedRoute> m_streamed;
    TokenCheck m_checkToken;
};

// The token of an "Authorization: Bearer ..." header, or empty.
std::string bearerToken(const HttpRequest &request);
// The body as a JSON object; null with a reply in `error` when it is not one.
std::optional<Json> jsonBody(const HttpRequest &request, HttpResponse &error);

} // namespace corvane::server
