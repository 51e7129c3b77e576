/*
 * Connects the opener, deep links, process control and updates to named commands. Each register
 * function stores a handler holding a raw pointer to its service, so the services must outlive the
 * handlers. A handler does its work when it is called and then wraps the finished value in a Task;
 * failures leave it as a thrown CommandError. Later deep links go the other way, from the host to
 * the client as an event.
 */
#include "HostServices.h"

#include "host/commands/CommandRegistry.h"

#include <QCoreApplication>
#include <QProcess>

namespace corvane::host {

void DeepLinkHub::deliver(const QStringList &urls)
{
    if (urls.isEmpty())
        return;
    Json list = Json::array();
    for (const auto &url : urls)
        list.push_back(toStd(url));
    // All links of one call travel in a single event: two URLs give one array of two strings.
    m_registry.emitEvent(QString::fromLatin1(kDeepLinkEvent), list);
}

QString UpdateService::unavailableReason() const
{
    // The first unmet condition wins, so an inactive service reports that even when its endpoints
    // and key are missing too.
    if (!m_active)
        return QString::fromLatin1(kInactiveError);
    if (m_endpoints.isEmpty())
        return QString::fromLatin1(kNoEndpointsError);
    if (m_pubkey.isEmpty())
        return QString::fromLatin1(kNoPubkeyError);
    // A feed client with signature checks is not part of this build: no build ships
    // with a feed, and an update that cannot be verified must never be installed.
    return QString::fromLatin1(kNoFeedClientError);
}

void QtProcessControl::restart()
{
    // The arguments are not passed on: the only ones this program reads are deep links,
    // and a sign-in callback must not be applied a second time.
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), {}))
        throw CommandError(QStringLiteral("Failed to restart the application"));
    // Reached only once the new process has started, so a failed launch leaves this one running.
    // exit() merely tells the event loop to stop; control still returns to the caller.
    QCoreApplication::exit(0);
}

namespace {

// Takes the value by copy or move so that it lives in the coroutine frame and not in a handler's
// local that is already gone.
Task<Json> ready(Json value)
{
    co_return value;
}

} // namespace

// Must be kept in step by hand with the names registered below.
QStringList hostServiceCommandNames()
{
    return { QStringLiteral("opener_open_url"), QStringLiteral("opener_reveal_item_in_dir"),
        QStringLiteral("deep_link_get_current"), QStringLiteral("process_restart"),
        QStringLiteral("updater_check"), QStringLiteral("updater_download"),
        QStringLiteral("updater_install"), QStringLiteral("updater_download_and_install") };
}

void registerHostServices(CommandRegistry &registry, HostServices services)
{
    registerUrlOpener(registry, services.opener);
    registerDeepLinks(registry, services.deepLinks);
    registerProcessService(registry, services.process);
    registerUpdateService(registry, services.updates);
}

void registerUrlOpener(CommandRegistry &registry, UrlOpener &opener)
{
    // The handlers capture this pointer by value; capturing the reference parameter's name by
    // reference would tie them to this call.
    UrlOpener *o = &opener;
    registry.registerCommand(QStringLiteral("opener_open_url"),
        { { QStringLiteral("url"), ArgType::Text }, { QStringLiteral("with"), ArgType::Text, true } },
        [o](Json args) {
            // An absent or null "with" becomes an empty QString, so find() is used here where at()
            // would throw.
            const auto with = args.find("with");
            o->openUrl(fromStd(args.at("url").get<std::string>()),
                with != args.end() && with->is_string() ? fromStd(with->get<std::string>()) : QString());
            return ready(nullptr);
        });
    registry.registerCommand(QStringLiteral("opener_reveal_item_in_dir"),
        { { QStringLiteral("path"), ArgType::Text } }, [o](Json args) {
            o->revealItemInDir(fromStd(args.at("path").get<std::string>()));
            return ready(nullptr);
        });
}

void registerDeepLinks(CommandRegistry &registry, DeepLinkHub &deepLinks)
{
    DeepLinkHub *d = &deepLinks;
    registry.registerCommand(QStringLiteral("deep_link_get_current"), {}, [d](Json) {
        const QStringList urls = d->startupUrls();
        // No start-up links are answered with null, not with an empty array.
        if (urls.isEmpty())
            return ready(nullptr);
        Json list = Json::array();
        for (const auto &url : urls)
            list.push_back(toStd(url));
        return ready(std::move(list));
    });
}

void registerProcessService(CommandRegistry &registry, ProcessControl &process)
{
    ProcessControl *p = &process;
    registry.registerCommand(QStringLiteral("process_restart"), {}, [p](Json) {
        p->restart();
        return ready(nullptr);
    });
}

void registerUpdateService(CommandRegistry &registry, UpdateService &updates)
{
    UpdateService *u = &updates;
    // The four updater commands share one handler, since they all depend on the same precondition.
    for (const char *name :
        { "updater_check", "updater_download", "updater_install", "updater_download_and_install" }) {
        registry.registerCommand(QString::fromLatin1(name), {}, [u](Json) {
            // The reason is asked for on each call, not at registration, and its text becomes the
            // command's error.
            if (const QString reason = u->unavailableReason(); !reason.isEmpty())
                throw CommandError(reason);
            return ready(nullptr);
        });
    }
}

} // namespace corvane::host
