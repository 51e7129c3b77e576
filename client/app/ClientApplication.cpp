#include "ClientApplication.h"

#include "client/core/api/AccessTokenStorage.h"
#include "client/core/api/ServiceClient.h"
#include "client/core/auth/AuthStore.h"
#include "client/core/config/BuildSettings.h"
#include "client/core/host/HostServicesClient.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/core/vault/CredentialVault.h"
#include "client/shell/ShellServices.h"
#include "client/shell/ShellView.h"
#include "client/ui/ThemeApplier.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

namespace corvane {

ClientApplication::ClientApplication(ClientEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_storage(std::make_unique<LocalStorage>(
          m_environment.storagePath.isEmpty() ? LocalStorage::defaultFilePath() : m_environment.storagePath))
    , m_language(new LanguageStore(m_storage.get(), this))
    , m_theme(new ThemeStore(m_storage.get(), this))
    , m_settings(new SettingsStore(m_storage.get(), this))
    , m_themeApplier(new ThemeApplier(m_theme, m_settings, this))
{
    if (!m_environment.tokenStorage)
        return;
    const OriginPolicy policy = m_environment.originPolicy;
    m_api = new api::ServiceClient(
        m_storage.get(), m_environment.tokenStorage.get(), m_language,
        [policy](const QUrl &url) { return policy.allows(url); }, this);
    if (m_environment.host) {
        m_vault = new vault::CredentialVault(
            m_environment.host, m_api, m_storage.get(), m_environment.deviceKeyStorage.get(), this);
    }
    // The sign-in state reads the token the service client holds, so it is created
    // only once the token is back from protected storage. Nothing waits on the first
    // paint for this.
    auto restore = [](QPointer<ClientApplication> self, api::ServiceClient *client) -> Task<void> {
        co_await client->restore();
        if (self)
            self->createSignInState();
    };
    restore(this, m_api).detach();
}

void ClientApplication::createSignInState()
{
    m_auth = new AuthStore(m_api, m_storage.get(), m_language, this);
    const OriginPolicy policy = m_environment.originPolicy;
    shell::PollSettings poll;
    poll.network = m_api->network();
    poll.webBaseUrl = build::webBaseUrl();
    poll.originCheck = [policy](const QUrl &url) { return policy.allows(url); };
    QPointer<ClientApplication> self(this);
    m_shellServices = new shell::ShellServices(
        m_auth, m_api, m_language, m_environment.host,
        [self](const QString &url) {
            if (self)
                self->openUrl(url);
        },
        poll, this);
    // Development only: `./dev run` without a display has nobody to press the sign-in
    // button; its local service approves the request by itself.
    if (qEnvironmentVariableIntValue("CORVANE_AUTO_SIGN_IN") == 1 && !m_auth->isAuthenticated()) {
        m_shellServices->session()->addFirstDisplayHook(
            [services = m_shellServices] { services->signIn()->startDesktopSignIn(); });
    }
    if (m_shellView)
        m_shellView->attach(m_shellServices, m_shellView->context());
    emit sessionRestored();
}

void ClientApplication::openUrl(const QString &url)
{
    if (m_environment.openUrl) {
        m_environment.openUrl(url);
        return;
    }
    auto fallback
        = webOnlyFallback([](const QString &target) { return QDesktopServices::openUrl(QUrl(target)); });
    if (m_environment.host)
        openExternalUrl(*m_environment.host, url, fallback).detach();
    else
        fallback(url);
}

ClientApplication::~ClientApplication()
{
    // The window is going away: the connections still up are told to disconnect.
    if (m_shellServices)
        m_shellServices->session()->sendUnloadDisconnects();
    // The stores point at the storage; let them go first.
    const QObjectList stores = children();
    qDeleteAll(stores);
}

QWidget *ClientApplication::createRootView(QWidget *parent)
{
    shell::ShellContext context;
    context.language = m_language;
    context.theme = m_theme;
    context.settings = m_settings;
    context.api = m_api;
    context.vault = m_vault;
    QPointer<ClientApplication> self(this);
    context.openUrl = [self](const QString &url) {
        if (self)
            self->openUrl(url);
    };
    m_shellView = new shell::ShellView(context, parent);
    connect(m_shellView, &QObject::destroyed, this, [this] { m_shellView = nullptr; });
    if (m_shellServices)
        m_shellView->attach(m_shellServices, context);
    return m_shellView;
}

} // namespace corvane
