#pragma once

// The security section's state: the cloud copy of the credential vault (status, the
// sync switch, upload and restore) and the recent audit entries. Each time the section
// is entered both are read again; answers that arrive after it was left are dropped.

#include "client/core/json/Json.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {
class LanguageStore;
namespace api {
class ServiceClient;
}
namespace vault {
class CredentialVault;
struct VaultConnection;
} // namespace vault
} // namespace corvane

namespace corvane::shell {

class SecuritySettings : public QObject
{
    Q_OBJECT
public:
    using ConnectionList = std::function<QList<vault::VaultConnection>()>;

    SecuritySettings(vault::CredentialVault *vault, api::ServiceClient *client, const LanguageStore *language,
        ConnectionList connections, QObject *parent = nullptr);

    // --- vault ---
    QString passphrase() const { return m_passphrase; }
    void setPassphrase(const QString &passphrase) { m_passphrase = passphrase; }
    bool busy() const { return m_busy; }
    QString message() const { return m_message; }
    // The success texts are drawn green.
    bool messageIsSuccess() const;
    const Json &cloudRecord() const { return m_record; } // null when there is none
    bool syncEnabled() const { return m_syncEnabled; }
    bool unlocked() const { return m_unlocked; }
    // The key of the switch's second line.
    QString syncStateKey() const;

    void setSync(bool on);
    void upload();
    void restore();

    // --- audit ---
    const QList<Json> &auditEntries() const { return m_audit; }
    bool auditLoading() const { return m_auditLoading; }

    // The section became the current one / stopped being it.
    void enter();
    void leave();

signals:
    void changed();

private:
    QString t(const char *key) const;
    void setMessage(const QString &message);

    QPointer<vault::CredentialVault> m_vault;
    QPointer<api::ServiceClient> m_client;
    const LanguageStore *m_language;
    ConnectionList m_connections;

    QString m_passphrase;
    bool m_busy = false;
    QString m_message;
    Json m_record = nullptr;
    bool m_syncEnabled = false;
    bool m_unlocked = false;
    QList<Json> m_audit;
    bool m_auditLoading = false;
    bool m_active = false;
    quint64 m_visit = 0; // bumped on every enter and leave
};

} // namespace corvane::shell
