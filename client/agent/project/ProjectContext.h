#pragma once

// A local project folder handed to the agent: which of its files travel (build output,
// tool folders and secrets stay home), the contents that matter for deploying it
// (masked), the technologies it uses, where it should live on the host, and the one
// context text that describes all of this to the agent. The scan runs on a worker
// thread; nothing here touches a widget or an object of the main thread.

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace corvane::agent {

struct ProjectFile
{
    QString relativePath; // "/"-separated, relative to the project folder
    QString file; // the local file, read again when the project is packed
    qint64 size = 0;
    bool operator==(const ProjectFile &) const = default;
};

struct RelevantFile
{
    QString path;
    QString content;
    bool operator==(const RelevantFile &) const = default;
};

struct ProjectContext
{
    QString id;
    QString name;
    QList<ProjectFile> files;
    int uploadFileCount = 0;
    qint64 uploadBytes = 0;
    int ignoredCount = 0;
    QStringList ignoredSensitiveFiles;
    QStringList includedEnvExampleFiles;
    QList<RelevantFile> relevantFiles;
    QStringList techStack;
    QString defaultRemotePath;
    QString contextText;
    // Stays the same for every scan of the same local folder (unlike `id`): a target on
    // a host that carries it was made by a deployment of this project.
    QString deploymentKey;
};

namespace project {

inline constexpr int kFileLimit = 5000;
inline constexpr qint64 kRelevantSizeLimit = 49152;
inline constexpr int kContentBudget = 42000;
inline constexpr int kListedFiles = 120;

const QStringList &ignoredFolders();

QString normalizePath(QString path);
enum class PathClass { Kept, IgnoredFolder, Secret };
PathClass classifyPath(const QString &path);
bool isEnvTemplate(const QString &path);
bool isDeployRelevant(const QString &path);
// Masks the values of lines whose key looks like a credential (API_KEY = ..., token: ...).
QString redactSecrets(const QString &text);
QStringList detectTechStack(const QStringList &paths);
QString projectSlug(const QString &name);
QString formatSize(qint64 bytes);
// "{name}: {count} files, {bytes} -> {path}" in the given language ("zh-CN" / "en-US").
QString uploadSummary(const ProjectContext &project, const QString &language);

struct ScanOptions
{
    QString language = QStringLiteral("zh-CN");
    // Called from the scanning thread with the number of files collected so far.
    std::function<void(int files)> progress;
    const std::atomic_bool *cancel = nullptr;
    std::function<qint64()> clock; // milliseconds; default: the system clock
    std::function<quint32(quint32 bound)> random; // default: the system generator
};

struct ScanResult
{
    std::optional<ProjectContext> project;
    QString error; // set when the folder could not be read at all
};

// Walks `directory` depth-first in the order the file system lists entries. Symbolic
// links are never followed nor packed (a link to ~/.ssh inside a project must not send
// a key anywhere), and neither are sockets, pipes or devices: they count as ignored.
ScanResult scanProjectDirectory(const QString &directory, const ScanOptions &options = {});

// The common end of every scan: limits, relevant contents, technologies, target and text.
ProjectContext buildProjectContext(QString name, QList<ProjectFile> files, int ignoredCount,
    QStringList ignoredSensitiveFiles, const ScanOptions &options = {});

QString buildContextText(const ProjectContext &project, const QString &language);

} // namespace project
} // namespace corvane::agent
