#pragma once

// Reaching a host through a jump host: an SSH session to the jump host opens a
// "direct-tcpip" channel to the target, and a thread copies bytes between that channel
// and one end of a socket pair. The target's own SSH session runs over the other end,
// so the target handshake is end-to-end and the jump host sees only ciphertext.

#include "server/ssh/SshSession.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace corvane::server {

class JumpForwarder
{
public:
    // Connects to `jump` and opens the channel to host:port. Null with `error` set on
    // failure.
    static std::unique_ptr<JumpForwarder> open(const SshEndpoint &jump, const std::string &host, int port,
        HostKeyStore &hostKeys, std::string &error);
    ~JumpForwarder();

    // The descriptor the target session should run over; the caller takes it over.
    int takeTargetFd();
    void shutdown();

private:
    JumpForwarder() = default;
    void run();

    struct Impl;
    std::unique_ptr<Impl> m;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace corvane::server
