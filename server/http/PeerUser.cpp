/*
 * Tells whether the client at the other end of a TCP connection runs as the same user as this
 * service. The connection's two endpoints are swapped to describe the client's own socket, and the
 * kernel is asked for that socket's uid, first over a sock_diag netlink query and then, if that
 * gives nothing, by searching the text of /proc/net/tcp or tcp6. The uid found is compared with
 * the effective uid of this process. One spare descriptor, guarded by a mutex, lets the query run
 * even when the process has no descriptors left. Outside Linux there is no check object at all,
 * only a log line and a null pointer.
 */
#include "server/http/PeerUser.h"

#include "server/util/Log.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace corvane::server {

using boost::asio::ip::tcp;

namespace {

// A v4 client of a dual-stack listener shows up as ::ffff:a.b.c.d on our side, but the
// kernel files its socket as plain IPv4.
tcp::endpoint unmapped(const tcp::endpoint &endpoint)
{
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return { boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()),
            endpoint.port() };
    return endpoint;
}

// The bytes of an address in network order, as the kernel stores them.
std::string addressBytes(const boost::asio::ip::address &address)
{
    if (address.is_v4()) {
        auto bytes = address.to_v4().to_bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    auto bytes = address.to_v6().to_bytes();
    return std::string(bytes.begin(), bytes.end());
}

// "0100007F:1F90": the address as 32-bit words printed in host order, then the port.
bool parseProcEndpoint(const std::string &text, std::string &bytes, unsigned &port)
{
    // The colon's position tells the family: 8 hex digits are one IPv4 word, 32 are the four words
    // of an IPv6 address. Any other length is rejected.
    auto colon = text.find(':');
    if (colon == std::string::npos || (colon != 8 && colon != 32))
        return false;
    bytes.clear();
    for (std::size_t word = 0; word < colon; word += 8) {
        std::uint32_t value = 0;
        try {
            value = static_cast<std::uint32_t>(std::stoul(text.substr(word, 8), nullptr, 16));
        } catch (...) {
            return false;
        }
        char raw[4];
        std::memcpy(raw, &value, 4);
        bytes.append(raw, 4);
    }
    try {
        // Unlike the address, the port is printed as an ordinary number, so it needs no byte swap:
        // "1F90" is 8080.
        port = static_cast<unsigned>(std::stoul(text.substr(colon + 1), nullptr, 16));
    } catch (...) {
        return false;
    }
    return true;
}

#ifdef __linux__

// Asks the kernel for the one socket with these endpoints and returns its uid. An empty result
// covers every failure, from no descriptor to no such socket; the caller reads errno afterwards to
// recognise the lack of descriptors.
std::optional<unsigned> ownerBySockDiag(const tcp::endpoint &socketLocal, const tcp::endpoint &socketRemote)
{
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    // Wait at most 200 ms for the answer, since the caller holds its mutex meanwhile.
    timeval bound { 0, 200000 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = socketLocal.address().is_v4() ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // One bit per TCP state, all set, so the socket's state does not limit the lookup.
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(socketLocal.port());
    message.request.id.idiag_dport = htons(socketRemote.port());
    std::string source = addressBytes(socketLocal.address());
    std::string destination = addressBytes(socketRemote.address());
    std::memcpy(message.request.id.idiag_src, source.data(), source.size());
    std::memcpy(message.request.id.idiag_dst, destination.data(), destination.size());
    // With no cookie given, the kernel matches on addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    std::optional<unsigned> owner;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) >= 0) {
        alignas(nlmsghdr) std::array<char, 8192> reply;
        ssize_t length = recv(fd, reply.data(), reply.size(), 0);
        auto *header = reinterpret_cast<nlmsghdr *>(reply.data());
        // An error answer carries another message type, so it fails this test and leaves the owner
        // empty.
        if (length > 0 && NLMSG_OK(header, static_cast<unsigned>(length))
            && header->nlmsg_type == SOCK_DIAG_BY_FAMILY
            && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            auto *diag = static_cast<inet_diag_msg *>(NLMSG_DATA(header));
            owner = diag->idiag_uid;
        }
    }
    close(fd);
    return owner;
}

std::optional<unsigned> ownerByProcTable(const tcp::endpoint &socketLocal, const tcp::endpoint &socketRemote)
{
    // An unreadable table gives empty text, and so no owner.
    std::ifstream file(socketLocal.address().is_v4() ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::stringstream text;
    text << file.rdbuf();
    return socketOwnerFromProcTable(text.str(), socketLocal, socketRemote);
}

class LinuxPeerUserCheck : public PeerUserCheck
{
public:
    LinuxPeerUserCheck() { reserve(); }
    ~LinuxPeerUserCheck() override
    {
        if (m_reserve >= 0)
            close(m_reserve);
    }

    bool isOwnUser(const tcp::endpoint &local, const tcp::endpoint &remote, std::string &who) override
    {
        // The client's socket is the mirror image of ours.
        tcp::endpoint clientEnd = unmapped(remote);
        tcp::endpoint serverEnd = unmapped(local);
        std::lock_guard lock(m_mutex);
        // A query that finds no socket may leave errno untouched; without this reset, an old
        // EMFILE could trigger the retry below.
        errno = 0;
        auto owner = ownerBySockDiag(clientEnd, serverEnd);
        if (!owner && (errno == EMFILE || errno == ENFILE) && m_reserve >= 0) {
            // Out of descriptors, the check must not take the service's own user for a
            // stranger: the descriptor held back for this moment is used for it.
            close(m_reserve);
            // If reserve() cannot reopen the file, the member stays -1 and the next shortage skips
            // this retry.
            m_reserve = -1;
            owner = ownerBySockDiag(clientEnd, serverEnd);
            reserve();
        }
        if (!owner)
            owner = ownerByProcTable(clientEnd, serverEnd);
        if (!owner) {
            // Not a socket of this machine (or already gone): nobody we can vouch for.
            who = "an unidentified peer at " + remote.address().to_string();
            return false;
        }
        who = "uid " + std::to_string(*owner);
        // Only an exact match counts: a client running as root is refused too, unless the service
        // itself runs as root.
        return *owner == geteuid();
    }

private:
    void reserve() { m_reserve = open("/dev/null", O_RDONLY | O_CLOEXEC); }

    std::mutex m_mutex;
    int m_reserve = -1;
};

#endif

} // namespace

// Scans the table row by row for the socket whose local and remote ends both match, seen from the
// owner's side. The uid is the eighth column, in decimal; rows that are too short or do not parse
// are skipped.
std::optional<unsigned> socketOwnerFromProcTable(
    const std::string &table, const tcp::endpoint &socketLocal, const tcp::endpoint &socketRemote)
{
    std::string wantLocal = addressBytes(socketLocal.address());
    std::string wantRemote = addressBytes(socketRemote.address());
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        std::string localBytes, remoteBytes;
        unsigned localPort = 0, remotePort = 0;
        if (!parseProcEndpoint(local, localBytes, localPort)
            || !parseProcEndpoint(remote, remoteBytes, remotePort))
            continue;
        if (localPort == socketLocal.port() && remotePort == socketRemote.port() && localBytes == wantLocal
            && remoteBytes == wantRemote)
            return uid;
    }
    return std::nullopt;
}

std::unique_ptr<PeerUserCheck> systemPeerUserCheck()
{
#ifdef __linux__
    return std::make_unique<LinuxPeerUserCheck>();
#else
    // Other platforms answer this their own way (the owning process of a TCP row on
    // Windows, LOCAL_PEERCRED-like facilities elsewhere); until then, say so.
    logLine("http",
        "this platform does not tell which local user a client runs as; any local user can reach "
        "the service");
    return nullptr;
#endif
}

} // namespace corvane::server
