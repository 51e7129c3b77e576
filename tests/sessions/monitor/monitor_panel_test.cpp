/*
 * Runs a real MonitorPanel and MonitorStore against a fake connection registry and canned snapshot
 * replies, and checks what the panel displays. A load starts when the panel is shown with a host
 * selected, when a host is selected while it is open, or from the refresh button. The reply passes
 * through the store into the cards and the process table. Loads finish later, so the tests wait
 * for the store before reading the widgets.
 */
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/monitor/MonitorStore.h"
#include "client/sessions/monitor/ui/MetricCard.h"
#include "client/sessions/monitor/ui/MonitorPanel.h"

#include "tests/core/api/ServiceFixture.h"
#include "tests/sessions/monitor/FakeConnections.h"

#include <QTableWidget>
#include <QToolButton>

using namespace corvane;
using namespace corvane::monitor;
using namespace corvane::test;
using terminal::LinkState;

namespace {

const QString kSnapshot = QStringLiteral("/api/v1/ssh/monitor/snapshot");

// Several figures sit on an edge on purpose: memory at exactly 85 percent, a disk above 100
// percent, no free disk space, and an available memory size that needs rounding.
Json snapshotJson()
{
    return Json { { "hostname", "web-1" }, { "os", "Debian GNU/Linux 12 (bookworm)" }, { "uptime", "3 days" },
        { "loadAverage", "0.52, 0.40, 0.31" }, { "cpuCores", 4 }, { "memoryUsedPercent", 85 },
        { "memoryUsedMb", 2048 }, { "memoryTotalMb", 4096 }, { "memoryAvailableMb", 512.4 },
        { "diskMount", "/data" }, { "diskUsedPercent", 104.6 }, { "diskUsedGb", 52.5 }, { "diskTotalGb", 50 },
        { "diskAvailableGb", 0 },
        { "topProcesses",
            Json::array({ { { "pid", 42 }, { "command", "nginx: worker" }, { "cpuPercent", 12.5 },
                              { "memoryPercent", 1.2 } },
                { { "pid", 7 }, { "command", "sshd" }, { "cpuPercent", 0 }, { "memoryPercent", 0.1 } } }) } };
}

class MonitorPanelTest : public ServiceFixture
{
protected:
    MonitorPanelTest()
        : theme(&storage)
        , store(client.get(), &connections, &language)
        , panel(&store, &language, &theme)
    {
        client->saveAccessToken(QStringLiteral("t"));
        // A long interval keeps timed reloads from mixing with the loads a test starts itself.
        store.setRefreshInterval(60000);
        fake.route("GET", kSnapshot, FakeResponse::envelope(snapshotJson()));
        panel.resize(340, 760);
    }

    // The order of these members matters: the store takes a pointer to the connections, and the
    // panel takes pointers to the store and the theme. Each is built after what it uses and
    // destroyed before it.
    ThemeStore theme;
    FakeConnections connections;
    MonitorStore store;
    MonitorPanel panel;
};

} // namespace

TEST_F(MonitorPanelTest, ShowsTheSnapshotWithCardsAndProcesses)
{
    // The host is selected first, so that showing the panel has something to load.
    connections.select(QStringLiteral("c1"));
    panel.show(); // opening the panel loads
    ASSERT_TRUE(waitUntil([&] { return panel.snapshotShown() && !store.loading(); }));
    EXPECT_EQ(panel.headerTitle(), "Service monitor");
    EXPECT_EQ(panel.headerSubtitle(), "web c1 · deploy@10.0.0.1:22");
    EXPECT_TRUE(panel.bodyTexts().isEmpty());
    EXPECT_EQ(panel.hostName(), "web-1");

    const Palette &c = theme.colors();
    MetricCard *cpu = panel.card(0);
    EXPECT_EQ(cpu->content().label, "CPU");
    EXPECT_EQ(cpu->content().value, "4 Core");
    EXPECT_EQ(cpu->content().detail, "Load 0.52, 0.40, 0.31");
    EXPECT_EQ(cpu->barColor(), QColor(c.textDim)); // never coloured
    EXPECT_EQ(cpu->barShare(), 0);

    MetricCard *memory = panel.card(1);
    EXPECT_EQ(memory->content().value, "85%");
    // Megabytes are divided by 1024 once they reach a gigabyte, so 2048 reads 2.0 GB, while 512.4
    // stays in megabytes and is rounded to 512.
    EXPECT_EQ(memory->content().detail, "2.0 GB / 4.0 GB · Available 512 MB");
    EXPECT_EQ(memory->barColor(), QColor(QStringLiteral("#ef4444")));

    MetricCard *disk = panel.card(2);
    EXPECT_EQ(disk->content().label, "Disk /data");
    // The text keeps the rounded figure, 104.6 becoming 105%, while the bar share checked below is
    // capped at 1.0.
    EXPECT_EQ(disk->content().value, "105%");
    // A free size of 0 is shown as a dash, just like a missing one.
    EXPECT_EQ(disk->content().detail, "52.5 GB / 50 GB · Free -");
    EXPECT_EQ(disk->barShare(), 1.0);

    QTableWidget *table = panel.processTable();
    ASSERT_EQ(table->rowCount(), 2);
    QStringList first;
    for (int col = 0; col < 4; ++col)
        first << table->item(0, col)->text();
    // Rows follow the order of the reply, and the columns are pid, command, CPU and memory.
    EXPECT_EQ(first, (QStringList { "42", "nginx: worker", "12.5%", "1.2%" }));
    EXPECT_FALSE(panel.noProcessesShown());

    // Chinese, and a theme change repaints the accent-coloured bars in the new accent.
    language.setLanguage(QStringLiteral("zh-CN"));
    // The texts are read straight after the language change, with no wait, so the panel has to
    // redraw from the snapshot it already holds.
    EXPECT_EQ(panel.card(0)->content().value, QStringLiteral("4 核"));
    EXPECT_EQ(panel.card(1)->content().detail, QStringLiteral("2.0 GB / 4.0 GB · 可用 512 MB"));
    theme.setTheme(QStringLiteral("light"));
    EXPECT_EQ(panel.card(0)->barColor(), QColor(theme.colors().textDim));
}

TEST_F(MonitorPanelTest, BarColoursAtTheThresholds)
{
    connections.select(QStringLiteral("c1"));
    panel.show();
    struct Case
    {
        // Kept as Json rather than a number so that the last row can send null.
        Json percent;
        QString colour;
    };
    // Both limits belong to the higher band: 85 is red and 70 is amber. The raw value is compared,
    // not the rounded one, so 84.9 is still amber and 69.9 still has the accent colour.
    const std::vector<Case> cases { { 85, QStringLiteral("#ef4444") }, { 84.9, QStringLiteral("#f59e0b") },
        { 70, QStringLiteral("#f59e0b") }, { 69.9, theme.colors().accent },
        { Json(), theme.colors().textDim } };
    for (const Case &c : cases) {
        Json data = snapshotJson();
        data["memoryUsedPercent"] = c.percent;
        fake.route("GET", kSnapshot, FakeResponse::envelope(data));
        await(store.load());
        EXPECT_EQ(panel.card(1)->barColor(), QColor(c.colour)) << c.percent.dump();
    }
    // Reads the card as the last row, the null one, left it.
    EXPECT_EQ(panel.card(1)->content().value, "0%"); // absent counts as 0
}

TEST_F(MonitorPanelTest, BodyStatesAndFallbacks)
{
    // Nothing is selected yet, so the panel opens on its prompt and there is nothing to refresh.
    panel.show();
    EXPECT_EQ(panel.headerSubtitle(), "No host selected");
    EXPECT_EQ(panel.bodyTexts(), QStringList { "Select an SSH host first." });
    EXPECT_FALSE(panel.refreshButton()->isEnabled());

    // A snapshot with the optional texts missing and no processes.
    Json sparse = Json { { "cpuCores", 2 }, { "topProcesses", Json::array() } };
    // The panel is already open, so selecting a host loads at once and the reply has to be routed
    // before that.
    fake.route("GET", kSnapshot, FakeResponse::envelope(sparse));
    connections.select(QStringLiteral("c1"));
    ASSERT_TRUE(waitUntil([&] { return panel.snapshotShown() && !store.loading(); }));
    EXPECT_TRUE(panel.refreshButton()->isEnabled());
    // With no hostname in the reply, the panel falls back to the host of the connection, which the
    // fake registry gives as 10.0.0.1.
    EXPECT_EQ(panel.hostName(), "10.0.0.1");
    EXPECT_EQ(panel.osText(), "Unknown Linux");
    EXPECT_EQ(panel.card(0)->content().detail, "Load -");
    EXPECT_EQ(panel.card(2)->content().label, "Disk /");
    EXPECT_EQ(panel.card(1)->content().detail, "- / - · Available -");
    EXPECT_TRUE(panel.noProcessesShown());

    // A failed refresh: the error box above the last snapshot.
    fake.route(
        "GET", kSnapshot, FakeResponse::envelope(nullptr, QStringLiteral("E"), QStringLiteral("boom")));
    panel.refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !store.loading(); }));
    // The service's own message is shown, and the old figures stay visible because a failed load
    // doesn't discard them.
    EXPECT_EQ(panel.bodyTexts(), QStringList { "boom" });
    EXPECT_TRUE(panel.snapshotShown());

    // The connection drops: the notice, the connect-first error, no figures.
    connections.setState(QStringLiteral("c1"), LinkState::Disconnected);
    // The earlier "boom" is gone: the list holds the notice first and then the store's error, and
    // nothing else.
    EXPECT_EQ(panel.bodyTexts(),
        (QStringList {
            "This host is not connected. CPU, memory, and disk metrics are available after connection.",
            "Connect to the server before viewing monitoring" }));
    EXPECT_FALSE(panel.snapshotShown());

    // Hiding the panel closes it: no more timed loads.
    store.setRefreshInterval(20);
    connections.setState(QStringLiteral("c1"), LinkState::Connected);
    // Reconnecting while the panel is open is enough to start the timed loads again.
    EXPECT_TRUE(store.refreshing());
    panel.hide();
    // Hiding the widget closes the store too, even though the close button was not used.
    EXPECT_FALSE(store.isOpen());
    EXPECT_FALSE(store.refreshing());
}

TEST_F(MonitorPanelTest, CloseButtonAsksTheOwner)
{
    int closes = 0;
    // The panel reports the click through this callback, so what closing means is up to whoever
    // owns it.
    panel.onClose = [&] { ++closes; };
    panel.show();
    panel.closeButton()->click();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(panel.closeButton()->accessibleName(), "Close monitor");
    EXPECT_EQ(panel.refreshButton()->accessibleName(), "Refresh monitor");
}
