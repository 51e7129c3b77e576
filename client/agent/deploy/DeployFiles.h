#pragma once

// What travels with a project's archive to the host: where it goes (the staging folder,
// the target under /opt and its fallback under /tmp), the manifest the agent reads, and
// the two shell scripts that check the host's tools and extract the archive.

#include "client/agent/project/ProjectContext.h"

#include <QByteArray>
#include <QString>

namespace corvane::agent::deploy {

inline constexpr const char *kStagingRoot = "/tmp/tolvern-deploy";
inline constexpr const char *kMarkerFolder = ".tolvern";
inline constexpr const char *kManifestName = "deploy-manifest.json";
inline constexpr const char *kEnvCheckName = "deploy-env-check.sh";
inline constexpr const char *kExtractName = "extract-project.sh";
inline constexpr const char *kExtractedLine = "Extracted Corvane project to";

// Joins with exactly one "/" between the parts.
QString joinRemote(const QString &left, const QString &right);
QString stagingFolder(const ProjectContext &project);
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
};
QByteArray extractScript(const ExtractScriptInput &input);

} // namespace corvane::agent::deploy
