#pragma once

// Desktop sign-in requests waiting for approval in the browser. A request is named by
// the client's random request id; approving it mints a token that the next poll of that
// id collects, once.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::server {

class HandoffStore
{
public:
    static bool isValidRequestId(const std::string &requestId);

    // A fresh anti-forgery nonce for the approval form of this request.
    std::string beginPage(const std::string &requestId);
    // True when the nonce is the one issued for this request and not used yet.
    bool consumeNonce(const std::string &requestId, const std::string &nonce);
    void approve(const std::string &requestId, const std::string &token);
    // The token of an approved request, handed out once.
    std::optional<std::string> collect(const std::string &requestId);

private:
    struct Pending
    {
        std::string nonce;
        std::string token;
        std::chrono::steady_clock::time_point createdAt;
    };
    void prune();

    std::mutex m_mutex;
    std::map<std::string, Pending> m_requests;
};

} // namespace corvane::server
