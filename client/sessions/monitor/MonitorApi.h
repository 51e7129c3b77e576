#pragma once

// The monitor's one request to the workspace service.

#include "client/core/api/ApiEnvelope.h"
#include "client/core/async/Task.h"

#include <QString>

namespace corvane::api {
class ServiceClient;
}

namespace corvane::monitor {

// GET /api/v1/ssh/monitor/snapshot?connectionId=...; the reply's `data` is a
// MonitorSnapshot. Never throws (the service client answers failures as envelopes).
Task<api::ApiEnvelope> fetchMonitorSnapshot(api::ServiceClient *client, QString connectionId);

} // namespace corvane::monitor
