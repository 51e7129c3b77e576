#include "server/ssh/SshHandshake.h"

#include "server/util/Log.h"

#include <libssh/libssh.h>
#include <openssl/evp.h>

#include <cctype>
#include <optional>

namespace corvane::server {

namespace {

std::string hostPort(const SshEndpoint &e)
{
    return e.host + ":" + std::to_string(e.port);
}

// Checks the server's key against the recorded one. A key seen for the first time is
// handed back in `unrecorded`, to be recorded once authentication has succeeded: a
// host that cannot even log us in gets no say in what we trust later.
std::string verifyHostKey(
    ssh_session session, const SshEndpoint &e, HostKeyStore &store, std::optional<HostKey> &unrecorded)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        return "Could not read the host key of " + hostPort(e);
    unsigned char *hash = nullptr;
    size_t hashLength = 0;
    std::string fingerprint;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == 0) {
        char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
        if (text)
            fingerprint = text;
        ssh_string_free_char(text);
        ssh_clean_pubkey_hash(&hash);
    }
    const char *typeName = ssh_key_type_to_char(ssh_key_type(key));
    HostKey seen { typeName ? typeName : "unknown", fingerprint };
    ssh_key_free(key);
    if (fingerprint.empty())
        return "Could not read the host key of " + hostPort(e);

    auto known = store.find(e.host, e.port);
    if (!known) {
        unrecorded = seen;
        return {};
    }
    if (known->fingerprint == fingerprint)
        return {};
    if (!e.strictHostKeyCheck) {
        // Accepted for this session only: the recorded key is what every other profile
        // of this host relies on, so it stays.
        logLine("ssh",
            "host key of " + hostPort(e) + " differs from the recorded one (" + fingerprint
                + "); accepted for this session because strict checking is off");
        return {};
    }
    return "Host key of " + hostPort(e) + " has changed: the server now presents " + seen.type + " key "
        + fingerprint + " (recorded: " + known->fingerprint
        + "). Connection refused. If the change is expected, turn off strict host key checking for this "
          "connection to connect anyway, or forget the recorded key with corvane-server --forget-host-key "
        + hostPort(e) + ".";
}

int keyboardInteractive(ssh_session session, const std::string &password)
{
    int rc = ssh_userauth_kbdint(session, nullptr, nullptr);
    for (int round = 0; rc == SSH_AUTH_INFO && round < 4; ++round) {
        int prompts = ssh_userauth_kbdint_getnprompts(session);
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
            // Prompts that echo ask for something other than the password.
            ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), echo ? "" : password.c_str());
        }
        rc = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    return rc;
}

std::string authenticate(ssh_session session, const SshEndpoint &e)
{
    int rc = ssh_userauth_none(session, nullptr);
    if (rc == SSH_AUTH_SUCCESS)
        return {};
    if (rc == SSH_AUTH_ERROR)
        return "SSH authentication failed for " + e.address() + ": " + ssh_get_error(session);
    int methods = ssh_userauth_list(session, nullptr);
    if (e.authType == 2) {
        if (e.privateKey.empty())
            return "No private key was given for " + e.address();
        const bool encrypted = privateKeyIsEncrypted(e.privateKey);
        if (encrypted && e.passphrase.empty())
            return std::string(kPassphraseNeeded) + " (" + e.address() + "). Enter it to connect.";
        ssh_key key = nullptr;
        if (ssh_pki_import_privkey_base64(e.privateKey.c_str(),
                e.passphrase.empty() ? nullptr : e.passphrase.c_str(), nullptr, nullptr, &key)
            != SSH_OK)
            return encrypted ? std::string(kPassphraseWrong) + " for " + e.address() + "."
                             : "The private key for " + e.address()
                    + " could not be read: it is not a private key in OpenSSH or PEM form";
        rc = ssh_userauth_publickey(session, nullptr, key);
        ssh_key_free(key);
    } else {
        if (e.password.empty())
            return "No password was given for " + e.address();
        rc = SSH_AUTH_DENIED;
        if (methods & SSH_AUTH_METHOD_PASSWORD)
            rc = ssh_userauth_password(session, nullptr, e.password.c_str());
        if (rc == SSH_AUTH_DENIED && (methods & SSH_AUTH_METHOD_INTERACTIVE))
            rc = keyboardInteractive(session, e.password);
    }
    if (rc == SSH_AUTH_SUCCESS)
        return {};
    if (rc == SSH_AUTH_ERROR)
        return "SSH authentication failed for " + e.address() + ": " + ssh_get_error(session);
    return std::string("SSH authentication failed for ") + e.address() + ": the server refused the "
        + (e.authType == 2 ? "private key" : "password");
}

} // namespace

bool privateKeyIsEncrypted(const std::string &key)
{
    // PEM: PKCS#8 says so in its label, the older forms in a Proc-Type header.
    if (key.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos
        || key.find("Proc-Type: 4,ENCRYPTED") != std::string::npos)
        return true;
    // OpenSSH: the base64 body starts "openssh-key-v1\0" followed by the cipher's name
    // as a length-prefixed string; "none" means a plain key.
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    auto start = key.find(begin);
    if (start == std::string::npos)
        return false;
    start += begin.size();
    // The first 64 base64 characters (48 bytes) hold the magic and the cipher's name.
    std::string encoded;
    for (std::size_t i = start; i < key.size() && encoded.size() < 64 && key[i] != '-'; ++i) {
        if (!std::isspace(static_cast<unsigned char>(key[i])))
            encoded += key[i];
    }
    encoded.resize(encoded.size() / 4 * 4);
    std::string bytes(encoded.size() / 4 * 3, '\0');
    if (EVP_DecodeBlock(reinterpret_cast<unsigned char *>(bytes.data()),
            reinterpret_cast<const unsigned char *>(encoded.data()), int(encoded.size()))
        < 0)
        return false;
    const std::string magic("openssh-key-v1\0", 15);
    if (bytes.compare(0, magic.size(), magic) != 0 || bytes.size() < magic.size() + 4)
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + magic.size());
    std::size_t length
        = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    std::string cipher = bytes.substr(magic.size() + 4, length);
    return cipher != "none";
}

ssh_session newSshSession(const SshEndpoint &e, int fd)
{
    ssh_session session = ssh_new();
    if (!session)
        return nullptr;
    int off = 0;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &off);
    // Host keys are checked against the service's own record, never the files of the
    // account the service happens to run under.
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_HOST, e.host.c_str());
    unsigned int port = static_cast<unsigned int>(e.port);
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, e.username.c_str());
    long timeout = e.connectTimeoutSeconds;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(session, SSH_OPTIONS_COMPRESSION, e.compression ? "yes" : "no");
    // Keystrokes go out as small packets at once, not held back until the last one is
    // acknowledged (as OpenSSH does for interactive sessions).
    int on = 1;
    ssh_options_set(session, SSH_OPTIONS_NODELAY, &on);
    if (fd >= 0) {
        socket_t socket = fd;
        ssh_options_set(session, SSH_OPTIONS_FD, &socket);
    }
    return session;
}

std::string handshake(ssh_session session, const SshEndpoint &e, HostKeyStore &hostKeys)
{
    if (!session)
        return "Out of memory";
    if (ssh_connect(session) != SSH_OK)
        return "Cannot reach " + hostPort(e) + ": " + ssh_get_error(session);
    std::optional<HostKey> unrecorded;
    std::string error = verifyHostKey(session, e, hostKeys, unrecorded);
    if (error.empty())
        error = authenticate(session, e);
    if (error.empty() && unrecorded && e.recordHostKey) {
        if (hostKeys.recordIfNew(e.host, e.port, *unrecorded))
            logLine("ssh",
                "recorded host key of " + hostPort(e) + ": " + unrecorded->type + " "
                    + unrecorded->fingerprint);
        else if (e.strictHostKeyCheck)
            // Another connect recorded a different key meanwhile.
            error = "Host key of " + hostPort(e) + " changed while connecting. Connection refused.";
    }
    if (error.empty()) {
        // Later blocking calls (opening channels) get a bound of their own.
        long timeout = 20;
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    }
    return error;
}

} // namespace corvane::server
