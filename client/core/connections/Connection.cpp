/*
 * Converts between the service's JSON and the client's connection types, and builds the texts that
 * show a connection. Reading is lenient: fromService passes members through small helpers that
 * supply a fallback when one is missing or has another type. Writing goes through
 * ConnectionRequest::toJson, which leaves an unset optional out of the body instead of sending
 * null. The functions keep no state, so the same input gives the same result, apart from date
 * texts that depend on the local time zone.
 */
#include "Connection.h"

#include "client/core/api/ApiEnvelope.h"

#include <QDateTime>

#include <cmath>

namespace corvane {

namespace {

// The result refers either into `object` or to the shared null, so it holds only while `object`
// lives unchanged. Passing a temporary would leave a dangling reference.
const Json &member(const Json &object, const char *key)
{
    static const Json kNull;
    if (!object.is_object())
        return kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

// Numeric text counts as a number: 2222, "2222" and " 2222 " all give 2222. A fraction is cut off
// (22.9 gives 22), while "22a", a boolean, null or an absent key gives the fallback.
int intMember(const Json &object, const char *key, int fallback)
{
    const Json &value = member(object, key);
    if (value.is_number())
        return int(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        const int number = fromStd(value.get<std::string>()).trimmed().toInt(&ok);
        return ok ? number : fallback;
    }
    return fallback;
}

} // namespace

bool jsonTruthy(const Json &value)
{
    if (value.is_null() || value.is_discarded())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number()) {
        const double number = value.get<double>();
        return number != 0 && !std::isnan(number);
    }
    if (value.is_string())
        return !value.get<std::string>().empty();
    return true;
}

std::optional<qint64> jsonTimeMs(const Json &value)
{
    if (value.is_number())
        return qint64(value.get<double>());
    if (value.is_string()) {
        const QString text = fromStd(value.get<std::string>());
        // Text without an offset is read as local time, so it yields different milliseconds in
        // different time zones.
        QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!time.isValid())
            time = QDateTime::fromString(text, Qt::ISODate);
        if (time.isValid())
            return time.toMSecsSinceEpoch();
    }
    return std::nullopt;
}

Connection Connection::fromService(const Json &record, const QString &group, qint64 nowMs)
{
    Connection c;
    c.id = api::jsonText(member(record, "connectionId"));
    c.name = api::jsonText(member(record, "connectionName"));
    c.host = api::jsonText(member(record, "host"));
    c.port = intMember(record, "port", 22);
    c.username = api::jsonText(member(record, "username"));
    // Only 2 selects the key; a missing or unknown value falls back to the password.
    c.authType = intMember(record, "authType", 1) == 2 ? AuthType::PRIVATE_KEY : AuthType::PASSWORD;
    const int status = intMember(record, "status", 0);
    // The range is checked before the cast so that no value outside the enum gets in: 3 becomes
    // FAILED, 7 becomes DISCONNECTED.
    c.status = status >= 0 && status <= 3 ? ConnectionState(status) : ConnectionState::DISCONNECTED;
    c.encrypted = jsonTruthy(member(record, "encrypted"));
    c.group = normalizeConnectionGroup(group);
    c.compression = jsonTruthy(member(record, "compression"));
    const Json &strict = member(record, "strictHostKeyCheck");
    // Only a literal false turns the check off. Absent, null, 0 or the text "false" leaves it on,
    // so a malformed record cannot weaken it.
    c.strictHostKeyCheck = !(strict.is_boolean() && !strict.get<bool>());
    c.jumpEnabled = jsonTruthy(member(record, "jumpEnabled"));
    // Empty text stays nullopt, giving "no jump host" a single form; the heartbeat compares
    // against that same form.
    const QString jump = api::jsonText(member(record, "jumpConnectionId"));
    if (!jump.isEmpty())
        c.jumpConnectionId = jump;
    // The fallback is the field's own initial value, 30 here and 60 below. Ranges are not enforced
    // here; ConnectionForm::forEdit clamps them.
    c.connectTimeout = intMember(record, "connectTimeout", c.connectTimeout);
    c.keepaliveInterval = intMember(record, "keepaliveInterval", c.keepaliveInterval);
    const Json &startup = member(record, "startupCommand");
    if (startup.is_string() && !startup.get<std::string>().empty())
        c.startupCommand = fromStd(startup.get<std::string>());
    c.createdAt = jsonTimeMs(member(record, "createdAt")).value_or(0);
    c.updatedAt = jsonTimeMs(member(record, "updatedAt")).value_or(nowMs);
    return c;
}

Json ConnectionRequest::toJson(bool withSecrets) const
{
    Json body = Json::object();
    if (connectionId)
        body["connectionId"] = toStd(*connectionId);
    body["connectionName"] = toStd(connectionName);
    body["host"] = toStd(host);
    body["port"] = port;
    body["username"] = toStd(username);
    // The enum's number is what goes over the wire, so renumbering AuthType would change the
    // request.
    body["authType"] = int(authType);
    if (withSecrets && password)
        body["password"] = toStd(*password);
    if (withSecrets && privateKey)
        body["privateKey"] = toStd(*privateKey);
    body["connectTimeout"] = connectTimeout;
    body["keepaliveInterval"] = keepaliveInterval;
    if (startupCommand && !startupCommand->isEmpty())
        body["startupCommand"] = toStd(*startupCommand);
    body["compression"] = compression;
    body["strictHostKeyCheck"] = strictHostKeyCheck;
    body["jumpEnabled"] = jumpEnabled;
    // A jump id left over from before the option was switched off is not sent.
    if (jumpEnabled && jumpConnectionId && !jumpConnectionId->isEmpty())
        body["jumpConnectionId"] = toStd(*jumpConnectionId);
    if (withSecrets && jumpPassword)
        body["jumpPassword"] = toStd(*jumpPassword);
    if (withSecrets && jumpPrivateKey)
        body["jumpPrivateKey"] = toStd(*jumpPrivateKey);
    if (withSecrets && rememberCredential)
        body["rememberCredential"] = *rememberCredential;
    return body;
}

QString normalizeConnectionGroup(const QString &group)
{
    const QString trimmed = group.trimmed();
    if (trimmed.isEmpty() || trimmed == QStringLiteral("默认分组")
        || trimmed == QLatin1String("Default group") || trimmed == QLatin1String(kDefaultGroup))
        return QString::fromLatin1(kDefaultGroup);
    return trimmed;
}

QString connectionTitle(const Connection &connection)
{
    // The first of name, user name and "SSH" that is not blank wins: name "  " with user "root"
    // gives "root".
    if (const QString name = connection.name.trimmed(); !name.isEmpty())
        return name;
    if (const QString user = connection.username.trimmed(); !user.isEmpty())
        return user;
    return QStringLiteral("SSH");
}

QString connectionSubtitle(const Connection &connection)
{
    return connection.username + QStringLiteral(" · SSH ") + QString::number(connection.port);
}

QString connectionOptionLabel(const Connection &connection)
{
    return connectionTitle(connection) + QStringLiteral(" (") + connectionSubtitle(connection)
        + QLatin1Char(')');
}

QString connectionAddress(const Connection &connection)
{
    return connection.username + QLatin1Char('@') + connection.host + QLatin1Char(':')
        + QString::number(connection.port);
}

} // namespace corvane
