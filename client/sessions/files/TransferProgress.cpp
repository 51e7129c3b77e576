#include "client/sessions/files/TransferProgress.h"

#include <cmath>

namespace corvane::files {

int TransferProgress::percent() const
{
    const int done = m_finished >= 0 ? m_finished : m_current;
    return m_total > 0 ? int(std::lround(double(done) / m_total * 100.0)) : 0;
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
