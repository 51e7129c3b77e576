#pragma once

// The state of the connection editor's form and its rules: the initial values for a new
// or an edited connection, validation (which field, which message, which tab comes to
// the front) and the request a test or a save sends. The dialog binds widgets to it.

#include "Connection.h"

#include "client/core/vault/StoredCredential.h"

#include <QMap>
#include <QString>

#include <optional>

namespace corvane {

struct ConnectionForm
{
    enum class Tab { Basic, Auth, Advanced };
    enum class Method { Password, PrivateKey };
    enum class Field { Name, Host, Port, Username, Password, PrivateKey, JumpConnection };
    using Errors = QMap<Field, QString>; // field -> translation key

    static constexpr int kPortDefault = 22;
    static constexpr int kTimeoutMin = 5, kTimeoutMax = 120, kTimeoutStep = 5, kTimeoutDefault = 30;
    static constexpr int kKeepaliveMin = 0, kKeepaliveMax = 300, kKeepaliveStep = 10, kKeepaliveDefault = 60;

    std::optional<Connection> editing;
    Tab tab = Tab::Basic;
    QString name;
    QString host;
    int port = kPortDefault;
    QString username;
    Method method = Method::Password;
    QString password;
    QString privateKey;
    bool remember = true;
    int connectTimeout = kTimeoutDefault;
    int keepaliveInterval = kKeepaliveDefault;
    QString startupCommand;
    bool compression = false;
    bool strictHostKeyCheck = true;
    bool jumpEnabled = false;
    QString jumpConnectionId; // empty: none chosen

    static ConnectionForm forNew();
    static ConnectionForm forEdit(const Connection &connection);

    bool isEdit() const { return editing.has_value(); }
    // In edit mode, whether the method differs from the connection's auth type.
    bool methodChanged() const;
    // The port as typed: anything that is not an integer, and 0, is 22.
    static int portFromText(const QString &text);

    Errors validate() const;
    // The tab of the first group with an error: name, host, port -> basic; user name,
    // password, key -> auth; jump connection -> advanced.
    static std::optional<Tab> tabOfFirstError(const Errors &errors);

    // The request of a save: the typed secret of the chosen method (or empty).
    ConnectionRequest saveRequest() const;
    // The request of a test: the typed secret, else the stored one; the jump host's
    // stored secret when a jump host is chosen.
    ConnectionRequest testRequest(const std::optional<vault::StoredCredential> &stored,
        const std::optional<vault::StoredCredential> &jumpStored) const;

private:
    ConnectionRequest baseRequest() const;
};

} // namespace corvane
