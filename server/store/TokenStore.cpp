/*
 * Issues, checks and revokes access tokens, looking them up by their hash. Expired rows are
 * cleared when the next token is issued; until then isValid() refuses them by their time.
 */
#include "server/store/TokenStore.h"

#include "server/db/Database.h"
#include "server/util/Crypto.h"
#include "server/util/Time.h"

namespace corvane::server {

TokenStore::TokenStore(Database &db, std::int64_t lifetimeMs)
    : m_db(db)
    , m_lifetimeMs(lifetimeMs)
{
}

std::string TokenStore::issue()
{
    std::string token = randomToken();
    // One clock reading serves the cleanup and both times. Issued at 1000 with a lifetime of 5000,
    // a token is valid at 5999 and refused at 6000.
    std::int64_t now = nowMs();
    auto guard = m_db.lock();
    m_db.run("DELETE FROM access_tokens WHERE expires_at <= ?", { now });
    m_db.run("INSERT INTO access_tokens (token_hash, created_at, expires_at) VALUES (?, ?, ?)",
        { sha256Hex(token), now, now + m_lifetimeMs });
    return token;
}

bool TokenStore::isValid(const std::string &token)
{
    // Bounds the input before any hashing or database work.
    if (token.empty() || token.size() > 512)
        return false;
    auto guard = m_db.lock();
    Statement statement(m_db.handle(), "SELECT expires_at FROM access_tokens WHERE token_hash = ?");
    statement.bind(1, sha256Hex(token));
    return statement.step() && statement.integer(0) > nowMs();
}

void TokenStore::revoke(const std::string &token)
{
    m_db.run("DELETE FROM access_tokens WHERE token_hash = ?", { sha256Hex(token) });
}

} // namespace corvane::server
