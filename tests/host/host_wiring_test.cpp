#include "host/services/HostCommands.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::host;
using corvane::test::await;

// The channel as the running program builds it: what the client can reach before and
// after the start-up hook.
TEST(HostWiring, TheHookCompletesTheChannel)
{
    const StaticConfig config = buildStaticConfig();
    HostCommands commands(config, { "tolvern://auth/callback?request_id=r1" });
    HostChannel &channel = commands.channel();

    auto reply = await(channel.invoke("deep_link_get_current", Json::object()));
    EXPECT_EQ(reply.value, Json::array({ "tolvern://auth/callback?request_id=r1" }));
    reply = await(channel.invoke("vault_load_credential", { { "connectionId", "c1" } }));
    EXPECT_EQ(reply.error, "No default store has been set, so cannot search or create entries");
    EXPECT_EQ(await(channel.invoke("opener_open_url", { { "url", "file:///etc/passwd" } })).error,
        "Not allowed to open URL: file:///etc/passwd");
    EXPECT_EQ(
        await(channel.invoke("process_exit", Json::object())).error, "Command process_exit is not allowed");

    StartupHook hook = commands.wrap({});
    EXPECT_FALSE(hook.run(config));
    EXPECT_NE(commands.credentialStore(), nullptr);
    EXPECT_EQ(await(channel.invoke("updater_check", Json::object())).error,
        "The update service has no release feed configured");
    // Refused for its arguments before it runs: registered now, and the test keeps running.
    EXPECT_EQ(await(channel.invoke("process_restart", Json::array())).error,
        "Command process_restart expects its arguments as one JSON object");
}
