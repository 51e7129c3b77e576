#pragma once

// Host keys seen on first connect, keyed by "host:port" like a known_hosts file. A
// recorded key is never replaced by a connect: only forget() lets a host be trusted
// afresh.

#include <optional>
#include <string>

namespace corvane::server {

class Database;

struct HostKey
{
    std::string type;
    std::string fingerprint; // "SHA256:..." as ssh prints it
};

class HostKeyStore
{
public:
    explicit HostKeyStore(Database &db);

    std::optional<HostKey> find(const std::string &host, int port);
    // Records the key unless one is recorded already; false when another key was there.
    bool recordIfNew(const std::string &host, int port, const HostKey &key);
    // Forgets the key of host:port; false when none was recorded.
    bool forget(const std::string &host, int port);

    // The key a host name is filed under: names in lower case without a trailing dot,
    // addresses in their canonical form, so that one host gets one record.
    static std::string hostPortKey(const std::string &host, int port);

private:
    Database &m_db;
};

} // namespace corvane::server
