#pragma once

// The host services the client may call besides the vault: the URL opener, deep links,
// process restart and updates. Each is a small object behind the command channel;
// registerHostServices() puts their commands on the registry.
//
//   opener_open_url              { url, with? }  -> null
//   opener_reveal_item_in_dir    { path }        -> null
//   deep_link_get_current        {}              -> [url...] or null
//   process_restart              {}              -> does not return
//   updater_check                {}              -> update record or null
//   updater_download, updater_install, updater_download_and_install {} -> null
// Event "deep-link://new-url": [url...] for each link received after start-up.

#include "host/services/UrlOpener.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace corvane::host {

class CommandRegistry;

inline constexpr const char *kDeepLinkEvent = "deep-link://new-url";

// Deep links of the "tolvern" scheme: the links the process was started with, and an
// event for each later one. The host keeps no single instance, so in practice a link
// opened while the program runs starts a new process and arrives as a start-up URL.
class DeepLinkHub
{
public:
    DeepLinkHub(QStringList startupUrls, CommandRegistry &registry)
        : m_startupUrls(std::move(startupUrls))
        , m_registry(registry)
    {
    }
    QStringList startupUrls() const { return m_startupUrls; }
    // Hands links that arrived while running to the client's listeners.
    void deliver(const QStringList &urls);

private:
    QStringList m_startupUrls;
    CommandRegistry &m_registry;
};

// Restart: start a new process of this program, then end this one.
class ProcessControl
{
public:
    virtual ~ProcessControl() = default;
    virtual void restart() = 0;
};

// The update service as this build configures it: active, with the given feeds and
// Minisign key. Without a feed (this build has none) every operation fails with the
// service's own error text, and the client shows no update controls.
class UpdateService
{
public:
    static constexpr const char *kNoEndpointsError = "The update service has no release feed configured";
    static constexpr const char *kInactiveError = "The update service is not active";
    static constexpr const char *kNoPubkeyError
        = "The update service has no public key to verify updates with";
    static constexpr const char *kNoFeedClientError = "This build cannot download updates";

    UpdateService(bool active, QStringList endpoints, QString pubkey)
        : m_active(active)
        , m_endpoints(std::move(endpoints))
        , m_pubkey(std::move(pubkey))
    {
    }
    // The reason no check can run, or empty when one could.
    QString unavailableReason() const;

private:
    bool m_active;
    QStringList m_endpoints;
    QString m_pubkey;
};

struct HostServices
{
    UrlOpener &opener;
    DeepLinkHub &deepLinks;
    ProcessControl &process;
    UpdateService &updates;
};

void registerHostServices(CommandRegistry &registry, HostServices services);
// The same, one service at a time (the start-up hook adds the process and update
// services after the others).
void registerUrlOpener(CommandRegistry &registry, UrlOpener &opener);
void registerDeepLinks(CommandRegistry &registry, DeepLinkHub &deepLinks);
void registerProcessService(CommandRegistry &registry, ProcessControl &process);
void registerUpdateService(CommandRegistry &registry, UpdateService &updates);
QStringList hostServiceCommandNames();

// Restarts the running program with QProcess; ends the event loop after the new process
// has started.
class QtProcessControl : public ProcessControl
{
public:
    void restart() override;
};

} // namespace corvane::host
