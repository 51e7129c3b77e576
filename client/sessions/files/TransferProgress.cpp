#include "client/sessions/files/TransferProgress.h"

#include <cmath>

namespace corvane::files {

int TransferProgress::percent() const
{
    return m_total > 0 ? int(std::lround(double(m_current) / m_total * 100.0)) : 0;
}

int TransferProgress::start(int total, const QString &currentFile)
{
    m_active = true;
    m_total = total;
    m_current = 0;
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
