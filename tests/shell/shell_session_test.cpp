/*
 * Checks how a session turns sign-in and sign-out into calls on the connection registry and into
 * registered hooks. Tests change the auth store or let the service reject a token, and the session
 * has to notice by itself. The fake registry records its calls in order, so the comparisons check
 * sequence as well as content. It is declared before the session, which keeps a pointer to it, and
 * so outlives it.
 */
#include "ShellFixture.h"

#include "client/shell/ShellSession.h"

using namespace corvane;
using namespace corvane::shell;

namespace {
using ShellSessionTest = test::ShellFixture;
}

TEST_F(ShellSessionTest, SignInMarksDisconnectedThenStartsTheHeartbeat)
{
    test::FakeConnections connections;
    ShellSession session(auth.get(), client.get(), &connections);
    // Starting signed out empties the registry.
    EXPECT_EQ(connections.calls, QStringList({ "stop", "reset" }));
    // Drops the start-up calls so that the next comparison sees only what the sign-in caused.
    connections.calls.clear();
    auth->applyServerToken("tok", Json { { "email", "a@b.c" } });
    EXPECT_TRUE(session.isSignedIn());
    EXPECT_EQ(connections.calls, QStringList({ "mark", "start" }));
    // A non-empty token is confirmed with the service.
    EXPECT_TRUE(test::waitUntil([&] { return fake.count("GET", "/api/v1/auth/me") >= 1; }));
}

TEST_F(ShellSessionTest, SignOutStopsEmptiesAndRunsEveryReset)
{
    // Signing in before the session exists makes it start from the signed-in state.
    auth->applyServerToken("tok", Json { { "email", "a@b.c" } });
    test::FakeConnections connections;
    ShellSession session(auth.get(), client.get(), &connections);
    QStringList ran;
    session.addSignOutReset([&] { ran << "billing"; });
    auto remove = session.addSignOutReset([&] { ran << "removed"; });
    // The throwing reset stands between two working ones: "chat" in the result proves that the
    // rest still run after an exception, and "removed" is missing because its hook was taken out
    // before the logout.
    session.addSignOutReset([&] { throw std::runtime_error("broken reset"); });
    session.addSignOutReset([&] { ran << "chat"; });
    remove();
    connections.calls.clear();
    auth->logout();
    EXPECT_FALSE(session.isSignedIn());
    EXPECT_EQ(connections.calls, QStringList({ "stop", "reset" }));
    EXPECT_EQ(ran, QStringList({ "billing", "chat" }));
}

TEST_F(ShellSessionTest, RejectedTokenReturnsToSignedOut)
{
    // Routed before the token is applied, because applying it triggers the confirming request.
    fake.route("GET", "/api/v1/auth/me",
        test::FakeResponse::json(Json { { "code", "401" }, { "info", "Unauthorized" } }, 401));
    test::FakeConnections connections;
    ShellSession session(auth.get(), client.get(), &connections);
    int resets = 0;
    session.addSignOutReset([&] { ++resets; });
    auth->applyServerToken("stale", Json { { "email", "a@b.c" } });
    ASSERT_TRUE(test::waitUntil([&] { return !session.isSignedIn(); }));
    // Exactly one: the hook was added after the session's signed-out start, so only the rejection
    // counts.
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(client->getAccessToken().has_value());
}

TEST_F(ShellSessionTest, UnloadSendsOneDisconnectPerConnectedConnection)
{
    fake.route("POST", "/api/v1/ssh/disconnect", test::FakeResponse::envelope());
    auth->applyServerToken("tok", Json { { "email", "a@b.c" } });
    test::FakeConnections connections;
    // The space in "c 2" has to survive encoding into the query and decoding again.
    connections.connected = { "c1", "c 2" };
    ShellSession session(auth.get(), client.get(), &connections);
    session.sendUnloadDisconnects();
    // Read without a wait: both requests must have reached the service before the call returns.
    const auto requests = fake.requests("POST", "/api/v1/ssh/disconnect");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].queryValue("connectionId"), QStringLiteral("c1"));
    EXPECT_EQ(requests[1].queryValue("connectionId"), QStringLiteral("c 2"));
    EXPECT_EQ(requests[0].header("authorization"), QByteArray("Bearer tok"));
}

TEST_F(ShellSessionTest, FirstDisplayHooksRunOnce)
{
    ShellSession session(auth.get(), client.get());
    int runs = 0;
    session.addFirstDisplayHook([&] { ++runs; });
    session.runFirstDisplayHooks();
    // The second call adds nothing, so runs is still 1 before the late hook makes it 2.
    session.runFirstDisplayHooks();
    session.addFirstDisplayHook([&] { ++runs; }); // late: runs at once
    EXPECT_EQ(runs, 2);
}
