/*
 * Writes connection profiles as a versioned JSON document and reads such a document, or a bare
 * array, back as data for creating profiles. Reading has two stages: readImportList finds the
 * array and reports errors of the whole file, then readImportEntry judges one element on its own,
 * so a bad entry gives nullopt without affecting its neighbours. The result keeps group, jump host
 * and secret outside the create body, and its describes method compares it with a profile that
 * already exists.
 */
#include "ConnectionTransfer.h"

#include "client/core/api/ApiEnvelope.h"

#include <cmath>

namespace corvane {

namespace {

// A missing key reads like an explicit null and nothing is inserted. The reference points into
// `object` or at the shared null, so `object` must outlive it.
const Json &member(const Json &object, const char *key)
{
    static const Json kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

QString trimmedText(const Json &value)
{
    return api::jsonText(value).trimmed();
}

// JavaScript's Number(value) || fallback: absent, empty, 0 and text that is not a
// number all give the fallback.
double numberOr(const Json &value, double fallback)
{
    // For example, 2222 and " 2222 " both give 2222, true gives 1, and "abc", null or an array
    // leave 0 and so give the fallback.
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        number = fromStd(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok)
            number = 0;
    } else if (value.is_boolean()) {
        number = value.get<bool>() ? 1 : 0;
    }
    return number == 0 || std::isnan(number) ? fallback : number;
}

} // namespace

QString isoTimeUtc(const QDateTime &time)
{
    // The Z is plain text in the format, so the conversion to UTC has to come first: 10:30 at
    // UTC+1 becomes 09:30 with a Z.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

Json buildConnectionExport(const QList<Connection> &connections, const QDateTime &now)
{
    auto nameOf = [&connections](const QString &id) -> std::optional<QString> {
        for (const auto &c : connections)
            if (c.id == id)
                return c.name;
        return std::nullopt;
    };
    Json list = Json::array();
    for (const auto &c : connections) {
        Json entry = Json::object();
        entry["connectionName"] = toStd(c.name);
        entry["host"] = toStd(c.host);
        entry["port"] = c.port;
        entry["username"] = toStd(c.username);
        entry["authType"] = int(c.authType);
        entry["group"] = toStd(normalizeConnectionGroup(c.group));
        entry["jumpEnabled"] = c.jumpEnabled;
        if (c.jumpConnectionId) {
            entry["jumpConnectionId"] = toStd(*c.jumpConnectionId);
            // A jump host that is not in the exported list has no name to write, so the entry then
            // carries its id alone.
            if (const auto jumpName = nameOf(*c.jumpConnectionId))
                entry["jumpConnectionName"] = toStd(*jumpName);
        }
        list.push_back(std::move(entry));
    }
    Json file = Json::object();
    file["version"] = 1;
    file["exportedAt"] = toStd(isoTimeUtc(now));
    file["connections"] = std::move(list);
    return file;
}

ImportList readImportList(const QString &text)
{
    ImportList result;
    const auto parsed = parseJson(text);
    if (!parsed) {
        result.error = ImportList::Error::InvalidJson;
        return result;
    }
    // An empty array is a valid file with no entries. A scalar, or an object whose "connections"
    // is absent or not an array, ends as ArrayMissing.
    if (parsed->is_array()) {
        result.entries = *parsed;
        return result;
    }
    if (parsed->is_object()) {
        const Json &list = member(*parsed, "connections");
        if (list.is_array()) {
            result.entries = list;
            return result;
        }
    }
    result.error = ImportList::Error::ArrayMissing;
    return result;
}

std::optional<ImportEntry> readImportEntry(const Json &entry)
{
    if (!entry.is_object())
        return std::nullopt;
    const QString host = trimmedText(member(entry, "host"));
    const QString username = trimmedText(member(entry, "username"));
    QString name = trimmedText(member(entry, "connectionName"));
    if (name.isEmpty())
        name = trimmedText(member(entry, "name"));
    if (name.isEmpty())
        name = host;
    if (host.isEmpty() || username.isEmpty() || name.isEmpty())
        return std::nullopt;
    // A port the service could never reach would only make a profile that cannot
    // connect; such an entry counts as failed, like one without a host.
    const double port = numberOr(member(entry, "port"), 22);
    // A missing port or 0 has already become 22 here. 22.5 fails the whole-number test and 70000
    // the range test, so the later cast to int cannot overflow.
    if (port != std::trunc(port) || port < 1 || port > 65535)
        return std::nullopt;
    const int authType = int(numberOr(member(entry, "authType"), 1));

    ImportEntry result;
    Json &body = result.createBody;
    body = Json::object();
    body["connectionName"] = toStd(name);
    body["host"] = toStd(host);
    body["port"] = int(port);
    body["username"] = toStd(username);
    body["authType"] = authType;
    body["jumpEnabled"] = false;
    result.jumpEnabled = jsonTruthy(member(entry, "jumpEnabled"));
    if (result.jumpEnabled) {
        result.jumpConnectionName = trimmedText(member(entry, "jumpConnectionName"));
        result.jumpConnectionId = api::jsonText(member(entry, "jumpConnectionId"));
    }

    const Json &group = member(entry, "group");
    result.group = normalizeConnectionGroup(group.is_null() ? QString() : api::jsonText(group));

    // Unlike host and user name, secrets are not trimmed here, because a space at either end can
    // belong to a password.
    const QString password = api::jsonText(member(entry, "password"));
    const QString privateKey = api::jsonText(member(entry, "privateKey"));
    if (!password.isEmpty() || !privateKey.isEmpty()) {
        vault::CredentialInput credential;
        credential.authType = authType;
        if (!password.isEmpty())
            credential.password = password;
        if (!privateKey.isEmpty())
            credential.privateKey = privateKey;
        credential.rememberCredential = true;
        result.credential = credential;
    }
    return result;
}

QString ImportEntry::name() const
{
    return fromStd(createBody.value("connectionName", std::string()));
}

bool ImportEntry::describes(const Connection &connection) const
{
    // Only the stored side needs trimming, as the entry was trimmed when read. Group, jump host
    // and secret do not count, and an entry without a port matches a profile on port 22.
    return connection.name.trimmed() == name()
        && connection.host.trimmed() == fromStd(createBody.value("host", std::string()))
        && connection.port == createBody.value("port", 0)
        && connection.username.trimmed() == fromStd(createBody.value("username", std::string()))
        && int(connection.authType) == createBody.value("authType", 0);
}

} // namespace corvane
