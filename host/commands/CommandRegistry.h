#pragma once

// The host side of the command channel: a table of named commands, each with the
// names and JSON types of its arguments, and the set of names the window is granted.
// Arguments are checked before a command body runs, so a body can read them without
// checking again; a name that is not granted is refused even when it is registered.

#include "CommandError.h"
#include "client/core/host/HostChannel.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace corvane::host {

enum class ArgType {
    Text,
    TextList, // an array whose every element is text
    Integer,
    Boolean,
    Object,
};

struct ArgSpec
{
    QString name;
    ArgType type;
    bool optional = false; // may be absent or null
};

class CommandRegistry : public HostChannel
{
public:
    // The body gets the checked argument object. It answers a JSON value or throws
    // CommandError (any other exception is reported with its what() text).
    using Handler = std::function<Task<Json>(Json args)>;

    void registerCommand(const QString &name, QList<ArgSpec> args, Handler handler);
    void grant(const QStringList &names);
    bool isGranted(const QString &name) const { return m_granted.contains(name); }

    Task<HostReply> invoke(QString command, Json args) override;
    Unsubscribe listen(const QString &event, EventHandler handler) override;

    // Delivers an event to its current listeners (in subscription order).
    void emitEvent(const QString &event, const Json &payload);

private:
    struct Command
    {
        QList<ArgSpec> args;
        Handler handler;
    };
    static QString checkArguments(const QString &name, const QList<ArgSpec> &specs, const Json &args);

    QHash<QString, Command> m_commands;
    QSet<QString> m_granted;
    using Listeners = std::map<quint64, std::pair<QString, EventHandler>>;
    // Shared with the unsubscribe functions, which may outlive the registry.
    std::shared_ptr<Listeners> m_listeners = std::make_shared<Listeners>();
    quint64 m_nextListener = 1;
};

} // namespace corvane::host
