#pragma once

// Maps method and path to a handler, and keeps the bearer-token gate in one place: a
// route is public only when it is added as such.

#include "server/http/HttpTypes.h"

#include <functional>
#include <string>
#include <vector>

namespace corvane::server {

class Router
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    using TokenCheck = std::function<bool(const std::string &token)>;

    explicit Router(TokenCheck checkToken);

    void add(const std::string &method, const std::string &path, Handler handler);
    void addPublic(const std::string &method, const std::string &path, Handler handler);
    // Paths below `prefix` (the rest is read by the handler).
    void addPrefix(const std::string &method, const std::string &prefix, Handler handler);

    struct Match
    {
        bool found = false; // a route for this method and path exists
        bool isPublic = false;
    };
    // Where a request would go, from its method and path alone: the transport checks the
    // token on the headers before it reads a body.
    Match match(const std::string &method, const std::string &path) const;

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
    };
    const Route *find(const std::string &method, const std::string &path, bool &pathKnown) const;

    std::vector<Route> m_routes;
    TokenCheck m_checkToken;
};

// The token of an "Authorization: Bearer ..." header, or empty.
std::string bearerToken(const HttpRequest &request);
// The body as a JSON object; null with a reply in `error` when it is not one.
std::optional<Json> jsonBody(const HttpRequest &request, HttpResponse &error);

} // namespace corvane::server
