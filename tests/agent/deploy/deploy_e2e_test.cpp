// A local Node.js project deployed to a real host: the local workspace service and a
// throw-away sshd (a fresh unprivileged user, so /opt is not writable and the fallback
// target is used), through the same code the chat panel runs on send.

#include "client/agent/deploy/Deployment.h"
#include "client/agent/deploy/ServiceDeployHost.h"
#include "client/sessions/files/FileService.h"

#include "tests/sessions/terminal/TerminalE2EFixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QRegularExpression>

using namespace corvane;
using namespace corvane::agent;
using namespace corvane::agent::deploy;
using namespace corvane::test;

namespace {

// Maps the relative path of each file under root to the hex SHA-256 of its bytes, so two trees can
// be compared with ==. The Hidden flag brings in dot files and lets the walk enter dot folders
// such as .tolvern. A file that cannot be opened gets no entry, and empty folders leave no trace.
QMap<QString, QByteArray> digests(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(QDir(root).relativeFilePath(path),
                QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
    }
    return out;
}

// Both hooks clear the fallback target because its path is fixed and lies outside the fixture's
// own folder. Two runs on one machine at the same time would delete each other's result.
class DeployE2E : public TerminalE2EFixture
{
protected:
    void SetUp() override
    {
        TerminalE2EFixture::SetUp();
        QDir(QStringLiteral("/tmp/tolvern-deploy")).removeRecursively(); // left by an earlier user
    }
    void TearDown() override
    {
        QDir(QStringLiteral("/tmp/tolvern-deploy")).removeRecursively();
        TerminalE2EFixture::TearDown();
    }

    // Lays out one file for each packaging rule checked below: two that reveal the stack, a
    // secret, its harmless template, a dependency folder and a non-ASCII name. A failed ASSERT
    // here leaves this helper but not the test that called it.
    void writeProject(const QString &root)
    {
        const std::pair<const char *, QByteArray> files[] = {
            { "package.json", R"({"name":"shop-api","scripts":{"start":"node server.js"}})" },
            { "server.js", "require('http').createServer((q, s) => s.end('ok')).listen(3000)\n" },
            { "Dockerfile", "FROM node:20-alpine\nCOPY . /app\nCMD [\"node\", \"/app/server.js\"]\n" },
            { ".env", "DATABASE_PASSWORD=hunter2\n" },
            { ".env.example", "DATABASE_PASSWORD=\n" },
            { "node_modules/left-pad/index.js", "module.exports = 1\n" },
            { "public/页面.html", "<h1>商店</h1>\n" },
        };
        for (const auto &[path, bytes] : files) {
            const QString file = root + QLatin1Char('/') + QString::fromUtf8(path);
            // QFile does not create parent folders, and two of the paths are nested.
            QDir().mkpath(QFileInfo(file).absolutePath());
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
    }
};

} // namespace

TEST_F(DeployE2E, UploadsAndExtractsALocalProjectWithoutItsSecrets)
{
    if (IsSkipped())
        return;
    openTerminal();
    const QString terminal = *registry->getLiveTerminalSessionId(connectionId);

    const QString root = dir.filePath(QStringLiteral("shop-api"));
    writeProject(root);
    files::FileService fileService(client.get());
    QStringList statuses;
    DeployPanel panel;
    panel.setStatusText = [&](const QString &text) { statuses << text; };
    panel.effectiveTerminalSession = [&]() -> std::optional<QString> { return terminal; };
    panel.confirm = [](ConfirmRequest) -> Task<bool> { co_return true; };
    std::optional<DeploymentPreparation> prepared;
    // The panel callbacks are handed to the constructor of the object they must call back, so send
    // goes through this pointer, which is set once projects exists. The lambda captures it by
    // reference and sees the later value.
    LocalProjects *deployer = nullptr;
    panel.send = [&](QString text) -> Task<void> { prepared = co_await deployer->prepareDeployment(text); };
    LocalProjects projects(nullptr, &binding, language.get(), panel);
    deployer = &projects;
    projects.adoptHost(std::make_unique<ServiceDeployHost>(connections.get(), &fileService, client.get()));
    projects.setWorkFolder(dir.path());

    ASSERT_TRUE(await(projects.addProjectFolder(root), 20000));
    const ProjectContext project = projects.projects()[0];
    // The template .env.example must not be listed: it travels with the project.
    EXPECT_EQ(project.ignoredSensitiveFiles, QStringList { QStringLiteral(".env") });
    EXPECT_EQ(project.techStack, (QStringList { QStringLiteral("Docker"), QStringLiteral("Node.js") }));

    // The chat is bound to the terminal, as the panel binds it before a send.
    binding.bindTerminal(QStringLiteral("chat-1"), terminal,
        { connectionId, QStringLiteral("e2e"), QStringLiteral("127.0.0.1"), 22, QString() });
    ASSERT_TRUE(await(projects.requestDeployment(), 60000));
    ASSERT_TRUE(prepared);
    const DeploymentPreparation p = *prepared;
    ASSERT_TRUE(p.ok) << p.error.toStdString() << "\n" << statuses.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(p.terminalSessionId, terminal);
    EXPECT_EQ(
        statuses.last(), QStringLiteral("Local project upload completed. Deploy Agent is taking over."));
    EXPECT_TRUE(p.extraContext.contains(QStringLiteral("Extract status: Automatically extracted")))
        << p.extraContext.toStdString();

    // The test user cannot write /opt: the script fell back, and said where.
    const QString target = QStringLiteral("/tmp/tolvern-deploy/shop-api");
    // The newline in the expected text pins the end of the path; without it a neighbour such as
    // shop-api-corvane would match too.
    EXPECT_TRUE(
        p.extraContext.contains(QStringLiteral("Actual source directory: ") + target + QLatin1Char('\n')))
        << p.extraContext.toStdString();
    // Seven files were written and two must stay behind, which leaves five: package.json,
    // server.js, Dockerfile, .env.example and the page under public.
    QMap<QString, QByteArray> expected = digests(root);
    expected.remove(QStringLiteral(".env"));
    expected.remove(QStringLiteral("node_modules/left-pad/index.js"));
    QMap<QString, QByteArray> landed = digests(target);
    // The deployment adds files of its own under .tolvern. They are taken out of the map so that
    // the comparison below sees project files alone.
    EXPECT_TRUE(landed.contains(QStringLiteral(".tolvern/deploy-manifest.json")));
    EXPECT_TRUE(landed.contains(QStringLiteral(".tolvern/deploy-target.env")));
    landed.remove(QStringLiteral(".tolvern/deploy-manifest.json"));
    landed.remove(QStringLiteral(".tolvern/deploy-env-check.sh"));
    landed.remove(QStringLiteral(".tolvern/deploy-target.env"));
    // The key that lets the next deployment of this project, and only of this one,
    // replace what this one left.
    EXPECT_TRUE(landed.remove(QStringLiteral(".tolvern/deployment-key")) == 1);
    EXPECT_EQ(landed, expected); // byte for byte, and no .env
    // Checked apart from the map, since digests would silently pass over an .env it could not
    // open.
    EXPECT_FALSE(QFile::exists(target + QStringLiteral("/.env")));
    // The staging folder was made fresh and private by the host.
    static const QRegularExpression stagingLine(QStringLiteral("Upload staging directory: (\\S+)"));
    // Without a match this is an empty string, and an empty QDir path means the current directory.
    // The fatal check on the prefix must therefore stay ahead of the recursive removal below.
    const QString staging = stagingLine.match(p.extraContext).captured(1);
    ASSERT_TRUE(staging.startsWith(QStringLiteral("/tmp/tolvern-deploy."))) << p.extraContext.toStdString();
    EXPECT_TRUE(QFile::exists(staging + QLatin1Char('/') + project.id + QStringLiteral(".tar.gz")));
    // In Qt's permission flags the mask 0x0077 covers read, write and execute for group and
    // others, so a folder of mode 0700 gives 0.
    EXPECT_EQ(QFileInfo(staging).permissions() & 0x0077, 0);
    // The staging folder is a sibling of the fallback target, not inside it, so TearDown would
    // leave it behind.
    QDir(staging).removeRecursively();
}
