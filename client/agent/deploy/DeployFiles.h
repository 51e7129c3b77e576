#pragma once

// What travels with a project's archive to the host: where it goes (a private staging
// folder the host makes fresh for each deployment, the target under /opt and its
// fallback under /tmp), the manifest the agent reads, and the two shell scripts that
// check the host's tools and extract the archive.

#include "client/agent/project/ProjectContext.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvane::agent::deploy {

inline constexpr const char *kStagingRoot = "/tmp/tolvern-deploy";
// The staging folder is made by `mktemp -d` on the host (mode 0700, a name nobody can
// know in advance): a fixed path in /tmp could be made beforehand by another user of
// the host, who would then own what the deployment uploads and runs.
inline constexpr const char *kStagingTemplate = "/tmp/tolvern-deploy.XXXXXXXXXX";
inline constexpr const char *kMarkerFolder = ".tolvern";
inline constexpr const char *kManifestName = "deploy-manifest.json";
inline constexpr const char *kEnvCheckName = "deploy-env-check.sh";
inline constexpr const char *kExtractName = "extract-project.sh";
inline constexpr const char *kExtractedLine = "Extracted Corvane project to";
// Inside the marker folder: the key of the project that made the target.
inline constexpr const char *kKeyFileName = "deployment-key";
// Beside the scripts in the staging folder: what the extraction printed and its exit
// status, for a caller that runs it in the background.
inline constexpr const char *kExtractLogName = "extract.log";
inline constexpr const char *kExtractStatusName = "extract.status";

// Joins with exactly one "/" between the parts.
QString joinRemote(const QString &left, const QString &right);
// The command that makes a fresh staging folder on the host and prints its path.
QString makeStagingCommand();
// The path `makeStagingCommand` printed, when the output holds exactly one plausible one.
std::optional<QString> stagingFolderFrom(const QString &output);
// Starts the extract script of `stagingFolder` in the background and returns at once;
// the script writes its output and exit status beside itself.
QString startExtractCommand(const QString &stagingFolder);
// Waits on the host up to `seconds` for the extraction to end; prints the status line
// (kStatusPrefix and the exit status) and the script's output once it has.
QString waitExtractCommand(const QString &stagingFolder, int seconds);
inline constexpr const char *kStatusPrefix = "CORVANE_EXTRACT_STATUS=";
QString fallbackTarget(const ProjectContext &project);
// A word for a POSIX shell: in single quotes, each "'" written as '\''.
QString shellQuote(const QString &text);

// `generatedAt`: ISO 8601 UTC.
QByteArray deployManifest(const ProjectContext &project, const QString &generatedAt);
QByteArray envCheckScript();

struct ExtractScriptInput
{
    QString archiveName;
    bool compressed = true;
    qint64 archiveBytes = 0; // the size the uploaded archive must have
    QString primaryTarget;
    QString fallbackTarget;
    // Names this project in the marker of the targets it makes; only a target with this
    // key is ever emptied.
    QString deploymentKey;
};
QByteArray extractScript(const ExtractScriptInput &input);

} // namespace corvane::agent::deploy
