/*
 * Turns request bodies into checked connection profiles, keeps them in the connections table and
 * renders them as JSON replies. connectionFromRequest() is the gate: create() and update() write
 * what they are given without checking it again, so a record should reach them only when `error`
 * came back empty. Reads share one SELECT text and one row reader, which must agree on the column
 * order.
 */
#include "server/store/ConnectionRepository.h"

#include "server/db/Database.h"
#include "server/util/Crypto.h"
#include "server/util/Time.h"

#include <algorithm>

namespace corvane::server {

namespace {

std::string trimmed(const std::string &text)
{
    // Once a first non-blank character is found, a last one must exist too, so `end` needs no
    // check. For " web01 " begin is 1 and end is 5, which gives a length of 5 and the text
    // "web01".
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

bool hasControlOrSpace(const std::string &text)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, pass the
    // <= 0x20 test and make every UTF-8 name with an accent count as blank.
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

// A host name or address as ssh would take it: no blanks, no control characters and
// nothing that could read as an option.
bool isPlausibleHost(const std::string &host)
{
    // The empty test has to come first, because front() on an empty string is undefined. 253 is
    // the longest a DNS name can be in text form, and refusing '@' keeps a "user@host" value out
    // of the host field.
    return !host.empty() && host.size() <= 253 && host.front() != '-' && !hasControlOrSpace(host)
        && host.find('@') == std::string::npos;
}

// A macro and not a constant, so that the compiler can join it with the WHERE or ORDER BY literal
// that follows; the trailing blank keeps the two apart. readRecord() reads these columns by
// position, so add new ones at the end and extend both together.
#define CONNECTION_COLUMNS                                                                                   \
    "SELECT id, name, host, port, username, auth_type, compression, strict_host_key_check, jump_enabled, "   \
    "jump_connection_id, connect_timeout, keepalive_interval, startup_command, created_at, updated_at "      \
    "FROM connections "

// The statement must already stand on a row, that is, step() has returned true. Indexes 0 to 14
// follow the order in CONNECTION_COLUMNS; swapping two columns of the same type there would mix up
// fields without an error.
ConnectionRecord readRecord(const Statement &s)
{
    ConnectionRecord r;
    r.id = s.text(0);
    r.name = s.text(1);
    r.host = s.text(2);
    r.port = static_cast<int>(s.integer(3));
    r.username = s.text(4);
    r.authType = static_cast<int>(s.integer(5));
    r.compression = s.integer(6) != 0;
    r.strictHostKeyCheck = s.integer(7) != 0;
    r.jumpEnabled = s.integer(8) != 0;
    r.jumpConnectionId = s.text(9);
    r.connectTimeout = static_cast<int>(s.integer(10));
    r.keepaliveInterval = static_cast<int>(s.integer(11));
    r.startupCommand = s.text(12);
    r.createdAt = s.integer(13);
    r.updatedAt = s.integer(14);
    return r;
}

} // namespace

// Apart from a body that is no object, a bad value does not stop the reading: all fields are
// filled in first and the checks at the end pick one message. A refused number leaves its default
// in the record, so the record can look valid and only `error` tells the difference.
ConnectionRecord connectionFromRequest(const Json &body, std::string &error)
{
    ConnectionRecord r;
    error.clear();
    if (!body.is_object()) {
        error = "Request body must be a JSON object";
        return r;
    }
    r.id = stringField(body, "connectionId");
    r.host = trimmed(stringField(body, "host"));
    r.username = trimmed(stringField(body, "username"));
    r.name = trimmed(stringField(body, "connectionName"));
    if (r.name.empty())
        r.name = r.host;
    // Numbers are range-checked before they are narrowed, so 4294967318 is no port 22.
    std::string numberError;
    // An absent or null field takes the fallback quietly, while a wrong type or a value out of
    // range is refused. Only the first refusal is kept: with port 0 and connectTimeout 500, the
    // message is about the port. contains() must come before body[key], since a const JSON object
    // may not be indexed with a missing key.
    auto number = [&](const char *key, int fallback, long long low, long long high, const char *refusal) {
        if (!body.contains(key) || body[key].is_null())
            return fallback;
        auto value = integerField(body, key);
        if (!value || *value < low || *value > high) {
            if (numberError.empty())
                numberError = refusal;
            return fallback;
        }
        return static_cast<int>(*value);
    };
    r.port = number("port", 22, 1, 65535, "Port must be between 1 and 65535");
    r.authType = number("authType", 1, 1, 2, "Authentication type must be 1 (password) or 2 (private key)");
    r.connectTimeout
        = number("connectTimeout", 15, 5, 120, "Connect timeout must be between 5 and 120 seconds");
    r.keepaliveInterval
        = number("keepaliveInterval", 30, 0, 300, "Keep-alive interval must be between 0 and 300 seconds");
    r.startupCommand = stringField(body, "startupCommand");
    r.compression = boolField(body, "compression", false);
    r.strictHostKeyCheck = boolField(body, "strictHostKeyCheck", true);
    r.jumpEnabled = boolField(body, "jumpEnabled", false);
    // With the jump host switched off, an id sent along is dropped, so saving the profile also
    // clears the one stored before.
    r.jumpConnectionId = r.jumpEnabled ? stringField(body, "jumpConnectionId") : std::string();

    // The order of the checks decides which message the user sees when several fields are wrong:
    // host, user name, connection name, numbers, startup command, jump host.
    if (!isPlausibleHost(r.host))
        error = "Host address is missing or invalid";
    else if (r.username.empty() || r.username.size() > 255 || hasControlOrSpace(r.username)
        || r.username.front() == '-')
        error = "User name is missing or invalid";
    else if (r.name.size() > 200)
        error = "Connection name is too long";
    else if (!numberError.empty())
        error = numberError;
    else if (r.startupCommand.size() > 4096)
        error = "Startup command is too long";
    else if (r.jumpEnabled && r.jumpConnectionId.empty())
        error = "A jump host connection must be chosen";
    return r;
}

// The live status is not part of the record, so the caller passes it in. An unset jump host or
// startup command is left out of the reply, not sent as an empty string.
Json connectionToJson(const ConnectionRecord &r, int status)
{
    Json json = {
        { "connectionId", r.id },
        { "connectionName", r.name },
        { "host", r.host },
        { "port", r.port },
        { "username", r.username },
        { "authType", r.authType },
        { "status", status },
        { "encrypted", false },
        { "compression", r.compression },
        { "strictHostKeyCheck", r.strictHostKeyCheck },
        { "jumpEnabled", r.jumpEnabled },
    };
    if (r.jumpEnabled && !r.jumpConnectionId.empty())
        json["jumpConnectionId"] = r.jumpConnectionId;
    json["connectTimeout"] = r.connectTimeout;
    json["keepaliveInterval"] = r.keepaliveInterval;
    if (!r.startupCommand.empty())
        json["startupCommand"] = r.startupCommand;
    json["createdAt"] = isoTime(r.createdAt);
    json["updatedAt"] = isoTime(r.updatedAt);
    return json;
}

ConnectionRepository::ConnectionRepository(Database &db)
    : m_db(db)
{
}

std::vector<ConnectionRecord> ConnectionRepository::list()
{
    auto guard = m_db.lock();
    // position grows with each insert and update() leaves it alone, so profiles keep the order in
    // which they were created.
    Statement s(m_db.handle(), CONNECTION_COLUMNS "ORDER BY position");
    std::vector<ConnectionRecord> out;
    while (s.step())
        out.push_back(readRecord(s));
    return out;
}

std::optional<ConnectionRecord> ConnectionRepository::find(const std::string &id)
{
    auto guard = m_db.lock();
    Statement s(m_db.handle(), CONNECTION_COLUMNS "WHERE id = ?");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readRecord(s);
}

ConnectionRecord ConnectionRepository::create(ConnectionRecord r)
{
    // Any id taken from the request is overwritten here, so a create cannot land on an existing
    // profile. The returned copy carries the new id and both times, ready for the reply.
    r.id = randomUuid();
    r.createdAt = r.updatedAt = nowMs();
    m_db.run("INSERT INTO connections (id, name, host, port, username, auth_type, compression, "
             "strict_host_key_check, jump_enabled, jump_connection_id, connect_timeout, keepalive_interval, "
             "startup_command, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        { r.id, r.name, r.host, std::int64_t(r.port), r.username, std::int64_t(r.authType),
            std::int64_t(r.compression), std::int64_t(r.strictHostKeyCheck), std::int64_t(r.jumpEnabled),
            r.jumpConnectionId, std::int64_t(r.connectTimeout), std::int64_t(r.keepaliveInterval),
            r.startupCommand, r.createdAt, r.updatedAt });
    return r;
}

bool ConnectionRepository::update(ConnectionRecord &r)
{
    // Held from the lookup to the write, so the row cannot be removed in between by another user
    // of this lock. find() locks again on the same thread, so the database lock must allow
    // nesting.
    auto guard = m_db.lock();
    auto existing = find(r.id);
    if (!existing)
        return false;
    // The statement below does not write created_at; the stored value is copied into the caller's
    // record so that a reply built from it shows the true creation time.
    r.createdAt = existing->createdAt;
    r.updatedAt = nowMs();
    m_db.run(
        "UPDATE connections SET name = ?, host = ?, port = ?, username = ?, auth_type = ?, compression = ?, "
        "strict_host_key_check = ?, jump_enabled = ?, jump_connection_id = ?, connect_timeout = ?, "
        "keepalive_interval = ?, startup_command = ?, updated_at = ? WHERE id = ?",
        { r.name, r.host, std::int64_t(r.port), r.username, std::int64_t(r.authType),
            std::int64_t(r.compression), std::int64_t(r.strictHostKeyCheck), std::int64_t(r.jumpEnabled),
            r.jumpConnectionId, std::int64_t(r.connectTimeout), std::int64_t(r.keepaliveInterval),
            r.startupCommand, r.updatedAt, r.id });
    return true;
}

bool ConnectionRepository::remove(const std::string &id)
{
    return m_db.run("DELETE FROM connections WHERE id = ?", { id }) > 0;
}

} // namespace corvane::server
