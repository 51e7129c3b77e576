#include "client/app/ClientApplication.h"
#include "client/core/api/AccessTokenStorage.h"
#include "client/core/api/ServiceClient.h"
#include "client/core/auth/AuthStore.h"
#include "client/core/connections/ConnectionStore.h"
#include "tests/support/Wait.h"

#include <QTemporaryDir>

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

TEST(ClientApplication, DestroyedBeforeTheTokenIsBackIsHarmless)
{
    QTemporaryDir dir;
    {
        ClientApplication app(environment(dir, std::make_shared<StoredToken>(std::nullopt)));
    }
    QCoreApplication::processEvents();
}
