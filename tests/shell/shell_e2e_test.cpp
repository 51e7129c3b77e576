// The program as a new user meets it: the client application with its real root view,
// the host's command channel (start-up links) and the credential store, against a
// FakeService and against the local workspace service.

#include "client/app/ClientApplication.h"
#include "client/core/api/ServiceClient.h"
#include "client/core/auth/AuthStore.h"
#include "client/shell/BillingStatusStore.h"
#include "client/shell/ShellServices.h"
#include "client/shell/ShellView.h"
#include "client/shell/SignInView.h"
#include "client/shell/WorkspaceShell.h"
#include "host/StaticConfig.h"
#include "host/credentials/CredentialTokenStorage.h"
#include "host/credentials/MemoryCredentialStore.h"
#include "host/services/HostCommands.h"
#include "tests/server/support/ServiceHarness.h"
#include "tests/support/FakeService.h"
#include "tests/support/Wait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// One run of the program. Everything it would keep outside the process goes to a temporary
// directory and an in-memory credential store, so each test starts with no stored token.
struct Program
{
    // The order matters: the environment comes first, then the host configuration, then the client
    // environment that points at the host's channel, and last the application and its root view.
    // The variables belong to the whole process and stay set until the next Program overwrites
    // them.
    Program(const QString &serviceUrl, const QStringList &startupUrls)
    {
        // The development overrides, as `./dev run` sets them.
        qputenv("CORVANE_SERVICE_URL", serviceUrl.toUtf8());
        // Web pages and service calls share one base URL, which is why the sign-in page opened
        // later is expected under the fake's own address.
        qputenv("CORVANE_WEB_URL", serviceUrl.toUtf8());
        host = std::make_unique<host::HostCommands>(host::buildStaticConfig(), startupUrls);
        ClientEnvironment env;
        env.productName = "Corvane Desktop";
        env.version = "0.1.1";
        env.originPolicy = OriginPolicy::fromBuildSettings();
        env.startupUrls = startupUrls;
        env.storagePath = dir.filePath("storage.sqlite");
        env.host = &host->channel();
        env.tokenStorage = std::make_shared<host::CredentialTokenStorage>(&credentials);
        // Pages are recorded instead of being shown in a browser. The handler captures this, so a
        // Program must stay where it was constructed.
        env.openUrl = [this](const QString &url) { opened << url; };
        app = std::make_unique<ClientApplication>(env);
        window.resize(1180, 760);
        root = app->createRootView(&window);
        root->resize(window.size());
        window.show();
    }

    shell::ShellView *view() const { return app->shellView(); }
    // Asks the credential store itself, not the auth store, so it tells whether the token was
    // really written or removed there.
    bool tokenStored() const
    {
        return credentials.contains(
            host::CredentialTokenStorage::kService, host::CredentialTokenStorage::kAccount);
    }

    // Members are destroyed in reverse order. The window goes first and takes the root view with
    // it, then the application, then the host whose channel it was given, and last the credentials
    // and the directory.
    QTemporaryDir dir;
    host::MemoryCredentialStore credentials;
    std::unique_ptr<host::HostCommands> host;
    std::unique_ptr<ClientApplication> app;
    QWidget window;
    QWidget *root = nullptr;
    QStringList opened;
};

// Answers for the profile and the billing status, which the client asks for once signed in. Call
// it before constructing a Program with a start-up link, since that sign-in begins without further
// action.
void routeAccount(test::FakeService &fake)
{
    fake.route("GET", "/api/v1/auth/me",
        test::FakeResponse::envelope(
            Json { { "id", "u1" }, { "email", "ada@example.com" }, { "displayName", "Ada" } }));
    fake.route("GET", "/api/v1/billing/status",
        test::FakeResponse::envelope(Json { { "aiRequestsRemaining", 990 }, { "dailyAiQuota", 1000 } }));
}

} // namespace

TEST(ShellEndToEnd, StartupLinkSignsInAndALater401SignsOut)
{
    test::FakeService fake;
    routeAccount(fake);
    // The link carries everything the sign-in needs. Its token comes back as "Bearer tok-link" in
    // the profile request, and %40 is the encoded @ of the address.
    Program program(fake.baseUrl(), { "tolvern://auth/callback?token=tok-link&email=ada%40example.com" });
    ASSERT_TRUE(test::waitUntil([&] { return program.view()->workspace() != nullptr; }));
    EXPECT_TRUE(test::waitUntil([&] { return fake.count("GET", "/api/v1/auth/me") >= 1; }));
    EXPECT_EQ(fake.requests("GET", "/api/v1/auth/me").front().header("authorization"),
        QByteArray("Bearer tok-link"));
    EXPECT_TRUE(test::waitUntil([&] { return fake.count("GET", "/api/v1/billing/status") == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return program.tokenStored(); }));
    // The first reading must have arrived: a refresh while one is in flight does nothing.
    ASSERT_TRUE(
        test::waitUntil([&] { return !program.app->shellServices()->billing()->status().is_null(); }));

    // The service rejects the token later: back to the sign-in view, token and state gone.
    fake.route("GET", "/api/v1/billing/status",
        test::FakeResponse::json(Json { { "code", "401" }, { "info", "Unauthorized" } }, 401));
    // The refresh is detached, not awaited: what counts is its effect on the whole program, so the
    // test waits for the workspace to disappear.
    program.app->shellServices()->billing()->refresh(true).detach();
    ASSERT_TRUE(test::waitUntil([&] { return program.view()->workspace() == nullptr; }));
    EXPECT_FALSE(program.app->auth()->isAuthenticated());
    EXPECT_TRUE(program.app->shellServices()->billing()->status().is_null());
    EXPECT_TRUE(program.view()->signInView()->signInButton()->isVisible());
    // The stored token is removed with some delay, so this is waited for, just as its writing was.
    EXPECT_TRUE(test::waitUntil([&] { return !program.tokenStored(); }));
}

TEST(ShellEndToEnd, SignInThroughThePoll)
{
    test::FakeService fake;
    routeAccount(fake);
    // The first poll is answered with code 1, still pending, and the second with code 0 and the
    // token. The client therefore has to ask again after a pending answer.
    int polls = 0;
    fake.route("GET", "/api/tolvern-server/auth/desktop-session", [&](const test::RecordedRequest &) {
        ++polls;
        if (polls < 2)
            return test::FakeResponse::json(Json { { "code", 1 }, { "message", "pending" } });
        return test::FakeResponse::json(Json { { "code", 0 },
            { "data",
                { { "accessToken", "tok-poll" }, { "email", "ada@example.com" },
                    { "displayName", "Ada" } } } });
    });
    Program program(fake.baseUrl(), {});
    // The auth store may not exist yet when the constructor returns, so the sign-in button is used
    // only after it does.
    ASSERT_TRUE(test::waitUntil([&] { return program.app->auth() != nullptr; }));
    QPushButton *button = program.view()->signInView()->signInButton();
    ASSERT_TRUE(button->isVisible() && button->isEnabled());
    button->click();
    // No wait here: the page has to be opened within the click itself.
    ASSERT_EQ(program.opened.size(), 1);
    EXPECT_TRUE(program.opened[0].startsWith(fake.baseUrl() + "/desktop-auth?redirect="));
    // The workspace appears only after a second poll, so the wait is given 8 seconds.
    ASSERT_TRUE(test::waitUntil([&] { return program.view()->workspace() != nullptr; }, 8000));
    // One pending answer and one success make exactly two; a third would mean that polling went on
    // after the token had arrived.
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(program.app->auth()->token(), QStringLiteral("tok-poll"));
}

// The same sign-in against the local workspace service, approved on its sign-in page
// the way a browser does: load the page, post its form.
TEST(ShellEndToEnd, SignInAgainstTheLocalServiceApprovedInTheBrowser)
{
    // With automatic approval off, the sign-in stays pending until the form below is posted.
    test::ServiceHarness service(1800, /*autoApprove=*/false);
    const QString base = QString::fromStdString(service.baseUrl());
    Program program(base, {});
    ASSERT_TRUE(test::waitUntil([&] { return program.app->auth() != nullptr; }));
    program.view()->signInView()->signInButton()->click();
    ASSERT_EQ(program.opened.size(), 1);

    // A network manager of its own plays the browser, so nothing is shared with the client under
    // test except the URL it opened.
    QNetworkAccessManager browser;
    QNetworkReply *page = browser.get(QNetworkRequest(QUrl(program.opened[0])));
    ASSERT_TRUE(test::waitUntil([&] { return page->isFinished(); }));
    const QString html = QString::fromUtf8(page->readAll());
    // The approval needs two values from different places: the request id from the opened URL and
    // the nonce from the form in the page. For value="abc" the expression captures abc.
    const QString requestId = QUrlQuery(QUrl(program.opened[0])).queryItemValue("request_id");
    const auto nonce = QRegularExpression("name=\"nonce\" value=\"([^\"]+)\"").match(html);
    ASSERT_TRUE(nonce.hasMatch()) << html.toStdString();
    // Still waiting: nobody has approved yet.
    EXPECT_EQ(program.view()->workspace(), nullptr);

    QNetworkRequest approve(QUrl(base + "/desktop-auth/approve"));
    approve.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    // A browser adds the Origin header to a form post by itself; here it has to be set by hand.
    approve.setRawHeader("Origin", base.toUtf8());
    QUrlQuery form;
    form.addQueryItem("request_id", requestId);
    form.addQueryItem("nonce", nonce.captured(1));
    form.addQueryItem("lang", "en");
    QNetworkReply *approved = browser.post(approve, form.query(QUrl::FullyEncoded).toUtf8());
    ASSERT_TRUE(test::waitUntil([&] { return approved->isFinished(); }));
    EXPECT_EQ(approved->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

    // Status 200 only says that the service took the approval. The program learns of it through
    // its own polling, hence another long wait.
    ASSERT_TRUE(test::waitUntil([&] { return program.view()->workspace() != nullptr; }, 8000));
    // The account details and the billing status come from further requests, so they may arrive
    // after the workspace is already visible.
    EXPECT_TRUE(test::waitUntil([&] { return !program.app->auth()->userEmail().isEmpty(); }));
    EXPECT_TRUE(
        test::waitUntil([&] { return program.app->shellServices()->billing()->status().is_object(); }));
}
