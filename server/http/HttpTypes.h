#pragma once

// Requests and replies as the API handlers see them, free of the transport library so
// that handlers compile fast and read plainly.

#include "server/util/Json.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::server {

struct HttpRequest
{
    std::string method;
    std::string path; // decoded, without the query
    std::vector<std::pair<std::string, std::string>> query; // decoded
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string peer; // remote address
    // Set by the transport when the client closes its connection while the handler
    // runs; a handler that works in steps stops when it sees it. Null when not watched.
    std::shared_ptr<const std::atomic<bool>> clientGone;

    bool clientLeft() const { return clientGone && clientGone->load(); }

    std::string queryValue(const std::string &name) const
    {
        for (const auto &[key, value] : query) {
            if (key == name)
                return value;
        }
        return {};
    }
    std::string header(const std::string &name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A body produced piece by piece (sent with chunked transfer encoding). `next` runs on a
// worker thread and may block; it returns false when the body has ended.
class ChunkSource
{
public:
    virtual ~ChunkSource() = default;
    virtual bool next(std::string &chunk) = 0;
    // True when the body broke off: the reply then ends without its final chunk, so the
    // client sees a failed transfer rather than a short, complete-looking one.
    virtual bool failed() const { return false; }
};

struct HttpResponse
{
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<ChunkSource> stream;
};

// A request body taken piece by piece as it arrives (uploads larger than any buffer).
// Runs on worker threads and may block.
class BodySink
{
public:
    virtual ~BodySink() = default;
    // False to stop reading; the reply is then finish()'s.
    virtual bool write(std::string_view piece) = 0;
    // The reply, once the body ended (`complete`) or broke off.
    virtual HttpResponse finish(bool complete) = 0;
};

// The service's reply envelope: `code` "0000" is success.
inline HttpResponse envelope(
    const std::string &code, const std::string &info, Json data = nullptr, int status = 200)
{
    HttpResponse response;
    response.status = status;
    Json body = { { "code", code }, { "info", info }, { "data", std::move(data) } };
    response.body = dumpJson(body);
    return response;
}

inline HttpResponse ok(Json data = nullptr, const std::string &info = "success")
{
    return envelope("0000", info, std::move(data));
}

inline HttpResponse illegal(const std::string &info)
{
    return envelope("ILLEGAL_PARAMETER", info);
}

std::string percentDecode(const std::string &text, bool plusIsSpace);
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string &text);

} // namespace corvane::server
