#pragma once

// The progress record a transfer shows: files (or percent) done of a total and what is
// being moved now. Removing it hides the progress panel. Each set-up starts a new
// generation, so a removal scheduled by a finished transfer never hides a newer one.

#include <QObject>
#include <QString>

namespace corvane::files {

class TransferProgress : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool active() const { return m_active; }
    int total() const { return m_total; }
    int current() const { return m_current; }
    QString currentFile() const { return m_currentFile; }
    // round(current / total × 100), 0 without a total.
    int percent() const;
    int generation() const { return m_generation; }

    // Starts a new record.
    int start(int total, const QString &currentFile = {});
    void update(int current, const QString &currentFile);
    void setTotal(int total);
    void setCurrent(int current);
    void setCurrentFile(const QString &currentFile);
    void remove();
    // Removes the record only if no newer one was started since `generation`.
    void removeIfStill(int generation);

signals:
    void changed();

private:
    bool m_active = false;
    int m_total = 0;
    int m_current = 0;
    QString m_currentFile;
    int m_generation = 0;
};

} // namespace corvane::files
