#include "host/ConfigWorker.h"
#include "host/DeepLinkService.h"
#include "host/HostApplication.h"

#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace corvane::host;

TEST(StaticConfig, HoldsTheTablesOfThisBuild)
{
    const StaticConfig config = buildStaticConfig();
    EXPECT_EQ(config.productName, "Corvane Desktop");
    EXPECT_EQ(config.version, "0.1.1");
    EXPECT_EQ(config.identifier, "org.corvane");
    EXPECT_EQ(config.entryDocument, "index.html");
    EXPECT_EQ(config.deepLinkSchemes, QStringList { "tolvern" });
    EXPECT_TRUE(config.updates.active);
    EXPECT_TRUE(config.updates.endpoints.isEmpty());
    EXPECT_TRUE(config.updates.pubkey.isEmpty());
    EXPECT_TRUE(config.developmentUrl.isEmpty());

    const WindowSettings &w = config.window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.content, "index.html");
    EXPECT_EQ(w.title, "Corvane Desktop");
    EXPECT_EQ(w.initialSize, QSize(1180, 760));
    EXPECT_EQ(w.minimumSize, QSize(900, 600));
    EXPECT_TRUE(w.centered && w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations
        && w.visible && w.focused && w.acceptsFileDrops);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.alwaysOnTop || w.transparent || w.skipTaskbar
        || w.contentProtection);

    for (const char *granted : { "vault_save_credential", "vault_load_credential", "vault_remove_credential",
             "vault_migrate_legacy_credentials", "opener_open_url", "deep_link_get_current",
             "process_restart", "updater_check", "updater_download_and_install" })
        EXPECT_TRUE(config.grantedCommands.contains(granted)) << granted;
    for (const char *refused : { "process_exit", "deep_link_register", "deep_link_unregister" })
        EXPECT_FALSE(config.grantedCommands.contains(refused)) << refused;

    EXPECT_TRUE(config.assets.contains("/index.html"));
    EXPECT_TRUE(config.originPolicy.allows(QUrl("https://api.corvane.app/api/v1/me"))
        || !qEnvironmentVariableIsEmpty("CORVANE_SERVICE_URL"));
    EXPECT_FALSE(config.originPolicy.allows(QUrl("https://fonts.googleapis.com/css")))
        << "no remote font or style origin";
}

TEST(ConfigWorker, BuildsOnAWorkerThreadWithAnEightMebibyteStack)
{
    Qt::HANDLE builtOn = nullptr;
    uint stackSize = 0;
    const auto result = materializeStaticConfig([&] {
        builtOn = QThread::currentThreadId();
        stackSize = QThread::currentThread()->stackSize();
        // Use a good part of the stack, which the default main-thread stack on some
        // platforms (1 MiB) would not hold.
        volatile char scratch[3 * 1024 * 1024];
        scratch[0] = 1;
        scratch[sizeof(scratch) - 1] = scratch[0];
        return buildStaticConfig();
    });
    ASSERT_TRUE(result.config.has_value()) << result.failure.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(builtOn, QThread::currentThreadId());
    EXPECT_EQ(stackSize, 8u * 1024 * 1024);
    EXPECT_EQ(result.config->window.title, "Corvane Desktop");
}

TEST(ConfigWorker, FailuresEndWithExitCode101)
{
    const auto failed
        = materializeStaticConfig([]() -> StaticConfig { throw std::runtime_error("no assets"); });
    EXPECT_FALSE(failed.config.has_value());
    EXPECT_EQ(failed.exitCode, 101);
    EXPECT_TRUE(failed.failure.contains("generated application context failed during creation"));
    EXPECT_TRUE(failed.failure.endsWith("no assets"));

    // A stack size the system refuses stands in for a thread that cannot be created.
    bool ran = false;
    const auto noThread = materializeStaticConfig(
        [&] {
            ran = true;
            return StaticConfig {};
        },
        1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(noThread.exitCode, 101);
    EXPECT_EQ(noThread.failure, "unable to create thread with 8MiB stack");

    // The run routine writes the line and ends before any window or application object.
    RunOptions options;
    options.buildConfig = []() -> StaticConfig { throw std::runtime_error("broken table"); };
    options.loadClient = [](HostContext &) -> std::unique_ptr<QObject> {
        ADD_FAILURE() << "the client must not load";
        return nullptr;
    };
    int argc = 1;
    char name[] = "corvane";
    char *argv[] = { name, nullptr };
    testing::internal::CaptureStderr();
    const int code = run(argc, argv, options);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_NE(written.find("generated application context failed during creation: broken table\n"),
        std::string::npos)
        << written;
}

TEST(DeepLinks, StartupUrlsAreTheSchemeArgumentsOnly)
{
    const QStringList schemes { "tolvern" };
    struct Case
    {
        QStringList arguments;
        QStringList expected;
    } cases[] = {
        { { "corvane" }, {} },
        { { "corvane", "tolvern://auth/callback?token=abc&email=a%40b.c" },
            { "tolvern://auth/callback?token=abc&email=a%40b.c" } },
        { { "corvane", "TOLVERN://auth/callback?displayName=Ann Lee" },
            { "TOLVERN://auth/callback?displayName=Ann Lee" } },
        // The program name is never a link, and nothing else is an option.
        { { "tolvern://not-an-argument", "--help", "-platform", "https://corvane.app", "tolvernx://a",
              "/home/user/tolvern://x", "tolvern://b" },
            { "tolvern://b" } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(DeepLinkService::collectStartupUrls(c.arguments, schemes), c.expected)
            << c.arguments.join(' ').toStdString();
}
