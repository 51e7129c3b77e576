#include "client/core/auth/AuthStore.h"
#include "tests/core/api/ServiceFixture.h"

using namespace corvane;
using namespace corvane::api;
using namespace corvane::test;

namespace {

const Json kProfile { { "id", "u1" }, { "email", "ada@example.org" }, { "displayName", "Ada" },
    { "status", 1 } };

class AuthStoreTest : public ServiceFixture
{
protected:
    // The start-up order of the application: the client restores the token, then the
    // store reads it.
    void start()
    {
        auth.reset();
        makeClient();
        await(client->restore());
        auth = std::make_unique<AuthStore>(client.get(), &storage, &language);
    }
    std::unique_ptr<AuthStore> auth;
};

TEST_F(AuthStoreTest, RestoresTheLastSessionWithoutAskingTheService)
{
    start();
    EXPECT_FALSE(auth->isAuthenticated());
    EXPECT_FALSE(auth->token().has_value());
    EXPECT_TRUE(auth->user().is_null());

    credentials.put(host::CredentialTokenStorage::kService, host::CredentialTokenStorage::kAccount, "tok");
    storage.setItem(AuthStore::kCurrentUserKey, QString::fromStdString(kProfile.dump()));
    start();
    EXPECT_TRUE(auth->isAuthenticated());
    EXPECT_EQ(auth->token().value_or(""), "tok");
    EXPECT_EQ(auth->userDisplayName(), "Ada");
    EXPECT_FALSE(auth->loading());
    EXPECT_FALSE(auth->error().has_value());
    EXPECT_TRUE(fake.requests().empty());

    // An unreadable stored profile is dropped at start; the token still signs in.
    storage.setItem(AuthStore::kCurrentUserKey, "{not json");
    start();
    EXPECT_TRUE(auth->user().is_null());
    EXPECT_FALSE(storage.getItem(AuthStore::kCurrentUserKey).has_value());
    EXPECT_TRUE(auth->isAuthenticated());
}

TEST_F(AuthStoreTest, HandOffWithAndWithoutAProfile)
{
    start();
    auth->applyServerToken("tok-1", kProfile);
    EXPECT_TRUE(auth->isAuthenticated());
    EXPECT_EQ(auth->userEmail(), "ada@example.org");
    EXPECT_EQ(
        parseJson(storage.getItem(AuthStore::kCurrentUserKey).value_or("")).value_or(nullptr), kProfile);
    flush();
    EXPECT_EQ(storedToken(), "tok-1");
    EXPECT_EQ(fake.count("GET", "/api/v1/auth/me"), 0) << "a profile with an e-mail needs no confirmation";

    // No e-mail: signed in at once, profile loaded a moment later.
    auth->logout();
    Json fetched = kProfile;
    fetched["displayName"] = "";
    FakeResponse me = FakeResponse::envelope(fetched);
    me.headerDelayMs = 50;
    fake.route("GET", "/api/v1/auth/me", me);
    auth->applyServerToken("tok-2", Json { { "id", "u1" }, { "email", "" } });
    EXPECT_TRUE(auth->isAuthenticated());
    EXPECT_TRUE(auth->user().is_null());
    EXPECT_TRUE(auth->loading());
    ASSERT_TRUE(waitUntil([&] { return !auth->loading(); }));
    EXPECT_EQ(auth->userDisplayName(), "ada@example.org") << "the e-mail stands in for an empty name";
    ASSERT_EQ(fake.count("GET", "/api/v1/auth/me"), 1);
    EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer tok-2");
}

TEST_F(AuthStoreTest, FailedConfirmationKeepsAStoredProfileElseSignsOut)
{
    struct Case
    {
        const char *name;
        FakeResponse response;
    };
    FakeResponse silent = FakeResponse::envelope();
    silent.neverAnswer = true;
    const Case cases[] = {
        { "service error", FakeResponse::raw("down", "text/plain", 503) },
        { "envelope failure", FakeResponse::envelope(nullptr, "E1", "broken") },
        { "success without data", FakeResponse::envelope(nullptr) },
        { "time-out", silent },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.route("GET", "/api/v1/auth/me", c.response);
        start();
        client->setRequestTimeout(200);
        auth->applyServerToken("tok", kProfile);
        auth->clearError();
        EXPECT_FALSE(await(auth->fetchMe()));
        EXPECT_TRUE(auth->isAuthenticated()) << "the stored profile carries the session";
        EXPECT_FALSE(auth->error().has_value());
        EXPECT_FALSE(auth->loading());

        auth->logout();
        auth->applyServerToken("tok", Json { { "email", "" } });
        ASSERT_TRUE(waitUntil([&] { return !auth->loading(); }));
        EXPECT_FALSE(auth->isAuthenticated()) << "nothing to fall back on";
        EXPECT_FALSE(auth->token().has_value());
    }
    auth->logout();
    EXPECT_FALSE(await(auth->fetchMe())) << "no token, no request";
}

TEST_F(AuthStoreTest, AnswerForAnOlderSessionIsIgnored)
{
    FakeResponse me = FakeResponse::envelope(kProfile);
    me.headerDelayMs = 100;
    fake.route("GET", "/api/v1/auth/me", me);
    start();
    auth->applyServerToken("tok", Json { { "email", "old@example.org" } });
    auto confirming = auth->fetchMe();
    ASSERT_TRUE(auth->loading());
    auth->logout();
    EXPECT_FALSE(await(confirming)) << "signed out while the answer was on its way";
    EXPECT_EQ(fake.count("GET", "/api/v1/auth/me"), 1);
    EXPECT_FALSE(auth->isAuthenticated());
    EXPECT_TRUE(auth->user().is_null());
    EXPECT_FALSE(storage.getItem(AuthStore::kCurrentUserKey).has_value());
}

TEST_F(AuthStoreTest, RejectedTokenCallsEachListenerOnceAndSignsOutOnce)
{
    FakeResponse rejected = FakeResponse::json(Json { { "code", "401" } }, 401);
    rejected.headerDelayMs = 30;
    fake.route("GET", "/api/v1/ssh/connection_list", rejected);
    start();
    auth->applyServerToken("tok", kProfile);

    std::vector<QString> calls;
    int signOuts = 0;
    QObject::connect(auth.get(), &AuthStore::isAuthenticatedChanged, auth.get(), [&](bool on) {
        if (!on)
            ++signOuts;
    });
    AuthStore::RemoveListener removeSelf;
    auth->addUnauthorizedListener([&] {
        EXPECT_TRUE(auth->isAuthenticated()) << "listeners run before the sign-out";
        calls.push_back("first");
    });
    removeSelf = auth->addUnauthorizedListener([&] {
        calls.push_back("removes itself");
        removeSelf();
        removeSelf(); // twice is harmless
    });
    auth->addUnauthorizedListener([&] {
        calls.push_back("throws");
        throw std::runtime_error("listener broke");
    });
    const auto removeLast = auth->addUnauthorizedListener([&] { calls.push_back("last"); });

    auto a = client->call(endpoint::connectionList);
    auto b = client->call(endpoint::connectionList);
    EXPECT_EQ(await(a).code, "401");
    EXPECT_EQ(await(b).code, "401");
    EXPECT_EQ(calls, (std::vector<QString> { "first", "removes itself", "throws", "last" }));
    EXPECT_EQ(signOuts, 1);
    EXPECT_FALSE(auth->isAuthenticated());
    flush();
    EXPECT_FALSE(tokenStored());
    EXPECT_FALSE(storage.getItem(AuthStore::kCurrentUserKey).has_value());

    // After a new sign-in: the self-removed listener is gone, the rest run again.
    calls.clear();
    removeLast();
    auth->applyServerToken("tok-2", kProfile);
    EXPECT_EQ(await(client->call(endpoint::connectionList)).code, "401");
    EXPECT_EQ(calls, (std::vector<QString> { "first", "throws" }));
    EXPECT_EQ(signOuts, 2);
}

TEST_F(AuthStoreTest, LogoutForgetsTokenAndProfileEverywhere)
{
    start();
    auth->applyServerToken("tok", kProfile);
    flush();
    ASSERT_TRUE(tokenStored());
    fake.route("POST", "/api/v1/auth/logout", FakeResponse::envelope(nullptr));
    auth->logout();
    // The service is told to revoke the token, with that token.
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", "/api/v1/auth/logout") == 1; }));
    EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer tok");
    flush();
    EXPECT_FALSE(tokenStored());
    EXPECT_FALSE(storage.getItem(AuthStore::kCurrentUserKey).has_value());
    EXPECT_FALSE(storage.getItem("tolvern_access_token").has_value());
    EXPECT_FALSE(auth->isAuthenticated());
    EXPECT_FALSE(client->getAccessToken().has_value());
    start();
    EXPECT_FALSE(auth->isAuthenticated()) << "nothing comes back at the next start";
}

} // namespace
