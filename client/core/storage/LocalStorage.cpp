/*
 * Keeps key-to-text pairs in one SQLite table and falls back in steps when the file cannot be
 * used: the given path, then a new file after the bad one is renamed, then a database in memory.
 * The item calls share the connection m_db, and each prepares its own statement, binds, steps and
 * finalizes it on return. Text crosses into and out of SQLite as UTF-8. The same connection can be
 * lent to other modules through database(), so this object must outlive them.
 */
#include "LocalStorage.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>

namespace corvane {

namespace {

constexpr const char *kSchema
    = "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)";

// SQLite allocates the error text, so it has to go back through sqlite3_free, which accepts null.
bool exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        qWarning().noquote() << "[storage]" << sql << "failed:" << (message ? message : "unknown error");
        sqlite3_free(message);
        return false;
    }
    return true;
}

// Owns one prepared statement. A null connection or a failed prepare leaves stmt null, so callers
// test the object before they bind or step; finalizing null does nothing.
struct Statement
{
    sqlite3_stmt *stmt = nullptr;
    Statement(sqlite3 *db, const char *sql)
    {
        if (db)
            sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt); }
    explicit operator bool() const { return stmt != nullptr; }
    void bind(int index, const QString &text)
    {
        // The UTF-8 buffer dies when bind returns, before the statement is stepped, so
        // SQLITE_TRANSIENT tells SQLite to take its own copy.
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
};

QString columnText(sqlite3_stmt *stmt, int column)
{
    // The text is fetched before its length, because fetching may convert the value and the byte
    // count must describe the converted form.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(stmt, column));
}

} // namespace

LocalStorage::LocalStorage(const QString &filePath)
    : m_filePath(filePath)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    if (open(filePath)) {
        m_persistent = true;
        return;
    }
    // A failed open can still leave a handle behind. It is released before the rename, which
    // Windows refuses while the file is open.
    close();
    if (QFile::exists(filePath)) {
        const QString aside
            = filePath + ".corrupt-" + QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss");
        if (QFile::rename(filePath, aside)) {
            // Recorded before the second open, so the move is reported even when the run ends up
            // in memory.
            m_movedAside = aside;
            qWarning().noquote() << "[storage] unreadable storage file moved aside to" << aside
                                 << "; starting with empty storage";
            // The side files belong to the database just moved; left here, they would be taken for
            // those of the new file with the same name.
            QFile::remove(filePath + "-wal");
            QFile::remove(filePath + "-shm");
            if (open(filePath)) {
                m_persistent = true;
                return;
            }
            close();
        } else {
            qWarning().noquote() << "[storage] unreadable storage file could not be moved aside:" << filePath;
        }
    }
    qWarning().noquote() << "[storage] storage is kept in memory for this run";
    open(QStringLiteral(":memory:"));
}

LocalStorage::~LocalStorage()
{
    close();
}

bool LocalStorage::open(const QString &path)
{
    const QByteArray name = path.toUtf8();
    if (sqlite3_open_v2(name.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(m_db, 2000);
    // Reading the schema is what reveals a file that is not a database at all; the
    // quick check catches a damaged one.
    if (!exec(m_db, "PRAGMA journal_mode=WAL") || !exec(m_db, kSchema))
        return false;
    // A healthy database answers with the single row "ok" and a damaged one with descriptions of
    // its problems, so the first row decides.
    Statement check(m_db, "PRAGMA quick_check");
    if (!check || sqlite3_step(check.stmt) != SQLITE_ROW || columnText(check.stmt, 0) != QLatin1String("ok"))
        return false;
    return true;
}

void LocalStorage::close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

std::optional<QString> LocalStorage::getItem(const QString &key) const
{
    Statement query(m_db, "SELECT value FROM kv WHERE key = ?1");
    if (!query)
        return std::nullopt;
    query.bind(1, key);
    // A missing key and a failed read both give nullopt, while a stored empty text gives an empty
    // string.
    if (sqlite3_step(query.stmt) != SQLITE_ROW)
        return std::nullopt;
    return columnText(query.stmt, 0);
}

bool LocalStorage::setItem(const QString &key, const QString &value)
{
    Statement write(
        m_db, "INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2");
    if (!write)
        return false;
    write.bind(1, key);
    write.bind(2, value);
    if (sqlite3_step(write.stmt) != SQLITE_DONE) {
        qWarning().noquote() << "[storage] write failed:" << sqlite3_errmsg(m_db);
        return false;
    }
    return true;
}

bool LocalStorage::removeItem(const QString &key)
{
    Statement remove(m_db, "DELETE FROM kv WHERE key = ?1");
    if (!remove)
        return false;
    remove.bind(1, key);
    // Deleting a key that does not exist also ends in SQLITE_DONE, so it counts as success.
    return sqlite3_step(remove.stmt) == SQLITE_DONE;
}

QStringList LocalStorage::keys() const
{
    QStringList result;
    Statement query(m_db, "SELECT key FROM kv ORDER BY key");
    while (query && sqlite3_step(query.stmt) == SQLITE_ROW)
        result << columnText(query.stmt, 0);
    return result;
}

QString LocalStorage::defaultFilePath()
{
    return dataDirectory() + QStringLiteral("/storage.sqlite");
}

QString dataDirectory()
{
    const QString overridden = qEnvironmentVariable("CORVANE_DATA_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(overridden);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/org.corvane");
}

} // namespace corvane
