/*
 * Turns the counts a transfer reports into a percentage and a cancel state, and emits changed() so
 * views can read them again. A record begins with start(), whose returned generation is handed to
 * removeIfStill() later. Until setFinished() gives a count, both figures follow the files started;
 * from then on they follow the files finished, with the sent parts of files under way added to the
 * percentage.
 */
#include "client/sessions/files/TransferProgress.h"

#include <algorithm>
#include <cmath>

namespace corvane::files {

int TransferProgress::percent() const
{
    if (m_total <= 0)
        return 0;
    if (m_finished < 0)
        return int(std::lround(double(m_current) / m_total * 100.0));
    // With 4 files, 1 finished and another half sent, done is 1.5 and the result rounds from 37.5
    // to 38.
    double done = m_finished;
    for (const double part : m_partial)
        done += part;
    const int shown = int(std::lround(done / m_total * 100.0));
    // 100 % is for a finished transfer, not for the last bytes of one still under way.
    return m_finished < m_total ? std::min(shown, 99) : shown;
}

bool TransferProgress::cancellable() const
{
    return (m_finished >= 0 ? m_finished : m_current) < m_total;
}

int TransferProgress::start(int total, const QString &currentFile)
{
    m_active = true;
    m_total = total;
    m_current = 0;
    m_finished = -1;
    m_partial.clear();
    m_currentFile = currentFile;
    ++m_generation;
    emit changed();
    return m_generation;
}

void TransferProgress::update(int current, const QString &currentFile)
{
    m_current = current;
    m_currentFile = currentFile;
    emit changed();
}

void TransferProgress::setTotal(int total)
{
    m_total = total;
    emit changed();
}

void TransferProgress::setCurrent(int current)
{
    m_current = current;
    emit changed();
}

void TransferProgress::setCurrentFile(const QString &currentFile)
{
    m_currentFile = currentFile;
    emit changed();
}

void TransferProgress::setFinished(int finished)
{
    m_finished = finished;
    emit changed();
}

void TransferProgress::setFileBytes(int index, qint64 sent, qint64 total)
{
    const int before = percent();
    // A total of zero or less counts as nothing sent, which avoids dividing by zero, and the clamp
    // stops a file from counting as more than one.
    m_partial.insert(index, total > 0 ? std::clamp(double(sent) / double(total), 0.0, 1.0) : 0.0);
    if (percent() != before)
        emit changed();
}

void TransferProgress::fileDone(int index)
{
    // Emits nothing itself: the percentage dips here until setFinished() counts the whole file,
    // and that call tells the views.
    m_partial.remove(index);
}

void TransferProgress::remove()
{
    if (!m_active)
        return;
    m_active = false;
    emit changed();
}

void TransferProgress::removeIfStill(int generation)
{
    if (generation == m_generation)
        remove();
}

} // namespace corvane::files
