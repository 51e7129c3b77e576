/*
 * Asks the service for one snapshot, sending the connection id as a query value and handing back
 * the envelope unchanged.
 */
#include "MonitorApi.h"

#include "client/core/api/Endpoints.h"
#include "client/core/api/ServiceClient.h"

namespace corvane::monitor {

Task<api::ApiEnvelope> fetchMonitorSnapshot(api::ServiceClient *client, QString connectionId)
{
    const Json query { { "connectionId", toStd(connectionId) } };
    co_return co_await client->call(api::endpoint::monitorSnapshot, std::nullopt, query);
}

} // namespace corvane::monitor
