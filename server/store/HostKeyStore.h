#pragma once

// Host keys seen on first connect, keyed by "host:port" like a known_hosts file.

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
    void record(const std::string &host, int port, const HostKey &key);

private:
    Database &m_db;
};

} // namespace corvane::server
