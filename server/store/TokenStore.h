#pragma once

// Access tokens of the one local account. A token is 256 random bits handed out once;
// only its SHA-256 is stored, so a copy of the database signs nobody in.

#include <cstdint>
#include <string>

namespace corvane::server {

class Database;

class TokenStore
{
public:
    TokenStore(Database &db, std::int64_t lifetimeMs);

    std::string issue();
    bool isValid(const std::string &token);
    void revoke(const std::string &token);

private:
    Database &m_db;
    std::int64_t m_lifetimeMs;
};

} // namespace corvane::server
