/*
 * Awaits one host command and turns a failure reply into a thrown HostCommandError.
 */
#include "HostChannel.h"

namespace corvane {

Task<Json> callHost(HostChannel &channel, QString command, Json args)
{
    HostReply reply = co_await channel.invoke(std::move(command), std::move(args));
    if (!reply.ok)
        throw HostCommandError(reply.error);
    co_return std::move(reply.value);
}

} // namespace corvane
