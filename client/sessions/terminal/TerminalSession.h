#pragma once

#include <QString>

namespace corvane::terminal {

// A shell session the service runs on a connected SSH connection.
struct TerminalSession
{
    QString sessionId;
    QString connectionId;

    bool operator==(const TerminalSession &) const = default;
};

} // namespace corvane::terminal
