#pragma once

// The only road from the client to the desktop host. A command is addressed by name,
// receives one JSON object of named arguments and answers one JSON value, or fails
// with an error text that the client passes on unchanged. The host can also push
// events (a deep link that arrived, for example) to listeners.
//
// Both layers live in one process, but keeping this seam means the client never
// includes a host header: the vault and the host services can be tested alone and
// the host can be swapped without touching the client.

#include "client/core/async/Task.h"
#include "client/core/json/Json.h"

#include <QString>

#include <functional>
#include <stdexcept>

namespace corvane {

struct HostReply
{
    bool ok = true;
    Json value; // the command's answer when ok
    QString error; // the host's error text otherwise

    static HostReply success(Json value = nullptr) { return { true, std::move(value), {} }; }
    static HostReply failure(QString text) { return { false, nullptr, std::move(text) }; }
};

// A host command that failed, carrying the host's text unchanged.
class HostCommandError : public std::runtime_error
{
public:
    explicit HostCommandError(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    QString text() const { return m_text; }

private:
    QString m_text;
};

class HostChannel
{
public:
    using EventHandler = std::function<void(const Json &payload)>;
    using Unsubscribe = std::function<void()>;

    virtual ~HostChannel() = default;

    // Never throws; a refused or failed command comes back as a failure reply.
    virtual Task<HostReply> invoke(QString command, Json args) = 0;

    // Calls `handler` for every later event of that name until the returned function is
    // called (calling it twice is harmless).
    virtual Unsubscribe listen(const QString &event, EventHandler handler) = 0;
};

// invoke() for coroutines that prefer exceptions: the answer, or HostCommandError.
Task<Json> callHost(HostChannel &channel, QString command, Json args);

} // namespace corvane
