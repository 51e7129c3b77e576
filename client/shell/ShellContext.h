#pragma once

// Everything the shell's views use, handed down from the application object. Pointers
// may be null where the program runs without that part (no host, no service in some
// tests); views then leave the feature out.

#include <QList>
#include <QString>

#include <functional>

namespace corvane {
class AuthStore;
class HostChannel;
class LanguageStore;
class SettingsStore;
class ThemeStore;
namespace api {
class ServiceClient;
}
namespace vault {
class CredentialVault;
struct VaultConnection;
} // namespace vault
} // namespace corvane

namespace corvane::shell {

class BillingStatusStore;
class ModelSettings;
class ShellSession;

struct ShellContext
{
    LanguageStore *language = nullptr;
    ThemeStore *theme = nullptr;
    SettingsStore *settings = nullptr;
    api::ServiceClient *api = nullptr;
    AuthStore *auth = nullptr;
    ShellSession *session = nullptr;
    BillingStatusStore *billing = nullptr;
    vault::CredentialVault *vault = nullptr;
    // The agent's model provider (the "AI model" section); null: the section says nothing
    // can be chosen.
    ModelSettings *modelSettings = nullptr;
    // Opens a web page in the system browser.
    std::function<void(const QString &url)> openUrl;
    // The registry's connections, for the cloud vault upload.
    std::function<QList<vault::VaultConnection>()> vaultConnections;
    // The account menu's sign-out, which settles unsaved edits first (none: sign out
    // at once).
    std::function<void()> signOut;
};

} // namespace corvane::shell
