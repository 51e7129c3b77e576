#pragma once

// Key -> text storage that survives restarts, kept in one SQLite file in the per-user
// data folder. Every write is its own transaction, so a crash leaves either the old or
// the new value, never a torn file. A file that cannot be opened as a database is
// moved aside (kept for inspection, never deleted) and replaced by an empty one.

#include <QString>
#include <QStringList>

#include <optional>

struct sqlite3;

namespace corvane {

class LocalStorage
{
public:
    // Opens (or creates) the storage file at `filePath`. Never throws; when even a
    // fresh file cannot be created the storage works in memory for this run.
    explicit LocalStorage(const QString &filePath);
    ~LocalStorage();
    LocalStorage(const LocalStorage &) = delete;
    LocalStorage &operator=(const LocalStorage &) = delete;

    std::optional<QString> getItem(const QString &key) const;
    // False when the value could not be written.
    bool setItem(const QString &key, const QString &value);
    bool removeItem(const QString &key);
    QStringList keys() const;

    QString filePath() const { return m_filePath; }
    // Where the previous, unreadable file was moved to at open; empty when none was.
    QString movedAsidePath() const { return m_movedAside; }
    bool isPersistent() const { return m_persistent; }

    // The raw connection, for modules that keep a table of their own in the same file.
    sqlite3 *database() const { return m_db; }

    // The storage file inside the per-user data folder.
    static QString defaultFilePath();

private:
    bool open(const QString &path);
    void close();

    QString m_filePath;
    QString m_movedAside;
    sqlite3 *m_db = nullptr;
    bool m_persistent = false;
};

// The per-user data folder of the application ("org.corvane" under the platform's
// data location). CORVANE_DATA_DIR replaces it, so tests and parallel instances never
// share state.
QString dataDirectory();

} // namespace corvane
