/*
 * Drives the terminal registry with a fake service, fake connections and surfaces that merely
 * record what is written to them. The fixture closes the web socket as soon as it connects, so
 * output is polled, while opens, resizes and closes go out as POST requests that the tests count.
 * A test plays the user by calling a surface's callbacks, such as onResized and keyFilter, then
 * checks the surface text, the registry's entries and the requests. Closes and resizes can leave
 * after the call that caused them returns, so their counts are waited for. The last test needs no
 * service and covers selection labels and input tags.
 */
#include "client/core/async/Task.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/sessions/terminal/TerminalBindingStore.h"
#include "client/sessions/terminal/TerminalConnections.h"
#include "client/sessions/terminal/TerminalRegistry.h"
#include "client/sessions/terminal/ui/TerminalSessionsView.h"

#include "tests/core/api/ServiceFixture.h"

using namespace corvane;
using namespace corvane::terminal;
using namespace corvane::test;

namespace {

const QString kOpen = QStringLiteral("/api/v1/ssh/terminal/open");
const QString kResize = QStringLiteral("/api/v1/ssh/terminal/resize");
const QString kClose = QStringLiteral("/api/v1/ssh/terminal/close");
const QString kRead = QStringLiteral("/api/v1/ssh/terminal/read");

// Collects written text as one string, escape codes included, so notices can be compared exactly.
// The callbacks the tests fire (onData, onResized, keyFilter) are inherited and are not set here.
class FakeSurface : public TerminalSurface
{
public:
    void write(const QString &text) override { screen += text; }
    void writeLine(const QString &text) override { screen += text + QStringLiteral("\r\n"); }
    void clear() override { screen.clear(); }
    int cols() const override { return c; }
    int rows() const override { return r; }
    void fit() override { }
    // Derives the grid from the font size so that a font change shows up as a size change: size 20
    // gives 1200 / 20 = 60 columns and 600 / 20 = 30 rows. The size must not be zero.
    void setTerminalFont(const QString &family, int size) override
    {
        font = family;
        c = 1200 / size;
        r = 600 / size;
    }
    void focusTerminal() override { }
    QString screen;
    QString font;
    int c = 80, r = 24;
};

// Counts the calls it gets and reports the same link state for whichever id is asked about.
class FakeConnections : public TerminalConnections
{
public:
    std::optional<QString> currentConnectionId() const override { return current; }
    std::optional<ConnectionInfo> connectionInfo(const QString &id) const override
    {
        return ConnectionInfo { id, id, QStringLiteral("user · SSH 22"), state };
    }
    Task<bool> connectTo(QString) override
    {
        // Counted before the wait, so a test can see that a connect has started while it is still
        // held at the gate. The result is read after the wait and can be changed until then.
        ++connects;
        co_await *gate;
        co_return connectResult;
    }
    Task<bool> disconnectFrom(QString) override
    {
        ++disconnects;
        co_return false;
    }
    void refreshConnections() override { ++refreshes; }

    std::optional<QString> current;
    LinkState state = LinkState::Connected;
    int connects = 0, disconnects = 0, refreshes = 0;
    bool connectResult = true;
    // Held by pointer so a test can swap in a fresh, closed gate. Swap it only while no connect is
    // waiting, as the waiter refers to the old one.
    std::unique_ptr<Latch<bool>> gate = std::make_unique<Latch<bool>>();
};

// The registry is declared after the settings and connections it points to, so it is built after
// them and destroyed before them.
class TerminalRegistryTest : public ServiceFixture
{
protected:
    TerminalRegistryTest()
        : settings(&storage)
        , registry(client.get(), &language, &settings, &connections)
    {
        client->saveAccessToken(QStringLiteral("t"));
        // No socket: every terminal takes the REST road.
        fake.onWebSocketConnected([](FakeWebSocketPeer &peer) { peer.close(); });
        // Both connections get the session id s1 from this route, which is why tests with two
        // terminals count requests instead of telling ids apart.
        fake.route("POST", kOpen, FakeResponse::envelope(Json { { "sessionId", "s1" } }));
        // Empty output keeps the polling from adding text to screens that are compared in full.
        fake.route("GET", kRead, FakeResponse::envelope(Json { { "output", "" } }));
        fake.route("POST", kResize, FakeResponse::envelope());
        fake.route("POST", kClose, FakeResponse::envelope());
        ChannelTimings timings;
        timings.pollMs = 20;
        registry.setTimings(timings, 30);
        registry.setSurfaceFactory([this] {
            auto surface = std::make_unique<FakeSurface>();
            // The raw pointer is taken before ownership moves to the caller. It is valid only as
            // long as the registry keeps that surface, though the length of the list stays a true
            // count of surfaces made.
            surfaces.push_back(surface.get());
            return surface;
        });
        // An open gate lets connects finish at once; a test that wants one held replaces it.
        connections.gate->set(true);
    }

    // The cast holds because the factory above makes nothing but FakeSurface. The entry must
    // exist, since it is dereferenced unchecked.
    FakeSurface *surface(const QString &id)
    {
        return static_cast<FakeSurface *>(registry.entry(id)->surface.get());
    }

    SettingsStore settings;
    FakeConnections connections;
    TerminalRegistry registry;
    std::vector<FakeSurface *> surfaces;
};

TEST_F(TerminalRegistryTest, OpensOncePerConnectionAndReportsTheLiveSession)
{
    QStringList changes;
    QObject::connect(&registry, &TerminalRegistry::sessionChanged, [&](const QString &id) { changes << id; });
    // Both calls are made before either is awaited, so the second one arrives while the first is
    // still opening.
    auto first = registry.openTerminal(QStringLiteral("c1"));
    auto second = registry.openTerminal(QStringLiteral("c1")); // in progress: ignored
    await(first);
    await(second);
    EXPECT_EQ(fake.count("POST", kOpen), 1);
    EXPECT_EQ(registry.getLiveTerminalSessionId(QStringLiteral("c1")), QStringLiteral("s1"));
    EXPECT_EQ(changes, QStringList { "c1" });
    EXPECT_EQ(surfaces.size(), 1u);
    EXPECT_EQ(surfaces[0]->font, settings.terminalFontFamily());
    EXPECT_FALSE(registry.getLiveTerminalSessionId(QStringLiteral("other")));

    registry.destroyTerminal(QStringLiteral("c1"));
    EXPECT_FALSE(registry.entry(QStringLiteral("c1")));
    EXPECT_FALSE(registry.getLiveTerminalSessionId(QStringLiteral("c1")));
    // The entry is gone as soon as destroyTerminal returns, but the close request follows on its
    // own, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kClose) == 1; }));
}

TEST_F(TerminalRegistryTest, DeadTerminalShowsTheNoticeAndEnterReconnectsOnlyOnce)
{
    await(registry.openTerminal(QStringLiteral("c1")));
    registry.markTerminalDisconnected(QStringLiteral("c1"), QStringLiteral("终端空闲超时"));
    // Good until the reconnect succeeds and a new surface takes its place; later checks look the
    // surface up again.
    FakeSurface *dead = surface(QStringLiteral("c1"));
    EXPECT_EQ(dead->screen, "\x1b[33m\r\n*** 终端空闲超时，按 Enter 重新连接 ***\x1b[0m\r\n");
    EXPECT_FALSE(registry.getLiveTerminalSessionId(QStringLiteral("c1")));

    // A closed gate holds the reconnect inside connectTo, leaving time to press Enter again before
    // it ends.
    connections.gate = std::make_unique<Latch<bool>>();
    EXPECT_TRUE(dead->keyFilter(Qt::Key_Return, Qt::NoModifier));
    EXPECT_EQ(connections.connects, 1);
    EXPECT_TRUE(dead->screen.endsWith("\x1b[33m\r\nReconnecting SSH...\x1b[0m\r\n"));
    // Enter again while the reconnect runs: swallowed, no second connect.
    EXPECT_FALSE(dead->keyFilter(Qt::Key_Return, Qt::NoModifier));
    // Typed data is a second way for Enter to arrive, and it must not start another connect
    // either.
    dead->onData(QStringLiteral("\r"));
    EXPECT_EQ(connections.connects, 1);
    connections.gate->set(true);
    ASSERT_TRUE(
        waitUntil([&] { return registry.getLiveTerminalSessionId(QStringLiteral("c1")).has_value(); }));
    // One open from the start of the test and one from the reconnect.
    EXPECT_EQ(fake.count("POST", kOpen), 2);
    EXPECT_EQ(surfaces.size(), 2u) << "a new terminal replaces the dead one";

    // A failed reconnect keeps the dead terminal and says so in red.
    registry.markTerminalDisconnected(QStringLiteral("c1"), QStringLiteral("x"));
    // The gate is still open from the first reconnect, so this attempt runs straight through to
    // its failure.
    connections.connectResult = false;
    await(registry.reconnectTerminal(QStringLiteral("c1")));
    EXPECT_TRUE(
        surface(QStringLiteral("c1"))
            ->screen.endsWith(
                "\x1b[31m\r\nReconnect failed. Check credentials or network and try again.\x1b[0m\r\n"));
    EXPECT_TRUE(registry.entry(QStringLiteral("c1"))->channel->disconnected());
    EXPECT_FALSE(registry.entry(QStringLiteral("c1"))->channel->connecting());
}

TEST_F(TerminalRegistryTest, SizeReportsAreThrottledAndFontChangesResizeEveryLiveTerminal)
{
    await(registry.openTerminal(QStringLiteral("c1")));
    await(registry.openTerminal(QStringLiteral("c2")));
    FakeSurface *s = surface(QStringLiteral("c1"));
    // The fake's fit() does nothing, so the test sets the grid by hand and reports it. Three quick
    // reports of 100, 101 and 101 columns must become one request carrying the last value.
    s->c = 100;
    s->onResized();
    s->c = 101;
    s->onResized();
    s->onResized();
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kResize) == 1; }));
    EXPECT_EQ(fake.requests("POST", kResize)[0].json().value("cols", 0), 101);
    s->onResized(); // same size: nothing sent
    // The condition is never true, so this waits out the full 80 ms, giving an unwanted request
    // time to show up.
    waitUntil([] { return false; }, 80);
    EXPECT_EQ(fake.count("POST", kResize), 1);

    // Both terminals go to 1200 / 20 = 60 columns, adding two requests to the earlier one. As both
    // send 60, it does not matter whose request comes last.
    settings.updateSettings(Json { { "terminalFontSize", 20 } });
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kResize) == 3; }));
    EXPECT_EQ(fake.requests("POST", kResize)[2].json().value("cols", 0), 60);
    EXPECT_EQ(surface(QStringLiteral("c2"))->c, 60);
}

TEST_F(TerminalRegistryTest, ASizeChangeWhileTheSessionOpensReachesTheRemoteTerminal)
{
    // The open outlasts the size check: the widget settles on its size meanwhile.
    FakeResponse slowOpen = FakeResponse::envelope(Json { { "sessionId", "s1" } });
    slowOpen.headerDelayMs = 300;
    fake.route("POST", kOpen, slowOpen);
    auto opening = registry.openTerminal(QStringLiteral("c1"));
    // The entry must exist before surface() can be used, and the open request must be out before
    // the size changes, or it would carry the new size already.
    ASSERT_TRUE(waitUntil([&] { return registry.entry(QStringLiteral("c1")) != nullptr; }));
    FakeSurface *s = surface(QStringLiteral("c1"));
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kOpen) == 1; }));
    const int openedCols = s->c;
    s->c = openedCols + 40;
    s->r = 43;
    s->onResized();
    await(opening);
    EXPECT_EQ(fake.requests("POST", kOpen)[0].json().value("cols", 0), openedCols);
    // onResized is not called again after the open, so this request can only come from the size
    // reported while the session had no id yet.
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kResize) == 1; }));
    EXPECT_EQ(fake.requests("POST", kResize)[0].json().value("cols", 0), openedCols + 40);
    EXPECT_EQ(fake.requests("POST", kResize)[0].json().value("rows", 0), 43);
}

TEST_F(TerminalRegistryTest, ForcedSignOutClosesEveryTerminal)
{
    await(registry.openTerminal(QStringLiteral("c1")));
    await(registry.openTerminal(QStringLiteral("c2")));
    registry.closeAllTerminals();
    EXPECT_TRUE(registry.connectionIds().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kClose) == 2; }));
}

TEST(TerminalSelectionHandOff, LabelsAndTagsTheSelection)
{
    EXPECT_EQ(TerminalSessionsView::selectionLabel(QString(20, 'x')), QString(20, 'x'));
    // The limit applies to the kept text: 21 characters become 20 plus three dots, 23 in all.
    EXPECT_EQ(TerminalSessionsView::selectionLabel(QString(21, 'x')), QString(20, 'x') + "...");
    EXPECT_EQ(TerminalSessionsView::selectionLabel("日本語"), "日本語");

    TerminalBindingStore store;
    // A fixed clock and a counting random source make the generated tag ids predictable.
    store.setClock([] { return qint64(1700000000123); });
    quint32 next = 0;
    store.setRandom([&](quint32 bound) { return (next++ * 7) % bound; });
    EXPECT_EQ(store.getInputTagsContent(), "");
    store.addInputTag({ "a", "first", "terminal-selection" });
    store.addInputTag({ "b", "second\nline", "file" });
    ASSERT_EQ(store.inputTags().size(), 2);
    // The five draws are 0, 7, 14, 21 and 28, which read as base-36 digits are 0, 7, e, l and s.
    EXPECT_EQ(store.inputTags()[0].id, "tag_1700000000123_07els");
    EXPECT_EQ(store.inputTags()[0].addedAt, 1700000000123);
    EXPECT_EQ(store.getInputTagsContent(), "first\n\n---\n\nsecond\nline");
    // Removing a tag takes its separator along, leaving the other text exactly as it was added.
    store.removeInputTag(store.inputTags()[0].id);
    EXPECT_EQ(store.getInputTagsContent(), "second\nline");
    store.clearInputTags();
    EXPECT_TRUE(store.inputTags().isEmpty());
}

} // namespace
