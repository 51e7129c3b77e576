#include "client/app/ClientApplication.h"
#include "client/core/api/AccessTokenStorage.h"
#include "client/core/api/ServiceClient.h"
#include "client/core/auth/AuthStore.h"
#include "client/core/connections/ConnectionStore.h"
#include "tests/support/Wait.h"

#include <QTemporaryDir>

#include <coroutine>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

class StoredToken : public api::AccessTokenStorage
{
public:
    explicit StoredToken(std::optional<QString> token)
        : m_token(std::move(token))
    {
    }
    Task<api::TokenStorageResult> load() override { co_return api::TokenStorageResult { true, m_token, {} }; }
    Task<api::TokenStorageResult> save(const QString &token) override
    {
        m_token = token;
        co_return api::TokenStorageResult {};
    }
    Task<api::TokenStorageResult> erase() override
    {
        m_token.reset();
        co_return api::TokenStorageResult {};
    }

private:
    std::optional<QString> m_token;
};

// A credential store that is slow to answer: the load waits until the test lets it go.
class HeldToken : public api::AccessTokenStorage
{
public:
    struct Hold
    {
        HeldToken *owner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { owner->m_waiting = waiting; }
        void await_resume() const noexcept { }
    };
    bool loading() const { return bool(m_waiting); }
    void release() { std::exchange(m_waiting, nullptr).resume(); }

    Task<api::TokenStorageResult> load() override
    {
        co_await Hold { this };
        co_return api::TokenStorageResult { true, QStringLiteral("late-token"), {} };
    }
    Task<api::TokenStorageResult> save(const QString &) override { co_return api::TokenStorageResult {}; }
    Task<api::TokenStorageResult> erase() override { co_return api::TokenStorageResult {}; }

private:
    std::coroutine_handle<> m_waiting;
};

ClientEnvironment environment(const QTemporaryDir &dir, std::shared_ptr<api::AccessTokenStorage> tokens)
{
    ClientEnvironment env;
    env.productName = "Corvane Desktop";
    env.version = "0.1.1";
    env.originPolicy = OriginPolicy::fromBuildSettings();
    env.storagePath = dir.filePath("storage.sqlite");
    env.tokenStorage = std::move(tokens);
    return env;
}

} // namespace

// The sign-in state must see the token that was kept from the last run, so it may only
// be created once the service client has it back from protected storage.
TEST(ClientApplication, SignInStateStartsFromTheRestoredToken)
{
    QTemporaryDir dir;
    ClientApplication app(environment(dir, std::make_shared<StoredToken>(QStringLiteral("kept-token"))));
    ASSERT_NE(app.serviceClient(), nullptr);
    EXPECT_NE(app.connections(), nullptr) << "the connection registry exists with the service client";
    ASSERT_TRUE(test::waitUntil([&] { return app.auth() != nullptr; }));
    EXPECT_EQ(app.auth()->token(), QStringLiteral("kept-token"));
}

TEST(ClientApplication, WithoutTokenStorageNothingTalksToTheService)
{
    QTemporaryDir dir;
    ClientApplication app(environment(dir, nullptr));
    EXPECT_EQ(app.serviceClient(), nullptr);
    EXPECT_EQ(app.auth(), nullptr);
    EXPECT_EQ(app.connections(), nullptr);
}

// Even when the token comes back at once, whoever connects right after construction
// hears that the session is restored.
TEST(ClientApplication, SessionRestoredReachesListenersConnectedAfterConstruction)
{
    QTemporaryDir dir;
    ClientApplication app(environment(dir, std::make_shared<StoredToken>(QStringLiteral("kept-token"))));
    EXPECT_EQ(app.auth(), nullptr) << "not yet: nobody could have listened";
    bool restored = false;
    QObject::connect(&app, &ClientApplication::sessionRestored, &app, [&] { restored = true; });
    ASSERT_TRUE(test::waitUntil([&] { return restored; }));
    ASSERT_NE(app.auth(), nullptr);
    EXPECT_EQ(app.auth()->token(), QStringLiteral("kept-token"));
}

TEST(ClientApplication, DestroyedBeforeTheTokenIsBackIsHarmless)
{
    QTemporaryDir dir;
    auto tokens = std::make_shared<HeldToken>();
    {
        ClientApplication app(environment(dir, tokens));
        ASSERT_TRUE(tokens->loading());
    }
    // The load ends after the application is gone: nothing may touch it any more.
    tokens->release();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(tokens->loading());
}
