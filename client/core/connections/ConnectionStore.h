#pragma once

// The connection registry: the user's SSH connection profiles as the workspace service
// lists them, the local grouping, and the connect and disconnect operations, which take
// the SSH secret from the vault (or ask the user once) at the moment of connecting. A
// heartbeat brings in state changes the service made on its own.
//
// Operations record failures in `error` and never throw into views. Records are always
// found again by id after a wait: the list may have been replaced meanwhile (a fetch,
// an overlapping heartbeat round), and a stale index would write into the wrong row.

#include "Connection.h"
#include "ConnectionGroups.h"

#include "client/core/api/ApiEnvelope.h"
#include "client/core/async/Task.h"
#include "client/core/vault/StoredCredential.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace corvane {

namespace api {
class ServiceClient;
}
namespace vault {
class CredentialVault;
}
class Dialogs;
class LanguageStore;
class LocalStorage;

struct ImportCounts
{
    int success = 0;
    int failed = 0;
    // Entries that match a connection the list already has (an import run twice) and
    // were not created again.
    int skipped = 0;
    // One line per entry that failed or was imported with less than it asked for.
    QStringList problems;
};

// What a save of a profile came to. The service and the vault are two stores without a
// transaction between them, so each save ends in exactly one of these, never in a profile
// created twice or a secret silently lost.
struct ConnectionSaveResult
{
    enum class Outcome {
        Saved, // the profile and its typed secret (if one was typed) are stored
        Failed, // nothing changed: a create whose secret could not be stored was undone
        // The profile is stored, its typed secret only in memory for this run (the vault
        // refused it); `error` says so. The profile exists: saving again must update it.
        SavedWithoutCredential,
    };
    Outcome outcome = Outcome::Failed;
    QString connectionId; // of the stored profile, when there is one
    bool saved() const { return outcome == Outcome::Saved; }
};

struct FetchOptions
{
    bool resetActiveSessions = false;
};

class ConnectionStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int kHeartbeatIntervalMs = 10000;

    // `vault` may be null (no host): nothing is stored and nothing is found, so a
    // connect asks for the secret each time.
    ConnectionStore(api::ServiceClient *service, vault::CredentialVault *vault, LocalStorage *storage,
        const LanguageStore *language, Dialogs *dialogs, QObject *parent = nullptr);
    ~ConnectionStore() override;

    // --- fields ---
    const QList<Connection> &connections() const { return m_connections; }
    const Connection *find(const QString &id) const;
    std::optional<QString> currentConnectionId() const { return m_currentConnectionId; }
    const Connection *currentConnection() const;
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }

    // --- operations ---
    Task<void> fetchConnections(FetchOptions options = {});
    Task<bool> createConnection(ConnectionRequest request);
    Task<bool> updateConnection(ConnectionRequest request);
    // Create (or, with `update`, update) with the full outcome; the two above are true
    // only for Outcome::Saved.
    Task<ConnectionSaveResult> saveConnection(ConnectionRequest request, bool update);
    Task<void> removeConnection(QString id);
    void selectConnection(const std::optional<QString> &id);
    void setConnectionGroup(const QString &id, const QString &group);
    QString exportConnections() const;
    Task<ImportCounts> importConnections(QString text);
    // Concurrent calls for one id share one request and one result.
    Task<bool> connect(QString id);
    Task<bool> disconnect(QString id);
    void startHeartbeat();
    void stopHeartbeat();
    bool heartbeatRunning() const;
    void clearError();

    // Marks every record DISCONNECTED (the shell does this before starting the
    // heartbeat after sign-in).
    void markAllDisconnected();
    // Empties the store (sign-out): no records, no current connection, no error.
    void reset();

    // --- seams for the application and tests ---
    void setHeartbeatInterval(int milliseconds);
    int heartbeatInterval() const { return m_heartbeatMs; }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }
    vault::CredentialVault *vault() const { return m_vault; }
    api::ServiceClient *service() const { return m_service; }
    const LanguageStore *language() const { return m_language; }
    Dialogs *dialogs() const { return m_dialogs; }

    // Whether a connect or test answer is about an encrypted key's passphrase (missing or
    // wrong); the masked question for it, naming `label`; nullopt when cancelled or empty.
    static bool asksForPassphrase(const api::ApiEnvelope &reply);
    Task<std::optional<QString>> askPassphrase(api::ApiEnvelope reply, QString label);

signals:
    // The list was replaced, or a record added or removed.
    void connectionsChanged();
    // Fields of one record changed in place (state, group, jump host).
    void connectionUpdated(const QString &id);
    void currentConnectionIdChanged();
    void loadingChanged(bool loading);
    void errorChanged();

private:
    struct PendingConnect;

    Connection *findMutable(const QString &id);
    void setState(const QString &id, ConnectionState state);
    void setError(const std::optional<QString> &error);
    void setLoading(bool loading);
    QString text(const char *key) const;
    // Deletes a profile this client just created; false when it may still exist.
    Task<bool> rollBackCreate(QString id);
    Task<bool> runConnect(QString id);
    // The stored credential, else the user's answer to a prompt (saved before use).
    Task<std::optional<vault::StoredCredential>> credentialFor(Connection connection, QString label);
    Task<void> heartbeatTick();
    void startVaultSync();

    api::ServiceClient *m_service;
    vault::CredentialVault *m_vault;
    LocalStorage *m_storage;
    const LanguageStore *m_language;
    Dialogs *m_dialogs;
    ConnectionGroups m_groups;

    QList<Connection> m_connections;
    std::optional<QString> m_currentConnectionId;
    bool m_loading = false;
    std::optional<QString> m_error;

    QTimer *m_heartbeat = nullptr;
    int m_heartbeatMs = kHeartbeatIntervalMs;
    QHash<QString, std::shared_ptr<PendingConnect>> m_pendingConnects;
    bool m_sessionsReset = false;
    std::function<QDateTime()> m_clock;
};

} // namespace corvane
