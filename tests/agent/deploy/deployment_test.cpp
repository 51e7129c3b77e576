#include "client/agent/deploy/Deployment.h"
#include "client/core/async/Awaiters.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/sessions/terminal/TerminalBindingStore.h"

#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::agent;
using namespace corvane::agent::deploy;
using namespace corvane::test;

namespace {

// A host whose replies a test scripts; every call is recorded in order. Each call
// yields to the event loop once, as a reply from the service would.
class FakeHost : public DeployHost
{
public:
    std::optional<QString> current = QStringLiteral("c1");
    bool connected = true;
    bool connectResult = true;
    api::ApiEnvelope openReply = ok({ { "sessionId", "t-new" } });
    std::map<QString, api::ApiEnvelope> mkdirReplies; // by path; default ok
    std::map<QString, api::ApiEnvelope> uploadReplies; // by file name; default ok
    api::ApiEnvelope execReply = ok({ { "output", "Extracted Corvane project to /opt/app\n" } });
    QStringList calls;
    QMap<QString, QByteArray> uploaded; // remote path -> bytes

    static api::ApiEnvelope ok(Json data)
    {
        return { QStringLiteral("0000"), QStringLiteral("ok"), data, nullptr };
    }

    std::optional<Host> host(const QString &id) const override
    {
        if (id != QLatin1String("c1"))
            return std::nullopt;
        return Host { id, QStringLiteral("web-1"), connected };
    }
    std::optional<QString> currentConnectionId() const override { return current; }
    Task<bool> connect(QString id) override
    {
        calls << QStringLiteral("connect ") + id;
        co_await delay(1);
        co_return connectResult;
    }
    Task<api::ApiEnvelope> createDirectory(QString, QString path) override
    {
        calls << QStringLiteral("mkdir ") + path;
        co_await delay(1);
        auto it = mkdirReplies.find(path);
        co_return it != mkdirReplies.end() ? it->second : ok(nullptr);
    }
    Task<api::ApiEnvelope> uploadFile(QString, QString remote, QString local) override
    {
        calls << QStringLiteral("upload ") + remote;
        co_await delay(1);
        QFile f(local);
        if (f.open(QIODevice::ReadOnly))
            uploaded.insert(remote, f.readAll());
        auto it = uploadReplies.find(QFileInfo(remote).fileName());
        co_return it != uploadReplies.end() ? it->second : ok(nullptr);
    }
    Task<api::ApiEnvelope> openTerminalSession(QString id, int cols, int rows) override
    {
        calls << QStringLiteral("open %1 %2x%3").arg(id).arg(cols).arg(rows);
        co_return openReply;
    }
    Task<api::ApiEnvelope> execInTerminal(QString session, QString command) override
    {
        calls << QStringLiteral("exec %1 %2").arg(session, command);
        co_await delay(1);
        co_return execReply;
    }
};

class Deployment : public ::testing::Test
{
protected:
    QTemporaryDir tmp;
    LocalStorage storage { tmp.filePath(QStringLiteral("s.sqlite")) };
    LanguageStore language { &storage };
    TerminalBindingStore binding;
    FakeHost host;
    QStringList statuses;
    std::vector<bool> deploying;
    std::optional<QString> effective;
    QString picked;
    std::unique_ptr<LocalProjects> projects;
    QString root;

    void SetUp() override
    {
        language.setLanguage(QStringLiteral("en-US"));
        DeployPanel panel;
        panel.setStatusText = [this](const QString &text) { statuses << text; };
        panel.setDeploying = [this](bool on) { deploying.push_back(on); };
        panel.effectiveTerminalSession = [this] { return effective; };
        panel.chooseFolder = [this]() -> Task<QString> { co_return picked; };
        projects = std::make_unique<LocalProjects>(&host, &binding, &language, panel);
        projects->setClock([] { return qint64(1765800000000); });
        projects->setWorkFolder(tmp.path());
        root = tmp.filePath(QStringLiteral("app"));
        write(QStringLiteral("package.json"), R"({"name":"app"})");
        write(QStringLiteral(".env"), "TOKEN=do-not-send");
        write(QStringLiteral("src/index.js"), "console.log(1)");
    }

    void write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    void attach()
    {
        picked = root;
        await(projects->addLocalProject(), 10000);
        ASSERT_EQ(projects->projects().size(), 1);
    }

    DeploymentPreparation prepare(const QString &typed)
    {
        return await(projects->prepareDeployment(typed), 20000);
    }
};

} // namespace

TEST_F(Deployment, AddingAProjectAttachesItsContextAndReplacesOneOfTheSameName)
{
    picked.clear();
    await(projects->addLocalProject());
    EXPECT_TRUE(projects->projects().isEmpty()); // cancelled: nothing at all
    EXPECT_TRUE(statuses.isEmpty());

    attach();
    ASSERT_EQ(binding.inputTags().size(), 1);
    const AttachmentTag tag = binding.inputTags()[0];
    EXPECT_EQ(tag.type, QStringLiteral("project"));
    EXPECT_EQ(tag.label, QStringLiteral("Project: app"));
    EXPECT_EQ(tag.fullContent, projects->projects()[0].contextText);
    EXPECT_TRUE(tag.fullContent.startsWith(QStringLiteral("Local project directory context\n")));
    EXPECT_TRUE(statuses.first().startsWith(QStringLiteral("Reading local project app: ")));
    EXPECT_EQ(statuses.last(), QStringLiteral("Project context added: app: 2 files, 28 B -> /opt/app"));

    write(QStringLiteral("README.md"), "# app");
    attach(); // the same name again replaces the first
    EXPECT_EQ(projects->projects()[0].uploadFileCount, 3);

    EXPECT_FALSE(await(projects->addProjectFolder(tmp.filePath(QStringLiteral("missing")))));
    EXPECT_TRUE(statuses.last().startsWith(QStringLiteral("Failed to read local project: ")))
        << statuses.last().toStdString();
    EXPECT_EQ(projects->projects().size(), 1);
}

TEST_F(Deployment, OnlyADeploymentIntentWithAnAttachedKnownProjectDeploys)
{
    effective = QStringLiteral("t-live");
    EXPECT_TRUE(hasDeploymentIntent(QStringLiteral("Please RUN the tests")));
    EXPECT_TRUE(hasDeploymentIntent(QStringLiteral("帮我部署")));
    EXPECT_FALSE(hasDeploymentIntent(QStringLiteral("what is on this host?")));

    // No project attached: the message just goes, on the live terminal.
    DeploymentPreparation p = prepare(QStringLiteral("deploy it"));
    EXPECT_TRUE(p.ok);
    EXPECT_TRUE(p.extraContext.isEmpty());
    EXPECT_EQ(p.terminalSessionId, QStringLiteral("t-live"));

    attach();
    p = prepare(QStringLiteral("what is on this host?"));
    EXPECT_TRUE(p.extraContext.isEmpty());
    // A tag whose project is no longer in the list.
    binding.clearInputTags();
    binding.addInputTag(
        { QStringLiteral("Project: old"), QStringLiteral("stale context"), QStringLiteral("project") });
    p = prepare(QStringLiteral("deploy it"));
    EXPECT_TRUE(p.ok);
    EXPECT_TRUE(p.extraContext.isEmpty());
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_TRUE(deploying.empty());
}

TEST_F(Deployment, UploadsExtractsAndSummarisesForTheAgent)
{
    attach();
    const ProjectContext project = projects->projects()[0];
    const QString staging = QStringLiteral("/tmp/tolvern-deploy/.tolvern/") + project.id;
    host.connected = false;
    host.mkdirReplies[QStringLiteral("/tmp/tolvern-deploy")] = { QStringLiteral("FILE_ERROR"),
        QStringLiteral("File exists: /tmp/tolvern-deploy"), nullptr, nullptr };
    statuses.clear();

    const DeploymentPreparation p = prepare(QStringLiteral("run the tests"));
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.terminalSessionId, QStringLiteral("t-new"));
    EXPECT_EQ(projects->deploymentTerminal(), QStringLiteral("t-new"));
    EXPECT_EQ(deploying, (std::vector<bool> { true, false }));
    EXPECT_EQ(host.calls,
        (QStringList { QStringLiteral("connect c1"), QStringLiteral("open c1 120x32"),
            QStringLiteral("mkdir /tmp/tolvern-deploy"), QStringLiteral("mkdir /tmp/tolvern-deploy/.tolvern"),
            QStringLiteral("mkdir ") + staging,
            QStringLiteral("upload ") + staging + QLatin1Char('/') + project.id + QStringLiteral(".tar.gz"),
            QStringLiteral("upload ") + staging + QStringLiteral("/deploy-manifest.json"),
            QStringLiteral("upload ") + staging + QStringLiteral("/deploy-env-check.sh"),
            QStringLiteral("upload ") + staging + QStringLiteral("/extract-project.sh"),
            QStringLiteral("exec t-new sh ") + staging + QStringLiteral("/extract-project.sh") }));
    EXPECT_EQ(statuses.first(), QStringLiteral("Connecting SSH host: web-1"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Opening deployment terminal: web-1")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Packing local project: app")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Creating upload directory: ") + staging));
    EXPECT_TRUE(statuses.contains(
        QStringLiteral("Uploading source archive: ") + project.id + QStringLiteral(".tar.gz")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Extracting source to remote directory: /opt/app")));
    EXPECT_EQ(
        statuses.last(), QStringLiteral("Local project upload completed. Deploy Agent is taking over."));
    // The uploaded manifest lists the files that travel; the .env is not among them.
    const QByteArray manifest = host.uploaded.value(staging + QStringLiteral("/deploy-manifest.json"));
    EXPECT_TRUE(manifest.contains("\"generatedAt\": \"2025-12-15T12:00:00.000Z\"")) << manifest.constData();
    EXPECT_TRUE(manifest.contains("src/index.js"));
    EXPECT_FALSE(
        host.uploaded.value(staging + QLatin1Char('/') + project.id + QStringLiteral(".tar.gz")).isEmpty());

    const QString expected
        = QStringLiteral("\n\n**Local project upload result：**\n"
                         "Project app suggested remote working directory: /opt/app\n"
                         "Actual source directory: /opt/app\n"
                         "Fallback directory when /opt is not writable: /tmp/tolvern-deploy/app\n"
                         "Source archive: %1/%2.tar.gz\n"
                         "Extract command: sh %1/extract-project.sh\n"
                         "Extract status: Automatically extracted\n"
                         "Upload staging directory: %1\n"
                         "Uploaded file count: 2\n"
                         "Detected tech stack: Node.js\n"
                         "Deployment manifest: /opt/app/.tolvern/deploy-manifest.json\n"
                         "Environment check script: sh %1/deploy-env-check.sh\n")
              .arg(staging, project.id);
    EXPECT_TRUE(p.extraContext.startsWith(expected)) << p.extraContext.toStdString();
    EXPECT_TRUE(p.extraContext.endsWith(QStringLiteral("Do not assume tools are installed.")));

    // The next deployment reuses the terminal opened for this one.
    host.calls.clear();
    host.connected = true;
    host.execReply = FakeHost::ok({ { "output",
        "Primary target is not writable, fallback to /tmp/tolvern-deploy/app\n"
        "Extracted Corvane project to /tmp/tolvern-deploy/app\n" } });
    const DeploymentPreparation again = prepare(QStringLiteral("deploy again"));
    ASSERT_TRUE(again.ok);
    EXPECT_FALSE(host.calls.contains(QStringLiteral("open c1 120x32")));
    EXPECT_TRUE(
        again.extraContext.contains(QStringLiteral("Actual source directory: /tmp/tolvern-deploy/app\n")));
    EXPECT_TRUE(again.extraContext.contains(
        QStringLiteral("Deployment manifest: /tmp/tolvern-deploy/app/.tolvern/deploy-manifest.json")));
}

TEST_F(Deployment, FailuresStopBeforeAnythingIsSent)
{
    attach();
    effective = QStringLiteral("t-live");
    struct Case
    {
        const char *name;
        std::function<void(FakeHost &)> setup;
        QString expected;
        bool execRuns;
    };
    const Case cases[] = {
        { "no host", [](FakeHost &h) { h.current.reset(); },
            QStringLiteral("Select an SSH host before deploying the local project"), false },
        { "connect fails",
            [](FakeHost &h) {
                h.connected = false;
                h.connectResult = false;
            },
            QStringLiteral("Failed to connect SSH host"), false },
        { "staging refused",
            [](FakeHost &h) {
                h.mkdirReplies[QStringLiteral("/tmp/tolvern-deploy")] = { QStringLiteral("FILE_ERROR"),
                    QStringLiteral("Permission denied: /tmp/tolvern-deploy"), nullptr, nullptr };
            },
            QStringLiteral(
                "Failed to create directory /tmp/tolvern-deploy: Permission denied: /tmp/tolvern-deploy"),
            false },
        { "upload cut off", [](FakeHost &) {}, QString(),
            false }, // filled in below: the archive's name is only known now
        { "manifest refused",
            [](FakeHost &h) {
                h.uploadReplies[QStringLiteral("deploy-manifest.json")]
                    = { QStringLiteral("FILE_ERROR"), QString(), nullptr, nullptr };
            },
            QStringLiteral("Failed to upload deployment manifest: Unknown error"), false },
    };
    const QString archive = projects->projects()[0].id + QStringLiteral(".tar.gz");
    for (const Case &c : cases) {
        host = FakeHost {};
        c.setup(host);
        QString expected = c.expected;
        if (expected.isEmpty()) {
            host.uploadReplies[archive] = { QStringLiteral("NETWORK_ERROR"),
                QStringLiteral("The upload broke off before the end"), nullptr, nullptr };
            expected = QStringLiteral("Failed to upload source archive: The upload broke off before the end");
        }
        deploying.clear();
        const DeploymentPreparation p = prepare(QStringLiteral("deploy"));
        EXPECT_FALSE(p.ok) << c.name;
        EXPECT_EQ(p.error, expected) << c.name;
        EXPECT_EQ(std::any_of(host.calls.begin(), host.calls.end(),
                      [](const QString &call) { return call.startsWith(QStringLiteral("exec")); }),
            c.execRuns)
            << c.name;
        if (!deploying.empty()) {
            EXPECT_FALSE(deploying.back()) << c.name;
        }
        EXPECT_EQ(binding.inputTags().size(), 1) << c.name; // the user can send again
    }

    // The terminal does not open: its own words, else the generic text.
    effective.reset();
    host = FakeHost {};
    host.openReply = { QStringLiteral("TERMINAL_OPEN_FAILED"), QStringLiteral("SSH session is not connected"),
        nullptr, nullptr };
    EXPECT_EQ(prepare(QStringLiteral("deploy")).error, QStringLiteral("SSH session is not connected"));
    host.openReply = FakeHost::ok({ { "connectionId", "c1" } });
    EXPECT_EQ(prepare(QStringLiteral("deploy")).error, QStringLiteral("Failed to open deployment terminal"));

    // An extraction that fails (no gzip on the host) is not an error: the agent is told.
    host = FakeHost {};
    effective = QStringLiteral("t-live");
    host.execReply = { QStringLiteral("EXEC_FAILED"), QStringLiteral("exit status 1"),
        Json { { "output", "gzip is not installed on this host" } }, nullptr };
    const DeploymentPreparation p = prepare(QStringLiteral("deploy"));
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.extraContext.contains(
        QStringLiteral("Extract status: Auto extraction is not confirmed. Run the extract command first.")));
    EXPECT_TRUE(p.extraContext.contains(QStringLiteral("Actual source directory: /opt/app\n")));
}

TEST_F(Deployment, APathThatFitsNoHeaderFieldIsReported)
{
    write(QString(120, QLatin1Char('x')), "long");
    attach();
    const DeploymentPreparation p = prepare(QStringLiteral("deploy"));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, QStringLiteral("Path is too long to package: ") + QString(120, QLatin1Char('x')));
    EXPECT_FALSE(std::any_of(host.calls.begin(), host.calls.end(),
        [](const QString &call) { return call.startsWith(QStringLiteral("upload")); }));
}
