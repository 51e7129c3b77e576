#include "server/ssh/JumpForwarder.h"

#include "server/ssh/SshHandshake.h"
#include "server/util/Log.h"

#include <libssh/libssh.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::server {

struct JumpForwarder::Impl
{
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    ssh_event event = nullptr;
    ssh_connector toTarget = nullptr; // channel -> local end
    ssh_connector fromTarget = nullptr; // local end -> channel
    int localFd = -1;
    int targetFd = -1;
    int wakeFd = -1;
};

namespace {
int drainWake(socket_t fd, int, void *)
{
    eventfd_t value;
    eventfd_read(fd, &value);
    return 0;
}
} // namespace

std::unique_ptr<JumpForwarder> JumpForwarder::open(
    const SshEndpoint &jump, const std::string &host, int port, HostKeyStore &hostKeys, std::string &error)
{
    std::unique_ptr<JumpForwarder> self(new JumpForwarder());
    self->m = std::make_unique<Impl>();
    Impl &m = *self->m;
    m.session = newSshSession(jump, -1);
    error = handshake(m.session, jump, hostKeys);
    if (!error.empty()) {
        error = "Jump host: " + error;
        return nullptr;
    }
    m.channel = ssh_channel_new(m.session);
    if (!m.channel || ssh_channel_open_forward(m.channel, host.c_str(), port, "127.0.0.1", 0) != SSH_OK) {
        error = "Jump host could not open a channel to " + host + ":" + std::to_string(port) + ": "
            + ssh_get_error(m.session);
        return nullptr;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = "Could not create the local end of the jump channel";
        return nullptr;
    }
    m.localFd = pair[0];
    m.targetFd = pair[1];
    m.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    m.toTarget = ssh_connector_new(m.session);
    ssh_connector_set_in_channel(m.toTarget, m.channel, SSH_CONNECTOR_STDINOUT);
    ssh_connector_set_out_fd(m.toTarget, m.localFd);
    m.fromTarget = ssh_connector_new(m.session);
    ssh_connector_set_in_fd(m.fromTarget, m.localFd);
    ssh_connector_set_out_channel(m.fromTarget, m.channel, SSH_CONNECTOR_STDINOUT);

    m.event = ssh_event_new();
    ssh_event_add_connector(m.event, m.toTarget);
    ssh_event_add_connector(m.event, m.fromTarget);
    ssh_event_add_fd(m.event, m.wakeFd, POLLIN, drainWake, nullptr);
    self->m_thread = std::thread([raw = self.get()] { raw->run(); });
    return self;
}

int JumpForwarder::takeTargetFd()
{
    int fd = m->targetFd;
    m->targetFd = -1;
    return fd;
}

void JumpForwarder::run()
{
    while (!m_stop) {
        if (ssh_event_dopoll(m->event, 1000) == SSH_ERROR && !ssh_is_connected(m->session))
            break;
        if (ssh_channel_is_closed(m->channel) || ssh_channel_is_eof(m->channel)
            || !ssh_is_connected(m->session))
            break;
    }
    // Closing our end tells the target session that the road is gone.
    ::shutdown(m->localFd, SHUT_RDWR);
}

void JumpForwarder::shutdown()
{
    m_stop = true;
    if (m && m->wakeFd >= 0)
        eventfd_write(m->wakeFd, 1);
    if (m_thread.joinable())
        m_thread.join();
}

JumpForwarder::~JumpForwarder()
{
    shutdown();
    if (!m)
        return;
    if (m->event) {
        ssh_event_remove_connector(m->event, m->toTarget);
        ssh_event_remove_connector(m->event, m->fromTarget);
        ssh_event_remove_fd(m->event, m->wakeFd);
        ssh_event_free(m->event);
    }
    if (m->toTarget)
        ssh_connector_free(m->toTarget);
    if (m->fromTarget)
        ssh_connector_free(m->fromTarget);
    if (m->channel) {
        if (ssh_channel_is_open(m->channel))
            ssh_channel_close(m->channel);
        ssh_channel_free(m->channel);
    }
    if (m->session) {
        if (ssh_is_connected(m->session))
            ssh_disconnect(m->session);
        ssh_free(m->session);
    }
    for (int fd : { m->localFd, m->targetFd, m->wakeFd }) {
        if (fd >= 0)
            close(fd);
    }
}

} // namespace corvane::server
