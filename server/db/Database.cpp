/*
 * Wraps one SQLite connection so that handles are released with their objects and a failure to
 * open, prepare, bind, step or execute becomes a std::runtime_error. Database::run prepares, binds
 * and runs one Statement under the lock; code that uses a Statement directly takes lock() itself.
 * A Transaction holds that same recursive lock from BEGIN to its end, so the same thread can call
 * exec and run inside it.
 */
#include "server/db/Database.h"

#include <stdexcept>

namespace corvane::server {

namespace {
[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}
} // namespace

Statement::Statement(sqlite3 *db, const char *sql)
    : m_db(db)
{
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
        fail(db, "prepare");
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Statement &Statement::bind(int index, const DbValue &value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value))
        rc = sqlite3_bind_null(m_stmt, index);
    else if (auto *number = std::get_if<std::int64_t>(&value))
        rc = sqlite3_bind_int64(m_stmt, index, *number);
    else {
        const auto &text = std::get<std::string>(value);
        // SQLITE_TRANSIENT makes SQLite copy the text, so the value need not live until the step;
        // the explicit length keeps NUL characters.
        rc = sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Statement &Statement::bindAll(const std::vector<DbValue> &values)
{
    // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
    for (std::size_t i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i + 1), values[i]);
    return *this;
}

bool Statement::step()
{
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db, "step");
}

void Statement::run()
{
    while (step()) { }
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string Statement::text(int column) const
{
    auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!data)
        return {};
    // The length is asked for after the text, since sqlite3_column_text may convert the value and
    // so change its byte count.
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::optional<std::string> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Database::Database(const std::string &path)
{
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    sqlite3_busy_timeout(m_db, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA foreign_keys=ON");
}

Database::~Database()
{
    sqlite3_close(m_db);
}

void Database::exec(const char *sql)
{
    auto guard = lock();
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("sql: " + message);
    }
}

int Database::run(const char *sql, const std::vector<DbValue> &values)
{
    // Held until the change count is read, so no other thread's run() can alter it in between.
    auto guard = lock();
    Statement statement(m_db, sql);
    statement.bindAll(values).run();
    return sqlite3_changes(m_db);
}

std::int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

Transaction::Transaction(Database &db)
    : m_db(db)
    , m_lock(db.lock())
{
    m_db.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    // Runs with m_lock still held, as members are destroyed after this body. A failed rollback is
    // swallowed, because an exception leaving a destructor would end the program.
    if (!m_done) {
        try {
            m_db.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    // m_done is set only after COMMIT succeeds, so a commit that throws still leads to the
    // rollback.
    m_db.exec("COMMIT");
    m_done = true;
}

} // namespace corvane::server
