#pragma once

#include <QString>

#include <stdexcept>

namespace corvane::host {

// Thrown by a command body to reject the call with exactly this text.
class CommandError : public std::runtime_error
{
public:
    explicit CommandError(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    QString text() const { return m_text; }

private:
    QString m_text;
};

} // namespace corvane::host
