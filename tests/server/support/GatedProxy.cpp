/*
 * Accepts loopback connections and, once a gate is open, copies bytes both ways between each of
 * them and the target port. One thread accepts and starts a relay thread per client, and each
 * relay waits for the shared gate flag before it connects to the target. Closing the gate holds
 * only relays that have not passed it yet. The destructor raises the stop flag before it opens the
 * gate, so held relays wake up and leave without connecting.
 */
#include "tests/server/support/GatedProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::test {

namespace {
sockaddr_in loopback(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}
} // namespace

GatedProxy::GatedProxy(int targetPort)
    : m_targetPort(targetPort)
{
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    sockaddr_in address = loopback(0);
    bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(m_listenFd, 16);
    socklen_t length = sizeof address;
    getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

GatedProxy::~GatedProxy()
{
    m_stopping = true;
    open();
    ::shutdown(m_listenFd, SHUT_RDWR);
    // The acceptor appends to m_relays without a lock, so it must have ended before the loop below
    // walks the list.
    m_acceptor.join();
    for (auto &relay : m_relays)
        relay.join();
    ::close(m_listenFd);
}

void GatedProxy::close()
{
    std::lock_guard lock(m_mutex);
    m_open = false;
}

void GatedProxy::open()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_gateChanged.notify_all();
}

void GatedProxy::acceptLoop()
{
    while (!m_stopping) {
        int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        ++m_accepted;
        m_relays.emplace_back([this, client] { relay(client); });
    }
}

void GatedProxy::relay(int client)
{
    {
        std::unique_lock lock(m_mutex);
        m_gateChanged.wait(lock, [this] { return m_open; });
    }
    int target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(m_targetPort);
    if (m_stopping || connect(target, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(target);
        ::close(client);
        return;
    }
    pollfd fds[2] = { { client, POLLIN, 0 }, { target, POLLIN, 0 } };
    char buffer[65536];
    while (!m_stopping) {
        // The 200 ms timeout lets an idle relay notice m_stopping.
        if (poll(fds, 2, 200) < 0)
            break;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // End of input or a short write on either side ends both directions.
            done = n <= 0 || write(fds[1 - i].fd, buffer, static_cast<size_t>(n)) != n;
        }
        if (done)
            break;
    }
    ::close(target);
    ::close(client);
}

} // namespace corvane::test
