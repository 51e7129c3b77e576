// Screenshots of the chat panel while a local project is attached and deployed: both
// languages, dark and light, the panel at the widths it has in a 1180x760 and a 900x600
// window. Off by default; run with
//   CORVANE_SHOTS_DIR=build/shots deploy_shots_test --gtest_also_run_disabled_tests

#include "client/agent/deploy/Deployment.h"
#include "client/agent/ui/ComposerEdit.h"
#include "client/agent/ui/RightSidebar.h"
#include "client/core/async/Awaiters.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/terminal/TerminalBindingStore.h"
#include "client/ui/ThemeApplier.h"

#include "tests/core/api/ServiceFixture.h"

#include <QDir>
#include <QTest>

using namespace corvane;
using namespace corvane::agent;
using namespace corvane::test;

namespace {

// A host that answers at once, except that the archive upload takes its time.
class SlowHost : public deploy::DeployHost
{
public:
    // Holds back the archive upload while false, which keeps the deployment in its progress state
    // for as long as the second screenshot needs.
    bool release = false;
    // Any id is reported as an existing, connected host, so the deployment has no reason to
    // connect first.
    std::optional<Host> host(const QString &id) const override
    {
        return Host { id, QStringLiteral("web-1"), true };
    }
    std::optional<QString> currentConnectionId() const override { return QStringLiteral("c1"); }
    Task<bool> connect(QString) override { co_return true; }
    Task<api::ApiEnvelope> createDirectory(QString, QString) override { co_return ok(); }
    Task<api::ApiEnvelope> uploadFile(QString, QString remote, QString) override
    {
        if (remote.endsWith(QLatin1String(".tar.gz"))) {
            // Each turn gives control back to the event loop. A blocking wait would stop the panel
            // from painting and the test from ever setting release.
            while (!release)
                co_await delay(20);
        }
        co_return ok();
    }
    Task<api::ApiEnvelope> openTerminalSession(QString, int, int) override
    {
        co_return api::ApiEnvelope { QStringLiteral("0000"), QStringLiteral("ok"),
            Json { { "sessionId", "t1" } }, nullptr };
    }
    Task<api::ApiEnvelope> execInTerminal(QString, QString command) override
    {
        // Two answers are enough: mktemp gets the path of the staging folder, and any other
        // command gets a finished extraction with status 0, so the first wait for the extraction
        // already ends it.
        const char *output = command.startsWith(QLatin1String("mktemp"))
            ? "/tmp/tolvern-deploy.Ab3dE6gH9k\n"
            : "CORVANE_EXTRACT_STATUS=0\nExtracted Corvane project to /opt/shop-api\n";
        co_return api::ApiEnvelope { QStringLiteral("0000"), QStringLiteral("ok"),
            Json { { "output", output } }, nullptr };
    }
    static api::ApiEnvelope ok()
    {
        return { QStringLiteral("0000"), QStringLiteral("ok"), nullptr, nullptr };
    }
};

// Copies the result field by field into the type the panel's hook returns. The text is taken by
// value because the coroutine may still run after the hook's reference has gone; projects must
// outlive the task.
Task<DeploymentPreparation> prepare(deploy::LocalProjects *projects, QString typed)
{
    const deploy::DeploymentPreparation p = co_await projects->prepareDeployment(typed);
    co_return DeploymentPreparation { p.ok, p.error, p.extraContext, p.terminalSessionId };
}

class DeployShots : public ServiceFixture
{
};

} // namespace

// Two languages, two themes and two sizes make eight passes, and each saves two pictures: one with
// the project attached, one during the upload.
TEST_F(DeployShots, DISABLED_Screenshots)
{
    const QString dir = qEnvironmentVariable("CORVANE_SHOTS_DIR", "shots");
    QDir().mkpath(dir);
    // The route has to be in place before fetchAgents runs; it supplies the ssh_ops agent that
    // each pass selects.
    fake.route("GET", QStringLiteral("/api/v1/agents"),
        FakeResponse::envelope(
            Json::array({ { { "agentType", "ssh_ops" }, { "displayName", "Ops" }, { "enabled", true } } })));
    ThemeStore theme(&storage);
    SettingsStore settings(&storage);
    ThemeApplier applier(&theme, &settings);
    AgentApi agentApi(client.get(), &language, QStringLiteral("corvane.app"));
    AgentChatStore store(&agentApi, &storage);
    await(store.fetchAgents());

    // The local dir is the output folder and hides the fixture's member of the same name, hence
    // this-> for the temporary folder.
    const QString root = this->dir.filePath(QStringLiteral("shop-api"));
    for (const char *path :
        { "package.json", "server.js", "Dockerfile", ".env", ".env.example", "public/index.html" }) {
        const QString file = root + QLatin1Char('/') + QString::fromLatin1(path);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}\n");
    }

    for (const QString &lang : { QStringLiteral("en-US"), QStringLiteral("zh-CN") }) {
        language.setLanguage(lang);
        for (const QString &themeName : { QStringLiteral("dark"), QStringLiteral("light") }) {
            theme.setTheme(themeName);
            for (const QSize size : { QSize(440, 760), QSize(360, 600) }) {
                // The height alone tells the two sizes apart, so a tag reads like en-US-dark-760
                // and no picture overwrites another.
                const QString tag = QStringLiteral("%1-%2-%3").arg(lang, themeName).arg(size.height());
                // The store is shared by all passes, while the binding, host and panel are built
                // anew in each one.
                store.reset();
                TerminalBindingStore binding;
                SlowHost host;
                RightSidebar panel(&store, nullptr, &storage, &language, &theme);
                deploy::DeployPanel sides;
                sides.setStatusText = [&](const QString &text) { panel.setStatusText(text); };
                sides.setDeploying = [&](bool on) { panel.setDeploying(on); };
                sides.confirm = [](ConfirmRequest) -> Task<bool> { co_return true; };
                // Closes the circle: the deploy control sends through the panel, whose
                // prepareDeployment hook below leads back into the same projects object.
                sides.send = [&panel](QString text) -> Task<void> { co_await panel.sendWithFallback(text); };
                deploy::LocalProjects projects(&host, &binding, &language, sides);
                projects.setWorkFolder(this->dir.path());
                RightSidebar::Hooks hooks;
                hooks.prepareDeployment = [&](const QString &typed) { return prepare(&projects, typed); };
                panel.setHooks(hooks);
                panel.resize(size);
                panel.show();
                store.setCurrentAgentId(QStringLiteral("ssh_ops"));
                store.createLocalDraftSession(QStringLiteral("ssh_ops"));

                ASSERT_TRUE(await(projects.addProjectFolder(root)));
                panel.editor()->setPlainText(lang == QLatin1String("en-US")
                        ? QStringLiteral("Deploy shop-api on this host with Docker")
                        : QStringLiteral("用 Docker 把 shop-api 部署到这台主机"));
                // Runs the event loop for a moment so that layout and painting catch up before the
                // grab.
                QTest::qWait(60);
                panel.grab().save(QDir(dir).filePath(QStringLiteral("deploy-attached-%1.png").arg(tag)));

                // Detached because awaiting it here would never end: the upload waits for release,
                // which is set further down. The task uses the locals of this pass.
                projects.requestDeployment().detach(); // "@" -> "Deploy attached project…", confirmed
                // The file name shows up in the status text in both languages, so this one
                // condition works for either and marks the point where the upload is being held.
                ASSERT_TRUE(
                    waitUntil([&] { return panel.statusText().contains(QStringLiteral(".tar.gz")); }));
                QTest::qWait(60);
                panel.grab().save(QDir(dir).filePath(QStringLiteral("deploy-progress-%1.png").arg(tag)));
                host.release = true;
                // The detached deployment still refers to the panel, host and projects, so it has
                // to finish before they go out of scope at the end of the pass.
                ASSERT_TRUE(waitUntil([&] { return !panel.isBusy(); }, 10000));
            }
        }
    }
}
