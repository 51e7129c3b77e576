/*
 * Routes named calls from the client to handlers, and events from the host to listeners. A call
 * passes the grant check, the lookup and the argument check before its handler is awaited; a
 * failed check, or an exception derived from std::exception, becomes a failure reply. Listeners
 * sit in a map behind a shared pointer, which unsubscribe functions watch weakly and a running
 * delivery holds strongly.
 */
#include "CommandRegistry.h"

#include <memory>
#include <vector>

namespace corvane::host {

namespace {

bool hasType(const Json &value, ArgType type)
{
    switch (type) {
    case ArgType::Text:
        return value.is_string();
    case ArgType::TextList:
        // An empty array passes, since it holds no element that is not text.
        if (!value.is_array())
            return false;
        for (const auto &item : value)
            if (!item.is_string())
                return false;
        return true;
    case ArgType::Integer:
        return value.is_number_integer();
    case ArgType::Boolean:
        return value.is_boolean();
    case ArgType::Object:
        return value.is_object();
    }
    return false;
}

const char *typeName(ArgType type)
{
    switch (type) {
    case ArgType::Text:
        return "a text";
    case ArgType::TextList:
        return "an array of texts";
    case ArgType::Integer:
        return "an integer";
    case ArgType::Boolean:
        return "a boolean";
    case ArgType::Object:
        return "an object";
    }
    return "?";
}

} // namespace

void CommandRegistry::registerCommand(const QString &name, QList<ArgSpec> args, Handler handler)
{
    // Registering a name again replaces its earlier entry. It grants nothing: grant() keeps a
    // separate set, and the two may be filled in either order.
    m_commands.insert(name, Command { std::move(args), std::move(handler) });
}

void CommandRegistry::grant(const QStringList &names)
{
    for (const auto &name : names)
        m_granted.insert(name);
}

// Returns an empty string when the arguments fit, otherwise the text of the first mismatch. Keys
// that no spec names are ignored.
QString CommandRegistry::checkArguments(const QString &name, const QList<ArgSpec> &specs, const Json &args)
{
    if (!args.is_object())
        return QStringLiteral("Command %1 expects its arguments as one JSON object").arg(name);
    for (const auto &spec : specs) {
        auto it = args.find(spec.name.toStdString());
        // An explicit null counts as absent: it passes for an optional argument without a type
        // check, so a handler can still meet a null there.
        const bool absent = it == args.end() || it->is_null();
        if (absent) {
            if (spec.optional)
                continue;
            return QStringLiteral("Command %1 is missing the argument %2").arg(name, spec.name);
        }
        if (!hasType(*it, spec.type))
            return QStringLiteral("Argument %2 of command %1 must be %3")
                .arg(name, spec.name, QLatin1String(typeName(spec.type)));
    }
    return {};
}

Task<HostReply> CommandRegistry::invoke(QString command, Json args)
{
    // Checked before the lookup, so a name that is not granted gets the same answer whether or not
    // it is registered.
    if (!m_granted.contains(command))
        co_return HostReply::failure(QStringLiteral("Command %1 is not allowed").arg(command));
    auto it = m_commands.constFind(command);
    if (it == m_commands.constEnd())
        co_return HostReply::failure(QStringLiteral("Command %1 not found").arg(command));
    if (QString refused = checkArguments(command, it->args, args); !refused.isEmpty())
        co_return HostReply::failure(refused);
    // A copy, so that re-registering a command while this call waits cannot pull the
    // body out from under it.
    const Handler handler = it->handler;
    try {
        Json value = co_await handler(std::move(args));
        co_return HostReply::success(std::move(value));
    } catch (const CommandError &e) {
        co_return HostReply::failure(e.text());
    } catch (const std::exception &e) {
        co_return HostReply::failure(QString::fromUtf8(e.what()));
    }
}

HostChannel::Unsubscribe CommandRegistry::listen(const QString &event, EventHandler handler)
{
    const quint64 id = m_nextListener++;
    m_listeners->emplace(id, std::make_pair(event, std::move(handler)));
    // The weak pointer makes a late unsubscribe do nothing once the map is gone. Ids are not
    // reused, so calling it twice cannot remove another listener.
    return [weak = std::weak_ptr<Listeners>(m_listeners), id] {
        if (auto listeners = weak.lock())
            listeners->erase(id);
    };
}

void CommandRegistry::emitEvent(const QString &event, const Json &payload)
{
    // Over a snapshot of ids: a handler may unsubscribe itself or others.
    std::vector<quint64> ids;
    // This second owner keeps the map alive if a handler destroys the registry during delivery.
    auto listeners = m_listeners;
    for (const auto &[id, listener] : *listeners)
        if (listener.first == event)
            ids.push_back(id);
    for (quint64 id : ids) {
        auto it = listeners->find(id);
        // With ids 1 and 2 collected, handler 1 may unsubscribe 2, which is then skipped here.
        // Listeners added during delivery wait for the next event.
        if (it == listeners->end())
            continue;
        // Copied because a handler that unsubscribes itself erases the stored function while it is
        // running.
        const EventHandler handler = it->second.second;
        handler(payload);
    }
}

} // namespace corvane::host
