/*
 * Turns a local folder into the description an agent needs to deploy it. A scan walks the tree,
 * sorts paths by name into kept, ignored or secret, and hands the kept files to
 * buildProjectContext, which caps the list, sums sizes, reads and masks small deployment files,
 * guesses the technologies and renders the text. State lives first in one Walk and then in one
 * ProjectContext, whose text is rendered after the fields it prints. A scan cancelled during the
 * walk ends in an error, not in a partial project.
 */
#include "ProjectContext.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace corvane::agent::project {

namespace {

// Compared with the whole last segment of a path. ".env.example" is not in the list, so such a
// template is kept and later reported by isEnvTemplate.
const QStringList &secretNames()
{
    static const QStringList names { QStringLiteral(".env"), QStringLiteral(".env.local"),
        QStringLiteral(".env.development"), QStringLiteral(".env.production"), QStringLiteral("id_rsa"),
        QStringLiteral("id_ed25519"), QStringLiteral("id_ecdsa"), QStringLiteral("id_dsa"),
        QStringLiteral("known_hosts"), QStringLiteral(".npmrc"), QStringLiteral(".pypirc"),
        QStringLiteral(".netrc"), QStringLiteral(".git-credentials") };
    return names;
}

// Compared with the end of the last segment, so "server.pem" is secret whatever stands before the
// dot.
const QStringList &secretEndings()
{
    static const QStringList endings { QStringLiteral(".pem"), QStringLiteral(".key"), QStringLiteral(".p12"),
        QStringLiteral(".pfx"), QStringLiteral(".kdbx") };
    return endings;
}

// Files that are secret by their folder: a name as common as "config" is only one
// inside .ssh.
const QStringList &secretPaths()
{
    static const QStringList paths { QStringLiteral(".aws/credentials"), QStringLiteral(".ssh/config") };
    return paths;
}

// Prefixes of a lowercased relative path, so these folders count at the top of the project only:
// "docs/setup.md" matches and "app/docs/setup.md" does not. The trailing slash keeps "docs-old/"
// from matching.
const QStringList &deployFolders()
{
    static const QStringList folders { QStringLiteral("deploy/"), QStringLiteral("deployment/"),
        QStringLiteral("docker/"), QStringLiteral("docs/"), QStringLiteral("k8s/"),
        QStringLiteral("kubernetes/"), QStringLiteral("helm/"), QStringLiteral(".github/workflows/") };
    return folders;
}

// Empty parts are skipped, so "a/b/" gives "b"; an empty path or one made of slashes gives an
// empty string.
QString lastSegment(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return segments.isEmpty() ? QString() : segments.last();
}

// The labels of the context text, in the two languages the panel speaks.
struct Labels
{
    // Filled by position in labels(), so a new member needs its text at the same place in both
    // languages.
    const char *contextTitle, *projectName, *suggestedRemoteDir, *techStack, *uploadableFiles, *filesUnit,
        *ignoredEntries, *defaultIgnored, *privateKeyFiles, *ignoredSensitiveFiles, *includedEnvExamples,
        *directorySummary, *noUploadableFiles, *moreFiles, *deployRelevantFiles, *noDeployRelevantFiles,
        *uploadSummary;
};

const Labels &labels(const QString &language)
{
    static const Labels en { "Local project directory context", "Project name",
        "Suggested remote working directory", "Detected tech stack", "Uploadable files", "files",
        "Ignored entries", "Default ignored", "private key files", "Sensitive files excluded safely",
        "Included environment templates", "Directory summary", "- No uploadable files found",
        "... {count} more files not shown", "Deployment-relevant file contents",
        "No README, Dockerfile, Compose, package.json, pom.xml, or other deployment-relevant files were "
        "found.",
        "{name}: {count} files, {bytes} -> {path}" };
    static const Labels zh { "本地项目目录上下文", "项目名", "建议远端工作目录", "识别技术栈", "可上传文件",
        "个", "已忽略条目", "默认忽略", "私钥文件", "已安全排除的敏感文件", "已包含的环境变量模板",
        "目录摘要", "- 未发现可上传文件", "... 还有 {count} 个文件未展示", "部署相关文件内容",
        "未发现 README、Dockerfile、Compose、package.json、pom.xml 等部署相关文件。",
        "{name}: {count} 个文件, {bytes} -> {path}" };
    // Every language code other than "en-US", the empty one included, gets the Chinese texts.
    return language == QLatin1String("en-US") ? en : zh;
}

// The labels are UTF-8 bytes behind plain char pointers; reading them as Latin-1 would garble the
// Chinese ones.
QString L(const char *text)
{
    return QString::fromUtf8(text);
}

// Joins the time in milliseconds with five base-36 characters. A clock at 1000 and a random source
// that keeps returning 10 give "project_1000_aaaaa". Unlike deploymentKey, the result differs from
// scan to scan.
QString makeId(const ScanOptions &options)
{
    const qint64 ms = options.clock ? options.clock() : QDateTime::currentMSecsSinceEpoch();
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString id = QStringLiteral("project_%1_").arg(ms);
    for (int i = 0; i < 5; ++i) {
        const quint32 n = options.random ? options.random(36) : QRandomGenerator::global()->bounded(36u);
        // The remainder keeps the index inside the alphabet even when an injected random source
        // ignores its bound: 36 becomes 0.
        id += QLatin1Char(alphabet[n % 36]);
    }
    return id;
}

// The running state of one scan, shared by all levels of the recursion. The options are held by
// reference, so a Walk must not outlive the call that received them.
struct Walk
{
    const ScanOptions &options;
    QList<ProjectFile> files;
    int ignored = 0;
    QStringList secrets;

    // Once the limit is reached the loops of all open folders end. Entries not visited by then
    // were never classified, so they are missing from the ignored count.
    bool full() const { return files.size() >= kFileLimit; }
    // A null cancel flag means the scan cannot be cancelled.
    bool cancelled() const { return options.cancel && options.cancel->load(); }

    // Adds the files below one folder to the shared list and calls itself for subfolders. `folder`
    // is the real location on disk, while `parentPath` is the same place relative to the project
    // and empty at its root.
    void walk(const QString &folder, const QString &parentPath)
    {
        // Hidden entries have to be listed, or ".github" and ".env.example" would be missed on
        // Unix and secrets could not be reported. System brings in sockets, pipes and broken
        // links, which are counted below.
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext() && !full() && !cancelled()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            // At the root the parent is empty, so the join gives "/src" and normalizing makes it
            // "src"; one level down "src" and "a.cpp" give "src/a.cpp".
            const QString path = normalizePath(parentPath + QLatin1Char('/') + info.fileName());
            switch (classifyPath(path)) {
            case PathClass::IgnoredFolder:
                // The folder is not entered, so it counts as one entry however many files it
                // holds.
                ++ignored;
                continue;
            case PathClass::Secret:
                // The class comes from the name alone, so a folder with a secret name is reported
                // and skipped like a file.
                ++ignored;
                secrets.append(path);
                continue;
            case PathClass::Kept:
                break;
            }
            // Never through a link: what it points at may lie outside the project.
            if (info.isSymLink()) {
                ++ignored;
                continue;
            }
            if (info.isDir()) {
                walk(info.filePath(), path);
            } else if (info.isFile()) {
                files.append({ path, info.filePath(), info.size() });
                // Reported at each full hundred: 250 files give calls with 100 and 200, and fewer
                // than 100 files give none.
                if (options.progress && files.size() % 100 == 0)
                    options.progress(files.size());
            } else {
                ++ignored; // a socket, pipe or device: nothing to pack
            }
        }
    }
};

} // namespace

// Used both to classify paths and to tell the agent what was left out, so a change here shows up
// in the context text as well.
const QStringList &ignoredFolders()
{
    static const QStringList folders { QStringLiteral(".git"), QStringLiteral(".idea"),
        QStringLiteral(".vscode"), QStringLiteral("node_modules"), QStringLiteral("dist"),
        QStringLiteral("build"), QStringLiteral("target"), QStringLiteral(".next"), QStringLiteral(".turbo"),
        QStringLiteral(".cache"), QStringLiteral("coverage"), QStringLiteral("vendor") };
    return folders;
}

// Gives paths one form, with "/" between segments and none in front: "\src\a.c" becomes "src/a.c".
// A trailing slash stays.
QString normalizePath(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    qsizetype start = 0;
    while (start < path.size() && path[start] == QLatin1Char('/'))
        ++start;
    return path.mid(start);
}

// Looks at names only and never at the disk. Ignored folders are tested first and at any depth, so
// "vendor/id_rsa" is IgnoredFolder and does not appear among the sensitive files. The last segment
// takes part too, so a plain file named "build" is ignored as well.
PathClass classifyPath(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        if (ignoredFolders().contains(segment))
            return PathClass::IgnoredFolder;
    }
    // last() needs at least one segment; an empty path is kept.
    if (segments.isEmpty())
        return PathClass::Kept;
    const QString &last = segments.last();
    if (secretNames().contains(last))
        return PathClass::Secret;
    // Joins the last two segments, so "home/.ssh/config" is tested as ".ssh/config", while
    // "src/config" passes.
    if (segments.size() >= 2
        && secretPaths().contains(segments[segments.size() - 2] + QLatin1Char('/') + last))
        return PathClass::Secret;
    for (const QString &ending : secretEndings()) {
        if (last.endsWith(ending))
            return PathClass::Secret;
    }
    return PathClass::Kept;
}

// Accepts a template at any depth and in any case. The suffix test covers "prod.env.example", and
// the last one covers names with a part in between, such as ".env.local.example".
bool isEnvTemplate(const QString &path)
{
    const QString last = lastSegment(path).toLower();
    return last == QLatin1String(".env.example") || last == QLatin1String("env.example")
        || last.endsWith(QLatin1String(".env.example"))
        || (last.startsWith(QLatin1String(".env.")) && last.endsWith(QLatin1String(".example")));
}

// Decides whose contents are worth reading. Well-known names count in any folder, so
// "api/Dockerfile.dev" is relevant; other files need both a deployment folder at the top and a
// listed ending, so "docs/notes.md" is relevant and "src/notes.md" is not.
bool isDeployRelevant(const QString &path)
{
    static const QStringList names { QStringLiteral("readme.md"), QStringLiteral("dockerfile"),
        QStringLiteral("docker-compose.yml"), QStringLiteral("docker-compose.yaml"),
        QStringLiteral("compose.yml"), QStringLiteral("compose.yaml"), QStringLiteral("package.json"),
        QStringLiteral("pnpm-lock.yaml"), QStringLiteral("package-lock.json"), QStringLiteral("pom.xml"),
        QStringLiteral("build.gradle"), QStringLiteral("settings.gradle"), QStringLiteral("go.mod"),
        QStringLiteral("pyproject.toml"), QStringLiteral("requirements.txt"), QStringLiteral("values.yaml"),
        QStringLiteral("chart.yaml") };
    static const QStringList endings { QStringLiteral(".md"), QStringLiteral(".yml"), QStringLiteral(".yaml"),
        QStringLiteral(".json"), QStringLiteral(".toml"), QStringLiteral(".sh"), QStringLiteral(".txt"),
        QStringLiteral(".conf"), QStringLiteral(".env.example") };
    const QString last = lastSegment(path).toLower();
    if (names.contains(last) || last.startsWith(QLatin1String("readme."))
        || last.startsWith(QLatin1String("dockerfile.")) || isEnvTemplate(path))
        return true;
    const QString lower = path.toLower();
    for (const QString &folder : deployFolders()) {
        if (!lower.startsWith(folder))
            continue;
        for (const QString &ending : endings) {
            if (lower.endsWith(ending))
                return true;
        }
    }
    return false;
}

namespace {

// The value of a credential line without its quotes and the punctuation after it, so
// that `"password": "x",` keeps its shape: `"password": "[REDACTED]",`.
QString redactValue(const QString &value)
{
    qsizetype start = 0;
    qsizetype end = value.size();
    auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
    if (start < end && isQuote(value[start]))
        ++start;
    // For the value `"x",` the start is 1 and the end moves back from 4 to 2, so the opening quote
    // and the closing `",` remain around the mask.
    while (end > start
        && (isQuote(value[end - 1]) || value[end - 1] == QLatin1Char(',')
            || value[end - 1] == QLatin1Char(';') || value[end - 1].isSpace()))
        --end;
    if (end <= start)
        return value; // nothing but quotes: an empty value stays
    return value.left(start) + QStringLiteral("[REDACTED]") + value.mid(end);
}

} // namespace

// Works line by line and keeps everything but the masked values, so the agent still sees which
// settings exist. Each line is first searched for URLs with a password and then tested as a key
// with a value.
QString redactSecrets(const QString &text)
{
    // A key, perhaps quoted, perhaps dotted (spring.datasource.password), perhaps a list
    // item of a compose file ("- POSTGRES_PASSWORD=x", also quoted) or exported by a
    // shell script, then ":" or "=", then the value.
    static const QRegularExpression line(QStringLiteral(
        "^(\\s*(?:-\\s+[\"']?)?(?:export\\s+)?([\"']?)([A-Za-z0-9_.\\-]+)\\2\\s*[:=][ \\t]*)(.*?)(\\r?)$"));
    // Searched anywhere in the key and in any case, so "dbPassword" matches, and so does "monkey"
    // because it contains "key".
    static const QRegularExpression secretKey(
        QStringLiteral("KEY|TOKEN|SECRET|PASSWORD|PASS|PWD|PRIVATE|CREDENTIAL"),
        QRegularExpression::CaseInsensitiveOption);
    // user:password@ in any URL (postgres://, redis://, https://, amqp://...).
    static const QRegularExpression urlCredentials(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://[^\\s:/@'\"]*:)([^\\s@/'\"]+)@"));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &l : lines) {
        l.replace(urlCredentials, QStringLiteral("\\1[REDACTED]@"));
        const QRegularExpressionMatch m = line.match(l);
        // Group 3 is the key and group 4 the value. An empty value, as in a YAML line "password:"
        // that opens a nested block, leaves nothing to mask.
        if (!m.hasMatch() || m.capturedLength(4) == 0 || !secretKey.match(m.captured(3)).hasMatch())
            continue;
        const QString value = m.captured(4);
        if (value == QLatin1String("[REDACTED]"))
            continue;
        // Group 1 holds all that precedes the value, and group 5 the carriage return that
        // splitting a CRLF text at "\n" leaves behind.
        l = m.captured(1) + redactValue(value) + m.captured(5);
    }
    return lines.join(QLatin1Char('\n'));
}

// Guesses from file names alone, without opening a file. The result follows the order of the
// tests, not of the paths: "package.json" and "Dockerfile" give "Docker", "Node.js".
QStringList detectTechStack(const QStringList &paths)
{
    QStringList lower;
    lower.reserve(paths.size());
    for (const QString &p : paths)
        lower.append(p.toLower());
    auto any = [&](auto predicate) { return std::any_of(lower.begin(), lower.end(), predicate); };
    // Compares whole relative paths, so only a file at the project root counts: "web/package.json"
    // does not add Node.js, while the `any` tests also look into subfolders.
    auto top = [&](const char *name) { return lower.contains(QLatin1String(name)); };
    QStringList stack;
    if (any([](const QString &p) {
            return p.endsWith(QLatin1String("docker-compose.yml")) || p.endsWith(QLatin1String("compose.yml"))
                || p.endsWith(QLatin1String("docker-compose.yaml"))
                || p.endsWith(QLatin1String("compose.yaml"));
        }))
        stack.append(QStringLiteral("Docker Compose"));
    if (any([](const QString &p) {
            return p.endsWith(QLatin1String("dockerfile")) || p.contains(QLatin1String("/dockerfile"));
        }))
        stack.append(QStringLiteral("Docker"));
    if (top("package.json"))
        stack.append(QStringLiteral("Node.js"));
    if (top("pnpm-lock.yaml"))
        stack.append(QStringLiteral("pnpm"));
    if (top("pom.xml"))
        stack.append(QStringLiteral("Java/Maven"));
    if (top("go.mod"))
        stack.append(QStringLiteral("Go"));
    if (top("pyproject.toml") || top("requirements.txt"))
        stack.append(QStringLiteral("Python"));
    if (any([](const QString &p) {
            return p.contains(QLatin1String("k8s/")) || p.contains(QLatin1String("kubernetes/"))
                || p.contains(QLatin1String("helm/"));
        }))
        stack.append(QStringLiteral("Kubernetes/Helm"));
    // The list is never empty, so the technology line of the context text has a value.
    if (stack.isEmpty())
        stack.append(QStringLiteral("Unknown"));
    return stack;
}

// Makes a name fit for a folder on the host. "My App (v2)" is lowered, each run of other
// characters becomes one dash, "my-app-v2-", and the outer dashes go: "my-app-v2".
QString projectSlug(const QString &name)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9._-]+"));
    QString slug = name.toLower();
    slug.replace(other, QStringLiteral("-"));
    qsizetype start = 0, end = slug.size();
    while (start < end && slug[start] == QLatin1Char('-'))
        ++start;
    while (end > start && slug[end - 1] == QLatin1Char('-'))
        --end;
    slug = slug.mid(start, end - start);
    // A name without any allowed character ends up empty here. "." and ".." pass the pattern but
    // would make "/opt/.." out of the remote path.
    if (slug.isEmpty() || slug == QLatin1String(".") || slug == QLatin1String(".."))
        return QStringLiteral("project");
    return slug;
}

// Uses steps of 1024 with one decimal above bytes: 1023 gives "1023 B", 1536 gives "1.5 KB" and
// 1048576 gives "1.0 MB".
QString formatSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
}

// Placeholders are found by name, so each translation may order them freely. Twelve files of 1536
// bytes in all give "api: 12 files, 1.5 KB -> /opt/api" in English.
QString uploadSummary(const ProjectContext &project, const QString &language)
{
    QString text = L(labels(language).uploadSummary);
    text.replace(QStringLiteral("{name}"), project.name);
    text.replace(QStringLiteral("{count}"), QString::number(project.uploadFileCount));
    text.replace(QStringLiteral("{bytes}"), formatSize(project.uploadBytes));
    text.replace(QStringLiteral("{path}"), project.defaultRemotePath);
    return text;
}

// Reads the finished fields of the project and touches no file, so these must be filled before the
// call.
QString buildContextText(const ProjectContext &p, const QString &language)
{
    const Labels &t = labels(language);
    QStringList lines;
    // Empty lines are dropped here; the blank lines between file blocks survive because the blocks
    // are joined first and added as one piece.
    auto add = [&](const QString &line) {
        if (!line.isEmpty())
            lines.append(line);
    };
    add(L(t.contextTitle));
    add(L(t.projectName) + QStringLiteral(": ") + p.name);
    add(L(t.suggestedRemoteDir) + QStringLiteral(": ") + p.defaultRemotePath);
    add(L(t.techStack) + QStringLiteral(": ") + p.techStack.join(QStringLiteral(", ")));
    add(L(t.uploadableFiles) + QStringLiteral(": %1 ").arg(p.uploadFileCount) + L(t.filesUnit)
        + QStringLiteral(", ") + formatSize(p.uploadBytes));
    add(L(t.ignoredEntries) + QStringLiteral(": %1 ").arg(p.ignoredCount) + L(t.filesUnit));
    // ".env" and the private keys are named by hand because they are excluded as secrets and are
    // not in ignoredFolders().
    add(L(t.defaultIgnored) + QStringLiteral(": ") + ignoredFolders().join(QStringLiteral(", "))
        + QStringLiteral(", .env, ") + L(t.privateKeyFiles));
    if (!p.ignoredSensitiveFiles.isEmpty())
        add(L(t.ignoredSensitiveFiles) + QStringLiteral(": ")
            + p.ignoredSensitiveFiles.join(QStringLiteral(", ")));
    if (!p.includedEnvExampleFiles.isEmpty())
        add(L(t.includedEnvExamples) + QStringLiteral(": ")
            + p.includedEnvExampleFiles.join(QStringLiteral(", ")));
    add(L(t.directorySummary) + QStringLiteral(":"));
    if (p.files.isEmpty())
        add(L(t.noUploadableFiles));
    for (qsizetype i = 0; i < p.files.size() && i < kListedFiles; ++i)
        add(QStringLiteral("- %1 (%2)").arg(p.files[i].relativePath, formatSize(p.files[i].size)));
    // With 300 files, 120 are listed and this line speaks of the other 180.
    if (p.files.size() > kListedFiles)
        add(L(t.moreFiles)
                .replace(QStringLiteral("{count}"), QString::number(p.files.size() - kListedFiles)));
    add(L(t.deployRelevantFiles) + QStringLiteral(":"));
    if (p.relevantFiles.isEmpty()) {
        add(L(t.noDeployRelevantFiles));
    } else {
        QStringList blocks;
        for (const RelevantFile &f : p.relevantFiles)
            blocks.append(QStringLiteral("### %1\n```\n%2\n```").arg(f.path, f.content));
        add(blocks.join(QStringLiteral("\n\n")));
    }
    return lines.join(QLatin1Char('\n'));
}

ProjectContext buildProjectContext(QString name, QList<ProjectFile> files, int ignoredCount,
    QStringList ignoredSensitiveFiles, const ScanOptions &options)
{
    ProjectContext p;
    p.id = makeId(options);
    p.name = std::move(name);
    // A scan stops at the limit by itself, so this cuts lists built elsewhere. The surplus counts
    // as ignored: 5003 files leave 5000 and add 3.
    if (files.size() > kFileLimit) {
        ignoredCount += int(files.size() - kFileLimit);
        files.resize(kFileLimit);
    }
    p.files = std::move(files);
    p.uploadFileCount = int(p.files.size());
    p.ignoredCount = ignoredCount;
    p.ignoredSensitiveFiles = std::move(ignoredSensitiveFiles);

    QStringList paths;
    // Counts characters of masked text, whereas the limit for a single file is in bytes on disk.
    int used = 0;
    for (const ProjectFile &f : std::as_const(p.files)) {
        // Size, path and template are recorded before the tests below skip a file, so the totals
        // cover files whose contents are not read.
        p.uploadBytes += f.size;
        paths.append(f.relativePath);
        if (isEnvTemplate(f.relativePath))
            p.includedEnvExampleFiles.append(f.relativePath);
        if (used >= kContentBudget || f.size > kRelevantSizeLimit || !isDeployRelevant(f.relativePath))
            continue;
        QFile file(f.file);
        // The size is checked again on the open file: it may have grown since the walk.
        if (!file.open(QIODevice::ReadOnly) || file.size() > kRelevantSizeLimit)
            continue;
        // Masked before the cut below: a URL cut off in front of its "@" would no longer match the
        // credential pattern.
        QString content = redactSecrets(QString::fromUtf8(file.readAll()));
        // At least 1, since a used-up budget has already skipped the file above.
        const int remaining = kContentBudget - used;
        if (content.size() > remaining)
            content = content.left(remaining) + QStringLiteral("\n...[truncated]");
        // The marker counts too. With 41000 used, a text of 5000 is cut to 1000 plus 15 for the
        // marker, which makes 42015, so no later file is read.
        used += int(content.size());
        p.relevantFiles.append({ f.relativePath, content });
    }
    p.techStack = detectTechStack(paths);
    p.defaultRemotePath = QStringLiteral("/opt/") + projectSlug(p.name);
    // A scan later appends a hash of the folder's path; other callers get the bare slug.
    p.deploymentKey = projectSlug(p.name);
    p.contextText = buildContextText(p, options.language);
    return p;
}

// Checks the folder, walks it and builds the project. A result holds either a project or an error,
// and the walk does not start when the folder is missing, is not a folder or cannot be read.
ScanResult scanProjectDirectory(const QString &directory, const ScanOptions &options)
{
    const QFileInfo root(directory);
    if (!root.exists() || !root.isDir())
        return { std::nullopt, QDir::toNativeSeparators(directory) + QStringLiteral(": not a folder") };
    if (!root.isReadable() || !QDir(directory).isReadable())
        return { std::nullopt, QDir::toNativeSeparators(directory) + QStringLiteral(": permission denied") };
    Walk walk { options, {}, 0, {} };
    // The absolute path goes into each ProjectFile, so packing the files later does not depend on
    // the working directory.
    walk.walk(root.absoluteFilePath(), QString());
    // The walk just ends early when cancelled, so the flag is read again here; otherwise a partial
    // list would pass for the whole folder.
    if (walk.cancelled())
        return { std::nullopt, QStringLiteral("cancelled") };
    // Empty for a path that ends in a slash, such as the root "/".
    QString name = root.fileName();
    if (name.isEmpty())
        name = QStringLiteral("project");
    ProjectContext project = buildProjectContext(
        std::move(name), std::move(walk.files), walk.ignored, std::move(walk.secrets), options);
    // Two local folders of the same name are two projects: neither replaces what the
    // other deployed.
    const QString canonical
        = root.canonicalFilePath().isEmpty() ? root.absoluteFilePath() : root.canonicalFilePath();
    // The first 16 hex digits of the hash tell such folders apart, and the canonical path gives a
    // folder reached through a link the same key. Only the key changes: the suggested remote path,
    // already printed in the context text, stays "/opt/" plus the slug.
    project.deploymentKey += QLatin1Char('-')
        + QString::fromLatin1(
            QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    return { std::move(project), {} };
}

} // namespace corvane::agent::project
