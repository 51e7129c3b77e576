/*
 * Remembers the first host key seen for each host and port, and compares later ones with it.
 * Lookup, insert and delete all go through hostPortKey(), so different spellings of one host meet
 * in one row.
 */
#include "server/store/HostKeyStore.h"

#include "server/db/Database.h"
#include "server/util/Time.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>

namespace corvane::server {

// "Example.COM." with port 22 becomes "example.com:22", and "[2001:DB8:0:0::1]" becomes
// "2001:db8::1:22". Brackets must go before the address parsing, because inet_pton() does not
// accept them. Changing these steps would orphan keys already recorded.
std::string HostKeyStore::hostPortKey(const std::string &hostText, int port)
{
    std::string host = hostText;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (host.size() > 1 && host.back() == '.')
        host.pop_back();
    unsigned char address[16];
    char text[INET6_ADDRSTRLEN];
    // Records made before names were normalised used the text as given, lower-cased;
    // a host written canonically keeps its key.
    if ((inet_pton(AF_INET6, host.c_str(), address) == 1 && inet_ntop(AF_INET6, address, text, sizeof text))
        || (inet_pton(AF_INET, host.c_str(), address) == 1 && inet_ntop(AF_INET, address, text, sizeof text)))
        host = text;
    return host + ":" + std::to_string(port);
}

HostKeyStore::HostKeyStore(Database &db)
    : m_db(db)
{
}

std::optional<HostKey> HostKeyStore::find(const std::string &host, int port)
{
    auto guard = m_db.lock();
    Statement s(m_db.handle(), "SELECT key_type, fingerprint FROM host_keys WHERE host_port = ?");
    s.bind(1, hostPortKey(host, port));
    if (!s.step())
        return std::nullopt;
    return HostKey { s.text(0), s.text(1) };
}

// An existing row is left untouched by the insert, so the row read back is either this key or the
// earlier one. Seeing the same fingerprint again therefore returns true. find() takes the lock a
// second time, which must be allowed.
bool HostKeyStore::recordIfNew(const std::string &host, int port, const HostKey &key)
{
    auto guard = m_db.lock();
    m_db.run("INSERT INTO host_keys (host_port, key_type, fingerprint, recorded_at) VALUES (?, ?, ?, ?) "
             "ON CONFLICT(host_port) DO NOTHING",
        { hostPortKey(host, port), key.type, key.fingerprint, nowMs() });
    auto known = find(host, port);
    return known && known->fingerprint == key.fingerprint;
}

bool HostKeyStore::forget(const std::string &host, int port)
{
    return m_db.run("DELETE FROM host_keys WHERE host_port = ?", { hostPortKey(host, port) }) > 0;
}

} // namespace corvane::server
