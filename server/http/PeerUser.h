#pragma once

// Who is at the other end of a connection. The service is single-user: it holds one
// person's SSH sessions, so a process of another local account must not reach the
// sign-in page, the API or a terminal, token or not. Browsers are kept out by the Host,
// Origin and Sec-Fetch-Site checks; other local users are kept out here, by the owner
// of the client's socket.

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <string>

namespace corvane::server {

class PeerUserCheck
{
public:
    virtual ~PeerUserCheck() = default;
    // True when the process that connected from `remote` to our `local` end runs as the
    // user this service runs as. `who` names the peer for the log when it is refused.
    virtual bool isOwnUser(const boost::asio::ip::tcp::endpoint &local,
        const boost::asio::ip::tcp::endpoint &remote, std::string &who)
        = 0;
};

// The check of this platform. On Linux it asks the kernel (sock-diag netlink, else
// /proc/net/tcp and tcp6) for the owner of the client's socket.
std::unique_ptr<PeerUserCheck> systemPeerUserCheck();

// The owner uid of the TCP socket whose own end is `socketLocal` and whose peer is
// `socketRemote`, read from the text of /proc/net/tcp or /proc/net/tcp6.
std::optional<unsigned> socketOwnerFromProcTable(const std::string &table,
    const boost::asio::ip::tcp::endpoint &socketLocal, const boost::asio::ip::tcp::endpoint &socketRemote);

} // namespace corvane::server
