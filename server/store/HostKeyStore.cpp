#include "server/store/HostKeyStore.h"

#include "server/db/Database.h"
#include "server/util/Time.h"

#include <algorithm>
#include <cctype>

namespace corvane::server {

namespace {
std::string hostPort(std::string host, int port)
{
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host + ":" + std::to_string(port);
}
} // namespace

HostKeyStore::HostKeyStore(Database &db)
    : m_db(db)
{
}

std::optional<HostKey> HostKeyStore::find(const std::string &host, int port)
{
    auto guard = m_db.lock();
    Statement s(m_db.handle(), "SELECT key_type, fingerprint FROM host_keys WHERE host_port = ?");
    s.bind(1, hostPort(host, port));
    if (!s.step())
        return std::nullopt;
    return HostKey { s.text(0), s.text(1) };
}

void HostKeyStore::record(const std::string &host, int port, const HostKey &key)
{
    m_db.run("INSERT INTO host_keys (host_port, key_type, fingerprint, recorded_at) VALUES (?, ?, ?, ?) "
             "ON CONFLICT(host_port) DO UPDATE SET key_type = excluded.key_type, "
             "fingerprint = excluded.fingerprint, recorded_at = excluded.recorded_at",
        { hostPort(host, port), key.type, key.fingerprint, nowMs() });
}

} // namespace corvane::server
