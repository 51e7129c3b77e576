/*
 * Resolves a request by walking the registered routes in the order they were added, then checks
 * the bearer token and runs the handler, turning a standard exception into a 500 reply. match()
 * uses the same lookup without calling the handler, so it and dispatch() agree on the route.
 * Streamed routes live in a map of their own that dispatch() does not consult. Nothing here takes
 * a lock, so the routes must be in place before several threads serve requests.
 */
#include "server/http/Router.h"

#include "server/util/Log.h"

namespace corvane::server {

std::string percentDecode(const std::string &text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs two hex digits after the sign, otherwise the sign is kept as plain text:
        // "%41" becomes "A", while "%4" and "%zz" pass through unchanged. The digit check also
        // keeps std::stoi from throwing.
        if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    // Splitting comes before decoding, so an encoded %26 or %3D stays inside its key or value. For
    // "a=1&b" the second find returns npos, end becomes 5, and start = 6 ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            // The first = separates, so "a=b=c" gives the key "a" and the value "b=c".
            auto eq = part.find('=');
            if (eq == std::string::npos)
                out.emplace_back(percentDecode(part, true), std::string());
            else
                out.emplace_back(
                    percentDecode(part.substr(0, eq), true), percentDecode(part.substr(eq + 1), true));
        }
        start = end + 1;
    }
    return out;
}

Router::Router(TokenCheck checkToken)
    : m_checkToken(std::move(checkToken))
{
}

void Router::add(const std::string &method, const std::string &path, Handler handler, Lane lane)
{
    m_routes.push_back({ method, path, false, false, std::move(handler), lane });
}

void Router::addPublic(const std::string &method, const std::string &path, Handler handler, Lane lane)
{
    m_routes.push_back({ method, path, false, true, std::move(handler), lane });
}

void Router::addPrefix(const std::string &method, const std::string &prefix, Handler handler, Lane lane)
{
    m_routes.push_back({ method, prefix, true, false, std::move(handler), lane });
}

void Router::addStreamed(
    const std::string &method, const std::string &path, std::uint64_t bodyLimit, StreamHandler handler)
{
    // Adding the same method and path again replaces the earlier entry, whereas in m_routes the
    // first one added wins.
    m_streamed[{ method, path }] = StreamedRoute { bodyLimit, std::move(handler) };
}

const Router::StreamedRoute *Router::streamed(const std::string &method, const std::string &path) const
{
    auto it = m_streamed.find({ method, path });
    return it == m_streamed.end() ? nullptr : &it->second;
}

std::string bearerToken(const HttpRequest &request)
{
    std::string value = request.header("authorization");
    const std::string scheme = "bearer ";
    // A value no longer than the scheme holds no token; returning here also keeps value[i] below
    // in range.
    if (value.size() <= scheme.size())
        return {};
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != scheme[i])
            return {};
    }
    std::string token = value.substr(scheme.size());
    while (!token.empty() && token.front() == ' ')
        token.erase(0, 1);
    while (!token.empty() && token.back() == ' ')
        token.pop_back();
    return token;
}

bool Router::isAuthorized(const HttpRequest &request) const
{
    return m_checkToken(bearerToken(request));
}

std::optional<Json> jsonBody(const HttpRequest &request, HttpResponse &error)
{
    // An empty body counts as {}, so a request without fields may omit it.
    auto body = parseJson(request.body.empty() ? std::string("{}") : request.body);
    if (!body || !body->is_object()) {
        error = illegal("Request body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

const Router::Route *Router::find(const std::string &method, const std::string &path, bool &pathKnown) const
{
    pathKnown = false;
    for (const auto &route : m_routes) {
        // A prefix route needs at least one character beyond its prefix: "/a/" matches "/a/7" but
        // not "/a/" itself.
        bool matches = route.prefix ? path.rfind(route.path, 0) == 0 && path.size() > route.path.size()
                                    : path == route.path;
        if (!matches)
            continue;
        // Set before the method is compared, so that dispatch() can tell a wrong method (405) from
        // an unknown path (404).
        pathKnown = true;
        if (route.method == method)
            return &route;
    }
    return nullptr;
}

Router::Match Router::match(const std::string &method, const std::string &path) const
{
    bool pathKnown = false;
    const Route *route = find(method, path, pathKnown);
    return route ? Match { true, route->isPublic, route->lane } : Match {};
}

HttpResponse Router::dispatch(const HttpRequest &request) const
{
    bool pathKnown = false;
    const Route *route = find(request.method, request.path, pathKnown);
    if (!route)
        return pathKnown ? envelope("405", "Method not allowed", nullptr, 405)
                         : envelope("404", "Not found", nullptr, 404);
    if (!route->isPublic && !isAuthorized(request))
        return envelope("401", "Unauthorized: invalid token", nullptr, 401);
    try {
        return route->handler(request);
    } catch (const std::exception &e) {
        // The exception text goes to the log only; the client gets a fixed message.
        logLine("http", request.method + " " + request.path + " failed: " + e.what());
        return envelope("INTERNAL_ERROR", "The service could not complete the request", nullptr, 500);
    }
}

} // namespace corvane::server
