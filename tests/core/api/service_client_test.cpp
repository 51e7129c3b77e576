/*
 * Runs the service client against a fake HTTP service on loopback and checks the bytes sent, the
 * envelope returned and the fate of the sign-in token. A test sets a route on the fake, makes a
 * call, runs the returned task to its end with await, then looks at the recorded requests, the
 * stored token or the signOuts counter. Saving or clearing a token reaches the credential store
 * later, so tests flush() before looking there. A second makeClient() stands for a restart: both
 * stores stay, but the new client has no token until restore() has run.
 */
#include "ServiceFixture.h"

#include "client/core/api/UrlEncoding.h"
#include "client/core/api/WebLinks.h"
#include "client/core/config/BuildSettings.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QTcpServer>
#include <QUrlQuery>

using namespace corvane;
using namespace corvane::api;
using namespace corvane::test;

namespace {

using ServiceClientTest = ServiceFixture;

// Compares the raw request target, not a decoded query: after decoding, %20 and + or a bare and an
// escaped delimiter could look the same.
TEST_F(ServiceClientTest, QueryIsEncodedLikeEncodeUriComponent)
{
    fake.route("GET", "/q", FakeResponse::envelope());
    struct Case
    {
        Json query;
        // Expected query without its "?". Empty means the target must be the bare path.
        QByteArray wire;
    };
    const Case cases[] = {
        // Empty text and null are dropped; 0 and false are sent; whole floats lose ".0".
        { Json { { "a", "" }, { "b", nullptr }, { "c", 0 }, { "d", false }, { "e", true }, { "f", 1.5 },
              { "g", 2.0 } },
            "c=0&d=false&e=true&f=1.5&g=2" },
        { Json { { "q", "a b&c=d/e?f#g+h;i,j:k@l$m%" } },
            "q=a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%3Bi%2Cj%3Ak%40l%24m%25" },
        { Json { { "marks", "-_.!~*'()" } }, "marks=-_.!~*'()" },
        { Json { { "名 字", "你好 é" } }, "%E5%90%8D%20%E5%AD%97=%E4%BD%A0%E5%A5%BD%20%C3%A9" },
        { Json { { "z", 1 }, { "a", 2 } }, "z=1&a=2" }, // insertion order
        { Json { { "only", "" } }, "" }, // nothing left: no "?" at all
    };
    for (const Case &c : cases) {
        // The checks below expect exactly one recorded request, so the one from the case before
        // has to go.
        fake.clearRequests();
        EXPECT_TRUE(await(client->apiGet("/q", c.query)).ok());
        ASSERT_EQ(fake.requests().size(), 1u);
        EXPECT_EQ(fake.requests().front().rawTarget, c.wire.isEmpty() ? QByteArray("/q") : "/q?" + c.wire)
            << c.query.dump();
    }

    // Qt's own encoders are not the same: QUrl keeps sub-delimiters in a query and
    // toPercentEncoding escapes the marks that encodeURIComponent keeps.
    EXPECT_EQ(encodeUriComponent("!*'()"), "!*'()");
    EXPECT_EQ(QUrl::toPercentEncoding("!*'()"), "%21%2A%27%28%29");
    QUrlQuery qtQuery;
    qtQuery.addQueryItem("q", "a+b;c,d");
    EXPECT_EQ(qtQuery.toString(QUrl::FullyEncoded), "q=a+b;c,d");
    // The + matters most: a form-style decoder reads a bare one as a space, so "a+b" would arrive
    // as "a b".
    EXPECT_EQ(buildQueryString(Json { { "q", "a+b;c,d" } }), "q=a%2Bb%3Bc%2Cd");
}

TEST_F(ServiceClientTest, SendsOnlyTheAllowedHeaders)
{
    fake.route("POST", "/api/v1/ssh/delete_connection", FakeResponse::envelope());
    fake.route("PUT", "/api/v1/credential_vault", FakeResponse::envelope());
    fake.route("GET", "/api/v1/auth/me", FakeResponse::envelope());

    // Without a token there is no Authorization header at all.
    EXPECT_TRUE(await(client->call(endpoint::authMe)).ok());
    EXPECT_FALSE(fake.requests().back().hasHeader("Authorization"));

    client->saveAccessToken("tok-1");
    // The second argument is the body, here none, and the third is the query. So the id travels in
    // the URL of a POST, with "c 1" sent as c%201.
    EXPECT_TRUE(
        await(client->call(endpoint::deleteConnection, std::nullopt, Json { { "connectionId", "c 1" } }))
            .ok());
    // Taken by value, so it stays valid while later calls add to the fake's record.
    const RecordedRequest del = fake.requests().back();
    EXPECT_EQ(del.method, "POST");
    EXPECT_EQ(del.rawTarget, "/api/v1/ssh/delete_connection?connectionId=c%201");
    EXPECT_EQ(del.header("Authorization"), "Bearer tok-1");
    EXPECT_FALSE(del.hasHeader("Content-Type")) << "a POST without a body has no Content-Type";
    EXPECT_TRUE(del.body.isEmpty());

    EXPECT_TRUE(await(client->call(endpoint::credentialVaultSave, Json { { "v", 1 } })).ok());
    const RecordedRequest put = fake.requests().back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.header("Content-Type"), "application/json");
    EXPECT_EQ(put.json(), (Json { { "v", 1 } }));

    // Nothing of ours beyond those two; the rest is what the HTTP layer always writes.
    const QList<QByteArray> transport { "host", "content-length", "connection", "accept-encoding",
        "accept-language", "user-agent", "authorization", "content-type" };
    // Goes over all requests recorded so far, with and without token or body, so an extra header
    // on one of these paths shows up. Names are lower-cased because HTTP header names ignore case.
    for (const RecordedRequest &request : fake.requests())
        for (const auto &[name, value] : request.headers)
            EXPECT_TRUE(transport.contains(name.toLower())) << name.toStdString();
}

TEST_F(ServiceClientTest, EveryOutcomeEndsInAnEnvelope)
{
    // The body claims success with "0000" while the status is 500. The expected "500" shows that
    // the status decides and the body's code and info are not used.
    FakeResponse serverError = FakeResponse::json(Json { { "code", "0000" }, { "info", "ignored" } }, 500);
    serverError.statusText = "Boom Happened";
    FakeResponse cutOff = FakeResponse::json(Json { { "code", "0000" }, { "data", std::string(4000, 'x') } });
    // The body holds 4000 x characters, so the reply ends long before its JSON does. Half a body
    // must not pass as a success although it starts with code "0000".
    cutOff.closeAfter = 100;
    struct Case
    {
        const char *name;
        FakeResponse response;
        QString code;
        QString info; // empty: only checked to be non-empty
        // A case that names no data expects null, so a failed call must not hand on part of what
        // the reply held.
        Json data = nullptr;
    };
    const Case cases[] = {
        { "success passes unchanged", FakeResponse::envelope(Json { { "id", 7 } }, "0000", "fine"), "0000",
            "fine", Json { { "id", 7 } } },
        { "service failure code", FakeResponse::envelope(nullptr, "ILLEGAL_PARAMETER", "bad path"),
            "ILLEGAL_PARAMETER", "bad path" },
        { "500 uses the status text, not the body", serverError, "500", "Boom Happened" },
        { "404", FakeResponse::raw("nope", "text/plain", 404), "404", "Not Found" },
        { "empty 2xx body", FakeResponse::raw("", "application/json"), "NETWORK_ERROR", "" },
        { "2xx body that is not JSON", FakeResponse::raw("<html>hi</html>", "text/html"), "NETWORK_ERROR",
            "" },
        { "body cut off mid-way", cutOff, "NETWORK_ERROR", "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the same route again replaces the answer of the case before.
        fake.route("GET", "/outcome", c.response);
        const ApiEnvelope envelope = await(client->apiGet("/outcome"));
        EXPECT_EQ(envelope.code, c.code);
        if (c.info.isEmpty())
            EXPECT_FALSE(envelope.info.isEmpty());
        else
            EXPECT_EQ(envelope.info, c.info);
        EXPECT_EQ(envelope.data, c.data);
    }
    // None of these outcomes is a token rejection, so the sign-out handler must not have run.
    EXPECT_EQ(signOuts, 0);

    // The parser's own message is the info of a body that is not JSON.
    fake.route("GET", "/outcome", FakeResponse::raw("", "application/json"));
    EXPECT_TRUE(await(client->apiGet("/outcome")).info.contains("unexpected end of input"));
}

// A rejection can show in the HTTP status, in the body's code or only in its info text. The
// envelope keeps the service's own code and info where the body gives them, else it gets "401" and
// the translated loginExpired text. With HTTP 401 the status wins: a body code of "0000" still
// ends as "401".
TEST_F(ServiceClientTest, TokenRejectionSignsOutOncePerToken)
{
    struct Case
    {
        const char *name;
        FakeResponse response;
        QString code;
        QString info;
    };
    const QString expired = language.t("loginExpired");
    const Case cases[] = {
        { "HTTP 401", FakeResponse::json(Json { { "code", "0000" } }, 401), "401", expired },
        { "upper-case code, no info", FakeResponse::json(Json { { "code", "TOKEN_EXPIRED" } }),
            "TOKEN_EXPIRED", expired },
        { "info says invalid token", FakeResponse::envelope(nullptr, "E42", "Invalid Token for user"), "E42",
            "Invalid Token for user" },
        { "numeric 401 code", FakeResponse::json(Json { { "code", 401 }, { "info", "nope" } }), "401",
            "nope" },
        { "no code at all", FakeResponse::json(Json { { "info", "Unauthorized" } }), "401", "Unauthorized" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signOuts = 0;
        // A rejection clears the token, and one for a request without a token signs nobody out.
        // Without a new token here the second case would count 0 sign-outs, not 1.
        client->saveAccessToken("tok");
        fake.route("GET", "/r", c.response);
        const ApiEnvelope envelope = await(client->apiGet("/r"));
        EXPECT_EQ(envelope.code, c.code);
        EXPECT_EQ(envelope.info, c.info);
        EXPECT_TRUE(envelope.data.is_null());
        EXPECT_EQ(signOuts, 1);
        EXPECT_FALSE(client->getAccessToken().has_value());
    }
    // A look-alike is not a rejection.
    signOuts = 0;
    client->saveAccessToken("tok");
    // Holds both "token" and "expire", so a loose search for these words in the info would wrongly
    // end the session.
    fake.route("GET", "/r", FakeResponse::envelope(nullptr, "E1", "tokens expire daily"));
    EXPECT_EQ(await(client->apiGet("/r")).code, "E1");
    EXPECT_EQ(signOuts, 0);
}

TEST_F(ServiceClientTest, StormOfFiveRejectionsSignsOutOnce)
{
    FakeResponse rejected = FakeResponse::json(Json { { "code", "401" } }, 401);
    rejected.headerDelayMs = 50; // all five are in flight together
    fake.route("GET", "/storm", rejected);
    client->saveAccessToken("old-token");
    // Makes sure the old token has reached the store; otherwise its absence at the end would prove
    // nothing.
    flush();
    ASSERT_EQ(storedToken(), "old-token");

    // A task starts at the call, so all five requests are under way before the first await.
    // Awaiting inside the first loop would send them one by one, and from the second on without a
    // token, since the first rejection clears it.
    std::vector<Task<ApiEnvelope>> tasks;
    for (int i = 0; i < 5; ++i)
        tasks.push_back(client->apiGet("/storm"));
    for (auto &task : tasks)
        EXPECT_EQ(await(task).code, "401");
    EXPECT_EQ(fake.count("GET", "/storm"), 5);
    EXPECT_EQ(signOuts, 1);
    flush();
    EXPECT_FALSE(tokenStored()) << "the rejected token is gone from the credential store";

    // A new sign-in re-arms the sign-out.
    client->saveAccessToken("new-token");
    EXPECT_EQ(await(client->apiGet("/storm")).code, "401");
    EXPECT_EQ(signOuts, 2);
}

// A rejection belongs to the token its request was sent with. One that arrives after
// the user signed in again (or for a request that carried no token) is no verdict on
// the new session.
TEST_F(ServiceClientTest, ALateRejectionOfAnOldTokenLeavesTheNewSessionAlone)
{
    struct Case
    {
        const char *name;
        FakeResponse response;
        QString code;
    };
    const Case cases[] = {
        { "HTTP 401", FakeResponse::json(Json { { "code", "401" } }, 401), "401" },
        { "rejection in the body", FakeResponse::json(Json { { "code", "token_expired" } }),
            "token_expired" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeResponse late = c.response;
        // Leaves time for the immediate rejection from /now and the new sign-in below to happen
        // before this reply's headers arrive.
        late.headerDelayMs = 200;
        fake.route("GET", "/now", c.response);
        fake.route("GET", "/late", late);
        signOuts = 0;

        client->saveAccessToken("old");
        // Sent with "old" but not awaited yet. Its rejection arrives when "new" is the current
        // token.
        auto lateForOld = client->apiGet("/late");
        EXPECT_EQ(await(client->apiGet("/now")).code, c.code);
        EXPECT_EQ(signOuts, 1);
        // The rejection just above has cleared the token, so this request carries none. It has to
        // be sent before the next save, or it would go out with "new".
        auto lateWithoutToken = client->apiGet("/late");
        client->saveAccessToken("new");
        // The late callers still get their failure envelopes; just the sign-out and the clearing
        // of the token are held back. So signOuts stays at 1 here and reaches 2 only with the
        // rejection of "new" below.
        EXPECT_FALSE(await(lateForOld).ok());
        EXPECT_FALSE(await(lateWithoutToken).ok());
        EXPECT_EQ(signOuts, 1);
        EXPECT_EQ(client->getAccessToken().value_or(""), "new");
        flush();
        EXPECT_EQ(storedToken(), "new");

        // The current token's own rejection still signs out.
        EXPECT_FALSE(await(client->apiGet("/now")).ok());
        EXPECT_EQ(signOuts, 2);
        EXPECT_FALSE(client->getAccessToken().has_value());
    }
}

TEST_F(ServiceClientTest, TimeOutCoversASlowBodyAndASilentService)
{
    // The bound covers the whole exchange. A timer restarted by each arriving piece would never
    // fire on /trickle, whose pieces come 100 ms apart, well within 300 ms.
    client->setRequestTimeout(300);
    FakeResponse trickle = FakeResponse::json(Json { { "code", "0000" }, { "data", std::string(200, 'x') } });
    trickle.inPiecesOf(20);
    trickle.pieceDelayMs = 100; // headers at once, then ~1 s of body
    fake.route("GET", "/trickle", trickle);
    FakeResponse silent = FakeResponse::envelope();
    silent.neverAnswer = true;
    fake.route("GET", "/silent", silent);
    FakeResponse stalled = FakeResponse::envelope();
    stalled.stallAfterHeaders = true;
    fake.route("GET", "/stalled", stalled);

    for (const char *path : { "/trickle", "/silent", "/stalled" }) {
        SCOPED_TRACE(path);
        QElapsedTimer clock;
        clock.start();
        const ApiEnvelope envelope = await(client->apiGet(path));
        EXPECT_EQ(envelope.code, "TIMEOUT");
        EXPECT_EQ(envelope.info, language.t("requestTimeout"));
        // The lower limit leaves a little room for a timer that fires early. The upper one is
        // below the time /trickle needs for its full body, so waiting the body out would fail
        // here.
        EXPECT_GE(clock.elapsed(), 290);
        EXPECT_LT(clock.elapsed(), 900);
    }

    // A reply that completes inside the bound is not affected by it.
    FakeResponse quick = FakeResponse::envelope(Json { { "ok", true } });
    // Also comes in pieces, but 10 ms apart, so it shows that a reply in pieces is not itself a
    // reason to time out.
    quick.inPiecesOf(10);
    quick.pieceDelayMs = 10;
    fake.route("GET", "/quick", quick);
    EXPECT_TRUE(await(client->apiGet("/quick")).ok());
}

TEST_F(ServiceClientTest, RefusedConnectionIsANetworkError)
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port. Closing the server again leaves a port number
    // where nothing listens, so a connection to it is refused at once instead of timing out.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    client->saveServerBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    const ApiEnvelope envelope = await(client->apiGet("/api/v1/auth/me"));
    EXPECT_EQ(envelope.code, "NETWORK_ERROR");
    EXPECT_TRUE(envelope.info.contains("refused", Qt::CaseInsensitive)) << qPrintable(envelope.info);
    EXPECT_TRUE(envelope.data.is_null());
}

TEST_F(ServiceClientTest, OriginPolicyGuardsEveryRequest)
{
    // A base the policy refuses is not taken at all.
    EXPECT_FALSE(client->saveServerBaseUrl("http://example.com"));
    // A refused save must leave the earlier base in place, not an empty or default one.
    EXPECT_EQ(client->getServerBaseUrl(), fake.baseUrl());
    // Set after the base was accepted, so the calls below pass only if the check also runs for
    // each request, not just when a base is saved.
    client->setOriginCheck([](const QUrl &) { return false; });
    EXPECT_EQ(await(client->apiGet("/x")).code, "NETWORK_ERROR");
    EXPECT_EQ(await(client->apiUpload("/x", new QHttpMultiPart)).code, "NETWORK_ERROR");
    EXPECT_EQ(client->sendKeepalivesBlocking({ client->buildKeepalivePost("/x") }, 100), 0);
    EXPECT_TRUE(fake.requests().empty()) << "refused requests never leave";

    // Neither a path that moves the address off the base nor a redirect elsewhere gets out.
    client->setOriginCheck(testOriginCheck);
    FakeService elsewhere;
    elsewhere.route("GET", "/x", FakeResponse::envelope());
    const QString otherHost = elsewhere.baseUrl().mid(QString("http://").size());
    // Joined to the base as plain text, the "@" turns the base's host and port into user info and
    // makes the other fake the real host. Both fakes are on loopback, so testOriginCheck alone
    // would let this through; the refusal has to come from comparing with the base.
    EXPECT_EQ(await(client->apiGet("@" + otherHost + "/x")).code, "NETWORK_ERROR");
    FakeResponse redirect = FakeResponse::raw("", "text/plain", 302);
    redirect.headers.append({ "Location", elsewhere.baseUrl().toUtf8() + "/x" });
    fake.route("GET", "/hop", redirect);
    // Gives the client a token, so that following the redirect would carry it to the other fake.
    client->saveAccessToken("tok");
    EXPECT_FALSE(await(client->apiGet("/hop")).ok());
    EXPECT_EQ(fake.count("GET", "/hop"), 1);
    EXPECT_TRUE(elsewhere.requests().empty()) << "the token never reached another origin";

    // The build's policy: its own https base only; a stored base elsewhere (say, from
    // a crafted sign-in link) is dropped at start.
    storage.setItem("tolvern_server_url", "https://elsewhere.example.net");
    // No check is passed here, so the build's own policy applies, unlike in the fixture's client.
    // The stored base must be removed from storage, not merely ignored.
    api::ServiceClient built(&storage, &tokens, &language);
    EXPECT_EQ(built.getServerBaseUrl(), build::serviceBaseUrl());
    EXPECT_FALSE(storage.getItem("tolvern_server_url").has_value());
    EXPECT_FALSE(built.saveServerBaseUrl(fake.baseUrl()));
    EXPECT_FALSE(built.saveServerBaseUrl("https://elsewhere.example.net"));
    // Trailing slashes do not make it another base: they are trimmed, and what is kept equals the
    // build's own.
    EXPECT_TRUE(built.saveServerBaseUrl(build::serviceBaseUrl() + "//"));
    EXPECT_EQ(built.getServerBaseUrl(), build::serviceBaseUrl());
}

TEST_F(ServiceClientTest, BaseUrlSavingRules)
{
    const QString builtIn = build::serviceBaseUrl();
    // The spaces at the end have to go before the slashes, since a trim of slashes alone would
    // stop at the last space.
    client->saveServerBaseUrl("   https://custom.example.org///  ");
    EXPECT_EQ(client->getServerBaseUrl(), "https://custom.example.org");
    EXPECT_EQ(storage.getItem("tolvern_server_url").value_or(""), "https://custom.example.org");

    // A new client (the next start) picks the stored one up.
    makeClient();
    // makeClient() has just saved the fake's address over the stored base, so the custom one is
    // saved again. The client that reads it back is built directly for the same reason.
    client->saveServerBaseUrl("https://custom.example.org");
    EXPECT_EQ(api::ServiceClient(&storage, &tokens, &language, testOriginCheck).getServerBaseUrl(),
        "https://custom.example.org");

    // All three mean "use the default": nothing, text that trims down to nothing ("  / " to "/" to
    // ""), and the build's own base with a slash. The default is not stored, so the storage item
    // has to be gone as well.
    for (const QString &reset : { QString(), QString("  / "), builtIn + "/" }) {
        client->saveServerBaseUrl("https://custom.example.org");
        client->saveServerBaseUrl(reset);
        EXPECT_EQ(client->getServerBaseUrl(), builtIn) << qPrintable(reset);
        EXPECT_FALSE(storage.getItem("tolvern_server_url").has_value()) << qPrintable(reset);
    }
}

TEST_F(ServiceClientTest, TokenLivesOnlyInTheCredentialStore)
{
    client->saveAccessToken("tok-A");
    flush();
    EXPECT_EQ(storedToken(), "tok-A");
    EXPECT_FALSE(storage.getItem("tolvern_access_token").has_value());

    // The next start reads it back.
    makeClient();
    // Constructing a client does not load the token. A request made before restore() has finished
    // would go out without it.
    EXPECT_FALSE(client->getAccessToken().has_value());
    await(client->restore());
    EXPECT_EQ(client->getAccessToken().value_or(""), "tok-A");
    EXPECT_EQ(client->authHeaders().value(0).second, "Bearer tok-A");

    // Quick save after clear: the last write wins in the store too.
    client->clearAccessToken();
    // There is no flush() between these four calls. If their writes could overtake each other, the
    // store might end up empty or with tok-B while the client holds tok-C, and the next start
    // would restore the wrong state.
    client->saveAccessToken("tok-B");
    client->clearAccessToken();
    client->saveAccessToken("tok-C");
    flush();
    EXPECT_EQ(storedToken(), "tok-C");
    client->clearAccessToken();
    flush();
    EXPECT_FALSE(tokenStored());
    EXPECT_TRUE(client->authHeaders().isEmpty());
}

TEST_F(ServiceClientTest, TokenLeftInPlainStorageIsMoved)
{
    storage.setItem("tolvern_access_token", "legacy-tok");
    makeClient();
    await(client->restore());
    EXPECT_EQ(client->getAccessToken().value_or(""), "legacy-tok");
    // Read without a flush(): the token has to be in the store by the time restore() ends, because
    // the plain copy is gone by then too.
    EXPECT_EQ(storedToken(), "legacy-tok");
    EXPECT_FALSE(storage.getItem("tolvern_access_token").has_value());

    // With no usable keyring the plain copy still goes; the token lives in memory only.
    storage.setItem("tolvern_access_token", "legacy-2");
    // The store still holds legacy-tok from the first half. That lets the last check tell a write
    // that failed from one that emptied or replaced the entry.
    credentials.setUnavailable("Platform failure: no keyring");
    makeClient();
    await(client->restore());
    EXPECT_EQ(client->getAccessToken().value_or(""), "legacy-2");
    EXPECT_FALSE(storage.getItem("tolvern_access_token").has_value());
    EXPECT_EQ(storedToken(), "legacy-tok") << "the failed write changed nothing";
}

TEST_F(ServiceClientTest, UploadSendsMultipartAndCanBeCancelled)
{
    fake.route("POST", "/api/v1/ssh/file/upload", FakeResponse::envelope(Json { { "saved", 1 } }));
    client->saveAccessToken("tok");
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader, R"(form-data; name="file"; filename="a.txt")");
    file.setBody("content");
    form->append(file);
    const ApiEnvelope saved
        = await(client->apiUpload("/api/v1/ssh/file/upload?connectionId=c1&path=%2Ftmp", form));
    EXPECT_TRUE(saved.ok());
    const RecordedRequest upload = fake.requests().back();
    // The query came in as part of the path, already encoded. Encoding it once more would turn %2F
    // into %252F.
    EXPECT_EQ(upload.rawQuery, "connectionId=c1&path=%2Ftmp");
    EXPECT_TRUE(upload.header("Content-Type").startsWith("multipart/form-data; boundary="));
    EXPECT_EQ(upload.header("Authorization"), "Bearer tok");
    ASSERT_EQ(upload.parts.size(), 1);
    EXPECT_EQ(upload.parts[0].body, "content");

    FakeResponse silent = FakeResponse::envelope();
    silent.neverAnswer = true;
    fake.route("POST", "/slow-upload", silent);
    AbortController abort;
    auto task = client->apiUpload("/slow-upload", new QHttpMultiPart(QHttpMultiPart::FormDataType), &abort);
    // Waits until the service has the request, so that the abort hits an upload in flight. The
    // last upload covers the other case, a controller that was aborted before the call.
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", "/slow-upload") == 1; }));
    abort.abort();
    const ApiEnvelope cancelled = await(task);
    EXPECT_EQ(cancelled.code, "CANCELLED");
    EXPECT_EQ(cancelled.info, language.t("cancelled"));
    EXPECT_EQ(await(client->apiUpload("/slow-upload", new QHttpMultiPart, &abort)).code, "CANCELLED")
        << "an aborted controller cancels before sending";
    EXPECT_EQ(fake.count("POST", "/slow-upload"), 1);
}

TEST_F(ServiceClientTest, KeepaliveDisconnectsLeaveWithinTheBound)
{
    fake.route("POST", "/api/v1/ssh/disconnect", [](const RecordedRequest &request) {
        FakeResponse response = FakeResponse::envelope();
        // One route serves both kinds of request: the connection id "stuck" gets no answer, others
        // get one at once.
        response.neverAnswer = request.queryValue("connectionId") == "stuck";
        return response;
    });
    client->saveAccessToken("tok");
    // Building sends nothing. URL and headers, the token included, are already fixed in the
    // returned value, which is then sent several times below.
    const KeepaliveRequest one
        = client->buildKeepalivePost(endpoint::sshDisconnect.url(), Json { { "connectionId", "a 1" } });
    EXPECT_EQ(one.url.toEncoded(), fake.baseUrl().toUtf8() + "/api/v1/ssh/disconnect?connectionId=a%201");
    EXPECT_EQ(one.method, "POST");
    EXPECT_TRUE(one.keepalive);
    EXPECT_EQ(one.headers, (HeaderList { { "Authorization", "Bearer tok" } }));
    const KeepaliveRequest stuck
        = client->buildKeepalivePost(endpoint::sshDisconnect.url(), Json { { "connectionId", "stuck" } });

    QElapsedTimer clock;
    clock.start();
    // The result counts answered requests, not sent ones. The stuck one runs into the 300 ms
    // bound, so two are sent and 1 is returned.
    EXPECT_EQ(await(client->sendKeepalives({ one, stuck }, 300)), 1);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(fake.count("POST", "/api/v1/ssh/disconnect"), 2) << "both left the machine";
    EXPECT_FALSE(fake.requests().back().hasHeader("Content-Type"));

    // The variant for after the main loop has stopped.
    fake.clearRequests();
    clock.restart();
    // Both copies of the same request count on their own: three are sent, two answered, one given
    // up after 300 ms.
    EXPECT_EQ(client->sendKeepalivesBlocking({ one, one, stuck }, 300), 2);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(fake.count("POST", "/api/v1/ssh/disconnect"), 3);
    clock.restart();
    EXPECT_EQ(client->sendKeepalivesBlocking({ one }), 1);
    EXPECT_LT(clock.elapsed(), 1000) << "no waiting for the bound when all are done";
}

// Chinese pages have /zh between base and path, English ones have no language part.
TEST(WebLinks, PathsAndQueries)
{
    const QString web = build::webBaseUrl();
    EXPECT_EQ(desktopAuthUrl("en-US"), web + "/desktop-auth?redirect=tolvern%3A%2F%2Fauth%2Fcallback");
    // These links encode form-style, so the space becomes "+", not %20 as in the service client's
    // queries. The "&" must be escaped, or "x" would become a parameter of its own.
    EXPECT_EQ(desktopAuthUrl("zh-CN", "r 1&x"),
        web + "/zh/desktop-auth?redirect=tolvern%3A%2F%2Fauth%2Fcallback&request_id=r+1%26x");
    EXPECT_EQ(pricingUrl("zh-CN"), web + "/zh/pricing?source=tolvern-client");
    EXPECT_EQ(pricingUrl("en-US"), web + "/pricing?source=tolvern-client");
    EXPECT_EQ(webPageUrl("en-US", page::kBilling), web + "/settings/billing?source=tolvern-client");
    EXPECT_EQ(webPageUrl("zh-CN", page::kPrivacyPolicy), web + "/zh/privacy-policy?source=tolvern-client");
}

} // namespace

namespace {

// A Qt message handler is a plain function without a context argument, so the list has to be
// reached through a global. It is null outside the test, and captureMessage then just passes
// messages on.
QStringList *g_log = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_log)
        g_log->append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The same unusual text serves as token and as query value throughout, so one search over all
// captured lines finds it whichever path logged it.
TEST_F(ServiceClientTest, NoTokenInAnyLogLine)
{
    const QString secret = "SeCrEt-ToKeN-9f8e7d";
    QStringList log;
    g_log = &log;
    // Up to the point where the old handler is put back, the checks are EXPECT, not ASSERT: an
    // early return would leave g_log pointing at a local list that no longer exists.
    g_previousHandler = qInstallMessageHandler(captureMessage);

    // Every path that logs: failed credential-store writes and reads, a moved plain
    // token, time-outs, refused requests, rejections, a throwing sign-out handler.
    credentials.setUnavailable("Platform failure: no keyring");
    storage.setItem("tolvern_access_token", secret);
    makeClient();
    await(client->restore());
    client->saveAccessToken(secret);
    flush();
    client->setRequestTimeout(100);
    FakeResponse silent = FakeResponse::envelope();
    silent.neverAnswer = true;
    fake.route("GET", "/silent", silent);
    fake.route("GET", "/gone", FakeResponse::json(Json { { "code", "token_expired" } }));
    // The secret is also in the URL here, so a time-out message that quoted the full address would
    // be caught.
    EXPECT_EQ(await(client->apiGet("/silent", Json { { "token", toStd(secret) } })).code, "TIMEOUT");
    // The exception must not reach the caller: the call below still has to return its normal
    // envelope.
    client->setUnauthorizedHandler([] { throw std::runtime_error("listener failed"); });
    EXPECT_EQ(await(client->apiGet("/gone")).code, "token_expired");
    // The rejection has cleared the token, so it is saved again for the refused requests that
    // follow.
    client->saveAccessToken(secret);
    client->setOriginCheck([](const QUrl &) { return false; });
    EXPECT_EQ(await(client->apiGet("/blocked", Json { { "t", toStd(secret) } })).code, "NETWORK_ERROR");
    EXPECT_EQ(client->sendKeepalivesBlocking({ client->buildKeepalivePost("/k") }, 100), 0);
    credentials.setAvailable();
    // The new client also drops the throwing handler and the check that refuses everything, so
    // this restore() runs with a working store.
    makeClient();
    await(client->restore());
    flush();

    qInstallMessageHandler(g_previousHandler);
    g_log = nullptr;
    // With an empty log the loop below would pass without checking anything.
    EXPECT_FALSE(log.isEmpty()) << "the failures above were logged";
    for (const QString &line : std::as_const(log))
        EXPECT_FALSE(line.contains(secret)) << qPrintable(line);
}

} // namespace
