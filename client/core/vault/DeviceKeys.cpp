/*
 * Keeps JSON values under a name in one SQLite table, on a connection that the caller opens and
 * passes in. The constructor creates the table when it is missing; read and write then each
 * prepare, bind and step a statement of their own. With a null connection nothing touches SQLite:
 * read gives nullopt and write gives false.
 */
#include "DeviceKeys.h"

#include <QDebug>

#include <sqlite3.h>

namespace corvane::vault {

namespace {
// Finalizes the statement on every return path; sqlite3_finalize accepts null, so a failed prepare
// needs no special case.
struct Statement
{
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};
} // namespace

DeviceKeyTable::DeviceKeyTable(sqlite3 *database)
    : m_db(database)
{
    if (m_db
        && sqlite3_exec(m_db,
               "CREATE TABLE IF NOT EXISTS cloud_vault_device_keys (name TEXT PRIMARY KEY, value TEXT NOT "
               "NULL)",
               nullptr, nullptr, nullptr)
            != SQLITE_OK)
        qWarning().noquote() << "[vault] cannot create the device key table:" << sqlite3_errmsg(m_db);
}

std::optional<Json> DeviceKeyTable::read(const QString &name) const
{
    Statement s;
    if (!m_db
        || sqlite3_prepare_v2(
               m_db, "SELECT value FROM cloud_vault_device_keys WHERE name = ?1", -1, &s.stmt, nullptr)
            != SQLITE_OK)
        return std::nullopt;
    const QByteArray key = name.toUtf8();
    sqlite3_bind_text(s.stmt, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s.stmt) != SQLITE_ROW)
        return std::nullopt;
    // The text pointer belongs to the statement, so QByteArray copies the bytes before s finalizes
    // it on return.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s.stmt, 0));
    return parseJson(QByteArray(text, sqlite3_column_bytes(s.stmt, 0)));
}

bool DeviceKeyTable::write(const QString &name, const Json &value)
{
    Statement s;
    if (!m_db
        || sqlite3_prepare_v2(m_db,
               "INSERT OR REPLACE INTO cloud_vault_device_keys (name, value) VALUES (?1, ?2)", -1, &s.stmt,
               nullptr)
            != SQLITE_OK)
        return false;
    const QByteArray key = name.toUtf8();
    const QByteArray text = dumpJsonUtf8(value);
    sqlite3_bind_text(s.stmt, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s.stmt, 2, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    // An INSERT yields no rows, so SQLITE_DONE is its only success; an existing name has its value
    // replaced.
    return sqlite3_step(s.stmt) == SQLITE_DONE;
}

} // namespace corvane::vault
