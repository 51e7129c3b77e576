// Billing status, the audit trail, the cloud copy of the credential vault and the agent
// catalogue with its chat sessions.

#include "server/api/ServiceContext.h"
#include "server/http/Router.h"
#include "server/store/AgentRepository.h"
#include "server/store/AuditLog.h"
#include "server/store/VaultRepository.h"
#include "server/util/Crypto.h"
#include "server/util/Time.h"

#include <algorithm>

namespace corvane::server {

namespace {

// Reads the page size from the "limit" query value. An empty value gives the fallback as it is,
// and a number is clamped to 1..high: with high 200, "0" becomes 1 and "500" becomes 200.
// std::stoi throws on text that starts with no number or overflows an int, and the catch turns
// both into the fallback, so a bad limit never fails the request.
int limitParam(const HttpRequest &request, int fallback, int high)
{
    try {
        std::string text = request.queryValue("limit");
        return text.empty() ? fallback : std::clamp(std::stoi(text), 1, high);
    } catch (...) {
        return fallback;
    }
}

} // namespace

// The handlers keep a reference to the context, not a copy, so it must outlive the router they are
// registered with.
void registerAccountRoutes(Router &router, ServiceContext &context)
{
    router.add("GET", "/api/v1/billing/status", [&context](const HttpRequest &) {
        int used = context.agents.usedToday();
        std::int64_t now = nowMs();
        // Integer division drops the time of day and the + 1 moves on to the next day boundary:
        // 90000000 / 86400000 is 1, so the result is 2 * 86400000 = 172800000. Exactly on a
        // boundary it gives the following one, never now itself.
        std::int64_t nextDay = (now / 86400000 + 1) * 86400000;
        // All figures come from the one reading of `used`, so they agree with each other. Use
        // beyond the quota shows as 0 remaining, not as a negative number.
        return ok({ { "planCode", "local" }, { "planName", "Local" }, { "dailyAiQuota", kDailyAiQuota },
            { "aiQuotaTotal", kDailyAiQuota }, { "aiRequestsUsed", used },
            { "aiRequestsRemaining", std::max(0, kDailyAiQuota - used) },
            { "quotaExhausted", used >= kDailyAiQuota }, { "resetAt", isoTime(nextDay) } });
    });

    router.add("GET", "/api/v1/audit_logs/recent", [&context](const HttpRequest &request) {
        return ok(context.audit.recent(limitParam(request, 20, 200)));
    });

    router.add("GET", "/api/v1/credential_vault",
        [&context](const HttpRequest &) { return ok(context.vault.vault()); });

    router.add("PUT", "/api/v1/credential_vault", [&context](const HttpRequest &request) {
        HttpResponse refused;
        auto body = jsonBody(request, refused);
        if (!body)
            return refused;
        std::string error;
        Json stored = context.vault.saveVault(*body, error);
        // A null result means the vault was not stored, and `error` then holds the reason for the
        // reply. Returning here keeps a failed upload from being recorded as a success below.
        if (stored.is_null())
            return illegal(error);
        context.audit.record(
            { "VAULT_UPLOAD", "SUCCESS", {}, request.peer, "device " + stringField(*body, "deviceId") });
        return ok(std::move(stored));
    });

    router.add("PUT", "/api/v1/credential_vault/keys/me", [&context](const HttpRequest &request) {
        HttpResponse refused;
        auto body = jsonBody(request, refused);
        if (!body)
            return refused;
        std::string error;
        Json keys = context.vault.saveDeviceKey(*body, error);
        if (keys.is_null())
            return illegal(error);
        return ok(std::move(keys));
    });

    router.add("GET", "/api/v1/agents", [](const HttpRequest &) { return ok(AgentRepository::catalogue()); });

    router.add("POST", "/api/v1/agent-sessions", [&context](const HttpRequest &request) {
        HttpResponse refused;
        auto body = jsonBody(request, refused);
        if (!body)
            return refused;
        // A body without an agent type gets "ssh_ops", which still has to pass the check below
        // like a type the client named.
        std::string agentType = stringField(*body, "agentType", "ssh_ops");
        if (!AgentRepository::isKnownAgent(agentType))
            return illegal("Unknown agent type");
        return ok(context.agents.createSession(agentType));
    });

    router.add("GET", "/api/v1/agent-sessions", [&context](const HttpRequest &request) {
        return ok(context.agents.sessions(request.queryValue("agentType"), limitParam(request, 30, 200)));
    });

    router.addPrefix("GET", "/api/v1/agent-sessions/", [&context](const HttpRequest &request) {
        std::string rest = request.path.substr(std::string("/api/v1/agent-sessions/").size());
        bool wantsMessages = false;
        // Splits "ID/messages" at the first slash. The remainder must match exactly, so
        // "abc/messages" leaves "abc", while "abc/other" and "abc/messages/" are answered with
        // 404.
        if (auto slash = rest.find('/'); slash != std::string::npos) {
            if (rest.substr(slash) != "/messages")
                return envelope("404", "Not found", nullptr, 404);
            wantsMessages = true;
            rest = rest.substr(0, slash);
        }
        // Looked up for the messages as well, so an unknown id is reported as an error there too.
        auto session = context.agents.session(rest);
        if (!session)
            return illegal("Chat session not found");
        if (!wantsMessages)
            return ok(*session);
        return ok(context.agents.messages(rest, limitParam(request, 100, 1000)));
    });
}

} // namespace corvane::server
