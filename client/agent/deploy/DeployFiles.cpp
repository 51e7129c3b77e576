/*
 * Builds the texts that a deployment sends to the host: remote paths, shell commands, the JSON
 * manifest and two shell scripts. The flow starts with the command that makes a staging folder,
 * whose printed path is checked before it is used in the start and wait commands. The extract
 * script and the wait command share a status file: the script writes it when it exits, and the
 * wait command polls for it and prints it with the log. Values that vary go into shell text
 * through shellQuote. Nothing here runs a command or touches a file; the functions only return
 * strings and bytes.
 */
#include "DeployFiles.h"

#include "client/core/json/Json.h"

#include <QRegularExpression>

namespace corvane::agent::deploy {

namespace {

// Starts from an explicit array, so an empty list is written to the manifest as [] and not as
// null.
Json stringList(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &s : list)
        array.push_back(toStd(s));
    return array;
}

} // namespace

// Only the slashes at the seam are dropped, those inside either part stay: "/opt/app//" and "/x"
// give "/opt/app/x". A left part that is empty or just "/" gives a path from the root, and an
// empty right part leaves a trailing "/".
QString joinRemote(const QString &left, const QString &right)
{
    QString l = left;
    while (l.endsWith(QLatin1Char('/')))
        l.chop(1);
    qsizetype start = 0;
    while (start < right.size() && right[start] == QLatin1Char('/'))
        ++start;
    return l + QLatin1Char('/') + right.mid(start);
}

// The folder name is chosen on the host, so it is known only from the printed answer. The pattern
// in stagingFolderFrom spells out the same prefix and the ten characters that stand for the X's in
// kStagingTemplate; the two must change together.
QString makeStagingCommand()
{
    return QStringLiteral("mktemp -d ") + shellQuote(QString::fromLatin1(kStagingTemplate));
}

std::optional<QString> stagingFolderFrom(const QString &output)
{
    // mktemp replaces the X's with letters and digits only; anything else is not its
    // answer (a login banner, an error) and must not become a path the scripts use.
    static const QRegularExpression path(QStringLiteral("^/tmp/tolvern-deploy\\.[A-Za-z0-9]{10}$"));
    std::optional<QString> found;
    // Lines are checked one by one and trimmed first, so a carriage return from the terminal or a
    // banner around the answer does not spoil the match.
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!path.match(trimmed).hasMatch())
            continue;
        // A second matching line makes the answer ambiguous, even when it repeats the same path,
        // and the caller then gets nothing rather than a guess.
        if (found)
            return std::nullopt;
        found = trimmed;
    }
    return found;
}

QString startExtractCommand(const QString &stagingFolder)
{
    // Every stream is redirected, so the request returns while the script runs on; nohup
    // keeps it running when the channel that started it closes.
    return QStringLiteral("nohup sh %1 > %2 2>&1 < /dev/null &")
        .arg(shellQuote(joinRemote(stagingFolder, QString::fromLatin1(kExtractName))),
            shellQuote(joinRemote(stagingFolder, QString::fromLatin1(kExtractLogName))));
}

// Polls once a second and stops as soon as the status file is not empty, or after `seconds`
// rounds. The test is for content and not mere existence, because the shell creates the file
// before printf has written into it. A finished run with status 0 prints
// "CORVANE_EXTRACT_STATUS=0" and then the log; a run that is still going prints nothing, which
// uploadProject reads as "ask again".
QString waitExtractCommand(const QString &stagingFolder, int seconds)
{
    const QString status = shellQuote(joinRemote(stagingFolder, QString::fromLatin1(kExtractStatusName)));
    const QString log = shellQuote(joinRemote(stagingFolder, QString::fromLatin1(kExtractLogName)));
    // One arg call with all four values fills the places in a single pass, so a "%1" inside a path
    // is not taken for a place of its own. The "%s" after %4 is left for printf.
    return QStringLiteral("i=0; while [ ! -s %1 ] && [ $i -lt %3 ]; do sleep 1; i=$((i+1)); done; "
                          "if [ -s %1 ]; then printf '%4%s\\n' \"$(cat %1)\"; cat %2; fi")
        .arg(status, log, QString::number(seconds), QString::fromLatin1(kStatusPrefix));
}

// Keeps the folder name of the wanted target and changes only its parent: "/opt/my-app" gives
// "/tmp/tolvern-deploy/my-app". The project's name is used when the remote path has no segment, as
// with an empty path or "/".
QString fallbackTarget(const ProjectContext &project)
{
    const QStringList segments = project.defaultRemotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString last = segments.isEmpty() ? project.name : segments.last();
    return QString::fromLatin1(kStagingRoot) + QLatin1Char('/') + last;
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the word, adds an escaped quote and opens the word again. For example, it's becomes 'it'\''s',
// and an empty text becomes '', which is still one argument.
QString shellQuote(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The manifest holds the wanted target and the fallback, not the folder finally used, since it is
// written before the extract script has chosen one. That choice is recorded on the host in
// deploy-target.env beside the manifest.
QByteArray deployManifest(const ProjectContext &project, const QString &generatedAt)
{
    Json manifest = Json::object();
    manifest["schemaVersion"] = 1;
    manifest["generatedAt"] = toStd(generatedAt);
    Json p = Json::object();
    p["name"] = toStd(project.name);
    p["remotePath"] = toStd(project.defaultRemotePath);
    p["fallbackRemotePath"] = toStd(fallbackTarget(project));
    p["uploadFileCount"] = project.uploadFileCount;
    p["uploadBytes"] = project.uploadBytes;
    p["ignoredCount"] = project.ignoredCount;
    p["ignoredSensitiveFiles"] = stringList(project.ignoredSensitiveFiles);
    p["includedEnvExampleFiles"] = stringList(project.includedEnvExampleFiles);
    p["techStack"] = stringList(project.techStack);
    manifest["project"] = std::move(p);
    Json files = Json::array();
    // Each inner pair starts with a string, which makes the JSON library build an object with the
    // two keys and not an array of arrays.
    for (const ProjectFile &f : project.files)
        files.push_back(
            Json { { "path", toStd(project::normalizePath(f.relativePath)) }, { "size", f.size } });
    manifest["files"] = std::move(files);
    manifest["deploymentHints"] = Json::array({
        "Use this directory as the remote project root.",
        "Inspect README, Dockerfile, compose files, package.json, pom.xml, and deploy scripts before running "
        "commands.",
        "Check required tools such as docker, docker compose, node, pnpm, java, maven, nginx, and systemd "
        "before "
        "deployment.",
        "If a required tool is missing, install it when permitted or explain the exact command the user must "
        "run.",
        "Prefer /opt/<project> as the deployment directory. If /opt is not writable, fall back to "
        "/tmp/tolvern-deploy/<project>.",
        "Real .env files and private keys are intentionally excluded from the uploaded source archive. Use "
        "included "
        "*.env.example templates to create production environment files on the server.",
    });
    manifest["helperScripts"] = Json::array({ kEnvCheckName, kExtractName });
    // The replacement handler keeps a name with broken UTF-8 from throwing here.
    return QByteArray::fromStdString(manifest.dump(2, ' ', false, Json::error_handler_t::replace)) + '\n';
}

// The script runs with `set -u` but without `-e`, so a missing tool is reported and the checks
// after it still run. Compose is looked for only when docker exists, first as docker's own
// subcommand and then as the separate docker-compose program.
QByteArray envCheckScript()
{
    return QByteArrayLiteral(R"SH(#!/usr/bin/env sh
set -u

check_cmd() {
  if command -v "$1" >/dev/null 2>&1; then
    printf '[ok] %s: ' "$1"
    output=$(sh -c "$2" 2>/dev/null) || true
    printf '%s\n' "$output" | head -n 1
  else
    printf '[missing] %s\n' "$1"
  fi
}

echo "Corvane deploy environment check"
echo "host: $(hostname 2>/dev/null || uname -n 2>/dev/null || echo unknown)"
echo "user: $(id -un 2>/dev/null || echo unknown)"
echo "cwd: $(pwd)"
echo ""

check_cmd docker "docker --version"
if command -v docker >/dev/null 2>&1; then
  if compose_version=$(docker compose version 2>/dev/null); then
    printf '[ok] docker compose: '
    printf '%s\n' "$compose_version" | head -n 1
  elif command -v docker-compose >/dev/null 2>&1; then
    check_cmd docker-compose "docker-compose --version"
  else
    echo "[missing] docker compose"
  fi
fi
check_cmd node "node --version"
check_cmd npm "npm --version"
check_cmd pnpm "pnpm --version"
check_cmd java "java -version"
check_cmd mvn "mvn --version"
check_cmd tar "tar --version"
check_cmd gzip "gzip --version"
check_cmd nginx "nginx -v"
check_cmd systemctl "systemctl --version"
)SH");
}

// Fills a script template whose @NAME@ places are replaced at the end. The script checks size,
// tools and archive before it chooses a target, and chooses before it deletes, so a bad upload
// leaves an earlier deployment in place. With /opt/app taken by something else it tries
// /opt/app-corvane, then /opt/app-corvane-2 and so on up to -50, and after that the same series
// for the fallback. The marker folder survives the clearing, and its key lets the next deployment
// of the project reuse the folder.
QByteArray extractScript(const ExtractScriptInput &in)
{
    // The target is replaced only when an earlier deployment of this same project made
    // it (the key in its marker folder says so). A folder of that name holding anything
    // else (a real /opt/cni, a user's own files) is left exactly as it is and the project
    // goes next to it under a new name, which the script announces.
    QString s = QStringLiteral(R"SH(#!/usr/bin/env sh
set -eu

SCRIPT_DIR=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
ARCHIVE="$SCRIPT_DIR/"@ARCHIVE_NAME@
ARCHIVE_BYTES=@ARCHIVE_BYTES@
DEPLOYMENT_KEY=@KEY@
PRIMARY_TARGET_DIR=@PRIMARY@
FALLBACK_TARGET_DIR=@FALLBACK@
MARKER_DIR=@MARKER@
KEY_FILE="$MARKER_DIR/@KEY_FILE@"

# The outcome, for a caller that started this script in the background and waits for
# it to end: the exit status, written when the script ends however it ends.
trap 'status=$?; printf "%s\n" "$status" > "$SCRIPT_DIR/@STATUS_FILE@" 2>/dev/null || true' EXIT

if [ ! -f "$ARCHIVE" ]; then
  echo "Archive not found: $ARCHIVE" >&2
  exit 1
fi
# An upload that broke off leaves a short archive: it is refused before the target
# is touched.
ACTUAL_BYTES=$(wc -c < "$ARCHIVE" | tr -d ' ')
if [ "$ACTUAL_BYTES" != "$ARCHIVE_BYTES" ]; then
  echo "Archive is incomplete ($ACTUAL_BYTES of $ARCHIVE_BYTES bytes): $ARCHIVE" >&2
  exit 1
fi
if ! command -v tar >/dev/null 2>&1; then
  echo "tar is not installed on this host; install tar, then run this script again: $0" >&2
  exit 1
fi
@GZIP_CHECK@

is_empty_dir() {
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    if [ -e "$entry" ] || [ -L "$entry" ]; then
      return 1
    fi
  done
  return 0
}

# Whether this deployment may use the folder $1: it does not exist yet, or it is a
# real folder (not a link) of this user that is empty or carries this project's key.
is_ours() {
  if [ -L "$1" ]; then
    return 1
  fi
  if [ ! -e "$1" ]; then
    return 0
  fi
  if [ ! -d "$1" ] || [ ! -O "$1" ]; then
    return 1
  fi
  if [ -f "$1/$KEY_FILE" ] && [ ! -L "$1/$MARKER_DIR" ] && [ ! -L "$1/$KEY_FILE" ]; then
    found=
    IFS= read -r found < "$1/$KEY_FILE" || true
    if [ "$found" = "$DEPLOYMENT_KEY" ]; then
      return 0
    fi
  fi
  is_empty_dir "$1"
}

# The first of $1, $1-corvane, $1-corvane-2, ... this deployment may use.
choose_target() {
  candidate="$1"
  n=0
  while ! is_ours "$candidate"; do
    n=$((n + 1))
    if [ "$n" -gt 50 ]; then
      return 1
    fi
    if [ "$n" -eq 1 ]; then
      candidate="$1-corvane"
    else
      candidate="$1-corvane-$n"
    fi
  done
  printf '%s\n' "$candidate"
}

# Picks a target under $1 and creates it; fails when neither works.
prepare_target() {
  chosen=$(choose_target "$1") || return 1
  mkdir -p "$chosen" 2>/dev/null || return 1
  [ -w "$chosen" ] || return 1
  TARGET_DIR="$chosen"
  if [ "$TARGET_DIR" != "$1" ]; then
    echo "Kept $1 as it is: it holds files that no deployment of this project put there; using $TARGET_DIR instead"
  fi
}

TARGET_DIR=
if ! prepare_target "$PRIMARY_TARGET_DIR"; then
  echo "Primary target is not writable, fallback to $FALLBACK_TARGET_DIR"
  if ! prepare_target "$FALLBACK_TARGET_DIR"; then
    echo "No usable target folder at $PRIMARY_TARGET_DIR or $FALLBACK_TARGET_DIR" >&2
    exit 1
  fi
fi

# Only a folder this project made (or an empty one) gets here: its earlier files go,
# the marker folder stays.
for entry in "$TARGET_DIR"/* "$TARGET_DIR"/.[!.]* "$TARGET_DIR"/..?*; do
  if [ ! -e "$entry" ] && [ ! -L "$entry" ]; then
    continue
  fi
  if [ "$(basename -- "$entry")" = "$MARKER_DIR" ]; then
    continue
  fi
  rm -rf -- "$entry"
done

tar @TAR_FLAGS@ "$ARCHIVE" -C "$TARGET_DIR"

mkdir -p "$TARGET_DIR/$MARKER_DIR"
cp "$SCRIPT_DIR/@MANIFEST@" "$TARGET_DIR/$MARKER_DIR/"
cp "$SCRIPT_DIR/@ENV_CHECK@" "$TARGET_DIR/$MARKER_DIR/"
printf 'TARGET_DIR=%s\n' "$TARGET_DIR" > "$TARGET_DIR/$MARKER_DIR/deploy-target.env"
printf '%s\n' "$DEPLOYMENT_KEY" > "$TARGET_DIR/$KEY_FILE"
echo "@EXTRACTED@ $TARGET_DIR"
)SH");
    // tar -t reads the whole stream, so a damaged archive is found before anything of
    // the target is deleted.
    const QString gzipCheck = in.compressed
        ? QStringLiteral(R"SH(if ! command -v gzip >/dev/null 2>&1; then
  echo "gzip is not installed on this host; install gzip, then run this script again: $0" >&2
  exit 1
fi
if ! tar -tzf "$ARCHIVE" >/dev/null 2>&1; then
  echo "Archive is damaged: $ARCHIVE" >&2
  exit 1
fi)SH")
        : QStringLiteral(R"SH(if ! tar -tf "$ARCHIVE" >/dev/null 2>&1; then
  echo "Archive is damaged: $ARCHIVE" >&2
  exit 1
fi)SH");
    s.replace(QStringLiteral("@GZIP_CHECK@"), gzipCheck);
    // The shellQuote results bring their own quotes, so their places in the template stand outside
    // double quotes. The fixed names further down are put in bare, because their places already
    // stand inside double quotes.
    s.replace(QStringLiteral("@ARCHIVE_NAME@"), shellQuote(in.archiveName));
    // Compared as text with the output of wc, from which the script strips the blanks, so it must
    // be a plain decimal number without separators.
    s.replace(QStringLiteral("@ARCHIVE_BYTES@"), QString::number(in.archiveBytes));
    s.replace(QStringLiteral("@PRIMARY@"), shellQuote(in.primaryTarget));
    s.replace(QStringLiteral("@FALLBACK@"), shellQuote(in.fallbackTarget));
    // Depends on the same flag as the check chosen above: a compressed archive is tested and
    // unpacked with z, a plain one without it, and only the first needs gzip on the host.
    s.replace(QStringLiteral("@TAR_FLAGS@"), in.compressed ? QStringLiteral("-xzf") : QStringLiteral("-xf"));
    s.replace(QStringLiteral("@MARKER@"), shellQuote(QString::fromLatin1(kMarkerFolder)));
    // The closing @ belongs to the searched text, so this does not touch @KEY_FILE@.
    s.replace(QStringLiteral("@KEY@"), shellQuote(in.deploymentKey));
    s.replace(QStringLiteral("@KEY_FILE@"), QString::fromLatin1(kKeyFileName));
    s.replace(QStringLiteral("@STATUS_FILE@"), QString::fromLatin1(kExtractStatusName));
    s.replace(QStringLiteral("@MANIFEST@"), QString::fromLatin1(kManifestName));
    s.replace(QStringLiteral("@ENV_CHECK@"), QString::fromLatin1(kEnvCheckName));
    // This line ends a successful run, and uploadProject finds the target folder by it. The
    // patterns there repeat this wording, and that of the "Kept ... as it is: " line, as literals
    // of their own, so a change here must be made there too.
    s.replace(QStringLiteral("@EXTRACTED@"), QString::fromLatin1(kExtractedLine));
    return s.toUtf8();
}

} // namespace corvane::agent::deploy
