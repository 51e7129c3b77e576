#pragma once

// The client application: created once per window, it opens the local storage, creates
// the stores (restoring the preferences before the first view is drawn), dresses the
// application in the theme and builds the root view. Stores are handed to the views
// that need them; nothing here is a global.

#include "client/core/net/OriginPolicy.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace corvane {

namespace api {
class AccessTokenStorage;
class ServiceClient;
} // namespace api
namespace shell {
class ShellServices;
class ShellView;
} // namespace shell
namespace vault {
class CredentialVault;
class DeviceKeySecretStorage;
} // namespace vault
class AuthStore;
class HostChannel;
class LanguageStore;
class LocalStorage;
class SettingsStore;
class ThemeApplier;
class ThemeStore;

struct ClientEnvironment
{
    QString productName;
    QString version;
    OriginPolicy originPolicy;
    QStringList startupUrls; // deep links the process was started with
    QString storagePath; // empty: the per-user data folder
    HostChannel *host = nullptr; // the host's command channel (vault, URL opener, deep links)
    // Protected storage for the access token (the OS credential store); without it the
    // client does not talk to the service.
    std::shared_ptr<api::AccessTokenStorage> tokenStorage;
    // Where the cloud vault's device private key is kept (the OS credential store).
    std::shared_ptr<vault::DeviceKeySecretStorage> deviceKeyStorage;
    // Opens a web page in the system browser; empty: through the host's URL opener.
    std::function<void(const QString &url)> openUrl;
};

class ClientApplication : public QObject
{
    Q_OBJECT
public:
    explicit ClientApplication(ClientEnvironment environment, QObject *parent = nullptr);
    ~ClientApplication() override;

    // The root view for the window; owned by `parent`.
    QWidget *createRootView(QWidget *parent);

    const ClientEnvironment &environment() const { return m_environment; }
    LocalStorage &storage() { return *m_storage; }
    LanguageStore &language() { return *m_language; }
    ThemeStore &theme() { return *m_theme; }
    SettingsStore &settings() { return *m_settings; }
    // The service client exists from the start; the sign-in state once the token has
    // been restored from protected storage (null before, or without token storage).
    api::ServiceClient *serviceClient() const { return m_api; }
    AuthStore *auth() const { return m_auth; }
    vault::CredentialVault *vault() const { return m_vault; }
    // The application shell's models (with the sign-in state) and its root view.
    shell::ShellServices *shellServices() const { return m_shellServices; }
    shell::ShellView *shellView() const { return m_shellView; }
    // Opens a web page in the system browser.
    void openUrl(const QString &url);

signals:
    // The token is restored and the sign-in state exists.
    void sessionRestored();

private:
    ClientEnvironment m_environment;
    std::unique_ptr<LocalStorage> m_storage;
    LanguageStore *m_language;
    ThemeStore *m_theme;
    SettingsStore *m_settings;
    ThemeApplier *m_themeApplier;
    api::ServiceClient *m_api = nullptr;
    AuthStore *m_auth = nullptr;
    vault::CredentialVault *m_vault = nullptr;
    shell::ShellServices *m_shellServices = nullptr;
    shell::ShellView *m_shellView = nullptr; // owned by the window

    // Called once the token is back from protected storage.
    void createSignInState();
};

} // namespace corvane
