/*
 * Attaches local project folders to the chat and, after an explicit confirmation, packs them,
 * uploads them to an SSH host and extracts them there. A folder is scanned on a worker thread and
 * becomes a tag on the chat input; the tags still present decide what is deployed.
 * requestDeployment asks the user, arms a one-time flag and sends a message; prepareDeployment
 * consumes that flag, makes sure there is a connection and a terminal, and runs uploadProject for
 * one project after another. Its result carries the text that describes the upload and the
 * terminal to go on in. The coroutines suspend often, so they hold a QPointer to the object and
 * test it when they resume.
 */
#include "Deployment.h"

#include "DeployFiles.h"
#include "ProjectArchive.h"

#include "client/core/async/Background.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/sessions/terminal/TerminalBindingStore.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

namespace corvane::agent::deploy {

namespace {

// Interval of Ticker, which gives about ten status updates a second.
constexpr int kProgressMs = 100;
// Lost replies in a row after which the extraction counts as unconfirmed.
constexpr int kWaitFailures = 3;

// Progress of work on a worker thread, read by a timer of the main thread: the worker
// never calls into an object of the main thread, which may be gone by then.
struct Progress
{
    // The two numbers are atomic and can be read without the lock. The path is a string, so it is
    // read and written only under the mutex.
    std::atomic_int current { 0 };
    std::atomic_int total { 0 };
    QMutex mutex;
    QString path;

    // `current` is stored last: the packing status is shown only once it is above zero, and by
    // then a total and a path have been stored too. A reader may still combine values of two
    // neighbouring calls, which matters little for a progress line.
    void set(int c, int t, const QString &p)
    {
        QMutexLocker lock(&mutex);
        path = p;
        total = t;
        current = c;
    }
    QString currentPath()
    {
        QMutexLocker lock(&mutex);
        return path;
    }
};

// Calls `update` every few milliseconds while it lives.
class Ticker
{
public:
    // The first call comes one interval after construction, so a caller that wants text at once
    // shows it itself. The timer needs the event loop of the thread that creates it, and
    // destroying it ends the connection and with it the calls.
    explicit Ticker(std::function<void()> update)
    {
        m_timer.setInterval(kProgressMs);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(update));
        m_timer.start();
    }

private:
    QTimer m_timer;
};

// Clears the deploying flag however the preparation ends.
struct DeployingScope
{
    // A copy of the panel's callback, so the destructor does not depend on the object that started
    // the deployment. It may be empty, and then the scope does nothing.
    std::function<void(bool)> set;
    explicit DeployingScope(std::function<void(bool)> s)
        : set(std::move(s))
    {
        if (set)
            set(true);
    }
    ~DeployingScope()
    {
        if (set)
            set(false);
    }
};

// Looks for a text field "output" first in the data, then in the raw reply, and falls back to the
// info text. A field that is present but empty still counts as the answer, so a command that
// printed nothing gives an empty string and not the info.
QString envelopeOutput(const api::ApiEnvelope &reply)
{
    for (const Json *source : { &reply.data, &reply.raw }) {
        if (source->is_object() && source->contains("output") && (*source)["output"].is_string())
            return fromStd((*source)["output"].get<std::string>());
    }
    return reply.info;
}

} // namespace

// `host` is used without a null check and must be set; `binding` and `language` may be null. The
// cancel flag is held by a shared pointer because the worker jobs keep a reference of their own
// and can outlive this object.
LocalProjects::LocalProjects(DeployHost *host, TerminalBindingStore *binding, const LanguageStore *language,
    DeployPanel panel, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_binding(binding)
    , m_language(language)
    , m_panel(std::move(panel))
    , m_cancel(std::make_shared<std::atomic_bool>(false))
{
}

LocalProjects::~LocalProjects()
{
    // A scan or packing still running on a worker stops at its next file.
    m_cancel->store(true);
}

// Without a language store the key itself serves as the template, so messages still show
// something.
QString LocalProjects::t(const QString &key, const std::vector<std::pair<QString, QString>> &vars) const
{
    return m_language ? m_language->t(key, vars) : LanguageStore::applyVars(key, vars);
}

void LocalProjects::status(const QString &text)
{
    if (m_panel.setStatusText)
        m_panel.setStatusText(text);
}

// Does nothing while a scan runs or when the panel offers no folder picker.
Task<void> LocalProjects::addLocalProject()
{
    if (m_scanning || !m_panel.chooseFolder)
        co_return;
    QPointer<LocalProjects> self(this);
    const QString folder = co_await m_panel.chooseFolder();
    if (!self || folder.isEmpty())
        co_return; // a cancelled picker does nothing
    co_await addProjectFolder(folder);
}

// Returns true only when the project was added; a scan already under way, a failed scan and an
// object destroyed meanwhile all give false. The folder is taken by value because a reference
// could dangle once the coroutine is suspended.
Task<bool> LocalProjects::addProjectFolder(QString folder)
{
    if (m_scanning)
        co_return false;
    QPointer<LocalProjects> self(this);
    // Set before the first suspension, so a second call finds it. It also holds back
    // requestDeployment until the list of projects is settled.
    m_scanning = true;
    const QString name = QFileInfo(folder).fileName();
    auto progress = std::make_shared<Progress>();
    project::ScanOptions options;
    options.language = m_language ? m_language->language() : QStringLiteral("zh-CN");
    // A raw pointer into the shared flag. The job below captures m_cancel as well, which keeps the
    // flag alive for as long as the worker may read it.
    options.cancel = m_cancel.get();
    // Called on the worker thread, so it touches nothing but the shared progress.
    options.progress = [progress](int files) { progress->current = files; };
    if (m_clock)
        options.clock = m_clock;
    auto showProgress = [this, progress, name] {
        status(t(QStringLiteral("scanningLocalProject"),
            { { QStringLiteral("name"), name },
                { QStringLiteral("count"), QString::number(progress->current) } }));
    };
    showProgress();
    // Named before the co_await: a temporary lambda argument of a coroutine call is
    // destroyed twice by this compiler.
    auto job
        = [folder, options, cancel = m_cancel] { return project::scanProjectDirectory(folder, options); };
    auto ticker = std::make_unique<Ticker>(showProgress);
    project::ScanResult result = co_await runInBackground(std::move(job));
    ticker.reset();
    if (!self)
        co_return false;
    m_scanning = false;
    // The flag is already cleared here, so the user can try again after a failed scan.
    if (!result.project) {
        status(t(QStringLiteral("readLocalProjectFailed"),
            { { QStringLiteral("error"),
                result.error.isEmpty() ? t(QStringLiteral("unknownError")) : result.error } }));
        co_return false;
    }
    ProjectContext project = std::move(*result.project);
    // Adding a project whose name is already in the list replaces the earlier entry, so a rescan
    // refreshes it and does not list it twice.
    m_projects.removeIf([&](const ProjectContext &p) { return p.name == project.name; });
    m_projects.append(project);
    // The tag's content must stay equal to contextText, since attachedProjects finds the project
    // by comparing the two.
    if (m_binding)
        m_binding->addInputTag(
            { t(QStringLiteral("projectContextLabel"), { { QStringLiteral("name"), project.name } }),
                project.contextText, QStringLiteral("project") });
    status(t(QStringLiteral("localProjectAdded"),
        { { QStringLiteral("summary"), project::uploadSummary(project, options.language) } }));
    emit projectsChanged();
    co_return true;
}

// A project counts as attached while a tag of type "project" holds exactly its context text, so
// removing the tag takes it out of the deployment although it stays in m_projects. The result
// follows the order of m_projects, not that of the tags. Without a binding store there are no
// tags, and nothing is attached.
QList<ProjectContext> LocalProjects::attachedProjects() const
{
    QStringList tagContents;
    if (m_binding) {
        for (const AttachmentTag &tag : m_binding->inputTags()) {
            if (tag.type == QLatin1String("project"))
                tagContents.append(tag.fullContent);
        }
    }
    QList<ProjectContext> projects;
    for (const ProjectContext &p : std::as_const(m_projects)) {
        if (tagContents.contains(p.contextText))
            projects.append(p);
    }
    return projects;
}

// Takes the connection from the first source that has one: the active binding, the panel's bound
// connection, then the host's current one. The host is looked up only for a connection id that is
// not empty, so callers must test `host` before they use it.
LocalProjects::Destination LocalProjects::destination() const
{
    // The chat's bound host first: that is the host the conversation is about, whatever
    // connection happens to be selected in the sidebar now.
    Destination d;
    if (m_binding && m_binding->activeBinding()) {
        d.connectionId = m_binding->activeBinding()->connectionId;
        d.terminal = m_binding->activeBinding()->terminalSessionId;
    } else if (const auto bound = m_panel.boundConnectionId ? m_panel.boundConnectionId() : std::nullopt) {
        d.connectionId = *bound;
    } else if (const auto current = m_host->currentConnectionId()) {
        d.connectionId = *current;
    }
    if (!d.connectionId.isEmpty())
        d.host = m_host->host(d.connectionId);
    // Only an active binding brings a terminal of its own. Otherwise the one that an earlier
    // deployment opened is used, and it is looked up by connection id, so a terminal on another
    // host is not picked.
    if (d.terminal.isEmpty()) {
        const auto it = m_deploymentTerminals.find(d.connectionId);
        if (it != m_deploymentTerminals.end())
            d.terminal = it->second;
    }
    return d;
}

std::optional<QString> LocalProjects::deploymentTerminal() const
{
    const Destination d = destination();
    return d.terminal.isEmpty() ? std::nullopt : std::optional<QString>(d.terminal);
}

// Runs through the checks, the confirmation, the arming and the send, in this order. False means
// that nothing was sent: a request or scan is under way, no project is attached, no host is known,
// or the user declined.
Task<bool> LocalProjects::requestDeployment()
{
    QPointer<LocalProjects> self(this);
    if (m_armed || m_scanning)
        co_return false;
    const QList<ProjectContext> projects = attachedProjects();
    if (projects.isEmpty()) {
        status(t(QStringLiteral("deployNeedsProject")));
        co_return false;
    }
    const Destination d = destination();
    if (!d.host) {
        status(t(QStringLiteral("selectSshHostBeforeDeploy")));
        co_return false;
    }
    // Nothing is deployed without the user seeing where it goes and what it may replace.
    if (!m_panel.confirm)
        co_return false;
    QStringList targets;
    QStringList names;
    for (const ProjectContext &p : projects) {
        targets.append(t(QStringLiteral("deployConfirmTarget"),
            { { QStringLiteral("name"), p.name }, { QStringLiteral("path"), p.defaultRemotePath } }));
        names.append(p.name);
    }
    ConfirmRequest request;
    request.title = t(QStringLiteral("deployConfirmTitle"),
        { { QStringLiteral("name"), names.join(QStringLiteral(", ")) } });
    // `targets` has one line for each project, while `path` is the remote path of the first
    // project only.
    request.message = t(QStringLiteral("deployConfirmMessage"),
        { { QStringLiteral("host"), d.host->name },
            { QStringLiteral("targets"), targets.join(QLatin1Char('\n')) },
            { QStringLiteral("path"), projects.first().defaultRemotePath } });
    request.acceptText = t(QStringLiteral("deployConfirmAccept"));
    request.rejectText = t(QStringLiteral("cancel"));
    const bool yes = co_await m_panel.confirm(request);
    if (!self || !yes)
        co_return false;
    // Armed only after the user agreed and directly before the send, because prepareDeployment
    // takes this flag as the permission to deploy.
    m_armed = true;
    // Built before the co_await: a braced list alive across a suspension point trips
    // this compiler.
    const QString message = t(QStringLiteral("deployRequestMessage"),
        { { QStringLiteral("name"), names.join(QStringLiteral(", ")) } });
    if (m_panel.send)
        co_await m_panel.send(message);
    // A send that never reached the deployment (the panel was busy) leaves nothing armed
    // for a later, unrelated message.
    if (self)
        m_armed = false;
    co_return true;
}

// Without an armed request this only picks the terminal for an ordinary run and uploads nothing. A
// failed deployment comes back as false with a translated text. If the object went away during a
// wait in this method, the result is false with no text.
Task<DeploymentPreparation> LocalProjects::prepareDeployment(QString)
{
    QPointer<LocalProjects> self(this);
    // Only the explicit request (the deploy control, confirmed) deploys; the words of a
    // message never do ("why isn't nginx running?" is a question, not an order).
    const bool armed = std::exchange(m_armed, false);
    auto plain = [this] {
        DeploymentPreparation p;
        p.terminalSessionId
            = m_panel.effectiveTerminalSession ? m_panel.effectiveTerminalSession() : std::nullopt;
        // Without a terminal of its own the run goes on in the one a deployment opened.
        if (!p.terminalSessionId)
            p.terminalSessionId = deploymentTerminal();
        return p;
    };
    // An unarmed run takes the same way out as an armed one whose project tags have been removed:
    // the list is empty and the plain result is returned.
    const QList<ProjectContext> projects = armed ? attachedProjects() : QList<ProjectContext> {};
    if (projects.isEmpty())
        co_return plain();

    Destination d = destination();
    const auto host = d.host;
    if (!host)
        co_return DeploymentPreparation { false, t(QStringLiteral("selectSshHostBeforeDeploy")), {}, {} };

    // Created after the early returns, so the flag is raised only when a deployment really begins.
    // It lives across the waits below and is lowered on return and on a throw alike.
    DeployingScope deploying(m_panel.setDeploying);
    try {
        if (!host->connected) {
            status(t(QStringLiteral("connectingSshHost"), { { QStringLiteral("name"), host->name } }));
            const bool up = co_await m_host->connect(host->id);
            if (!self)
                co_return DeploymentPreparation { false, {}, {}, {} };
            if (!up)
                throw DeployError { t(QStringLiteral("sshHostConnectFailed")) };
        }
        // An existing terminal is used again; a new one is opened only when destination() found
        // none.
        std::optional<QString> terminal;
        if (!d.terminal.isEmpty())
            terminal = d.terminal;
        if (!terminal) {
            status(t(QStringLiteral("openingDeployTerminal"), { { QStringLiteral("name"), host->name } }));
            const api::ApiEnvelope reply = co_await m_host->openTerminalSession(host->id, 120, 32);
            if (!self)
                co_return DeploymentPreparation { false, {}, {}, {} };
            const QString sessionId
                = reply.data.is_object() ? api::jsonText(reply.data.value("sessionId", Json())) : QString();
            // A reply that succeeds but names no session is a failure too. The host's own info is
            // shown only when the reply failed and has a text; otherwise the general message is
            // used.
            if (!reply.ok() || sessionId.isEmpty())
                throw DeployError { reply.ok() || reply.info.isEmpty()
                        ? t(QStringLiteral("openDeployTerminalFailed"))
                        : reply.info };
            // Remembered by host, so that later deployments and plain runs continue in this
            // terminal and do not open another.
            m_deploymentTerminals[host->id] = sessionId;
            terminal = sessionId;
        }
        QStringList blocks;
        // The projects share one terminal and go one at a time. The first DeployError leaves the
        // loop, and then only its text is returned, without the blocks gathered so far.
        for (const ProjectContext &project : std::as_const(projects)) {
            const DeploymentUpload upload = co_await uploadProject(host->id, project, terminal);
            if (!self)
                co_return DeploymentPreparation { false, {}, {}, {} };
            blocks.append(blockFor(project, upload));
        }
        status(t(QStringLiteral("localProjectUploadDone")));
        const QString extra = QStringLiteral("\n\n**") + t(QStringLiteral("localProjectUploadResultTitle"))
            + QStringLiteral("：**\n") + blocks.join(QStringLiteral("\n\n"));
        co_return DeploymentPreparation { true, {}, extra, terminal };
    } catch (const DeployError &error) {
        co_return DeploymentPreparation { false, error.text, {}, {} };
    }
}

// Writes the facts the agent needs after an upload, one line each. While the extraction is
// unconfirmed, the actual folder is still the suggested one, so the status line is what tells the
// two cases apart. The manifest path repeats the values of kMarkerFolder and kManifestName as a
// literal and must follow them.
QString LocalProjects::blockFor(const ProjectContext &project, const DeploymentUpload &u) const
{
    auto v = [](const char *key, const QString &value) {
        return std::pair { QString::fromLatin1(key), value };
    };
    const QStringList lines {
        t(QStringLiteral("deployContextSuggestedDir"),
            { v("name", project.name), v("path", project.defaultRemotePath) }),
        t(QStringLiteral("deployContextActualSourceDir"), { v("path", u.actualRemotePath) }),
        t(QStringLiteral("deployContextFallbackDir"), { v("path", u.fallbackRemotePath) }),
        t(QStringLiteral("deployContextArchive"), { v("path", u.archivePath) }),
        t(QStringLiteral("deployContextExtractCommand"), { v("command", u.extractCommand) }),
        t(QStringLiteral("deployContextExtractStatus"),
            { v("status",
                t(u.extracted ? QStringLiteral("deployContextExtracted")
                              : QStringLiteral("deployContextExtractUnconfirmed"))) }),
        t(QStringLiteral("deployContextStagingDir"), { v("path", u.uploadDir) }),
        t(QStringLiteral("deployContextUploadFileCount"),
            { v("count", QString::number(project.uploadFileCount)) }),
        t(QStringLiteral("deployContextTechStack"),
            { v("stack", project.techStack.join(QStringLiteral(", "))) }),
        t(QStringLiteral("deployContextManifest"),
            { v("path", u.actualRemotePath + QStringLiteral("/.tolvern/deploy-manifest.json")) }),
        t(QStringLiteral("deployContextEnvCheck"), { v("command", u.envCheckCommand) }),
        t(QStringLiteral("deployContextPreferOpt")),
        t(QStringLiteral("deployContextConfirmSource")),
        t(QStringLiteral("deployContextMissingTools")),
    };
    QString block = lines.join(QLatin1Char('\n'));
    // Filled only when the script left an occupied folder alone and used another name.
    if (!u.keptAside.isEmpty())
        block += QLatin1Char('\n')
            + t(QStringLiteral("deployContextKeptTarget"),
                { v("path", u.keptAside), v("actual", u.actualRemotePath) });
    return block;
}

// Takes one project through packing, staging, upload and extraction. A failure up to the last
// upload is thrown as a DeployError with a translated text, which prepareDeployment catches. From
// the extraction on, a failure only leaves `extracted` false, and the upload is returned all the
// same.
Task<DeploymentUpload> LocalProjects::uploadProject(
    QString connectionId, ProjectContext project, std::optional<QString> terminal)
{
    QPointer<LocalProjects> self(this);
    auto gone = [&] { return DeployError { t(QStringLiteral("unknownError")) }; };
    auto v = [](const char *key, const QString &value) {
        return std::pair { QString::fromLatin1(key), value };
    };

    // 1. Pack, on a worker thread, into a folder that goes away with this upload.
    status(t(QStringLiteral("packingLocalProject"), { v("name", project.name) }));
    // The folder and the files in it are removed when this pointer goes, also after a throw, so
    // the archive must be uploaded before the coroutine ends.
    auto work = std::make_unique<QTemporaryDir>(m_workFolder.isEmpty()
            ? QDir::tempPath() + QStringLiteral("/corvane-deploy-XXXXXX")
            : m_workFolder + QStringLiteral("/deploy-XXXXXX"));
    if (!work->isValid())
        throw DeployError { t(QStringLiteral("packWriteFailed"), { v("error", work->errorString()) }) };
    // Read once, so the times in the archive and the manifest come from the same moment. The
    // archive takes whole seconds: 1700000000123 ms becomes 1700000000.
    const qint64 nowMs = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    auto progress = std::make_shared<Progress>();
    PackOptions options;
    options.compress = m_compress;
    options.mtime = nowMs / 1000;
    options.cancel = m_cancel.get();
    options.progress = [progress](int c, int total, const QString &path) { progress->set(c, total, path); };
    // Until the first file is reported `current` is zero, and the plain packing message set above
    // stays on show.
    auto ticker = std::make_unique<Ticker>([this, progress, name = project.name] {
        if (progress->current > 0)
            status(t(QStringLiteral("packingLocalProjectProgress"),
                { { QStringLiteral("name"), name },
                    { QStringLiteral("current"), QString::number(progress->current) },
                    { QStringLiteral("total"), QString::number(progress->total) },
                    { QStringLiteral("path"), progress->currentPath() } }));
    });
    // The worker gets copies of the project, the path and the options, plus the shared flag that
    // options.cancel points into. It is named before the wait for the reason given in
    // addProjectFolder.
    auto job = [project, dir = work->path(), options, cancel = m_cancel] {
        return packProject(project, dir, options);
    };
    PackResult packed = co_await runInBackground(std::move(job));
    // Stopped here because more steps follow: a live ticker would keep writing the packing line
    // over their status messages.
    ticker.reset();
    if (!self)
        throw gone();
    // Each listed kind throws, so the dereference after the switch is reached only with an
    // archive. A new kind of failure needs a case that throws as well.
    if (!packed.archive) {
        const PackFailure &f = packed.failure;
        switch (f.kind) {
        case PackFailure::Kind::PathTooLong:
            throw DeployError { t(QStringLiteral("pathTooLongToPack"), { v("path", f.path) }) };
        case PackFailure::Kind::FileTooLarge:
            throw DeployError { t(QStringLiteral("fileTooLargeToPack"), { v("path", f.path) }) };
        case PackFailure::Kind::ReadFailed:
            throw DeployError { t(
                QStringLiteral("packFileReadFailed"), { v("path", f.path), v("error", f.detail) }) };
        case PackFailure::Kind::WriteFailed:
            throw DeployError { t(QStringLiteral("packWriteFailed"), { v("error", f.detail) }) };
        case PackFailure::Kind::Cancelled:
            throw gone();
        }
    }
    const PackedArchive archive = *packed.archive;

    // 2. A fresh private staging folder, made on the host by the deployment's terminal.
    if (!terminal)
        throw DeployError { t(QStringLiteral("openDeployTerminalFailed")) };
    // The template stands in for the path in the messages, since the real name is not known until
    // the host has answered.
    const QString stagingTemplate = QString::fromLatin1(kStagingTemplate);
    status(t(QStringLiteral("createUploadDirStatus"), { v("path", stagingTemplate) }));
    const api::ApiEnvelope made = co_await m_host->execInTerminal(*terminal, makeStagingCommand());
    if (!self)
        throw gone();
    const QString madeOutput = envelopeOutput(made);
    // The output counts only when the request succeeded, and it must hold exactly one staging
    // path.
    const std::optional<QString> staging = made.ok() ? stagingFolderFrom(madeOutput) : std::nullopt;
    if (!staging) {
        // The best explanation wins: the info of a failed request, then whatever the command
        // printed, then the general unknown error.
        const QString info = !made.ok() && !made.info.isEmpty() ? made.info : madeOutput.trimmed();
        throw DeployError { t(QStringLiteral("createDirectoryFailed"),
            { v("path", stagingTemplate),
                v("info", info.isEmpty() ? t(QStringLiteral("unknownError")) : info) }) };
    }

    DeploymentUpload upload;
    upload.uploadDir = *staging;
    upload.archiveName = archive.archiveName;
    upload.archivePath = upload.uploadDir + QLatin1Char('/') + archive.archiveName;
    // No quoting is needed here, because stagingFolderFrom accepts only a fixed prefix and ten
    // letters or digits. The result looks like "sh
    // /tmp/tolvern-deploy.Ab3dEf9hJk/extract-project.sh".
    upload.extractCommand
        = QStringLiteral("sh ") + joinRemote(upload.uploadDir, QString::fromLatin1(kExtractName));
    upload.envCheckCommand
        = QStringLiteral("sh ") + joinRemote(upload.uploadDir, QString::fromLatin1(kEnvCheckName));
    // Starts as the wanted folder and is changed only when a confirmed extraction reports another
    // one.
    upload.actualRemotePath = project.defaultRemotePath;
    upload.fallbackRemotePath = fallbackTarget(project);

    const QString generatedAt = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).toString(Qt::ISODateWithMs);
    // The extract script empties a target only if it finds this key there, so the key has to stay
    // the same from one deployment of a project to the next. With a changed key the old folder is
    // left alone and the project goes to a "-corvane" folder beside it.
    const QString key
        = project.deploymentKey.isEmpty() ? project::projectSlug(project.name) : project.deploymentKey;
    // The values for extractScript go by position and must keep the field order of
    // ExtractScriptInput. The byte count is that of the packed archive, which the script compares
    // with what arrived.
    const std::pair<const char *, QByteArray> helpers[] = {
        { kManifestName, deployManifest(project, generatedAt) },
        { kEnvCheckName, envCheckScript() },
        { kExtractName,
            extractScript({ archive.archiveName, archive.compressed, archive.bytes, project.defaultRemotePath,
                upload.fallbackRemotePath, key }) },
    };
    // Each file is closed at the end of its turn, so its content is on disk before the uploads
    // below read it.
    for (const auto &[name, bytes] : helpers) {
        QFile f(work->filePath(QString::fromLatin1(name)));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            throw DeployError { t(QStringLiteral("packWriteFailed"), { v("error", f.errorString()) }) };
    }

    // 3-6. The archive, then the manifest and the two scripts, one after the other.
    status(t(QStringLiteral("uploadingSourceArchive"), { v("name", archive.archiveName) }));
    // The second value is the translation key of the message for that file's failure.
    const std::pair<QString, const char *> uploads[] = {
        { archive.archiveFile, "uploadSourceArchiveFailed" },
        { work->filePath(QString::fromLatin1(kManifestName)), "uploadDeployManifestFailed" },
        { work->filePath(QString::fromLatin1(kEnvCheckName)), "uploadEnvCheckFailed" },
        { work->filePath(QString::fromLatin1(kExtractName)), "uploadExtractScriptFailed" },
    };
    for (const auto &[local, failure] : uploads) {
        // The remote name is that of the local file. The extract script looks for
        // archive.archiveName beside itself, so the packed file must bear that very name.
        const QString remote = joinRemote(upload.uploadDir, QFileInfo(local).fileName());
        const api::ApiEnvelope reply = co_await m_host->uploadFile(connectionId, remote, local);
        if (!self)
            throw gone();
        if (!reply.ok())
            throw DeployError { t(QString::fromLatin1(failure),
                { v("info", reply.info.isEmpty() ? t(QStringLiteral("unknownError")) : reply.info) }) };
    }

    // 7. Extract. A large project takes longer than any one request may: the script runs
    // in the background on the host and is asked, again and again, whether it has ended.
    // An unconfirmed extraction is not a failure: the agent is told to run the command
    // itself.
    status(t(QStringLiteral("extractingSourceToRemoteDir"), { v("path", project.defaultRemotePath) }));
    const api::ApiEnvelope started
        = co_await m_host->execInTerminal(*terminal, startExtractCommand(upload.uploadDir));
    if (!self)
        throw gone();
    // When the start itself fails there is nothing to wait for, and the extraction stays
    // unconfirmed.
    if (started.ok()) {
        QElapsedTimer waited;
        waited.start();
        int failures = 0;
        // Ends at the time limit or after three lost replies in a row. The limit is tested between
        // requests, so the whole wait can run over it by the length of one request.
        while (waited.elapsed() < m_extractLimitMs && failures < kWaitFailures) {
            const api::ApiEnvelope reply = co_await m_host->execInTerminal(
                *terminal, waitExtractCommand(upload.uploadDir, m_waitSeconds));
            if (!self)
                throw gone();
            if (!reply.ok()) {
                ++failures; // a reply lost on the way; the extraction itself goes on
                continue;
            }
            // Any reply that arrives clears the count: two losses, one answer and two more losses
            // do not end the wait.
            failures = 0;
            const QString output = envelopeOutput(reply);
            // The status line is searched for anywhere in the output, as the terminal may print
            // something before it.
            const qsizetype at = output.indexOf(QString::fromLatin1(kStatusPrefix));
            if (at < 0)
                continue; // still running
            // From "CORVANE_EXTRACT_STATUS=0", a newline and "Extracted Corvane project to
            // /opt/app", the code is "0" and the rest becomes extractOutput. If no newline follows
            // the status, the code runs to the end and the output is empty.
            const qsizetype lineEnd = output.indexOf(QLatin1Char('\n'), at);
            const QString code = output
                                     .mid(at + qsizetype(qstrlen(kStatusPrefix)),
                                         lineEnd < 0 ? -1 : lineEnd - at - qsizetype(qstrlen(kStatusPrefix)))
                                     .trimmed();
            upload.extractOutput = lineEnd < 0 ? QString() : output.mid(lineEnd + 1);
            // Both signs are required: exit status 0 and the closing line of the script. A zero
            // status with no output behind it stays unconfirmed.
            upload.extracted = code == QLatin1String("0")
                && upload.extractOutput.contains(
                    QLatin1String("Extracted Corvane project"), Qt::CaseInsensitive);
            break;
        }
    }
    // Takes everything up to the end of the line, so a folder name with blanks in it is kept
    // whole.
    static const QRegularExpression target(QStringLiteral("Extracted Corvane project to[ \\t]+([^\\r\\n]*)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = target.match(upload.extractOutput);
    if (upload.extracted && m.hasMatch() && !m.captured(1).trimmed().isEmpty())
        upload.actualRemotePath = m.captured(1).trimmed();
    // For "Kept /opt/app as it is: ... using /opt/app-corvane instead" this captures "/opt/app",
    // the folder left alone. The new folder is not read from this line but from the "Extracted"
    // line above.
    static const QRegularExpression kept(
        QStringLiteral("^Kept (.*) as it is: "), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch k = kept.match(upload.extractOutput);
    if (upload.extracted && k.hasMatch()) {
        upload.keptAside = k.captured(1);
        status(t(QStringLiteral("deployContextKeptTarget"),
            { v("path", upload.keptAside), v("actual", upload.actualRemotePath) }));
    }
    co_return upload;
}

} // namespace corvane::agent::deploy
