#pragma once

// The caller's handle to cancel a request in flight (an upload, a streamed reply).
// Aborting is sticky: a request started with an already aborted controller is
// cancelled before it is sent.

#include <QObject>

namespace corvane::api {

class AbortController : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isAborted() const { return m_aborted; }
    void abort()
    {
        if (m_aborted)
            return;
        m_aborted = true;
        emit aborted();
    }

signals:
    void aborted();

private:
    bool m_aborted = false;
};

} // namespace corvane::api
