// The shell over the real connection registry: which connections get a disconnect when
// the window closes, what the top bar's chip says, and the sign-in and sign-out steps.

#include "ShellFixture.h"

#include "client/core/connections/ConnectionStore.h"
#include "client/shell/ShellSession.h"
#include "client/shell/StoreConnections.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/Wait.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::shell;

namespace {

Json record(const char *id, const char *name, const char *user, int status)
{
    return Json { { "connectionId", id }, { "connectionName", name }, { "host", "10.0.0.1" }, { "port", 22 },
        { "username", user }, { "authType", 1 }, { "status", status } };
}

class StoreConnectionsTest : public test::ShellFixture
{
protected:
    StoreConnectionsTest()
    {
        // CONNECTED, FAILED, CONNECTING, CONNECTED, DISCONNECTED.
        fake.route("GET", "/api/v1/ssh/connection_list",
            test::FakeResponse::envelope(Json::array(
                { record("c1", "web", "root", 1), record("c2", "", "deploy", 3), record("c3", "", "", 2),
                    record("c 4", "db", "pg", 1), record("c5", "mail", "root", 0) })));
        fake.route("POST", "/api/v1/ssh/disconnect", test::FakeResponse::envelope());
        store = std::make_unique<ConnectionStore>(client.get(), nullptr, &storage, &language, &dialogs);
        adapter = std::make_unique<StoreConnections>(store.get());
    }

    test::ScriptedDialogs dialogs;
    std::unique_ptr<ConnectionStore> store;
    std::unique_ptr<StoreConnections> adapter;
};

} // namespace

TEST_F(StoreConnectionsTest, OnlyConnectedOnesGetADisconnectAtClose)
{
    test::await(store->fetchConnections());
    EXPECT_EQ(adapter->connectedIds(), (QStringList { "c1", "c 4" }));

    auth->applyServerToken("tok", Json { { "email", "a@b.c" } });
    ShellSession session(auth.get(), client.get(), adapter.get());
    // Signing in marked every record disconnected; the heartbeat or a connect brings the
    // real states back.
    EXPECT_TRUE(adapter->connectedIds().isEmpty());
    EXPECT_TRUE(store->heartbeatRunning());
    test::await(store->fetchConnections());
    session.sendUnloadDisconnects();
    const auto requests = fake.requests("POST", "/api/v1/ssh/disconnect");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].queryValue("connectionId"), QStringLiteral("c1"));
    EXPECT_EQ(requests[1].queryValue("connectionId"), QStringLiteral("c 4"));

    // Sign-out: heartbeat off, registry empty, nothing left to disconnect.
    auth->logout();
    EXPECT_FALSE(store->heartbeatRunning());
    EXPECT_TRUE(store->connections().isEmpty());
    EXPECT_TRUE(adapter->connectedIds().isEmpty());
}

TEST_F(StoreConnectionsTest, ChipNamesTheCurrentConnectionAndFollowsIt)
{
    test::await(store->fetchConnections());
    QSignalSpy changed(adapter.get(), &ShellConnections::currentChanged);
    EXPECT_FALSE(adapter->currentChip().has_value()) << "no current connection, no chip";

    struct Case
    {
        const char *id;
        QString title;
        bool connected;
    };
    const Case cases[] = {
        { "c2", "deploy", false }, // no name: the user name
        { "c3", "SSH", false }, // neither
        { "c5", "mail", false }, { "c1", "web", true }, // the name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const int before = int(changed.count());
        store->selectConnection(QString::fromLatin1(c.id));
        EXPECT_GT(changed.count(), before);
        const auto chip = adapter->currentChip();
        ASSERT_TRUE(chip.has_value());
        EXPECT_EQ(chip->title, c.title);
        EXPECT_EQ(chip->connected, c.connected);
    }

    // A state change of the current record (c1) reaches the chip; sign-out's reset drops it.
    const int before = int(changed.count());
    store->markAllDisconnected();
    EXPECT_GT(changed.count(), before);
    store->reset();
    EXPECT_FALSE(adapter->currentChip().has_value());
}
