/*
 * Holds pending sign-in requests in one map under a mutex and passes an approval token from the
 * browser side to the polling client. beginPage issues a nonce, consumeNonce uses it up, approve
 * stores the token and collect removes the entry with it. approve does not look at the nonce, so
 * the caller has to consume it first.
 */
#include "server/api/HandoffStore.h"

#include "server/util/Crypto.h"

#include <algorithm>

namespace corvane::server {

namespace {
constexpr auto kLifetime = std::chrono::minutes(10);
constexpr std::size_t kMaxPending = 256;
} // namespace

bool HandoffStore::isValidRequestId(const std::string &id)
{
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

// Needs m_mutex held. Called before an insert, it makes room for it: at 256 entries the oldest
// goes, leaving 255.
void HandoffStore::prune()
{
    auto now = std::chrono::steady_clock::now();
    for (auto it = m_requests.begin(); it != m_requests.end();)
        it = now - it->second.createdAt > kLifetime ? m_requests.erase(it) : std::next(it);
    while (m_requests.size() >= kMaxPending) {
        auto oldest = std::min_element(m_requests.begin(), m_requests.end(),
            [](const auto &a, const auto &b) { return a.second.createdAt < b.second.createdAt; });
        m_requests.erase(oldest);
    }
}

std::string HandoffStore::beginPage(const std::string &requestId)
{
    std::lock_guard lock(m_mutex);
    prune();
    auto &pending = m_requests[requestId];
    // A page opened again keeps its first start time but gets a new nonce, so the form of the
    // earlier page no longer passes.
    if (pending.createdAt == std::chrono::steady_clock::time_point())
        pending.createdAt = std::chrono::steady_clock::now();
    pending.nonce = randomToken();
    return pending.nonce;
}

bool HandoffStore::consumeNonce(const std::string &requestId, const std::string &nonce)
{
    std::lock_guard lock(m_mutex);
    auto it = m_requests.find(requestId);
    // A used nonce is stored as empty, so without the empty test an empty submission would match
    // it.
    if (it == m_requests.end() || it->second.nonce.empty() || !secureEquals(it->second.nonce, nonce))
        return false;
    it->second.nonce.clear();
    return true;
}

void HandoffStore::approve(const std::string &requestId, const std::string &token)
{
    std::lock_guard lock(m_mutex);
    prune();
    auto &pending = m_requests[requestId];
    pending.token = token;
    pending.createdAt = std::chrono::steady_clock::now();
}

std::optional<std::string> HandoffStore::collect(const std::string &requestId)
{
    std::lock_guard lock(m_mutex);
    auto it = m_requests.find(requestId);
    if (it == m_requests.end() || it->second.token.empty())
        return std::nullopt;
    std::string token = it->second.token;
    m_requests.erase(it);
    return token;
}

} // namespace corvane::server
