#pragma once

// A small RAII layer over one SQLite connection. Statements bind values by position, so
// text from requests never becomes part of the SQL itself. The connection is shared by
// the request threads; each use holds the database lock for its whole transaction.

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::server {

using DbValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

class Statement
{
public:
    Statement(sqlite3 *db, const char *sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, const DbValue &value);
    Statement &bindAll(const std::vector<DbValue> &values);
    // Steps once: true while a row is available.
    bool step();
    void run();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    bool isNull(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

class Database
{
public:
    explicit Database(const std::string &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // The caller holds this while it uses the connection.
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(m_mutex); }
    sqlite3 *handle() { return m_db; }

    void exec(const char *sql);
    // Runs one statement with parameters; returns the number of changed rows.
    int run(const char *sql, const std::vector<DbValue> &values = {});
    std::int64_t lastInsertId() const;

private:
    sqlite3 *m_db = nullptr;
    std::recursive_mutex m_mutex;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception.
class Transaction
{
public:
    explicit Transaction(Database &db);
    ~Transaction();
    void commit();

private:
    Database &m_db;
    std::unique_lock<std::recursive_mutex> m_lock;
    bool m_done = false;
};

} // namespace corvane::server
