/*
 * Exercises LocalProjects from attaching a folder to the text handed to the agent, with a real
 * temporary folder as the project and scripted replies in place of a host. A deployment starts at
 * requestDeployment, which asks through the panel's confirm callback and then calls its send
 * callback; send leads back into prepareDeployment, where the upload and extraction happen. The
 * fixture's callbacks record status texts, questions, sends and results, and the fake host records
 * its calls, so tests can check order as well as outcome. Replies have to be scripted before the
 * deployment that uses them.
 */
#include "client/agent/deploy/Deployment.h"
#include "client/core/async/Awaiters.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/sessions/terminal/TerminalBindingStore.h"

#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <deque>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::agent;
using namespace corvane::agent::deploy;
using namespace corvane::test;

namespace {

// A host whose replies a test scripts; every call is recorded in order. Each call
// yields to the event loop once, as a reply from the service would. Commands run in a
// terminal are recorded by what they do: making the staging folder, starting the
// extraction, waiting for it.
class FakeHost : public DeployHost
{
public:
    // The selected connection, used when the chat is not bound to a host; empty means that none is
    // selected.
    std::optional<QString> current = QStringLiteral("c1");
    // Applies to c1 alone, as c2 is always connected. A successful connect does not change it, so
    // a test that wants a connected host afterwards sets it itself.
    bool connected = true;
    bool connectResult = true;
    api::ApiEnvelope openReply = ok({ { "sessionId", "t-new" } });
    // Keyed by the last part of the remote path, so a test can refuse one file without knowing the
    // staging folder.
    std::map<QString, api::ApiEnvelope> uploadReplies; // by file name; default ok
    static inline const QString kStaging = QStringLiteral("/tmp/tolvern-deploy.Ab3dE6gH9k");
    // Ends in a newline as the output of mktemp does, so the code under test has to trim it to get
    // a usable path.
    api::ApiEnvelope stagingReply = ok({ { "output", toStd(kStaging + QLatin1Char('\n')) } });
    // Empty because the start command goes to the background and sends its output to a log file.
    api::ApiEnvelope startReply = ok({ { "output", "" } });
    // Each entry serves one wait. When the queue is empty, waitReply answers that wait and all
    // later ones.
    std::deque<api::ApiEnvelope> waitReplies; // answered first, in order
    api::ApiEnvelope waitReply = done("Extracted Corvane project to /opt/app\n");
    QStringList calls;
    QStringList commands;
    // Filled before the scripted reply is looked up, so a refused upload is recorded here too.
    QMap<QString, QByteArray> uploaded; // remote path -> bytes

    static api::ApiEnvelope ok(Json data)
    {
        return { QStringLiteral("0000"), QStringLiteral("ok"), data, nullptr };
    }
    // Builds the answer of a finished extraction, with the status line ahead of the script's own
    // output: done("x\n", 1) gives "CORVANE_EXTRACT_STATUS=1\nx\n". An answer without that line
    // means the extraction is still running.
    static api::ApiEnvelope done(const char *output, int status = 0)
    {
        return ok({ { "output", "CORVANE_EXTRACT_STATUS=" + std::to_string(status) + "\n" + output } });
    }

    std::optional<Host> host(const QString &id) const override
    {
        if (id == QLatin1String("c1"))
            return Host { id, QStringLiteral("web-1"), connected };
        if (id == QLatin1String("c2"))
            return Host { id, QStringLiteral("db-2"), true };
        return std::nullopt;
    }
    std::optional<QString> currentConnectionId() const override { return current; }
    Task<bool> connect(QString id) override
    {
        calls << QStringLiteral("connect ") + id;
        co_await delay(1);
        co_return connectResult;
    }
    // Recorded like the rest, so a test that compares the whole call list would notice a plain
    // mkdir in place of mktemp.
    Task<api::ApiEnvelope> createDirectory(QString id, QString path) override
    {
        calls << QStringLiteral("mkdir %1 %2").arg(id, path);
        co_await delay(1);
        co_return ok(nullptr);
    }
    Task<api::ApiEnvelope> uploadFile(QString id, QString remote, QString local) override
    {
        calls << QStringLiteral("upload %1 %2").arg(id, remote);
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
    // Sorts commands by how they begin. Whatever is neither mktemp nor nohup counts as a wait, so
    // a new kind of command in the deployment needs its own branch here, or it would use up a wait
    // reply.
    Task<api::ApiEnvelope> execInTerminal(QString session, QString command) override
    {
        commands << command;
        co_await delay(1);
        if (command.startsWith(QLatin1String("mktemp -d "))) {
            calls << QStringLiteral("exec %1 mktemp").arg(session);
            co_return stagingReply;
        }
        if (command.startsWith(QLatin1String("nohup sh "))) {
            calls << QStringLiteral("exec %1 start").arg(session);
            co_return startReply;
        }
        calls << QStringLiteral("exec %1 wait").arg(session);
        if (!waitReplies.empty()) {
            api::ApiEnvelope reply = waitReplies.front();
            waitReplies.pop_front();
            co_return reply;
        }
        co_return waitReply;
    }
};

// Gives each test an attached-project scenario with English texts, a fixed clock and a fresh fake
// host. Tests steer it through effective, picked, confirmAnswers and the host's replies.
class Deployment : public ::testing::Test
{
protected:
    // The order of these members matters: storage opens its file inside tmp, language is built on
    // storage, and projects, declared after the host, binding and language it points to, is
    // destroyed before them.
    QTemporaryDir tmp;
    LocalStorage storage { tmp.filePath(QStringLiteral("s.sqlite")) };
    LanguageStore language { &storage };
    TerminalBindingStore binding;
    FakeHost host;
    QStringList statuses;
    std::vector<bool> deploying;
    // What the panel reports as its current terminal; empty means that it has none.
    std::optional<QString> effective;
    QString picked;
    std::deque<bool> confirmAnswers; // unscripted: declined
    std::vector<ConfirmRequest> confirms;
    QStringList sent; // what the deploy control sent
    std::optional<DeploymentPreparation> lastSend; // what that send's preparation gave
    std::unique_ptr<LocalProjects> projects;
    QString root;

    void SetUp() override
    {
        // The tests compare whole English sentences, so the language cannot be left to a default.
        language.setLanguage(QStringLiteral("en-US"));
        DeployPanel panel;
        panel.setStatusText = [this](const QString &text) { statuses << text; };
        panel.setDeploying = [this](bool on) { deploying.push_back(on); };
        panel.effectiveTerminalSession = [this] { return effective; };
        panel.chooseFolder = [this]() -> Task<QString> { co_return picked; };
        panel.confirm = [this](ConfirmRequest request) -> Task<bool> {
            confirms.push_back(request);
            co_await delay(1);
            if (confirmAnswers.empty())
                co_return false;
            const bool answer = confirmAnswers.front();
            confirmAnswers.pop_front();
            co_return answer;
        };
        // The panel's send: every send runs the preparation first.
        panel.send = [this](QString text) -> Task<void> {
            sent << text;
            // Reached through this at the time of the call, so the callback can be set up before
            // projects is created. The result is kept because requestDeployment itself returns
            // just a bool.
            lastSend = co_await projects->prepareDeployment(text);
        };
        projects = std::make_unique<LocalProjects>(&host, &binding, &language, panel);
        // This many milliseconds after the epoch is 2025-12-15T12:00:00Z, the time the manifest
        // check expects in generatedAt.
        projects->setClock([] { return qint64(1765800000000); });
        projects->setWorkFolder(tmp.path());
        projects->setExtractWait(10, 60000);
        root = tmp.filePath(QStringLiteral("app"));
        // This file and src/index.js are 14 bytes each, which gives the "2 files, 28 B" expected
        // in the status text. The .env is not counted.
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

    // Expects exactly one project afterwards, which also holds on a second call because the same
    // name replaces the first entry. It does not suit a test with several projects.
    void attach()
    {
        picked = root;
        await(projects->addLocalProject(), 10000);
        ASSERT_EQ(projects->projects().size(), 1);
    }

    // An ordinary message, sent without going through the deploy control.
    DeploymentPreparation prepare(const QString &typed)
    {
        return await(projects->prepareDeployment(typed), 20000);
    }

    // The deploy control, confirmed: what the send it made was prepared with.
    DeploymentPreparation deploy()
    {
        // Replaces the whole queue, so an answer left over from an earlier step cannot be taken
        // for this one.
        confirmAnswers = { true };
        // Cleared first, or the result of an earlier deployment could pass for this one when
        // nothing is sent.
        lastSend.reset();
        // True means confirmed and sent, not deployed: the failure tests come through here as well
        // and read the error from the result.
        EXPECT_TRUE(await(projects->requestDeployment(), 20000));
        EXPECT_TRUE(lastSend.has_value());
        return lastSend.value_or(DeploymentPreparation { false, QStringLiteral("not sent"), {}, {} });
    }
};

} // namespace

TEST_F(Deployment, AddingAProjectAttachesItsContextAndReplacesOneOfTheSameName)
{
    // An empty path is how the folder chooser reports that the user cancelled.
    picked.clear();
    await(projects->addLocalProject());
    EXPECT_TRUE(projects->projects().isEmpty()); // cancelled: nothing at all
    EXPECT_TRUE(statuses.isEmpty());

    attach();
    ASSERT_EQ(binding.inputTags().size(), 1);
    const AttachmentTag tag = binding.inputTags()[0];
    EXPECT_EQ(tag.type, QStringLiteral("project"));
    EXPECT_EQ(tag.label, QStringLiteral("Project: app"));
    // The tag carries the same text the project holds, so both have to change together when a
    // project is replaced.
    EXPECT_EQ(tag.fullContent, projects->projects()[0].contextText);
    EXPECT_TRUE(tag.fullContent.startsWith(QStringLiteral("Local project directory context\n")));
    EXPECT_TRUE(statuses.first().startsWith(QStringLiteral("Reading local project app: ")));
    EXPECT_EQ(statuses.last(), QStringLiteral("Project context added: app: 2 files, 28 B -> /opt/app"));
    const QString key = projects->projects()[0].deploymentKey;
    EXPECT_TRUE(key.startsWith(QStringLiteral("app-"))) << key.toStdString();

    write(QStringLiteral("README.md"), "# app");
    attach(); // the same name again replaces the first
    // README.md joins the two earlier files; the .env still does not count.
    EXPECT_EQ(projects->projects()[0].uploadFileCount, 3);
    EXPECT_EQ(projects->projects()[0].deploymentKey, key); // the same folder, the same project

    EXPECT_FALSE(await(projects->addProjectFolder(tmp.filePath(QStringLiteral("missing")))));
    EXPECT_TRUE(statuses.last().startsWith(QStringLiteral("Failed to read local project: ")))
        << statuses.last().toStdString();
    // A folder that cannot be read leaves the project attached earlier in place.
    EXPECT_EQ(projects->projects().size(), 1);
}

// The words of a message never deploy: only the deploy control does, after the user
// has seen the host, the target and what may be replaced, and said yes.
TEST_F(Deployment, OnlyTheConfirmedDeployControlDeploys)
{
    effective = QStringLiteral("t-live");
    // Nothing attached: the control says what is missing and asks nothing.
    EXPECT_FALSE(await(projects->requestDeployment()));
    EXPECT_EQ(statuses.last(), QStringLiteral("Attach a local project first, then deploy it"));
    EXPECT_TRUE(confirms.empty());

    attach();
    // Orders and questions, in English and Chinese, that a keyword match might take for a
    // deployment. Each has to pass through with no added context and with the panel's terminal.
    for (const char *typed : { "deploy it", "why isn't nginx running?", "帮我部署", "install and run" }) {
        const DeploymentPreparation p = prepare(QString::fromUtf8(typed));
        EXPECT_TRUE(p.ok) << typed;
        EXPECT_TRUE(p.extraContext.isEmpty()) << typed;
        EXPECT_EQ(p.terminalSessionId, QStringLiteral("t-live")) << typed;
    }
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_TRUE(deploying.empty());

    // Declined: nothing is sent, and nothing stays armed for the next message.
    confirmAnswers = { false };
    EXPECT_FALSE(await(projects->requestDeployment()));
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].title, QStringLiteral("Deploy app?"));
    EXPECT_TRUE(confirms[0].message.startsWith(QStringLiteral("Host: web-1\nTarget:\napp → /opt/app\n\n")))
        << confirms[0].message.toStdString();
    EXPECT_TRUE(
        confirms[0].message.contains(QStringLiteral("replaced only when an earlier deployment of this "
                                                    "project made it. A folder there that holds anything "
                                                    "else is left exactly as it is")));
    EXPECT_EQ(confirms[0].acceptText, QStringLiteral("Deploy"));
    EXPECT_TRUE(sent.isEmpty());
    // Sent straight after the refusal, to show that the declined request left nothing behind for
    // the next message to pick up.
    EXPECT_TRUE(prepare(QStringLiteral("deploy")).extraContext.isEmpty());
    EXPECT_TRUE(host.calls.isEmpty());

    // Accepted: the send it makes deploys; the one after it does not.
    const DeploymentPreparation p = deploy();
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(sent, QStringList { QStringLiteral("Deploy the attached project app on this host.") });
    EXPECT_TRUE(p.extraContext.contains(QStringLiteral("Extract status: Automatically extracted")));
    // Emptied so that the check two lines down sees the calls of the second message alone.
    host.calls.clear();
    EXPECT_TRUE(prepare(QStringLiteral("deploy again")).extraContext.isEmpty());
    EXPECT_TRUE(host.calls.isEmpty());

    // A tag whose project is no longer in the list is nothing to deploy.
    binding.clearInputTags();
    // The list still holds app at this point; only the tag differs. What gets deployed therefore
    // follows from the tags on the message, not from the list.
    binding.addInputTag(
        { QStringLiteral("Project: old"), QStringLiteral("stale context"), QStringLiteral("project") });
    EXPECT_FALSE(await(projects->requestDeployment()));
    // One question declined and one accepted so far; the stale tag must not lead to a third.
    EXPECT_EQ(confirms.size(), 2u);
}

TEST_F(Deployment, UploadsToAPrivateStagingFolderAndWaitsForTheExtraction)
{
    attach();
    const ProjectContext project = projects->projects()[0];
    const QString staging = FakeHost::kStaging;
    // Makes connecting the first step, as the call list below expects.
    host.connected = false;
    // The extraction outlives several wait requests, one of which is lost on the way.
    host.waitReplies = { FakeHost::ok({ { "output", "" } }),
        { QStringLiteral("TIMEOUT"), QStringLiteral("Request timed out"), nullptr, nullptr },
        FakeHost::ok({ { "output", "" } }) };
    // Drops the texts from attaching, so that statuses.first() below is the first one of the
    // deployment.
    statuses.clear();

    const DeploymentPreparation p = deploy();
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.terminalSessionId, QStringLiteral("t-new"));
    EXPECT_EQ(projects->deploymentTerminal(), QStringLiteral("t-new"));
    // Raised once and lowered once, with no flicker between the steps.
    EXPECT_EQ(deploying, (std::vector<bool> { true, false }));
    // Compared as a whole because the order is the point: the staging folder exists before the
    // first upload, and the script is started when all four files are there. The three scripted
    // replies bring no end, so the fourth wait, answered by waitReply, finishes it.
    EXPECT_EQ(host.calls,
        (QStringList { QStringLiteral("connect c1"), QStringLiteral("open c1 120x32"),
            QStringLiteral("exec t-new mktemp"),
            QStringLiteral("upload c1 ") + staging + QLatin1Char('/') + project.id
                + QStringLiteral(".tar.gz"),
            QStringLiteral("upload c1 ") + staging + QStringLiteral("/deploy-manifest.json"),
            QStringLiteral("upload c1 ") + staging + QStringLiteral("/deploy-env-check.sh"),
            QStringLiteral("upload c1 ") + staging + QStringLiteral("/extract-project.sh"),
            QStringLiteral("exec t-new start"), QStringLiteral("exec t-new wait"),
            QStringLiteral("exec t-new wait"), QStringLiteral("exec t-new wait"),
            QStringLiteral("exec t-new wait") }));
    EXPECT_EQ(host.commands[0], QStringLiteral("mktemp -d '/tmp/tolvern-deploy.XXXXXXXXXX'"));
    // With nohup, the trailing & and all three streams redirected, the request returns at once and
    // the extraction does not depend on the terminal. Its output lands in extract.log inside the
    // staging folder.
    EXPECT_EQ(host.commands[1],
        QStringLiteral("nohup sh '%1/extract-project.sh' > '%1/extract.log' 2>&1 < /dev/null &")
            .arg(staging));
    EXPECT_EQ(statuses.first(), QStringLiteral("Connecting SSH host: web-1"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Opening deployment terminal: web-1")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Packing local project: app")));
    EXPECT_TRUE(
        statuses.contains(QStringLiteral("Creating upload directory: /tmp/tolvern-deploy.XXXXXXXXXX")));
    EXPECT_TRUE(statuses.contains(
        QStringLiteral("Uploading source archive: ") + project.id + QStringLiteral(".tar.gz")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Extracting source to remote directory: /opt/app")));
    EXPECT_EQ(
        statuses.last(), QStringLiteral("Local project upload completed. Deploy Agent is taking over."));
    // The uploaded manifest lists the files that travel; the .env is not among them. The
    // script carries the project's key.
    const QByteArray manifest = host.uploaded.value(staging + QStringLiteral("/deploy-manifest.json"));
    EXPECT_TRUE(manifest.contains("\"generatedAt\": \"2025-12-15T12:00:00.000Z\"")) << manifest.constData();
    EXPECT_TRUE(manifest.contains("src/index.js"));
    // The key has to be the one of the attached project, since the script uses it to tell this
    // project's earlier deployments from foreign folders.
    EXPECT_TRUE(host.uploaded.value(staging + QStringLiteral("/extract-project.sh"))
                    .contains("DEPLOYMENT_KEY='" + project.deploymentKey.toUtf8() + "'"));

    // Placeholder %1 is the staging folder and %2 the project id. More text follows this block, so
    // the test compares the start here and the closing sentence separately.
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

    // A later message without a terminal of its own runs in the one the deployment opened.
    EXPECT_EQ(
        prepare(QStringLiteral("what is listening on port 80?")).terminalSessionId, QStringLiteral("t-new"));

    // The next deployment reuses the terminal opened for this one; the script reports
    // that it kept a foreign folder and went next to it, and the agent is told.
    host.calls.clear();
    host.connected = true;
    // The script's output has two lines of interest: the Kept line leads to the warning for the
    // agent, and the Extracted line names the directory that was really used.
    host.waitReply = FakeHost::done("Kept /opt/app as it is: it holds files that no deployment of this "
                                    "project put there; using /opt/app-corvane instead\n"
                                    "Extracted Corvane project to /opt/app-corvane\n");
    const DeploymentPreparation again = deploy();
    ASSERT_TRUE(again.ok);
    // The chat is not bound and effective is empty, so the terminal can only be the one remembered
    // from the first deployment.
    EXPECT_FALSE(host.calls.contains(QStringLiteral("open c1 120x32")));
    EXPECT_TRUE(again.extraContext.contains(QStringLiteral("Actual source directory: /opt/app-corvane\n")));
    EXPECT_TRUE(again.extraContext.endsWith(
        QStringLiteral("/opt/app holds files that no deployment of this project made; they were left "
                       "untouched and the project was extracted to /opt/app-corvane instead.")))
        << again.extraContext.toStdString();
}

TEST_F(Deployment, GoesToTheChatsBoundHostNotTheSelectedOne)
{
    attach();
    // Three candidates compete here: the chat is bound to c2 and t-db, the selected connection is
    // still c1, and the panel reports t-web. The binding has to win for both the host and the
    // terminal.
    binding.bindTerminal(QStringLiteral("chat-1"), QStringLiteral("t-db"),
        { QStringLiteral("c2"), QStringLiteral("db-2"), QStringLiteral("10.0.0.2"), 22,
            QStringLiteral("ops") });
    effective = QStringLiteral("t-web"); // the selected connection's terminal
    const DeploymentPreparation p = deploy();
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    // The user has to be shown the host the files will really go to, not the selected one.
    EXPECT_TRUE(confirms.back().message.startsWith(QStringLiteral("Host: db-2\n")));
    EXPECT_EQ(p.terminalSessionId, QStringLiteral("t-db"));
    // The host is connected and the bound terminal exists, so connecting or opening anything would
    // be as wrong as an upload to c1.
    for (const QString &call : host.calls) {
        EXPECT_FALSE(call.startsWith(QLatin1String("upload c1 ")) || call.startsWith(QLatin1String("open "))
            || call.startsWith(QLatin1String("connect ")) || call.contains(QLatin1String("t-web")))
            << call.toStdString();
    }
    EXPECT_TRUE(host.calls.contains(QStringLiteral("exec t-db mktemp")));
}

TEST_F(Deployment, FailuresStopBeforeAnythingIsSent)
{
    attach();
    // Set although the deployments below do not run in it: the chat is not bound to this terminal,
    // so they open one of their own, and that is why the scripted openReply takes effect.
    effective = QStringLiteral("t-live");
    // The terminal does not open: its own words, else the generic text. (First: once
    // one has opened, later deployments to this host reuse it.)
    host.openReply = { QStringLiteral("TERMINAL_OPEN_FAILED"), QStringLiteral("SSH session is not connected"),
        nullptr, nullptr };
    EXPECT_EQ(deploy().error, QStringLiteral("SSH session is not connected"));
    // A successful code without a sessionId still counts as a failure, and as the reply has no
    // message that explains it, the generic text is used.
    host.openReply = FakeHost::ok({ { "connectionId", "c1" } });
    EXPECT_EQ(deploy().error, QStringLiteral("Failed to open deployment terminal"));

    // An empty expected text marks the archive case, which the loop completes because the archive
    // is named after a project id known only at run time.
    struct Case
    {
        const char *name;
        std::function<void(FakeHost &)> setup;
        QString expected;
    };
    const Case cases[] = {
        { "connect fails",
            [](FakeHost &h) {
                h.connected = false;
                h.connectResult = false;
            },
            QStringLiteral("Failed to connect SSH host") },
        { "no staging folder",
            [](FakeHost &h) {
                h.stagingReply = { QStringLiteral("EXEC_FAILED"),
                    QStringLiteral("mktemp: No space left on device"), Json { { "output", "" } }, nullptr };
            },
            QStringLiteral(
                "Failed to create directory /tmp/tolvern-deploy.XXXXXXXXXX: mktemp: No space left on "
                "device") },
        { "staging answer is not a path",
            [](FakeHost &h) {
                // The last line contains a space and so is not accepted as the staging path. Using
                // it would send the uploads to a wrong place; the error quotes the output without
                // its final newline.
                h.stagingReply = FakeHost::ok({ { "output", "Welcome!\n/tmp/x y\n" } });
            },
            QStringLiteral("Failed to create directory /tmp/tolvern-deploy.XXXXXXXXXX: Welcome!\n/tmp/x y") },
        { "upload cut off", [](FakeHost &) {}, QString() }, // filled in below: the archive's name
        { "manifest refused",
            [](FakeHost &h) {
                // The reply has a code but no message, so the error has to fall back to "Unknown
                // error".
                h.uploadReplies[QStringLiteral("deploy-manifest.json")]
                    = { QStringLiteral("FILE_ERROR"), QString(), nullptr, nullptr };
            },
            QStringLiteral("Failed to upload deployment manifest: Unknown error") },
    };
    const QString archive = projects->projects()[0].id + QStringLiteral(".tar.gz");
    for (const Case &c : cases) {
        // Assigned in place because projects keeps a pointer to this object. That clears the
        // recorded calls and the replies scripted by the previous case.
        host = FakeHost {};
        c.setup(host);
        QString expected = c.expected;
        if (expected.isEmpty()) {
            host.uploadReplies[archive] = { QStringLiteral("NETWORK_ERROR"),
                QStringLiteral("The upload broke off before the end"), nullptr, nullptr };
            expected = QStringLiteral("Failed to upload source archive: The upload broke off before the end");
        }
        deploying.clear();
        const DeploymentPreparation p = deploy();
        EXPECT_FALSE(p.ok) << c.name;
        EXPECT_EQ(p.error, expected) << c.name;
        // The call to look for names t-new because every case that gets past connecting runs in
        // that terminal.
        EXPECT_FALSE(host.calls.contains(QStringLiteral("exec t-new start"))) << c.name;
        // A case may fail before the flag is ever raised; if it was raised, the last change has to
        // lower it, or the panel would stay in its deploying state.
        if (!deploying.empty()) {
            EXPECT_FALSE(deploying.back()) << c.name;
        }
        EXPECT_EQ(binding.inputTags().size(), 1) << c.name; // the user can send again
    }

    // No host at all: the control says so before asking anything.
    host = FakeHost {};
    host.current.reset();
    // Earlier deployments in this test have asked already, so the count is compared with its value
    // just before the request.
    const size_t asked = confirms.size();
    EXPECT_FALSE(await(projects->requestDeployment()));
    EXPECT_EQ(statuses.last(), QStringLiteral("Select an SSH host before deploying the local project"));
    EXPECT_EQ(confirms.size(), asked);

    // An extraction that fails (no gzip on the host), or whose end never gets through,
    // is not an error: the agent is told to run the command itself.
    struct Unconfirmed
    {
        const char *name;
        std::function<void(FakeHost &)> setup;
    };
    const Unconfirmed unconfirmed[] = {
        { "fails",
            [](FakeHost &h) { h.waitReply = FakeHost::done("gzip is not installed on this host\n", 1); } },
        { "no answer",
            [](FakeHost &h) {
                h.waitReply
                    = { QStringLiteral("TIMEOUT"), QStringLiteral("Request timed out"), nullptr, nullptr };
            } },
        { "not started",
            [](FakeHost &h) {
                // The default waitReply would still report success with status 0. The failed start
                // alone has to make the extraction unconfirmed, whatever a later wait might say.
                h.startReply
                    = { QStringLiteral("EXEC_FAILED"), QStringLiteral("exit status 127"), nullptr, nullptr };
            } },
    };
    for (const Unconfirmed &c : unconfirmed) {
        host = FakeHost {};
        c.setup(host);
        const DeploymentPreparation p = deploy();
        ASSERT_TRUE(p.ok) << c.name;
        EXPECT_TRUE(p.extraContext.contains(QStringLiteral(
            "Extract status: Auto extraction is not confirmed. Run the extract command first.")))
            << c.name;
        // With no report from the script, the suggested directory is given as the actual one.
        EXPECT_TRUE(p.extraContext.contains(QStringLiteral("Actual source directory: /opt/app\n"))) << c.name;
        // A bound on the waits: when no answer gets through, the deployment gives up after a few
        // tries instead of asking until its time limit.
        EXPECT_LE(host.calls.count(QStringLiteral("exec t-new wait")), 3) << c.name;
    }
}

TEST_F(Deployment, APathThatFitsNoHeaderFieldIsReported)
{
    // A tar header has 100 bytes for the name and a prefix field that can only be split off at a
    // slash. A name of 120 characters without a slash fits neither. It is written before attach so
    // that it is part of the project that gets read.
    write(QString(120, QLatin1Char('x')), "long");
    attach();
    const DeploymentPreparation p = deploy();
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, QStringLiteral("Path is too long to package: ") + QString(120, QLatin1Char('x')));
    // Packing fails ahead of the first upload, so no part of the project may have reached the
    // host.
    EXPECT_FALSE(std::any_of(host.calls.begin(), host.calls.end(),
        [](const QString &call) { return call.startsWith(QStringLiteral("upload")); }));
}
