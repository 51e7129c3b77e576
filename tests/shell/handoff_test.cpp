/*
 * Covers the two ways a sign-in made in the browser gets back to the application: a callback link
 * handed over by the system, and polling the service with a request id until it answers with a
 * token. Both end in the same AuthStore, which is where the tests look for the result. The sign-in
 * controller joins the steps by opening the page and polling for the id it put in the address.
 * Retries run on short real timers, but the timeout is measured on a clock that stands still until
 * a test moves it.
 */
#include "ShellFixture.h"

#include "client/shell/DesktopHandoff.h"
#include "client/shell/SignInController.h"

#include <QNetworkAccessManager>
#include <QTimer>

using namespace corvane;
using namespace corvane::shell;

namespace {

class HandoffTest : public test::ShellFixture
{
protected:
    // Points the poll at the fake service. The clock is read through the fixture at each call, so
    // a test can also age a poll that is already running.
    PollSettings pollSettings(int retryMs = 20, qint64 timeoutMs = 60000)
    {
        PollSettings settings;
        settings.network = &network;
        settings.webBaseUrl = fake.baseUrl();
        settings.retryMs = retryMs;
        settings.timeoutMs = timeoutMs;
        settings.now = [this] { return clock; };
        return settings;
    }

    QNetworkAccessManager network;
    qint64 clock = 1000;
};

} // namespace

TEST_F(HandoffTest, CallbackLinksAreCheckedBeforeTheySignIn)
{
    const QString base = fake.baseUrl();
    struct Case
    {
        QString url;
        bool signsIn;
    };
    // Each rejected link breaks one condition: token missing, wrong host, wrong scheme, wrong
    // path, not a link, foreign service. The accepted one must come last, because all cases share
    // one AuthStore and the loop expects it to be signed out after every rejected link. Its server
    // address has an extra trailing slash, which still counts as the same service.
    const std::vector<Case> cases {
        { "tolvern://auth/callback", false },
        { "tolvern://login/callback?token=t1", false },
        { "https://auth/callback?token=t1", false },
        { "tolvern://auth/other?token=t1", false },
        { "not a url at all", false },
        { "tolvern://auth/callback?token=t1&serverUrl=https%3A%2F%2Fevil.example", false },
        { "tolvern://auth/callback?token=t1&serverUrl=" + QUrl::toPercentEncoding(base + "/")
                + "&email=a%40b.c",
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(handleAuthCallbackUrl(*auth, *client, c.url), c.signsIn);
        EXPECT_EQ(auth->isAuthenticated(), c.signsIn);
        EXPECT_EQ(client->getServerBaseUrl(), base); // a foreign service never replaces ours
    }
    EXPECT_EQ(auth->token(), QStringLiteral("t1"));
    EXPECT_EQ(auth->userEmail(), QStringLiteral("a@b.c"));
}

TEST_F(HandoffTest, LinkWithoutEmailFetchesTheProfile)
{
    ASSERT_TRUE(
        handleAuthCallbackUrl(*auth, *client, "tolvern://auth/callback?token=tok-2&userId=u9&status=0"));
    // The profile is fetched after the call has returned, hence the waiting. The header checked
    // below shows that the token from the link was already in use for this request.
    EXPECT_TRUE(test::waitUntil([&] { return fake.count("GET", "/api/v1/auth/me") == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return auth->userEmail() == QStringLiteral("ada@example.com"); }));
    EXPECT_EQ(
        fake.requests("GET", "/api/v1/auth/me").front().header("authorization"), QByteArray("Bearer tok-2"));
}

TEST_F(HandoffTest, HandoffResultNeedsAToken)
{
    EXPECT_FALSE(applyHandoffResult(*auth, *client, Json { { "email", "x@y.z" } }));
    EXPECT_FALSE(auth->isAuthenticated());
    // An empty display name counts as missing, so the email takes its place, and a result without
    // a status gets 1.
    EXPECT_TRUE(applyHandoffResult(
        *auth, *client, Json { { "token", "tok" }, { "displayName", "" }, { "email", "x@y.z" } }));
    EXPECT_EQ(auth->userDisplayName(), QStringLiteral("x@y.z"));
    EXPECT_EQ(auth->user()["status"], 1);
}

// Only the number 0 with a token means done; everything else is polled again.
TEST_F(HandoffTest, PollRetriesUntilARealAnswer)
{
    int attempts = 0;
    fake.route("GET", QString::fromLatin1(kDesktopSessionPath), [&](const test::RecordedRequest &request) {
        ++attempts;
        // Polling takes place before anyone is signed in, so there is no token to send; the
        // request id alone identifies the attempt.
        EXPECT_FALSE(request.hasHeader("authorization"));
        EXPECT_EQ(request.queryValue("request_id"), QStringLiteral("req-1"));
        // The first three replies each fail in one way: the code is the string "0", the body is
        // not JSON, and a good body comes with HTTP status 500. The fourth is complete, so exactly
        // four attempts are expected.
        switch (attempts) {
        case 1:
            return test::FakeResponse::json(
                Json { { "code", "0" }, { "data", { { "accessToken", "nope" } } } });
        case 2:
            return test::FakeResponse::raw("not json", "text/plain", 200);
        case 3:
            return test::FakeResponse::json(
                Json { { "code", 0 }, { "data", { { "accessToken", "x" } } } }, 500);
        default:
            return test::FakeResponse::json(
                Json { { "code", 0 }, { "data", { { "accessToken", "good" } } } });
        }
    });
    QObject owner;
    Json result;
    bool timedOut = false;
    pollDesktopSession(
        &owner, pollSettings(), "req-1", [] { return false; }, [&](const Json &data) { result = data; },
        [&](const QString &) { timedOut = true; });
    // The first attempt goes out at once, without waiting a retry interval.
    EXPECT_TRUE(test::waitUntil([&] { return attempts >= 1; }, 1000));
    ASSERT_TRUE(test::waitUntil([&] { return !result.is_null(); }));
    EXPECT_EQ(result["accessToken"], "good");
    EXPECT_EQ(attempts, 4);
    // The clock never moves in this test, so even a slow run cannot reach the timeout.
    EXPECT_FALSE(timedOut);
}

TEST_F(HandoffTest, PollTimesOutAndCancelStopsIt)
{
    fake.route(
        "GET", QString::fromLatin1(kDesktopSessionPath), test::FakeResponse::json(Json { { "code", 1 } }));
    QObject owner;
    QString message;
    pollDesktopSession(
        &owner, pollSettings(), "req-t", [] { return false; }, [](const Json &) {},
        [&](const QString &text) { message = text; });
    ASSERT_TRUE(
        test::waitUntil([&] { return fake.count("GET", QString::fromLatin1(kDesktopSessionPath)) >= 2; }));
    // Takes the clock from 1000 to 301001, far beyond the 60000 ms allowed, so the next look at
    // the time ends the poll without a real wait.
    clock += 300001;
    ASSERT_TRUE(test::waitUntil([&] { return !message.isEmpty(); }));
    EXPECT_EQ(message, QStringLiteral("Corvane Web sign-in timed out. Please try again."));

    fake.clearRequests();
    // Started after the jump, so this poll measures its time from 301001 and has its full
    // allowance. Only the returned function ends it here.
    auto cancel = pollDesktopSession(
        &owner, pollSettings(), "req-c", [] { return false; }, [](const Json &) {}, [](const QString &) {});
    ASSERT_TRUE(
        test::waitUntil([&] { return fake.count("GET", QString::fromLatin1(kDesktopSessionPath)) >= 1; }));
    cancel();
    // Taken after the cancel, so requests that had already arrived are not held against it.
    const int sent = fake.count("GET", QString::fromLatin1(kDesktopSessionPath));
    QObject wait;
    bool done = false;
    // 150 ms spans several retry intervals of 20 ms, so a poll still alive would show up in the
    // count. Waiting through waitUntil keeps events running, without which no timer could fire and
    // the check would prove nothing.
    QTimer::singleShot(150, &wait, [&] { done = true; });
    test::waitUntil([&] { return done; });
    EXPECT_EQ(fake.count("GET", QString::fromLatin1(kDesktopSessionPath)), sent);
}

TEST_F(HandoffTest, SignInButtonOpensTheBrowserAndASecondPressReplacesTheRequest)
{
    QStringList opened;
    fake.route(
        "GET", QString::fromLatin1(kDesktopSessionPath), test::FakeResponse::json(Json { { "code", 1 } }));
    // Addresses are collected in a list instead of being opened in a browser.
    SignInController controller(
        auth.get(), client.get(), &language, [&](const QString &url) { opened << url; }, pollSettings(30));
    controller.startDesktopSignIn();
    const QString first = controller.requestId();
    EXPECT_TRUE(controller.waiting());
    EXPECT_TRUE(controller.busy());
    // Pressed while the first attempt is still waiting: the page opens again with a new request
    // id.
    controller.startDesktopSignIn();
    const QString second = controller.requestId();
    EXPECT_NE(first, second);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(
        opened[1].contains("/desktop-auth?redirect=tolvern%3A%2F%2Fauth%2Fcallback&request_id=" + second));
    ASSERT_TRUE(
        test::waitUntil([&] { return fake.count("GET", QString::fromLatin1(kDesktopSessionPath)) >= 4; }));
    // A request of the first poll may have gone out before the second press. Its traces are
    // cleared after a few rounds, so the requests counted next show only what is still being
    // polled.
    fake.clearRequests();
    ASSERT_TRUE(
        test::waitUntil([&] { return fake.count("GET", QString::fromLatin1(kDesktopSessionPath)) >= 3; }));
    for (const auto &request : fake.requests("GET", QString::fromLatin1(kDesktopSessionPath)))
        EXPECT_EQ(request.queryValue("request_id"), second);

    // The poll's answer signs in.
    fake.route("GET", QString::fromLatin1(kDesktopSessionPath),
        test::FakeResponse::json(
            Json { { "code", 0 }, { "data", { { "accessToken", "polled" }, { "email", "p@q.r" } } } }));
    // The running poll meets the new reply on its next attempt, so nobody has to press the button
    // again.
    ASSERT_TRUE(test::waitUntil([&] { return auth->isAuthenticated(); }));
    EXPECT_EQ(auth->token(), QStringLiteral("polled"));
}
