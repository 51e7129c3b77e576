#pragma once

// A signed-out AuthStore over a service client that talks to a FakeService, and a
// scriptable stand-in for the connection registry.

#include "client/core/auth/AuthStore.h"
#include "client/shell/ShellConnections.h"
#include "tests/core/api/ServiceFixture.h"

#include <QStringList>

namespace corvane::test {

class FakeConnections : public shell::ShellConnections
{
public:
    QStringList calls; // in order: "mark", "start", "stop", "reset"
    QStringList connected;
    std::optional<shell::ConnectionChip> chip;

    void markAllDisconnected() override { calls << QStringLiteral("mark"); }
    void startHeartbeat() override { calls << QStringLiteral("start"); }
    void stopHeartbeat() override { calls << QStringLiteral("stop"); }
    void reset() override
    {
        calls << QStringLiteral("reset");
        connected.clear();
    }
    QStringList connectedIds() const override { return connected; }
    std::optional<shell::ConnectionChip> currentChip() const override { return chip; }
};

class ShellFixture : public ServiceFixture
{
protected:
    ShellFixture()
    {
        fake.route("GET", "/api/v1/auth/me",
            FakeResponse::envelope(
                Json { { "id", "u1" }, { "email", "ada@example.com" }, { "displayName", "Ada" } }));
        auth = std::make_unique<AuthStore>(client.get(), &storage, &language);
    }

    std::unique_ptr<AuthStore> auth;
};

} // namespace corvane::test
