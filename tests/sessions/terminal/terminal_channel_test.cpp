/*
 * Drives TerminalChannel against a scripted fake service and checks which requests and frames it
 * sends, what it writes to the screen and which reason it gives when the terminal ends. A channel
 * first tries a WebSocket, where it authenticates with a frame, and falls back to REST with polled
 * reads and batched writes. Tests script the fake first, then make a channel and await open, and
 * then wait for effects, since answers arrive asynchronously. The socket address builder and the
 * fast reader of output frames are tested on their own with tables of cases.
 */
#include "client/sessions/terminal/OutputFrame.h"
#include "client/sessions/terminal/TerminalApi.h"
#include "client/sessions/terminal/TerminalChannel.h"

#include "tests/core/api/ServiceFixture.h"

using namespace corvane;
using namespace corvane::terminal;
using namespace corvane::test;

namespace {

const QString kOpen = QStringLiteral("/api/v1/ssh/terminal/open");
const QString kRead = QStringLiteral("/api/v1/ssh/terminal/read");
const QString kWrite = QStringLiteral("/api/v1/ssh/terminal/write");
const QString kResize = QStringLiteral("/api/v1/ssh/terminal/resize");
const QString kClose = QStringLiteral("/api/v1/ssh/terminal/close");

// Text that is not valid JSON becomes a null value, which equals none of the objects the tests
// compare with.
Json parse(const QString &text)
{
    return parseJson(text).value_or(Json());
}

// The fixture records what the channel asks of its owner: screen holds the text written, reasons
// the disconnect reasons, and the two counters the calls to refresh and reconnect. Tests that loop
// over cases reset those they check, as they are shared by the whole test.
class TerminalChannelTest : public ServiceFixture
{
protected:
    TerminalChannelTest()
    {
        client->saveAccessToken(QStringLiteral("tok-1"));
        // Short limits keep the cases that wait for a timeout, such as a silent socket or an open
        // that is never answered, to fractions of a second. They are handed over in makeChannel,
        // so a test that wants another value sets it before that call.
        timings.socketReadyMs = 200;
        timings.openBoundMs = 400;
        timings.inputFlushMs = 10;
        timings.pollMs = 10;
    }

    // The callbacks capture the fixture, so a channel must not outlive it; the tests hold theirs
    // in a local variable. writeLine adds the line end itself, which is why the error lines
    // expected below finish with \r\n.
    std::unique_ptr<TerminalChannel> makeChannel()
    {
        ChannelSink sink;
        sink.write = [this](const QString &text) { screen += text; };
        sink.writeLine = [this](const QString &text) { screen += text + QStringLiteral("\r\n"); };
        sink.refreshConnections = [this] { ++refreshes; };
        sink.reconnect = [this] { ++reconnects; };
        auto channel
            = std::make_unique<TerminalChannel>(client.get(), &language, QStringLiteral("c1"), sink, timings);
        QObject::connect(channel.get(), &TerminalChannel::disconnectedWith,
            [this](const QString &reason) { reasons << reason; });
        return channel;
    }

    // The service answers the socket the usual way: auth_required, then ready once it
    // has the token.
    void scriptReadySocket()
    {
        fake.onWebSocketConnected(
            [](FakeWebSocketPeer &peer) { peer.sendText(R"({"type":"auth_required"})"); });
        // Only an auth frame is answered; input and resize frames are just recorded. The session
        // id s-9 differs from the r-1 of the REST route, so a test can tell which way a session
        // was opened.
        fake.onWebSocketText([](FakeWebSocketPeer &peer, const QString &text) {
            if (parse(text).value("type", "") == "auth")
                peer.sendText(R"({"type":"ready","sessionId":"s-9"})");
        });
    }

    // The newest socket, so in a loop it belongs to the current case. At least one must have
    // connected, as back() on an empty list is undefined.
    FakeWebSocketPeer &peer() { return *fake.webSockets().back(); }

    void routeRestOpen(const QString &initial = {})
    {
        fake.route("POST", kOpen,
            FakeResponse::envelope(Json { { "sessionId", "r-1" }, { "initialOutput", toStd(initial) } }));
    }

    ChannelTimings timings;
    QString screen;
    QStringList reasons;
    int refreshes = 0;
    int reconnects = 0;
};

// The path of the base is dropped, https turns into wss and http into ws, and a port is kept. A
// missing size becomes 120 by 24, each side on its own: 100 columns without rows gives 100 by 24.
// The space in the id must come out as %20.
TEST(TerminalSocketUrl, KeepsOnlyTheOriginOfTheBase)
{
    struct Case
    {
        QString base;
        std::optional<int> cols, rows;
        QString expected;
    };
    const Case cases[] = {
        { "https://api.example.com/prefix/v2", 80, 30,
            "wss://api.example.com/ws/terminal?connectionId=c%201&cols=80&rows=30" },
        { "http://127.0.0.1:8640", std::nullopt, std::nullopt,
            "ws://127.0.0.1:8640/ws/terminal?connectionId=c%201&cols=120&rows=24" },
        { "https://h.example:8443/", 100, std::nullopt,
            "wss://h.example:8443/ws/terminal?connectionId=c%201&cols=100&rows=24" },
    };
    for (const Case &c : cases) {
        const SocketUrl url = buildTerminalSocketUrl(c.base, QStringLiteral("c 1"), c.cols, c.rows);
        EXPECT_TRUE(url.error.isEmpty());
        EXPECT_EQ(url.url.toString(QUrl::FullyEncoded), c.expected) << c.base.toStdString();
    }
    // Without a base there is nothing to connect to, and the reason comes back in error.
    EXPECT_EQ(buildTerminalSocketUrl({}, QStringLiteral("c")).error, "Corvane server URL is not configured");
}

// The fast path may refuse a frame but must never misread one. An empty output still counts as
// read and gives an empty string, which is not the same as nothing.
TEST(TerminalOutputFrame, ReadsTheServiceFormAndLeavesTheRestToTheParser)
{
    struct Case
    {
        QString frame;
        std::optional<QString> expected; // nothing: not read by the fast path
    };
    const Case cases[] = {
        { R"({"type":"output","output":""})", QString() },
        { R"({"type":"output","output":"ls -la"})", QStringLiteral("ls -la") },
        { R"({"type":"output","output":"\u001b[31mred\u001b[0m\r\n"})",
            QStringLiteral("\x1b[31mred\x1b[0m\r\n") },
        { R"({"type":"output","output":"q\"b\\s\/t\tb\bf\f"})", QStringLiteral("q\"b\\s/t\tb\bf\f") },
        { QStringLiteral(R"({"type":"output","output":"你好 \u00e9"})"), QStringLiteral("你好 é") },
        // Not in the service's form, or not valid: the general parser decides.
        { R"({"type":"output","output":"a","x":1})", std::nullopt },
        { R"({"output":"a","type":"output"})", std::nullopt },
        { R"({"type":"closed","reason":"exited"})", std::nullopt },
        { R"({"type":"output","output":"a\"})", std::nullopt },
        { R"({"type":"output","output":"a"b"})", std::nullopt },
        { R"({"type":"output","output":"\u12"})", std::nullopt },
        { R"({"type":"output","output":"\u12zz"})", std::nullopt },
        { R"({"type":"output","output":"\x41"})", std::nullopt },
        { R"({"type":"output","output":"\ud83d\ude00"})", std::nullopt },
        { QStringLiteral("{\"type\":\"output\",\"output\":\"tab\there\"}"), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame.toStdString());
        const std::optional<QString> text = outputFrameText(c.frame);
        EXPECT_EQ(text, c.expected);
        // Whatever the fast path reads, the general parser reads the same way.
        if (text) {
            const Json parsed = parse(c.frame);
            EXPECT_EQ(*text, fromStd(parsed.value("output", "")));
        }
    }
}

TEST_F(TerminalChannelTest, KeysTypedAsTheSocketBecomesReadyAreSent)
{
    // The session shows as live at "ready"; what is typed from then on must go out, even
    // before the opening coroutine has run again.
    scriptReadySocket();
    auto channel = makeChannel();
    // Sends from inside the signal, the earliest moment at which a listener can see the session.
    // The check on session() keeps the handler from sending when the signal tells of a session
    // that has ended.
    QObject::connect(channel.get(), &TerminalChannel::sessionChanged, [&] {
        if (channel->session())
            channel->sendInput(QStringLiteral("x"));
    });
    await(channel->open(80, 24));
    ASSERT_TRUE(waitUntil([&] { return peer().texts.size() == 2; }));
    // Frame 0 is the auth frame, so the key has to be frame 1: input may not overtake the sign-in.
    EXPECT_EQ(parse(peer().texts[1]), (Json { { "type", "input" }, { "input", "x" } }));
}

TEST_F(TerminalChannelTest, SocketPathAuthenticatesInBandAndCarriesInputOutputAndSize)
{
    scriptReadySocket();
    auto channel = makeChannel();
    int sessionChanges = 0;
    QObject::connect(channel.get(), &TerminalChannel::sessionChanged, [&] { ++sessionChanges; });
    await(channel->open(90, 33));

    ASSERT_TRUE(channel->isLive());
    EXPECT_EQ(channel->mode(), TerminalChannel::Mode::Socket);
    EXPECT_EQ(channel->session()->sessionId, "s-9");
    EXPECT_FALSE(channel->connecting());
    // One signal for the whole opening: listeners are not told of steps in between.
    EXPECT_EQ(sessionChanges, 1);
    EXPECT_EQ(fake.count("POST", kOpen), 0);
    // The token travels in a frame, never in the address.
    EXPECT_EQ(peer().requestUrl.query(), "connectionId=c1&cols=90&rows=33");
    ASSERT_EQ(peer().texts.size(), 1);
    EXPECT_EQ(parse(peer().texts[0]), (Json { { "type", "auth" }, { "token", "tok-1" } }));

    // Only the first of these frames carries text. An output that is not a string and an unknown
    // type must neither end the session nor keep the input below from being sent.
    peer().sendText(R"({"type":"output","output":"hello \u4f60"})");
    peer().sendText(R"({"type":"output","output":42})");
    peer().sendText(R"({"type":"mystery"})");
    ASSERT_TRUE(waitUntil([&] { return screen == QStringLiteral("hello 你"); }));

    channel->sendInput(QStringLiteral("l"));
    channel->sendInput(QStringLiteral("\x1b[A"));
    channel->reportSize(100, 40);
    // The auth frame plus three more. On the socket each sendInput is a frame of its own, in call
    // order and followed by the size; only the REST path joins keystrokes.
    ASSERT_TRUE(waitUntil([&] { return peer().texts.size() == 4; }));
    EXPECT_EQ(parse(peer().texts[1]), (Json { { "type", "input" }, { "input", "l" } }));
    EXPECT_EQ(parse(peer().texts[2]), (Json { { "type", "input" }, { "input", "\x1b[A" } }));
    EXPECT_EQ(parse(peer().texts[3]), (Json { { "type", "resize" }, { "cols", 100 }, { "rows", 40 } }));

    // The service sends a code, and the user gets a readable text for it.
    peer().sendText(R"({"type":"closed","reason":"idle_timeout"})");
    ASSERT_TRUE(waitUntil([&] { return !reasons.isEmpty(); }));
    EXPECT_EQ(reasons, QStringList { "终端空闲超时" });
    EXPECT_TRUE(channel->disconnected());
    EXPECT_FALSE(channel->session());
    EXPECT_FALSE(channel->socketOpen());
    // A dead terminal takes no input; Enter asks the owner to reconnect.
    channel->sendInput(QStringLiteral("x"));
    channel->sendInput(QStringLiteral("\r"));
    // Of the two inputs only the Enter counts, and it asks just once. Neither is sent over REST in
    // place of the lost socket.
    EXPECT_EQ(reconnects, 1);
    EXPECT_EQ(fake.count("POST", kWrite), 0);
}

TEST_F(TerminalChannelTest, SocketThatCannotBecomeReadyFallsBackToRest)
{
    routeRestOpen(QStringLiteral("$ "));
    fake.route("GET", kRead, FakeResponse::envelope(Json { { "output", "" } }));
    struct Case
    {
        const char *name;
        std::function<void()> script;
        bool clearToken = false;
    };
    // Each script replaces the connect handler of the case before. The silent socket is given up
    // by the ready timeout; the others fail through what the service sends, by closing, or for
    // want of a token to answer with.
    const Case cases[] = {
        { "silent socket", [this] { fake.onWebSocketConnected([](FakeWebSocketPeer &) {}); } },
        { "no token stored",
            [this] {
                fake.onWebSocketConnected(
                    [](FakeWebSocketPeer &peer) { peer.sendText(R"({"type":"auth_required"})"); });
            },
            true },
        { "unreadable frame",
            [this] { fake.onWebSocketConnected([](FakeWebSocketPeer &peer) { peer.sendText("{nope"); }); } },
        { "unclassified error",
            [this] {
                fake.onWebSocketConnected(
                    [](FakeWebSocketPeer &peer) { peer.sendText(R"({"type":"error","message":"busy"})"); });
            } },
        { "closed before ready",
            [this] { fake.onWebSocketConnected([](FakeWebSocketPeer &peer) { peer.close(); }); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearRequests();
        screen.clear();
        if (c.clearToken)
            client->clearAccessToken();
        c.script();
        // Counted before opening, to show that a failed socket is tried exactly once and not again
        // before REST takes over.
        const int peersBefore = int(fake.webSockets().size());
        auto channel = makeChannel();
        await(channel->open(120, 24));
        EXPECT_EQ(int(fake.webSockets().size()), peersBefore + 1);
        EXPECT_TRUE(channel->isLive());
        EXPECT_EQ(channel->mode(), TerminalChannel::Mode::Rest);
        EXPECT_EQ(channel->session()->sessionId, "r-1");
        // The initial output in the answer to the REST open is written to the screen without
        // waiting for a read.
        EXPECT_EQ(screen, "$ ");
        EXPECT_TRUE(channel->polling());
        EXPECT_TRUE(peer().texts.isEmpty()) << "no auth frame without a token";
        ASSERT_EQ(fake.count("POST", kOpen), 1);
        EXPECT_EQ(fake.requests("POST", kOpen)[0].json(),
            (Json { { "connectionId", "c1" }, { "cols", 120 }, { "rows", 24 } }));
        channel->close();
        // Put back for the next case, since the client is shared and one case clears the token.
        client->saveAccessToken(QStringLiteral("tok-1"));
    }
}

// A message can fit more than one class, so the order of the checks matters. The first case speaks
// of a session that is down and also of a token, and the token wins: the user is signed out.
// Without that word, "session is down" ends the terminal with its own text and no sign-out.
TEST_F(TerminalChannelTest, ErrorMessagesAreClassifiedInOrder)
{
    routeRestOpen();
    struct Case
    {
        QString message;
        bool beforeReady;
        QString reason; // empty: stays live (after ready) or falls back (before ready)
        bool signsOut = false;
    };
    const Case cases[] = {
        { "SSH session is down, token fine", true, "Your session expired. Sign in again.", true },
        { "Unauthorized: invalid or expired token", false, "Your session expired. Sign in again.", true },
        { "SSH session is not connected. Reconnect and try again.", true,
            "SSH session is not connected. Reconnect and try again." },
        { "session is down", true, "session is down" },
        { "终端会话不存在", false, "会话已失效" },
        { "Session does not exist", true, "会话已失效" },
        { "disk quota", false, "" },
        { "", false, "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        fake.clearRequests();
        screen.clear();
        reasons.clear();
        refreshes = 0;
        signOuts = 0;
        // A sign-out drops the token; each case starts signed in.
        client->saveAccessToken(QStringLiteral("tok-1"));
        const std::string error
            = dumpJson(Json { { "type", "error" }, { "message", toStd(c.message) } }).toStdString();
        if (c.beforeReady) {
            // The error takes the place of auth_required, so the channel never becomes ready. The
            // text handler is replaced as well, because an earlier case may have left the one that
            // answers with ready.
            fake.onWebSocketConnected(
                [error](FakeWebSocketPeer &peer) { peer.sendText(QString::fromStdString(error)); });
            fake.onWebSocketText([](FakeWebSocketPeer &, const QString &) {});
        } else {
            scriptReadySocket();
        }
        auto channel = makeChannel();
        await(channel->open(120, 24));
        if (!c.beforeReady) {
            ASSERT_TRUE(channel->isLive());
            peer().sendText(QString::fromStdString(error));
            // Ends on either outcome, a disconnect reason or red text on the screen, so that a
            // wrong one shows up in the checks below and not as a timeout. Before ready no wait is
            // needed, as the awaited open already covers the error.
            ASSERT_TRUE(waitUntil([&] { return !reasons.isEmpty() || screen.contains("\x1b[31m"); }));
        }
        EXPECT_EQ(signOuts, c.signsOut ? 1 : 0);
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(reasons, QStringList { c.reason });
            EXPECT_TRUE(channel->disconnected());
            // A classified error is final, so REST is not tried. Connections are refreshed only if
            // it came before ready; on a live session the disconnect reason is enough.
            EXPECT_EQ(fake.count("POST", kOpen), 0);
            EXPECT_EQ(refreshes, c.beforeReady ? 1 : 0);
        } else {
            EXPECT_TRUE(reasons.isEmpty());
            EXPECT_TRUE(channel->isLive());
            EXPECT_EQ(channel->mode(), TerminalChannel::Mode::Socket);
            // An unclassified error leaves the session running and is shown in red. The line break
            // in front moves it off the line the cursor is on, and an empty message gets a general
            // text.
            const QString shown = c.message.isEmpty() ? QStringLiteral("终端通信错误") : c.message;
            EXPECT_EQ(screen, "\r\n\x1b[31m" + shown + "\x1b[0m\r\n");
        }
        channel->close();
    }
}

TEST_F(TerminalChannelTest, DisconnectMarkerKillsTheTerminalAndWritesNothing)
{
    scriptReadySocket();
    auto channel = makeChannel();
    await(channel->open(120, 24));
    peer().sendText(R"({"type":"output","output":"before"})");
    // The marker condemns the whole frame: "tail of output" in front of it is dropped too, and the
    // screen keeps just the text of the earlier frame.
    peer().sendText(R"({"type":"output","output":"tail of output\r\n[连接已断开]"})");
    ASSERT_TRUE(waitUntil([&] { return !reasons.isEmpty(); }));
    EXPECT_EQ(screen, "before");
    EXPECT_EQ(reasons, QStringList { "连接已断开" });
    // Late frames of the old socket never reach the dead terminal.
    EXPECT_FALSE(channel->socketOpen());
    EXPECT_EQ(refreshes, 0);
}

TEST_F(TerminalChannelTest, SocketClosedAfterReadyIsReportedOnce)
{
    scriptReadySocket();
    auto channel = makeChannel();
    await(channel->open(120, 24));
    peer().close();
    ASSERT_TRUE(waitUntil([&] { return !reasons.isEmpty(); }));
    EXPECT_EQ(reasons, QStringList { "终端连接已关闭" });
    // The first reason stands; a second disconnect on a dead terminal gives no further signal.
    channel->disconnect(QStringLiteral("again"));
    EXPECT_EQ(reasons.size(), 1);
}

TEST_F(TerminalChannelTest, RestModeBatchesKeystrokesWithinTheFlushWindow)
{
    // Closing the socket at once is the quickest way to a REST session. The tests below do the
    // same.
    fake.onWebSocketConnected([](FakeWebSocketPeer &peer) { peer.close(); });
    routeRestOpen();
    fake.route("GET", kRead, FakeResponse::envelope(Json { { "output", "" } }));
    fake.route("POST", kWrite, FakeResponse::envelope());
    // Wide enough for the three keys sent one after the other to fall into one window, so "l", "s"
    // and Enter go out as a single "ls\r". The "q" is sent after that write has arrived and makes
    // a second request.
    timings.inputFlushMs = 40;
    auto channel = makeChannel();
    await(channel->open(120, 24));
    ASSERT_EQ(channel->mode(), TerminalChannel::Mode::Rest);
    channel->sendInput(QStringLiteral("l"));
    channel->sendInput(QStringLiteral("s"));
    channel->sendInput(QStringLiteral("\r"));
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kWrite) == 1; }));
    EXPECT_EQ(
        fake.requests("POST", kWrite)[0].json(), (Json { { "sessionId", "r-1" }, { "input", "ls\r" } }));
    channel->sendInput(QStringLiteral("q"));
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kWrite) == 2; }));
    EXPECT_EQ(fake.requests("POST", kWrite)[1].json().value("input", ""), "q");

    // A size report without a socket goes over REST.
    channel->reportSize(132, 43);
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kResize) == 1; }));
    EXPECT_EQ(fake.requests("POST", kResize)[0].json(),
        (Json { { "sessionId", "r-1" }, { "cols", 132 }, { "rows", 43 } }));

    // An input request that never completes says so in red; the terminal stays live.
    client->setRequestTimeout(30);
    FakeResponse stall;
    stall.neverAnswer = true;
    fake.route("POST", kWrite, stall);
    channel->sendInput(QStringLiteral("x"));
    ASSERT_TRUE(waitUntil([&] { return screen.contains("输入发送失败"); }));
    EXPECT_EQ(screen, "\x1b[31m输入发送失败\x1b[0m\r\n");
    EXPECT_TRUE(channel->isLive());
}

// Two failures, a success, one failure, a success and then three failures: only the last run is
// long enough to end the terminal. If successes did not reset the count, the third failure, at the
// fourth read, would end it before "two" was written.
TEST_F(TerminalChannelTest, PollCountsOnlyConsecutiveFailures)
{
    fake.onWebSocketConnected([](FakeWebSocketPeer &peer) { peer.close(); });
    routeRestOpen();
    // Each read gets the next scripted answer; the last one repeats.
    std::vector<FakeResponse> answers;
    auto failure = FakeResponse::envelope(nullptr, QStringLiteral("5000"), QStringLiteral("busy"));
    answers.push_back(failure);
    answers.push_back(failure);
    answers.push_back(FakeResponse::envelope(Json { { "output", "one" } }));
    answers.push_back(failure);
    answers.push_back(FakeResponse::envelope(Json { { "output", "two" } }));
    answers.push_back(failure);
    answers.push_back(failure);
    answers.push_back(failure);
    // Captured by reference together with answers. Both are declared before the channel, so they
    // outlive it and its polling.
    size_t next = 0;
    fake.route("GET", kRead, [&](const RecordedRequest &) {
        const FakeResponse r = answers[std::min(next, answers.size() - 1)];
        ++next;
        return r;
    });
    auto channel = makeChannel();
    await(channel->open(120, 24));
    ASSERT_TRUE(waitUntil([&] { return !reasons.isEmpty(); }));
    EXPECT_EQ(screen, "onetwo");
    EXPECT_EQ(reasons, QStringList { "连接异常" });
    // Exactly the eight scripted reads: no read follows the one that ended the session.
    EXPECT_EQ(next, 8u);
    EXPECT_FALSE(channel->polling());
    EXPECT_EQ(fake.requests("GET", kRead)[0].queryValue("sessionId"), "r-1");
}

// These three causes end the session with a reason of their own, and not with the general one that
// repeated failures give.
TEST_F(TerminalChannelTest, PollEndsOnUnreachableServiceGoneSessionOrMarker)
{
    fake.onWebSocketConnected([](FakeWebSocketPeer &peer) { peer.close(); });
    routeRestOpen();
    FakeResponse stall;
    stall.neverAnswer = true;
    struct Case
    {
        const char *name;
        FakeResponse read;
        QString reason;
    };
    const Case cases[] = {
        { "unreachable", stall, "网络异常" },
        { "gone", FakeResponse::envelope(nullptr, "ILLEGAL_PARAMETER", "终端会话不存在或已关闭"),
            "会话已失效" },
        { "marker", FakeResponse::envelope(Json { { "output", "x[连接已断开]" } }), "连接已断开" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reasons.clear();
        screen.clear();
        // Only the case that never answers needs a short limit; the others keep the long one, so
        // that a slow run does not turn them into network errors.
        client->setRequestTimeout(c.read.neverAnswer ? 20 : 15000);
        fake.route("GET", kRead, c.read);
        auto channel = makeChannel();
        await(channel->open(120, 24));
        ASSERT_TRUE(waitUntil([&] { return !reasons.isEmpty(); }));
        EXPECT_EQ(reasons, QStringList { c.reason });
        EXPECT_TRUE(screen.isEmpty());
        client->setRequestTimeout(15000);
    }
}

TEST_F(TerminalChannelTest, FailedRestOpenLeavesADeadTerminalAndRefreshesConnections)
{
    fake.onWebSocketConnected([](FakeWebSocketPeer &peer) { peer.close(); });
    FakeResponse stall;
    stall.neverAnswer = true;
    struct Case
    {
        const char *name;
        FakeResponse open;
        QString line;
    };
    // A success without data counts as a failure too, since there is no session id to work with;
    // the line then shows the message of the answer, "ok". In the last case the request is never
    // answered and the bound on opening ends it.
    const Case cases[] = {
        { "refused", FakeResponse::envelope(nullptr, "5001", "SSH not connected"),
            "打开终端失败: SSH not connected" },
        { "no data", FakeResponse::envelope(nullptr), "打开终端失败: ok" },
        { "outer bound", stall, "连接错误: 打开终端超时" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        screen.clear();
        refreshes = 0;
        fake.route("POST", kOpen, c.open);
        auto channel = makeChannel();
        int sessionChanges = 0;
        QObject::connect(channel.get(), &TerminalChannel::sessionChanged, [&] { ++sessionChanges; });
        await(channel->open(120, 24));
        EXPECT_EQ(screen, "\x1b[31m" + c.line + "\x1b[0m\r\n");
        EXPECT_TRUE(channel->disconnected());
        EXPECT_FALSE(channel->connecting());
        EXPECT_FALSE(channel->session());
        EXPECT_EQ(refreshes, 1);
        // There was no session at any time, so neither a session change nor a disconnect reason is
        // signalled. The red line and the single refresh are all the owner gets.
        EXPECT_EQ(sessionChanges, 0);
        EXPECT_TRUE(reasons.isEmpty());
    }
}

TEST_F(TerminalChannelTest, CloseEndsEverythingAndClosesTheServiceSession)
{
    fake.onWebSocketConnected([](FakeWebSocketPeer &peer) { peer.close(); });
    routeRestOpen();
    fake.route("GET", kRead, FakeResponse::envelope(Json { { "output", "" } }));
    fake.route("POST", kClose, FakeResponse::envelope());
    fake.route("POST", kWrite, FakeResponse::envelope());
    // Long enough for "pending" to be still waiting for its flush when close is called.
    timings.inputFlushMs = 50;
    auto channel = makeChannel();
    await(channel->open(120, 24));
    channel->sendInput(QStringLiteral("pending"));
    channel->close();
    EXPECT_FALSE(channel->polling());
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kClose) == 1; }));
    const RecordedRequest close = fake.requests("POST", kClose)[0];
    EXPECT_EQ(close.queryValue("sessionId"), "r-1");
    // The session id travels in the query, unlike the write and resize requests, which carry it in
    // the body.
    EXPECT_TRUE(close.body.isEmpty());
    const int reads = fake.count("GET", kRead);
    QElapsedTimer waited;
    waited.start();
    // Waits 120 ms, well past the 50 ms flush and many 10 ms polls, so that a timer left running
    // would show itself. The result does not matter, only the time that passes.
    waitUntil([&] { return waited.elapsed() > 120; }, 300);
    EXPECT_EQ(fake.count("POST", kWrite), 0) << "a pending flush is cancelled";
    // One read may have been under way when the channel closed, so one more is allowed; a poll
    // that went on would add several.
    EXPECT_LE(fake.count("GET", kRead), reads + 1);
}

} // namespace
