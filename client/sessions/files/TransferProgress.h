#pragma once

// The progress record a transfer shows: files (or percent) done of a total and what is
// being moved now. Removing it hides the progress panel. Each set-up starts a new
// generation, so a removal scheduled by a finished transfer never hides a newer one.

#include <QHash>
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
    // round(finished / total × 100) once files are counted as they finish, else
    // round(current / total × 100); 0 without a total.
    int percent() const;
    // Whether the transfer is still under way, so cancelling it can still save something.
    bool cancellable() const;
    int generation() const { return m_generation; }

    // Starts a new record.
    int start(int total, const QString &currentFile = {});
    void update(int current, const QString &currentFile);
    void setTotal(int total);
    void setCurrent(int current);
    void setCurrentFile(const QString &currentFile);
    // How many files have been sent in full. `current` counts files started, so a batch of
    // one large file would read 100 % (and lose its cancel button) from its first byte;
    // once this is given, the percentage and the cancel button follow finished files.
    void setFinished(int finished);
    // Bytes sent of a file under way, by its index in the batch: the percentage counts
    // that part of it, so one large file does not sit at 0 % until it is done. Reported
    // only when the shown percentage moves. fileDone() drops it before setFinished().
    void setFileBytes(int index, qint64 sent, qint64 total);
    void fileDone(int index);
    void remove();
    // Removes the record only if no newer one was started since `generation`.
    void removeIfStill(int generation);

signals:
    void changed();

private:
    bool m_active = false;
    int m_total = 0;
    int m_current = 0;
    int m_finished = -1; // -1: not counted, the percentage follows `current`
    QHash<int, double> m_partial; // files under way: the part of each sent
    QString m_currentFile;
    int m_generation = 0;
};

} // namespace corvane::files
