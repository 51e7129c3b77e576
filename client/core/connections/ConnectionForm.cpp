/*
 * Holds the rules of the connection editor: how a stored profile becomes form values, which values
 * are acceptable, and which request they turn into. A form starts from forNew or forEdit, is
 * checked by validate, and then yields a request through saveRequest or testRequest, both of which
 * extend baseRequest. Whether `editing` is set decides much of this: it supplies the id and
 * relaxes the need for a secret. The request builders do not validate, so callers run validate
 * first.
 */
#include "ConnectionForm.h"

#include <algorithm>

namespace corvane {

ConnectionForm ConnectionForm::forNew()
{
    return ConnectionForm {};
}

// The secret fields stay empty because a Connection carries no secret; in an edit, an empty field
// stands for the stored one.
ConnectionForm ConnectionForm::forEdit(const Connection &connection)
{
    ConnectionForm form;
    // A full copy, so that methodChanged and the check against jumping to itself still work after
    // the registry has replaced its list.
    form.editing = connection;
    form.name = connection.name;
    form.host = connection.host;
    form.port = connection.port;
    form.username = connection.username;
    form.method = connection.authType == AuthType::PRIVATE_KEY ? Method::PrivateKey : Method::Password;
    form.compression = connection.compression;
    form.strictHostKeyCheck = connection.strictHostKeyCheck;
    form.jumpEnabled = connection.jumpEnabled;
    form.jumpConnectionId = connection.jumpConnectionId.value_or(QString());
    // Values outside the editor's range are pulled to its nearest end: a stored 0 becomes 5 and
    // 500 becomes 120. Saving then sends the clamped value.
    form.connectTimeout = std::clamp(connection.connectTimeout, kTimeoutMin, kTimeoutMax);
    form.keepaliveInterval = std::clamp(connection.keepaliveInterval, kKeepaliveMin, kKeepaliveMax);
    form.startupCommand = connection.startupCommand.value_or(QString());
    return form;
}

bool ConnectionForm::methodChanged() const
{
    if (!editing)
        return false;
    const Method stored = editing->authType == AuthType::PRIVATE_KEY ? Method::PrivateKey : Method::Password;
    return stored != method;
}

int ConnectionForm::portFromText(const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    // Only unreadable text and 0 become 22. Another integer is returned as typed, so 70000 reaches
    // validate and is reported there instead of being silently replaced.
    return ok && port != 0 ? port : kPortDefault;
}

ConnectionForm::Errors ConnectionForm::validate() const
{
    Errors errors;
    if (name.trimmed().isEmpty())
        errors.insert(Field::Name, QStringLiteral("connectionNameRequired"));
    if (host.trimmed().isEmpty())
        errors.insert(Field::Host, QStringLiteral("hostAddressRequired"));
    if (username.trimmed().isEmpty())
        errors.insert(Field::Username, QStringLiteral("usernameRequired"));
    // An edit that keeps its method may leave the secret blank, since the stored one still
    // applies. After a switch of method the stored secret is of the other kind, so a new one is
    // required.
    if (!isEdit() || methodChanged()) {
        // A password of blanks is a password; a key of blanks is not a key.
        if (method == Method::Password && password.isEmpty())
            errors.insert(Field::Password, QStringLiteral("passwordRequired"));
        if (method == Method::PrivateKey && privateKey.trimmed().isEmpty())
            errors.insert(Field::PrivateKey, QStringLiteral("privateKeyRequired"));
    }
    if (port < 1 || port > 65535)
        errors.insert(Field::Port, QStringLiteral("invalidPort"));
    if (jumpEnabled && jumpConnectionId.isEmpty())
        errors.insert(Field::JumpConnection, QStringLiteral("jumpHostRequired"));
    else if (jumpEnabled && isEdit() && jumpConnectionId == editing->id)
        errors.insert(Field::JumpConnection, QStringLiteral("jumpHostCannotSelf"));
    return errors;
}

// The order of these tests is the order of the tabs: with errors in both Port and Password, Basic
// is returned. An empty map gives nullopt, so dereference the result only when there are errors.
std::optional<ConnectionForm::Tab> ConnectionForm::tabOfFirstError(const Errors &errors)
{
    if (errors.contains(Field::Name) || errors.contains(Field::Host) || errors.contains(Field::Port))
        return Tab::Basic;
    if (errors.contains(Field::Username) || errors.contains(Field::Password)
        || errors.contains(Field::PrivateKey))
        return Tab::Auth;
    if (errors.contains(Field::JumpConnection))
        return Tab::Advanced;
    return std::nullopt;
}

ConnectionRequest ConnectionForm::baseRequest() const
{
    ConnectionRequest request;
    if (editing)
        request.connectionId = editing->id;
    // Name, host and user name are trimmed here, matching validate, which judges their trimmed
    // text. The secrets added later are passed on untrimmed.
    request.connectionName = name.trimmed();
    request.host = host.trimmed();
    request.port = port;
    request.username = username.trimmed();
    request.authType = method == Method::PrivateKey ? AuthType::PRIVATE_KEY : AuthType::PASSWORD;
    request.connectTimeout = connectTimeout;
    request.keepaliveInterval = keepaliveInterval;
    if (!startupCommand.isEmpty())
        request.startupCommand = startupCommand;
    request.compression = compression;
    request.strictHostKeyCheck = strictHostKeyCheck;
    request.jumpEnabled = jumpEnabled;
    if (jumpEnabled)
        request.jumpConnectionId = jumpConnectionId;
    request.rememberCredential = remember;
    return request;
}

// An untouched secret field is sent on as an empty string, which the registry treats as "no new
// secret" when it decides whether to call the vault.
ConnectionRequest ConnectionForm::saveRequest() const
{
    ConnectionRequest request = baseRequest();
    if (method == Method::Password)
        request.password = password;
    else
        request.privateKey = privateKey;
    return request;
}

ConnectionRequest ConnectionForm::testRequest(const std::optional<vault::StoredCredential> &stored,
    const std::optional<vault::StoredCredential> &jumpStored) const
{
    ConnectionRequest request = baseRequest();
    if (method == Method::Password) {
        QString secret = password;
        // The stored secret steps in only for an empty field and only when it is of the chosen
        // method; otherwise the request carries an empty string.
        if (secret.isEmpty() && stored && stored->password)
            secret = *stored->password;
        request.password = secret;
    } else {
        QString secret = privateKey;
        if (secret.isEmpty() && stored && stored->privateKey)
            secret = *stored->privateKey;
        request.privateKey = secret;
    }
    if (jumpEnabled && !jumpConnectionId.isEmpty() && jumpStored) {
        request.jumpPassword = jumpStored->password;
        request.jumpPrivateKey = jumpStored->privateKey;
    }
    return request;
}

} // namespace corvane
