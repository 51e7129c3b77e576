/*
 * Tests the host's services through the commands the client uses: opening and revealing, deep
 * links, updates and restart. Fakes stand at the edges, so no browser opens and nothing restarts;
 * they record what reached them. A call goes through the registry to the service and on to the
 * fake, and the tests compare both the reply and the record. The client's helper functions are run
 * against the same registry, with log lines captured where a helper reports failure only by
 * logging.
 */
#include "client/core/host/HostServicesClient.h"
#include "host/commands/CommandRegistry.h"
#include "host/services/HostServices.h"
#include "tests/support/Wait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::host;
using corvane::test::await;

namespace {

// Records the address before answering, so a failed attempt is listed too. The works switch makes
// the system side fail without touching the checks in front of it.
struct FakeUrlHandler : SystemUrlHandler
{
    QList<QUrl> opened;
    bool works = true;
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return works;
    }
};

struct FakeProcess : ProcessControl
{
    int restarts = 0;
    void restart() override { ++restarts; }
};

// Collects the warnings written meanwhile.
struct LogCapture
{
    // Static because Qt takes a plain function pointer as message handler, so the lambda can
    // capture nothing.
    static inline QStringList lines;
    QtMessageHandler previous;
    // Clears the shared list, so each capture counts only its own lines. The handler keeps
    // messages of every type, and an extra debug line would therefore upset the exact counts
    // below.
    LogCapture()
    {
        lines.clear();
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { lines.append(message); });
    }
    // The handler is global to the process. Putting the previous one back keeps later tests from
    // writing into this list.
    ~LogCapture() { qInstallMessageHandler(previous); }
};

// Members are built in the order declared, so the registry and the URL handler must stay above the
// opener and the deep link hub that are made from them.
struct HostServicesTest : ::testing::Test
{
    CommandRegistry registry;
    FakeUrlHandler urls;
    UrlOpener opener { urls };
    DeepLinkHub deepLinks { { "tolvern://auth/callback?token=t1" }, registry };
    FakeProcess process;
    UpdateService updates { true, {}, {} };

    void SetUp() override
    {
        registerHostServices(registry, { opener, deepLinks, process, updates });
        // Registering alone is not enough: the registry refuses names that have not been granted.
        registry.grant(hostServiceCommandNames());
    }
    HostReply open(const QString &url)
    {
        return await(registry.invoke("opener_open_url", { { "url", toStd(url) } }));
    }
};

} // namespace

TEST_F(HostServicesTest, OpensOnlyMailTelAndWebUrls)
{
    // The scheme is matched in any letter case, both to allow and to refuse. A web scheme with no
    // host after it is refused, as are relative and empty addresses.
    const struct
    {
        const char *url;
        bool allowed;
    } cases[] = {
        { "https://corvane.app/pricing?source=tolvern-client", true },
        { "http://example.org", true },
        { "HTTPS://EXAMPLE.ORG/", true },
        { "mailto:support@corvane.app", true },
        { "tel:+4912345", true },
        { "file:///etc/passwd", false },
        { "FILE:///C:/Windows/system32/calc.exe", false },
        { "javascript:alert(1)", false },
        { "tolvern://auth/callback", false },
        { "smb://server/share", false },
        { "https://", false },
        { "/relative/path", false },
        { "", false },
    };
    for (const auto &c : cases) {
        urls.opened.clear();
        const auto reply = open(c.url);
        EXPECT_EQ(reply.ok, c.allowed) << c.url << ": " << reply.error.toStdString();
        // Looks at the handler as well as the reply: a refused address must never get as far as
        // the system.
        EXPECT_EQ(urls.opened.size(), c.allowed ? 1 : 0) << c.url;
        if (!c.allowed) {
            EXPECT_EQ(reply.error, QStringLiteral("Not allowed to open URL: %1").arg(c.url));
        }
    }
    // Now the address is allowed but the system fails to open it, which gives a different text
    // from a refusal.
    urls.works = false;
    EXPECT_EQ(open("https://example.org").error, "Failed to open URL: https://example.org");
    // Naming a program to open the address with is refused, even though the address itself would
    // pass.
    const auto withProgram
        = await(registry.invoke("opener_open_url", { { "url", "https://a.org" }, { "with", "sh" } }));
    EXPECT_FALSE(withProgram.ok);
}

TEST_F(HostServicesTest, RevealsTheFolderOfAnExistingPathOnly)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("a.txt"));
    // The file has to exist on disk, since the command refuses a path that does not.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(
        await(registry.invoke("opener_reveal_item_in_dir", { { "path", toStd(file.fileName()) } })).ok);
    ASSERT_EQ(urls.opened.size(), 1);
    // The handler gets the folder, not the file: for <dir>/a.txt it is asked to open <dir>.
    EXPECT_EQ(urls.opened[0], QUrl::fromLocalFile(dir.path()));
    EXPECT_FALSE(await(registry.invoke("opener_reveal_item_in_dir", { { "path", "relative.txt" } })).ok);
    EXPECT_FALSE(await(registry.invoke("opener_reveal_item_in_dir", { { "path", "/no/such/file" } })).ok);
}

TEST_F(HostServicesTest, DeepLinksReachTheClient)
{
    EXPECT_EQ(await(startupDeepLinks(registry)), QStringList { "tolvern://auth/callback?token=t1" });

    QList<QStringList> received;
    auto stop = onDeepLinks(registry, [&](const QStringList &list) { received.append(list); });
    // Only t2 arrives: t1 was there at the start and is fetched by asking, and t3 comes after the
    // listener has stopped.
    deepLinks.deliver({ "tolvern://auth/callback?token=t2" });
    stop();
    deepLinks.deliver({ "tolvern://auth/callback?token=t3" });
    EXPECT_EQ(received, QList<QStringList> { { "tolvern://auth/callback?token=t2" } });

    // A start without links must give no value, not an empty list. It needs its own registry,
    // because the fixture's hub already holds a link.
    CommandRegistry bare;
    DeepLinkHub none({}, bare);
    FakeProcess p;
    registerHostServices(bare, { opener, none, p, updates });
    bare.grant(hostServiceCommandNames());
    EXPECT_EQ(await(startupDeepLinks(bare)), std::nullopt);
}

TEST_F(HostServicesTest, UpdatesFailWithTheServicesTextWhenNoFeedIsConfigured)
{
    for (const char *name : { "updater_check", "updater_download_and_install" }) {
        const auto reply = await(registry.invoke(name, Json::object()));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, "The update service has no release feed configured");
    }
    EXPECT_TRUE(await(registry.invoke("process_restart", Json::object())).ok);
    EXPECT_EQ(process.restarts, 1);
}

TEST_F(HostServicesTest, ExternalUrlFallsBackToTheBrowserForWebPagesOnly)
{
    QStringList fallbackOpened;
    bool browserWorks = true;
    // The recording function sits inside the web-only wrapper, so the list shows just the
    // addresses the wrapper let through.
    auto fallback = webOnlyFallback([&](const QString &url) {
        fallbackOpened.append(url);
        return browserWorks;
    });

    {
        LogCapture log;
        await(openExternalUrl(registry, "https://corvane.app/settings", fallback));
        EXPECT_TRUE(fallbackOpened.isEmpty());
        EXPECT_TRUE(log.lines.isEmpty());
    }
    {
        // Stays false for the remaining blocks, so the host's opener fails in each of them.
        urls.works = false; // the host's opener fails: the browser fallback takes over
        LogCapture log;
        await(openExternalUrl(registry, "https://corvane.app/settings", fallback));
        EXPECT_EQ(fallbackOpened, QStringList { "https://corvane.app/settings" });
        // One line for the host's failure; the browser worked, so no second line follows.
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines[0].contains("https://corvane.app/settings"));
    }
    {
        fallbackOpened.clear();
        LogCapture log;
        await(openExternalUrl(registry, "file:///etc/passwd", fallback));
        EXPECT_TRUE(fallbackOpened.isEmpty()) << "the fallback never opens what the host refused to";
        // Two lines: the host's refusal, then the blocked fallback. The wrapper turns the file
        // address away before the recording function is called, although the browser would have
        // worked.
        ASSERT_EQ(log.lines.size(), 2);
        EXPECT_EQ(log.lines[1], "[external] browser blocked opening external URL: file:///etc/passwd");
    }
    {
        browserWorks = false;
        LogCapture log;
        await(openExternalUrl(registry, "https://corvane.app/", fallback));
        // The same two lines for a web page, but here the wrapper lets the address through and the
        // browser itself reports failure.
        ASSERT_EQ(log.lines.size(), 2);
        EXPECT_EQ(log.lines[1], "[external] browser blocked opening external URL: https://corvane.app/");
    }
}
