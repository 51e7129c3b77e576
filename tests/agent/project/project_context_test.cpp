/*
 * Checks how a project folder becomes a context for the agent, from the rules for single paths up
 * to the finished text. The path tests feed tables of cases straight to the functions under test,
 * while the scan tests either fill a real folder and walk it or hand a ready file list to
 * buildProjectContext. Clock, random source and language are pinned, so ids and whole texts can be
 * compared literally. A scan yields a project or an error, so the tests assert the project before
 * they dereference it. Each folder on disk lives in its own temporary directory, so no test sees
 * the files of another.
 */
#include "client/agent/project/ProjectContext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvane::agent;
using namespace corvane::agent::project;

namespace {

// A folder on disk that a test fills with files.
struct Folder
{
    // Owns the directory: everything below it is deleted when the Folder goes out of scope, so
    // paths taken from it must not outlive it.
    QTemporaryDir tmp;
    QString root;

    // The root is a named folder inside the temporary directory, not the directory itself, because
    // the scan takes the project name from the last part of the path and the temporary name is
    // random.
    explicit Folder(const QString &name = QStringLiteral("app"))
    {
        root = tmp.filePath(name);
        QDir().mkpath(root);
    }
    QString write(const QString &relative, const QByteArray &bytes = "x") const
    {
        const QString path = root + QLatin1Char('/') + relative;
        // Opening a file for writing does not create missing parent folders, so "src/main.txt"
        // needs "src" made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and would not compile in
        // a function that returns a QString.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // The file object is destroyed on return, which flushes and closes it, so the bytes are on
        // disk before a scan starts.
        return path;
    }
};

QStringList paths(const ProjectContext &p)
{
    QStringList out;
    for (const ProjectFile &f : p.files)
        out.append(f.relativePath);
    // Sorted so that a comparison does not depend on the order in which the file system lists the
    // entries.
    out.sort();
    return out;
}

// Options that make a scan repeatable: the same input gives the same id and the same text on every
// run.
ScanOptions fixed(const QString &language = QStringLiteral("en-US"))
{
    ScanOptions options;
    options.language = language;
    options.clock = [] { return qint64(1700000000123); };
    // Each draw gives 11 for any bound above 11, so the random part of an id is one character
    // repeated, as in "bbbbb".
    options.random = [](quint32 bound) { return 11u % bound; };
    return options;
}

} // namespace

TEST(ProjectPaths, ClassifiesTemplatesAndRelevantFiles)
{
    struct Case
    {
        const char *path;
        PathClass cls;
        bool envTemplate;
        bool relevant;
    };
    // Near misses stand beside the matches: ".env.production" is a secret while ".env.staging" is
    // kept, and ".ssh/config" is a secret while "app/config" is not. A template such as
    // ".env.example" must win over the secret rule and also count as relevant.
    const Case cases[] = {
        { "src/main.txt", PathClass::Kept, false, false },
        { "node_modules/lib/index.txt", PathClass::IgnoredFolder, false, false },
        { "build", PathClass::IgnoredFolder, false, false }, // a file named like an ignored folder
        { "Build/out.txt", PathClass::Kept, false, false }, // case-sensitive
        { "a/.git/config", PathClass::IgnoredFolder, false, false },
        { ".env", PathClass::Secret, false, false },
        { "config/.env.production", PathClass::Secret, false, false },
        { "certs/server.pem", PathClass::Secret, false, false },
        { "keys/id_ed25519", PathClass::Secret, false, false },
        { "keys/id_ecdsa", PathClass::Secret, false, false },
        { "old/id_dsa", PathClass::Secret, false, false },
        { "certs/client.pfx", PathClass::Secret, false, false },
        { ".npmrc", PathClass::Secret, false, false },
        { "tools/.pypirc", PathClass::Secret, false, false },
        { "home/.aws/credentials", PathClass::Secret, false, false },
        { ".ssh/config", PathClass::Secret, false, false },
        { "app/config", PathClass::Kept, false, false }, // "config" alone is no secret
        { ".netrc", PathClass::Secret, false, false },
        { ".git-credentials", PathClass::Secret, false, false },
        { "vault/team.kdbx", PathClass::Secret, false, false },
        { ".env.example", PathClass::Kept, true, true },
        { "config/prod.env.example", PathClass::Kept, true, true },
        { ".env.local.example", PathClass::Kept, true, true },
        { ".env.staging", PathClass::Kept, false, false }, // neither secret nor template
        { "README.md", PathClass::Kept, false, true },
        { "readme.rst", PathClass::Kept, false, true },
        { "Dockerfile.prod", PathClass::Kept, false, true },
        { "deploy/app.yaml", PathClass::Kept, false, true },
        { "app/deploy/app.yaml", PathClass::Kept, false, false }, // deploy folder only at the top
        { ".github/workflows/ci.yml", PathClass::Kept, false, true },
        { "docs/guide.png", PathClass::Kept, false, false },
        { "web/package.json", PathClass::Kept, false, true },
    };
    for (const Case &c : cases) {
        const QString path = QString::fromUtf8(c.path);
        // EXPECT lets the remaining rows run after a failure, and the streamed path tells which
        // row failed.
        EXPECT_EQ(classifyPath(path), c.cls) << c.path;
        EXPECT_EQ(isEnvTemplate(path), c.envTemplate) << c.path;
        EXPECT_EQ(isDeployRelevant(path), c.relevant) << c.path;
    }
    // The input is \\src\a.txt once the escapes are resolved: backslashes become slashes and the
    // leading separators are dropped, leaving a path relative to the root.
    EXPECT_EQ(normalizePath(QStringLiteral("\\\\src\\a.txt")), QStringLiteral("src/a.txt"));
}

TEST(ProjectPaths, RedactsCredentialLinesOnly)
{
    // Only the value may change: indentation, separator, quotes, a trailing comma and a carriage
    // return must survive, so the text stays readable in its own format. In a URL just the part
    // between the user's colon and the "@" is replaced, with or without a user name.
    const std::pair<const char *, const char *> cases[] = {
        { "API_KEY = abc", "API_KEY = [REDACTED]" },
        { "spring.datasource.password=abc", "spring.datasource.password=[REDACTED]" },
        { "monkey: 1", "monkey: [REDACTED]" }, // "key" inside the name
        { "  token:\tx y z", "  token:\t[REDACTED]" },
        { "DB_PASS=", "DB_PASS=" }, // empty value stays
        { "\"SECRET\": 1", "\"SECRET\": [REDACTED]" },
        { "name: web", "name: web" },
        { "PRIVATE_KEY=abc\r", "PRIVATE_KEY=[REDACTED]\r" },
        // Compose list items, plain and quoted.
        { "      - POSTGRES_PASSWORD=x", "      - POSTGRES_PASSWORD=[REDACTED]" },
        { "  - \"MYSQL_ROOT_PASSWORD=hunter2\"", "  - \"MYSQL_ROOT_PASSWORD=[REDACTED]\"" },
        { "  - NODE_ENV=production", "  - NODE_ENV=production" },
        { "export AWS_SECRET_ACCESS_KEY=abc123", "export AWS_SECRET_ACCESS_KEY=[REDACTED]" },
        { "    \"password\": \"x\",", "    \"password\": \"[REDACTED]\"," },
        { "  'api_token': 'abc'", "  'api_token': '[REDACTED]'" },
        { "DATABASE_URL=postgres://app:s3cret@db:5432/app",
            "DATABASE_URL=postgres://app:[REDACTED]@db:5432/app" },
        { "  url: redis://:pw@cache:6379", "  url: redis://:[REDACTED]@cache:6379" },
        { "see https://example.com/docs", "see https://example.com/docs" },
        { "image: postgres:16", "image: postgres:16" },
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(redactSecrets(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    // Each line is handled by itself: the value of SECRET ends at the line break, so "b=3" after
    // it is untouched.
    EXPECT_EQ(
        redactSecrets(QStringLiteral("a=1\nSECRET=2\nb=3")), QStringLiteral("a=1\nSECRET=[REDACTED]\nb=3"));
}

TEST(ProjectPaths, SlugsAndTechnologies)
{
    // "My App (v2)" is lowered, each run of other characters becomes one dash, and the dash left
    // by the closing bracket is trimmed. Names that leave nothing usable fall back to "project",
    // so the remote path never ends in an empty folder name.
    const std::pair<const char *, const char *> slugs[]
        = { { "My App (v2)", "my-app-v2" }, { "-.-", "project" }, { "-..-", "project" }, { "@@@", "project" },
              { "Api_Server-1.0", "api_server-1.0" }, { "项目", "project" } };
    for (const auto &[name, slug] : slugs)
        EXPECT_EQ(projectSlug(QString::fromUtf8(name)), QString::fromUtf8(slug)) << name;

    // A package.json below the top folder does not make the project Node.js, although
    // classification calls the same path relevant.
    EXPECT_EQ(
        detectTechStack({ QStringLiteral("web/package.json") }), QStringList { QStringLiteral("Unknown") });
    // A nested api/Dockerfile does count, unlike a nested package.json. The lists are compared
    // whole, so order and duplicates matter too.
    EXPECT_EQ(detectTechStack({ QStringLiteral("docker-compose.yml"), QStringLiteral("api/Dockerfile"),
                  QStringLiteral("package.json"), QStringLiteral("pnpm-lock.yaml"), QStringLiteral("pom.xml"),
                  QStringLiteral("go.mod"), QStringLiteral("requirements.txt"),
                  QStringLiteral("deploy/k8s/a.yaml") }),
        (QStringList { QStringLiteral("Docker Compose"), QStringLiteral("Docker"), QStringLiteral("Node.js"),
            QStringLiteral("pnpm"), QStringLiteral("Java/Maven"), QStringLiteral("Go"),
            QStringLiteral("Python"), QStringLiteral("Kubernetes/Helm") }));

    // Units step at 1024: 1023 is still bytes, 1536 / 1024 is 1.5, and 104858 bytes are just over
    // a tenth of a megabyte, which gives 3.1.
    EXPECT_EQ(formatSize(1023), QStringLiteral("1023 B"));
    EXPECT_EQ(formatSize(1536), QStringLiteral("1.5 KB"));
    EXPECT_EQ(formatSize(3 * 1048576 + 104858), QStringLiteral("3.1 MB"));
}

TEST(ProjectScan, LeavesOutIgnoredFoldersSecretsAndLinks)
{
    // A separate temporary directory, so the scan can reach these files only by following a link
    // out of the project.
    Folder outside(QStringLiteral("home"));
    outside.write(QStringLiteral(".ssh/id_rsa_backup"), "PRIVATE KEY MATERIAL");
    outside.write(QStringLiteral("notes/README.md"), "outside readme");

    Folder f;
    f.write(QStringLiteral("node_modules/lib/index.txt"));
    f.write(QStringLiteral(".env"), "SECRET=1");
    f.write(QStringLiteral(".env.example"), "SECRET=changeme\nPORT=3000");
    f.write(QStringLiteral("src/main.txt"), "hello");
    // Links out of the project, to a folder and to a file, and a named pipe.
    ASSERT_TRUE(QFile::link(outside.root + QStringLiteral("/.ssh"), f.root + QStringLiteral("/ssh")));
    ASSERT_TRUE(QFile::link(
        outside.root + QStringLiteral("/notes/README.md"), f.root + QStringLiteral("/README.md")));
    // Opening a pipe for reading blocks until someone writes to it, so a scan that treated it as a
    // file could hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.root + QStringLiteral("/pipe")).constData(), 0600), 0);

    const ScanResult result = scanProjectDirectory(f.root, fixed());
    ASSERT_TRUE(result.project) << result.error.toStdString();
    const ProjectContext &p = *result.project;
    // The pinned clock value followed by five pinned draws.
    EXPECT_EQ(p.id, QStringLiteral("project_1700000000123_bbbbb"));
    EXPECT_EQ(p.name, QStringLiteral("app"));
    EXPECT_EQ(paths(p), (QStringList { QStringLiteral(".env.example"), QStringLiteral("src/main.txt") }));
    // .env.example has 15 + 1 + 9 = 25 bytes and "hello" has 5. The size is that of the files on
    // disk, not of the redacted text.
    EXPECT_EQ(p.uploadBytes, 25 + 5);
    // node_modules and .env, plus the two links and the pipe.
    EXPECT_EQ(p.ignoredCount, 5);
    EXPECT_EQ(p.ignoredSensitiveFiles, QStringList { QStringLiteral(".env") });
    EXPECT_EQ(p.includedEnvExampleFiles, QStringList { QStringLiteral(".env.example") });
    // Must stop the test on a mismatch, as the next line indexes the list.
    ASSERT_EQ(p.relevantFiles.size(), 1);
    // Even a placeholder value in a template is redacted, while the harmless PORT line stays.
    EXPECT_EQ(p.relevantFiles[0].content, QStringLiteral("SECRET=[REDACTED]\nPORT=3000"));
    // The link is called README.md, a relevant name, so following it would have put its content
    // into the text.
    EXPECT_FALSE(p.contextText.contains(QStringLiteral("outside readme")));
    EXPECT_FALSE(p.contextText.contains(QStringLiteral("PRIVATE KEY")));
    EXPECT_EQ(p.defaultRemotePath, QStringLiteral("/opt/app"));
}

TEST(ProjectScan, ContentBudgetSizeLimitAndVanishedFiles)
{
    Folder f;
    f.write(QStringLiteral("README.md"), QByteArray(30000, 'a'));
    f.write(QStringLiteral("big/README.md"), QByteArray(50000, 'b')); // over 48 KiB: never read
    f.write(QStringLiteral("docs/guide.md"), QByteArray(30000, 'c'));
    f.write(QStringLiteral("docs/z.md"), "after the budget");
    ScanResult result = scanProjectDirectory(f.root, fixed());
    ASSERT_TRUE(result.project);

    // Walk order is the file system's: check by path.
    QList<ProjectFile> files = result.project->files;
    // The content budget is spent in list order, so the order has to be fixed for the expected
    // cut. Upper case sorts first: README.md, big/README.md, docs/guide.md, docs/z.md.
    std::sort(files.begin(), files.end(),
        [](const ProjectFile &a, const ProjectFile &b) { return a.relativePath < b.relativePath; });
    // A file that disappears before it is read is skipped, the rest go on.
    files.prepend({ QStringLiteral("Dockerfile"), f.root + QStringLiteral("/gone/Dockerfile"), 10 });
    const ProjectContext p = buildProjectContext(QStringLiteral("app"), files, 0, {}, fixed());
    // Of five entries, the vanished one, the one over the size limit and the one after the budget
    // contribute no content.
    ASSERT_EQ(p.relevantFiles.size(), 2);
    EXPECT_EQ(p.relevantFiles[0].path, QStringLiteral("README.md"));
    EXPECT_EQ(p.relevantFiles[0].content.size(), 30000);
    EXPECT_EQ(p.relevantFiles[1].path, QStringLiteral("docs/guide.md"));
    // README.md took 30000 of 42000 characters, so 12000 remain for this file. The marker comes on
    // top of the budget.
    EXPECT_EQ(
        p.relevantFiles[1].content, QString(12000, QLatin1Char('c')) + QStringLiteral("\n...[truncated]"));
    // Being left out of the contents does not take a file out of the upload: all five entries
    // count, even the vanished one.
    EXPECT_EQ(p.uploadFileCount, 5);
}

TEST(ProjectScan, ContextTextInBothLanguages)
{
    QList<ProjectFile> files;
    // Numbers are padded to three digits, so the names run from f000.txt to f129.txt. No name is
    // relevant, so the empty absolute path does no harm. The total is 130 * 2048 bytes, or 260.0
    // KB.
    for (int i = 0; i < 130; ++i)
        files.append({ QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), QString(), 2048 });
    ProjectContext en = buildProjectContext(
        QStringLiteral("My App (v2)"), files, 3, { QStringLiteral(".env") }, fixed(QStringLiteral("en-US")));
    const QStringList lines = en.contextText.split(QLatin1Char('\n'));
    const QStringList head {
        QStringLiteral("Local project directory context"),
        QStringLiteral("Project name: My App (v2)"),
        QStringLiteral("Suggested remote working directory: /opt/my-app-v2"),
        QStringLiteral("Detected tech stack: Unknown"),
        QStringLiteral("Uploadable files: 130 files, 260.0 KB"),
        QStringLiteral("Ignored entries: 3 files"),
        QStringLiteral(
            "Default ignored: .git, .idea, .vscode, node_modules, dist, build, target, .next, .turbo, "
            ".cache, coverage, vendor, .env, private key files"),
        QStringLiteral("Sensitive files excluded safely: .env"),
        QStringLiteral("Directory summary:"),
        QStringLiteral("- f000.txt (2.0 KB)"),
    };
    EXPECT_EQ(lines.mid(0, head.size()), head);
    // The last head line is already the first file, so the 120th file is 119 lines further on. The
    // list stops there, and the 10 others are only counted.
    EXPECT_EQ(lines[head.size() - 1 + 119], QStringLiteral("- f119.txt (2.0 KB)"));
    EXPECT_EQ(lines[head.size() + 119], QStringLiteral("... 10 more files not shown"));
    EXPECT_EQ(lines.mid(head.size() + 120),
        (QStringList { QStringLiteral("Deployment-relevant file contents:"),
            QStringLiteral(
                "No README, Dockerfile, Compose, package.json, pom.xml, or other deployment-relevant "
                "files were found.") }));
    EXPECT_EQ(uploadSummary(en, QStringLiteral("en-US")),
        QStringLiteral("My App (v2): 130 files, 260.0 KB -> /opt/my-app-v2"));

    // An empty project: the name is kept as written, but it has no usable slug characters, so the
    // remote path falls back to /opt/project. With no sensitive files, their line is missing
    // altogether.
    ProjectContext zh
        = buildProjectContext(QStringLiteral("站点"), {}, 0, {}, fixed(QStringLiteral("zh-CN")));
    EXPECT_EQ(zh.contextText,
        QStringLiteral(
            "本地项目目录上下文\n项目名: 站点\n建议远端工作目录: /opt/project\n识别技术栈: Unknown\n"
            "可上传文件: 0 个, 0 B\n已忽略条目: 0 个\n默认忽略: .git, .idea, .vscode, node_modules, "
            "dist, build, target, .next, .turbo, .cache, coverage, vendor, .env, 私钥文件\n目录摘要:\n"
            "- 未发现可上传文件\n部署相关文件内容:\n"
            "未发现 README、Dockerfile、Compose、package.json、pom.xml 等部署相关文件。"));

    // Relevant contents are fenced blocks separated by a blank line.
    ProjectContext withFiles = en;
    withFiles.relevantFiles = { { QStringLiteral("a.md"), QStringLiteral("A") },
        { QStringLiteral("b.md"), QStringLiteral("B") } };
    // The text is built anew from the fields, so the copied contextText plays no part. The leading
    // colon ties the blocks to the end of their heading, and nothing may follow the last fence.
    EXPECT_TRUE(buildContextText(withFiles, QStringLiteral("en-US"))
                    .endsWith(QStringLiteral(":\n### a.md\n```\nA\n```\n\n### b.md\n```\nB\n```")));
}

TEST(ProjectScan, StopsAtTheFileLimitAndReportsAMissingFolder)
{
    Folder f;
    // Spread over folders of 500 files each, so the limit has to hold across folders and not just
    // within one. The files are empty but still count.
    for (int i = 0; i < kFileLimit + 7; ++i)
        f.write(QStringLiteral("d%1/f%2").arg(i / 500).arg(i), QByteArray());
    // Atomic, so the count holds whichever thread reports the progress.
    std::atomic_int progressCalls = 0;
    ScanOptions options = fixed();
    options.progress = [&](int) { ++progressCalls; };
    const ScanResult result = scanProjectDirectory(f.root, options);
    ASSERT_TRUE(result.project);
    EXPECT_EQ(result.project->uploadFileCount, kFileLimit);
    EXPECT_GT(progressCalls.load(), 0);

    // Built from a longer list, the extra files count as ignored.
    QList<ProjectFile> many(kFileLimit + 10, ProjectFile { QStringLiteral("a"), QString(), 1 });
    // The 10 entries over the limit join the 2 already ignored, which gives 12. Equal paths are
    // not merged.
    const ProjectContext p = buildProjectContext(QStringLiteral("x"), many, 2, {}, fixed());
    EXPECT_EQ(p.uploadFileCount, kFileLimit);
    EXPECT_EQ(p.ignoredCount, 12);

    // A sibling of the project root that was never created: the scan must return an error text
    // instead of an empty project.
    const ScanResult missing = scanProjectDirectory(f.tmp.filePath(QStringLiteral("nope")), fixed());
    EXPECT_FALSE(missing.project);
    EXPECT_FALSE(missing.error.isEmpty());
}
