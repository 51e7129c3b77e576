/*
 * Tests the monitoring store against a fake service and a fake set of connections, along with the
 * helpers that format and scale its figures. The store tests share one snapshot route, which a
 * test replaces to change what the next load receives, and they count the recorded requests to
 * show when the store asks. Loads finish asynchronously, so a test selects a host, opens the store
 * or changes a link state, then waits for a snapshot or for loading to end before it checks the
 * figures.
 */
#include "client/sessions/monitor/MonitorStore.h"

#include "tests/core/api/ServiceFixture.h"
#include "tests/sessions/monitor/FakeConnections.h"

using namespace corvane;
using namespace corvane::monitor;
using namespace corvane::test;
using terminal::LinkState;

namespace {

const QString kSnapshot = QStringLiteral("/api/v1/ssh/monitor/snapshot");

// The memory percentage is a free marker: it need not agree with the fixed 3072 of 4096 MB, so a
// test can tell from it which response the store kept.
Json snapshotJson(double memoryPercent, const char *load = "0.52, 0.40, 0.31")
{
    return Json { { "hostname", "web-1" }, { "os", "Debian GNU/Linux 12" }, { "uptime", "3 days" },
        { "loadAverage", load }, { "cpuCores", 4 }, { "memoryUsedPercent", memoryPercent },
        { "memoryUsedMb", 3072 }, { "memoryTotalMb", 4096 }, { "memoryAvailableMb", 1024 },
        { "diskMount", "/" }, { "diskUsedPercent", 50 }, { "diskUsedGb", 50 }, { "diskTotalGb", 100 },
        { "diskAvailableGb", 50 },
        { "topProcesses",
            Json::array({ { { "pid", 42 }, { "command", "nginx" }, { "cpuPercent", 12.5 },
                { "memoryPercent", 1 } } }) } };
}

class MonitorStoreTest : public ServiceFixture
{
protected:
    MonitorStoreTest()
        : store(client.get(), &connections, &language)
    {
        client->saveAccessToken(QStringLiteral("t"));
        fake.route("GET", kSnapshot, FakeResponse::envelope(snapshotJson(40)));
        // Short enough for several timed loads to happen within one wait. Tests that start their
        // own loads raise it to 60000 to keep the timer out of their counts.
        store.setRefreshInterval(40);
    }

    int fetches() const { return fake.count("GET", kSnapshot); }
    bool settled()
    {
        return waitUntil([&] { return !store.loading(); });
    }

    // Declared before the store, which is given its address: members are built in this order and
    // destroyed in reverse, so the store goes first.
    FakeConnections connections;
    MonitorStore store;
};

} // namespace

TEST(MonitorFigures, FormatsAndBarLevels)
{
    struct Mb
    {
        std::optional<double> value;
        const char *text;
    };
    // The unit is chosen before rounding: 1023.6 is below 1024, so it stays in MB and prints as
    // 1024 MB, while 1536.6 / 1024 gives 1.5 GB. Zero counts as no reading and gets the same dash
    // as a missing value.
    for (const Mb &c :
        std::initializer_list<Mb> { { 2048, "2.0 GB" }, { 1024, "1.0 GB" }, { 1536.6, "1.5 GB" },
            { 1023.6, "1024 MB" }, { 512.4, "512 MB" }, { 0, "-" }, { std::nullopt, "-" } })
        EXPECT_EQ(formatMegabytes(c.value), QString::fromLatin1(c.text)) << c.text;

    EXPECT_EQ(formatGigabytes(Json(12.3)), "12.3 GB");
    EXPECT_EQ(formatGigabytes(Json(100.0)), "100 GB");
    EXPECT_EQ(formatGigabytes(Json(0)), "-");
    EXPECT_EQ(formatGigabytes(Json()), "-");

    // The half goes up: 84.5 gives 85, where rounding half to even would give 84. The text is not
    // capped at 100, unlike the bar, and a missing value reads 0% rather than a dash.
    EXPECT_EQ(formatPercent(84.5), "85%");
    EXPECT_EQ(formatPercent(103.4), "103%");
    EXPECT_EQ(formatPercent(std::nullopt), "0%");

    struct Level
    {
        std::optional<double> percent;
        BarLevel level;
    };
    // Both limits are inclusive and are compared with the unrounded figure, so 84.9 is still a
    // warning. A missing value has a level of its own, distinct from a real 0.
    for (const Level &c : std::initializer_list<Level> { { 85, BarLevel::Critical },
             { 84.9, BarLevel::Warning }, { 70, BarLevel::Warning }, { 69.9, BarLevel::Normal },
             { 0, BarLevel::Normal }, { 140, BarLevel::Critical }, { std::nullopt, BarLevel::None } })
        EXPECT_EQ(barLevel(c.percent), c.level) << c.percent.value_or(-1);

    EXPECT_DOUBLE_EQ(barFraction(130), 1.0);
    EXPECT_DOUBLE_EQ(barFraction(-5), 0.0);
    EXPECT_DOUBLE_EQ(barFraction(std::nullopt), 0.0);
    EXPECT_DOUBLE_EQ(barFraction(42), 0.42);
}

TEST(MonitorFigures, SnapshotKeepsServiceTextsAndDropsMistypedMembers)
{
    Json data = snapshotJson(40);
    // A string where a number belongs empties that one member; the rest of the snapshot is still
    // read.
    data["cpuCores"] = "four";
    // An entry that is not an object is skipped, which leaves the single nginx row.
    data["topProcesses"].push_back("not a row");
    const MonitorSnapshot s = MonitorSnapshot::fromJson(data);
    EXPECT_FALSE(s.cpuCores);
    ASSERT_EQ(s.topProcesses.size(), 1);
    EXPECT_EQ(s.topProcesses[0].pid, "42");
    EXPECT_EQ(s.topProcesses[0].cpuPercent, "12.5");
    EXPECT_EQ(s.topProcesses[0].memoryPercent, "1");
    // The first of the comma-separated averages, 0.52 from "0.52, 0.40, 0.31". An empty text gives
    // no value rather than 0.
    EXPECT_EQ(s.firstLoad(), 0.52);
    EXPECT_FALSE(MonitorSnapshot::fromJson(Json { { "loadAverage", "" } }).firstLoad());
}

TEST_F(MonitorStoreTest, OpeningLoadsTheSelectedHostAndRefreshesWhileOpen)
{
    store.setOpen(true); // nothing selected: nothing to do
    EXPECT_EQ(fetches(), 0);
    EXPECT_FALSE(store.refreshing());
    store.setOpen(false);

    connections.select(QStringLiteral("c1"));
    store.setOpen(true);
    ASSERT_TRUE(waitUntil([&] { return store.snapshot().has_value(); }));
    EXPECT_EQ(fake.requests("GET", kSnapshot)[0].queryValue(QStringLiteral("connectionId")), "c1");
    EXPECT_EQ(store.snapshot()->hostname, "web-1");
    EXPECT_TRUE(store.refreshing());
    ASSERT_TRUE(waitUntil([&] { return fetches() >= 3; }));
    // A request still in flight is already counted but has no reading yet, so the two numbers can
    // only be compared once loading has ended.
    ASSERT_TRUE(settled());
    EXPECT_EQ(int(store.history().size()), fetches());

    store.setOpen(false);
    EXPECT_FALSE(store.refreshing());
    EXPECT_TRUE(store.history().empty());
}

TEST_F(MonitorStoreTest, HistoryKeepsTheLastSixtyReadings)
{
    store.setRefreshInterval(60000);
    connections.select(QStringLiteral("c1"));
    store.setOpen(true);
    // Each load is awaited before the route changes, so the readings arrive in the order 0 to 63.
    // Keeping 60 of them leaves 4 to 63: the oldest fall off the front.
    for (int i = 0; i < 64; ++i) {
        fake.route("GET", kSnapshot, FakeResponse::envelope(snapshotJson(i)));
        await(store.load());
    }
    ASSERT_EQ(store.history().size(), MonitorStore::kHistorySize);
    EXPECT_EQ(store.history().back().memoryPercent, 63);
    EXPECT_EQ(store.history().front().memoryPercent, 4);
    EXPECT_EQ(store.history().back().cpuLoad, 0.52);
}

TEST_F(MonitorStoreTest, AFailedLoadKeepsTheLastSnapshotAndTheNextTimedLoadRecovers)
{
    store.setRefreshInterval(60000);
    connections.select(QStringLiteral("c1"));
    store.setOpen(true);
    ASSERT_TRUE(waitUntil([&] { return store.snapshot().has_value(); }));

    struct Case
    {
        FakeResponse response;
        QString error;
    };
    // The service's own message is shown when there is one; an empty message falls back to the
    // store's general text.
    const std::vector<Case> cases {
        { FakeResponse::envelope(nullptr, QStringLiteral("MONITOR_FAILED"), QStringLiteral("ps: not found")),
            QStringLiteral("ps: not found") },
        { FakeResponse::envelope(nullptr, QStringLiteral("MONITOR_FAILED"), QString()),
            QStringLiteral("Failed to collect monitoring data") },
    };
    for (const Case &c : cases) {
        fake.route("GET", kSnapshot, c.response);
        await(store.load());
        EXPECT_EQ(store.error(), c.error);
        ASSERT_TRUE(store.snapshot().has_value());
        EXPECT_EQ(store.snapshot()->hostname, "web-1");
    }
    // The last case left the store's general text, which follows the language without another
    // load.
    language.setLanguage(QStringLiteral("zh-CN"));
    EXPECT_EQ(store.error(), QStringLiteral("监控数据采集失败"));

    // The next timed load tries again.
    fake.route("GET", kSnapshot, FakeResponse::envelope(snapshotJson(77)));
    // Nothing calls load() here, so the new interval has to take effect on a store that is already
    // open.
    store.setRefreshInterval(30);
    ASSERT_TRUE(waitUntil([&] { return store.error().isEmpty() && !store.loading(); }));
    EXPECT_EQ(store.snapshot()->memoryUsedPercent, 77);
}

TEST_F(MonitorStoreTest, ADroppedConnectionShowsConnectFirstAndStopsTheTimer)
{
    connections.select(QStringLiteral("c1"));
    store.setOpen(true);
    ASSERT_TRUE(waitUntil([&] { return store.snapshot().has_value(); }));
    ASSERT_TRUE(settled());

    connections.setState(QStringLiteral("c1"), LinkState::Disconnected);
    // Checked without waiting: the store reacts to the link state within the call.
    EXPECT_EQ(store.error(), "Connect to the server before viewing monitoring");
    EXPECT_FALSE(store.snapshot().has_value());
    EXPECT_FALSE(store.refreshing());

    // Back online: load at once and refresh again.
    connections.setState(QStringLiteral("c1"), LinkState::Connected);
    EXPECT_TRUE(store.refreshing());
    ASSERT_TRUE(waitUntil([&] { return store.snapshot().has_value(); }));
    EXPECT_TRUE(store.error().isEmpty());
}

TEST_F(MonitorStoreTest, SwitchingHostsDropsTheOldFiguresAndTheirLateAnswers)
{
    store.setRefreshInterval(60000);
    // The figure tells whose answer was kept: 99 comes from c1 after 150 ms, 10 from c2 without
    // delay.
    fake.route("GET", kSnapshot, [](const RecordedRequest &request) {
        const bool first = request.queryValue(QStringLiteral("connectionId")) == QLatin1String("c1");
        FakeResponse response = FakeResponse::envelope(snapshotJson(first ? 99 : 10));
        response.headerDelayMs = first ? 150 : 0;
        return response;
    });
    connections.select(QStringLiteral("c1"));
    store.setOpen(true);
    ASSERT_TRUE(waitUntil([&] { return store.snapshot().has_value(); }));
    Task<void> late = store.load(); // c1 answers slowly...

    connections.select(QStringLiteral("c2")); // ...after the user moved on
    EXPECT_FALSE(store.snapshot().has_value());
    EXPECT_TRUE(store.history().empty());
    ASSERT_TRUE(waitUntil([&] { return store.snapshot().has_value() && !store.loading(); }));
    // Waits out the stale load before the checks. A figure of 99 or a second reading in the
    // history would mean that c1's answer was taken in after the switch.
    await(late);
    EXPECT_EQ(store.snapshot()->memoryUsedPercent, 10);
    EXPECT_FALSE(store.loading());
    EXPECT_EQ(store.history().size(), 1u);

    // Selecting nothing clears the panel's figures without asking anyone.
    const int asked = fetches();
    connections.select(std::nullopt);
    EXPECT_FALSE(store.snapshot().has_value());
    EXPECT_FALSE(store.refreshing());
    EXPECT_EQ(fetches(), asked);
}

TEST_F(MonitorStoreTest, NotConnectedOnOpenAsksNothing)
{
    // A host that is still connecting is treated like a disconnected one: same message, no timer,
    // no request.
    connections.setState(QStringLiteral("c1"), LinkState::Connecting);
    connections.select(QStringLiteral("c1"));
    store.setOpen(true);
    EXPECT_EQ(store.error(), "Connect to the server before viewing monitoring");
    EXPECT_FALSE(store.refreshing());
    EXPECT_EQ(fetches(), 0);
}
