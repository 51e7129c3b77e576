#pragma once

// The steps every connect shares, for a target and for a jump host alike: a libssh
// session that reads no configuration of the account the service runs under, the
// host-key check against the service's own record, and authentication.

#include "server/ssh/SshSession.h"

#include <libssh/libssh.h>

#include <string>
#include <string_view>

namespace corvane::server {

// How a connect whose key is encrypted fails, so that callers can tell it from other
// failures (the client then asks for the passphrase) by the message's start.
inline constexpr std::string_view kPassphraseNeeded = "The private key is protected by a passphrase";
inline constexpr std::string_view kPassphraseWrong = "The passphrase does not open the private key";

// Whether a private key in OpenSSH or PEM form is encrypted, judged from its text alone.
bool privateKeyIsEncrypted(const std::string &key);

// A session for `endpoint`; when `fd` is not -1 the session runs over that descriptor
// (the forwarded channel of a jump host) and libssh owns it from then on.
ssh_session newSshSession(const SshEndpoint &endpoint, int fd);
// Connects, checks the host key and authenticates. Empty on success, else the message.
std::string handshake(ssh_session session, const SshEndpoint &endpoint, HostKeyStore &hostKeys);

} // namespace corvane::server
