#include "ClientApplication.h"

#include "client/core/api/AccessTokenStorage.h"
#include "client/core/api/ServiceClient.h"
#include "client/core/auth/AuthStore.h"
#include "client/core/connections/ConnectionStore.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/core/vault/CredentialVault.h"
#include "client/ui/ProductFrame.h"
#include "client/ui/ThemeApplier.h"
#include "client/ui/WidgetDialogs.h"

#include <QPointer>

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
    , m_dialogs(std::make_unique<WidgetDialogs>(m_language, [this] { return m_rootView.data(); }))
{
    if (!m_environment.tokenStorage)
        return;
    const OriginPolicy policy = m_environment.originPolicy;
    m_api = new api::ServiceClient(
        m_storage.get(), m_environment.tokenStorage.get(), m_language,
        [policy](const QUrl &url) { return policy.allows(url); }, this);
    if (m_environment.host)
        m_vault = new vault::CredentialVault(
            m_environment.host, m_api, m_storage.get(), m_environment.deviceKeySecrets.get(), this);
    m_connections = new ConnectionStore(m_api, m_vault, m_storage.get(), m_language, m_dialogs.get(), this);
    // The sign-in state reads the token the service client holds, so it is created
    // only once the token is back from protected storage. Nothing waits on the first
    // paint for this. The restore may end without ever suspending; the sign-in state
    // is still created from the event loop, so that sessionRestored never fires inside
    // this constructor, before anyone could have connected to it.
    auto restore = [](QPointer<ClientApplication> self, api::ServiceClient *client) -> Task<void> {
        co_await client->restore();
        if (self)
            QMetaObject::invokeMethod(
                self.data(), [app = self.data()] { app->createSignInState(); }, Qt::QueuedConnection);
    };
    restore(this, m_api).detach();
}

void ClientApplication::createSignInState()
{
    m_auth = new AuthStore(m_api, m_storage.get(), m_language, this);
    emit sessionRestored();
}

ClientApplication::~ClientApplication()
{
    // The stores point at the storage; let them go first.
    const QObjectList stores = children();
    qDeleteAll(stores);
}

Dialogs *ClientApplication::dialogs() const
{
    return m_dialogs.get();
}

QWidget *ClientApplication::createRootView(QWidget *parent)
{
    m_rootView = new ProductFrame(m_language, m_environment.productName, m_environment.version, parent);
    return m_rootView;
}

} // namespace corvane
