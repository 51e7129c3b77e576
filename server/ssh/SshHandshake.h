#pragma once

// The steps every connect shares, for a target and for a jump host alike: a libssh
// session that reads no configuration of the account the service runs under, the
// host-key check against the service's own record, and authentication.

#include "server/ssh/SshSession.h"

#include <libssh/libssh.h>

#include <string>

namespace corvane::server {

// A session for `endpoint`; when `fd` is not -1 the session runs over that descriptor
// (the forwarded channel of a jump host) and libssh owns it from then on.
ssh_session newSshSession(const SshEndpoint &endpoint, int fd);
// Connects, checks the host key and authenticates. Empty on success, else the message.
std::string handshake(ssh_session session, const SshEndpoint &endpoint, HostKeyStore &hostKeys);

} // namespace corvane::server
