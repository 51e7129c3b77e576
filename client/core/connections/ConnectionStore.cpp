/*
 * Keeps the list of connections in step with the service and carries out the user's actions on it:
 * list, save, delete, import, connect and poll. Work runs in coroutines that send a request, then
 * update the list, the error and the selection, and signal what changed. Secrets take a separate
 * path through the vault and go to the service only in a connect body. The store can be destroyed
 * while a coroutine waits, so the coroutines hold a QPointer to test before they touch members
 * again. Connects in flight are shared through m_pendingConnects, which the heartbeat respects
 * too.
 */
#include "ConnectionStore.h"

#include "ConnectionTransfer.h"

#include "client/core/api/ServiceClient.h"
#include "client/core/dialogs/Dialogs.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/vault/CredentialVault.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace corvane {

namespace {

Json idQuery(const QString &id)
{
    Json query = Json::object();
    query["connectionId"] = toStd(id);
    return query;
}

// Anything that is not an object, and a missing key, reads as empty text, so callers can pass a
// reply's data without checking its shape first.
QString dataText(const Json &data, const char *key)
{
    if (!data.is_object())
        return {};
    auto it = data.find(key);
    return it == data.end() ? QString() : api::jsonText(*it);
}

// Follows JavaScript truth, so an empty object {} counts as data while null, "" and 0 do not.
bool hasData(const api::ApiEnvelope &reply)
{
    return jsonTruthy(reply.data);
}

} // namespace

// The one connect in flight for an id. Later callers wait for the first caller's
// outcome instead of sending a request of their own.
struct ConnectionStore::PendingConnect
{
    // Unset while the connect runs; setting it is what marks the connect as finished.
    std::optional<bool> result;
    std::vector<std::coroutine_handle<>> waiters;

    void finish(bool value)
    {
        // Set before the waiters are scheduled, because await_resume reads it. The exchange
        // empties the list first, so each handle is resumed once.
        result = value;
        // Resumed from the event loop, never from inside the finishing coroutine.
        for (auto waiter : std::exchange(waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    struct Awaiter
    {
        // Shared ownership keeps the outcome alive for a waiter that resumes after the map entry
        // has been removed.
        std::shared_ptr<PendingConnect> pending;
        // Waiting on a connect that has already finished does not suspend, which matters because
        // finish() has by then gone through its waiters.
        bool await_ready() const noexcept { return pending->result.has_value(); }
        void await_suspend(std::coroutine_handle<> waiting) { pending->waiters.push_back(waiting); }
        bool await_resume() const { return pending->result.value_or(false); }
    };
};

ConnectionStore::ConnectionStore(api::ServiceClient *service, vault::CredentialVault *vault,
    LocalStorage *storage, const LanguageStore *language, Dialogs *dialogs, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_vault(vault)
    , m_storage(storage)
    , m_language(language)
    , m_dialogs(dialogs)
    , m_groups(storage)
{
}

ConnectionStore::~ConnectionStore() = default;

// ---- fields ----

const Connection *ConnectionStore::find(const QString &id) const
{
    // The pointer leads into m_connections and is good only until the list is replaced or changed.
    // Copy the record, or look it up again, before using it across a co_await.
    for (const auto &connection : m_connections)
        if (connection.id == id)
            return &connection;
    return nullptr;
}

Connection *ConnectionStore::findMutable(const QString &id)
{
    for (auto &connection : m_connections)
        if (connection.id == id)
            return &connection;
    return nullptr;
}

const Connection *ConnectionStore::currentConnection() const
{
    return m_currentConnectionId ? find(*m_currentConnectionId) : nullptr;
}

// An unknown id is ignored, so a late answer for a deleted connection does no harm. The signal
// goes out only on a real change, which spares the views needless updates.
void ConnectionStore::setState(const QString &id, ConnectionState state)
{
    Connection *connection = findMutable(id);
    if (!connection || connection->status == state)
        return;
    connection->status = state;
    emit connectionUpdated(id);
}

void ConnectionStore::setError(const std::optional<QString> &error)
{
    // Many operations begin by clearing the error; comparing first keeps that from signalling when
    // there was none.
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void ConnectionStore::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged(loading);
}

QString ConnectionStore::text(const char *key) const
{
    return m_language->t(QString::fromLatin1(key));
}

void ConnectionStore::clearError()
{
    setError(std::nullopt);
}

// The id is not checked against the list. One that is not there can be selected, and
// currentConnection() then returns null.
void ConnectionStore::selectConnection(const std::optional<QString> &id)
{
    if (m_currentConnectionId == id)
        return;
    m_currentConnectionId = id;
    emit currentConnectionIdChanged();
}

// Changes only the local records; no request goes to the service. One signal is sent for each
// record that was not already disconnected.
void ConnectionStore::markAllDisconnected()
{
    for (auto &connection : m_connections) {
        if (connection.status != ConnectionState::DISCONNECTED) {
            connection.status = ConnectionState::DISCONNECTED;
            emit connectionUpdated(connection.id);
        }
    }
}

// The list is emptied before the selection is cleared, so a listener to connectionsChanged can
// still see the old id while currentConnection() is already null. The heartbeat timer and the
// once-per-run flag m_sessionsReset are left as they are.
void ConnectionStore::reset()
{
    m_connections.clear();
    emit connectionsChanged();
    selectConnection(std::nullopt);
    setLoading(false);
    setError(std::nullopt);
}

// ---- list ----

Task<void> ConnectionStore::fetchConnections(FetchOptions options)
{
    QPointer<ConnectionStore> self(this);
    // Loading is switched off at the end of the function, which the failure paths reach as well;
    // an early return happens only when the store is gone.
    setLoading(true);
    setError(std::nullopt);
    try {
        const api::ApiEnvelope reply = co_await m_service->call(api::endpoint::connectionList);
        if (!self)
            co_return;
        if (reply.ok() && reply.data.is_array()) {
            // The map is read once for the whole list, since asking groupOf for each record would
            // parse the stored text again every time. One `nowMs` likewise serves all records
            // without an updatedAt.
            const QHash<QString, QString> groups = m_groups.read();
            const qint64 nowMs = now().toMSecsSinceEpoch();
            QList<Connection> list;
            list.reserve(qsizetype(reply.data.size()));
            for (const auto &record : reply.data) {
                const QString id = dataText(record, "connectionId");
                list.append(Connection::fromService(record, groups.value(id), nowMs));
            }
            // Sessions an earlier run left open on the service are closed once per run.
            if (options.resetActiveSessions && !m_sessionsReset) {
                // Set before the first wait below, so that a second fetch starting meanwhile does
                // not close the sessions again.
                m_sessionsReset = true;
                QStringList open;
                for (const auto &connection : std::as_const(list))
                    if (connection.status == ConnectionState::CONNECTED)
                        open.append(connection.id);
                if (!open.isEmpty()) {
                    // The calls are all made and collected before the first is awaited. The ids
                    // are gathered first because the list still holds the service's old answer.
                    std::vector<Task<api::ApiEnvelope>> disconnects;
                    for (const auto &id : std::as_const(open)) {
                        const Json query = idQuery(id);
                        disconnects.push_back(
                            m_service->call(api::endpoint::sshDisconnect, std::nullopt, query));
                    }
                    for (auto &request : disconnects)
                        co_await request; // outcomes do not matter
                    if (!self)
                        co_return;
                    // The reply was read before the disconnects, so the closed sessions still
                    // stand as connected in it and are corrected by hand.
                    for (auto &connection : list)
                        if (open.contains(connection.id))
                            connection.status = ConnectionState::DISCONNECTED;
                }
            }
            // The list is replaced in one step, after the waits above, so views do not see a
            // half-built one. Pointers obtained earlier from find() become invalid here.
            m_connections = std::move(list);
            emit connectionsChanged();
            setError(std::nullopt);
            if (m_vault) {
                QStringList ids;
                for (const auto &connection : std::as_const(m_connections))
                    ids.append(connection.id);
                // Detached, so that the list is shown without waiting for the vault.
                m_vault->migrateLegacyCredentials(ids).detach();
            }
        } else {
            setError(reply.info.isEmpty() ? text("fetchConnectionsFailed") : reply.info);
        }
    } catch (const OwnerDestroyed &) {
        // Has its own handler so that the owner's destruction is passed on to the caller instead
        // of being reported as a network error. The same pattern is used in the other coroutines
        // of the store.
        throw;
    } catch (const std::exception &e) {
        qWarning().noquote() << "[connections] fetchConnections failed:" << e.what();
        if (self)
            setError(text("serverNetworkError"));
    }
    if (self)
        setLoading(false);
}

// ---- create, update, remove ----

Task<bool> ConnectionStore::createConnection(ConnectionRequest request)
{
    // Only the yes or no of the result is kept. A caller that needs the new id, or must tell a
    // save without its credential apart, uses saveConnection directly.
    co_return (co_await saveConnection(std::move(request), false)).saved();
}

Task<bool> ConnectionStore::updateConnection(ConnectionRequest request)
{
    co_return (co_await saveConnection(std::move(request), true)).saved();
}

// True only when the service confirmed the deletion. A refused or failed request gives false, and
// the caller then has to treat the profile as existing. Nothing of the store is touched after the
// wait, so no QPointer is needed.
Task<bool> ConnectionStore::rollBackCreate(QString id)
{
    try {
        const Json query = idQuery(id);
        const api::ApiEnvelope reply
            = co_await m_service->call(api::endpoint::deleteConnection, std::nullopt, query);
        co_return reply.ok();
    } catch (const OwnerDestroyed &) {
        throw;
    } catch (const std::exception &e) {
        qWarning().noquote() << "[connections] undoing a create failed:" << e.what();
    }
    co_return false;
}

// Runs in a fixed order: profile to the service, secret to the vault, list fetched again, then
// selection and cloud sync. The vault comes second because a new profile has no id to store a
// secret under until the service answers. Early returns hand back `result` as it was first built;
// its outcome is set only near the end, once the list has been refreshed.
Task<ConnectionSaveResult> ConnectionStore::saveConnection(ConnectionRequest request, bool update)
{
    QPointer<ConnectionStore> self(this);
    ConnectionSaveResult result;
    setError(std::nullopt);
    try {
        // False strips the secrets and rememberCredential from the body; they stay in `request`
        // for the vault step below.
        const Json body = request.toJson(false);
        const api::Endpoint &endpoint
            = update ? api::endpoint::updateConnection : api::endpoint::createConnection;
        const api::ApiEnvelope reply = co_await m_service->call(endpoint, body);
        if (!self)
            co_return result;
        if (!reply.ok() || !hasData(reply)) {
            setError(reply.info.isEmpty() ? text(update ? "updateConnectionFailed" : "createConnectionFailed")
                                          : reply.info);
            co_return result;
        }
        // The id in the reply wins. The request's own id covers an update whose reply does not
        // repeat it.
        QString id = dataText(reply.data, "connectionId");
        if (id.isEmpty() && request.connectionId)
            id = *request.connectionId;
        vault::CredentialInput input;
        input.authType = int(request.authType);
        input.password = request.password;
        input.privateKey = request.privateKey;
        input.rememberCredential = request.rememberCredential;
        // A blank secret keeps the stored one (an update) or stores nothing (a create).
        std::optional<QString> vaultFailure;
        if (m_vault && vault::hasCredentialInput(input)) {
            try {
                // Only a VaultError is held back here, because the profile is already on the
                // service and the steps below must decide what becomes of it. Other exceptions go
                // to the outer handler.
                co_await m_vault->saveConnectionCredential(id, input);
            } catch (const vault::VaultError &e) {
                vaultFailure = e.message();
            }
            if (!self)
                co_return result;
            // Not to be remembered: the memory copy is all there is to keep, and a new id
            // has nothing on disk that the failed removal could have left behind.
            if (vaultFailure && !update && input.rememberCredential == false) {
                qWarning().noquote() << "[connections] clearing the stored credential failed:"
                                     << *vaultFailure;
                vaultFailure.reset();
            }
        }
        if (vaultFailure && !update) {
            // The profile exists on the service but its secret is nowhere it would be
            // found after a restart: undo the create, so that saving again makes one
            // profile, not a second one.
            const bool undone = co_await rollBackCreate(id);
            if (!self)
                co_return result;
            if (undone) {
                // The vault may still hold the secret in memory under an id that no longer exists.
                m_vault->forgetInMemory(id);
                setError(m_language->t(
                    QStringLiteral("connectionNotCreatedCredential"), { { "error", *vaultFailure } }));
                co_return result;
            }
        }
        // Reached after a good save, and also when the vault failed but the profile stays: an
        // update, or a create that could not be undone. The id lets the caller go on editing that
        // profile.
        result.connectionId = id;
        // Must come before the selection, so that a new id is in the list when listeners look it
        // up, and before the message about the vault, because the fetch clears the error.
        co_await fetchConnections();
        if (!self)
            co_return result;
        if (!update)
            selectConnection(id);
        startVaultSync();
        if (vaultFailure) {
            // Kept in memory, so it connects until the program closes; the message says
            // what to do about the rest.
            result.outcome = ConnectionSaveResult::Outcome::SavedWithoutCredential;
            setError(m_language->t(
                QStringLiteral("connectionSavedWithoutCredential"), { { "error", *vaultFailure } }));
            co_return result;
        }
        result.outcome = ConnectionSaveResult::Outcome::Saved;
        co_return result;
    } catch (const OwnerDestroyed &) {
        throw;
    } catch (const std::exception &e) {
        qWarning().noquote() << "[connections]" << (update ? "updateConnection" : "createConnection")
                             << "failed:" << e.what();
        if (self)
            setError(text("serverNetworkError"));
    }
    co_return result;
}

// The service comes first: if it refuses, the local record and the stored credential both stay.
// `id` is taken by value because the caller's string may belong to the very record that is removed
// below.
Task<void> ConnectionStore::removeConnection(QString id)
{
    QPointer<ConnectionStore> self(this);
    setError(std::nullopt);
    try {
        const Json query = idQuery(id);
        const api::ApiEnvelope reply
            = co_await m_service->call(api::endpoint::deleteConnection, std::nullopt, query);
        if (!self)
            co_return;
        if (!reply.ok()) {
            setError(reply.info.isEmpty() ? text("deleteConnectionFailed") : reply.info);
            co_return;
        }
        if (m_vault) {
            // The lambda captures nothing on purpose. A coroutine reaches captures through its
            // closure object, here a temporary that is gone after this statement, whereas
            // parameters are kept in the coroutine's own frame. A failure is only logged, as the
            // profile is already deleted.
            [](vault::CredentialVault *vault, QString id) -> Task<void> {
                try {
                    co_await vault->removeConnectionCredential(id);
                } catch (const std::exception &e) {
                    qWarning().noquote()
                        << "[connections] removing the stored credential failed:" << e.what();
                }
            }(m_vault, id)
                                                                 .detach();
        }
        // The loop stops right after removing, since the removal shifts the indexes that follow.
        for (qsizetype i = 0; i < m_connections.size(); ++i) {
            if (m_connections.at(i).id == id) {
                m_connections.removeAt(i);
                emit connectionsChanged();
                break;
            }
        }
        if (m_currentConnectionId == id)
            selectConnection(std::nullopt);
        startVaultSync();
    } catch (const OwnerDestroyed &) {
        throw;
    } catch (const std::exception &e) {
        qWarning().noquote() << "[connections] removeConnection failed:" << e.what();
        if (self)
            setError(text("serverNetworkError"));
    }
}

void ConnectionStore::startVaultSync()
{
    if (!m_vault)
        return;
    // A snapshot without secrets. The sync runs detached and may outlast several changes to the
    // list, so it must not read m_connections itself.
    QList<vault::VaultConnection> list;
    list.reserve(m_connections.size());
    for (const auto &c : std::as_const(m_connections))
        list.append({ c.id, c.name, c.host, c.port, c.username, int(c.authType) });
    // Takes its data as parameters, not captures, for the same reason as the credential removal in
    // removeConnection. Callers do not learn the outcome; a failure goes to the log.
    [](vault::CredentialVault *vault, QList<vault::VaultConnection> list) -> Task<void> {
        try {
            co_await vault->syncCloudVault(std::move(list));
        } catch (const OwnerDestroyed &) {
            throw;
        } catch (const std::exception &e) {
            qWarning().noquote() << "[connections] cloud vault sync failed:" << e.what();
        }
    }(m_vault, std::move(list))
                                                                                 .detach();
}

// ---- groups, export, import ----

void ConnectionStore::setConnectionGroup(const QString &id, const QString &group)
{
    // The stored map is updated even for an id that is not in the list, and a later fetch picks
    // the group up. The signal is sent only when a listed record really changes.
    const QString normalised = normalizeConnectionGroup(group);
    QHash<QString, QString> groups = m_groups.read();
    groups.insert(id, normalised);
    m_groups.write(groups);
    if (Connection *connection = findMutable(id); connection && connection->group != normalised) {
        connection->group = normalised;
        emit connectionUpdated(id);
    }
}

QString ConnectionStore::exportConnections() const
{
    return dumpJson(buildConnectionExport(m_connections, now()), 2);
}

// Works in two passes: the first creates the entries that are not there yet and stores their
// credentials, the second links jump hosts once the new ids are known. One bad entry does not stop
// the rest; its reason is added to `problems`. The counts are independent of those notes: an entry
// can count as a success and still have a problem listed, for example a jump host that was not
// found.
Task<ImportCounts> ConnectionStore::importConnections(QString text)
{
    QPointer<ConnectionStore> self(this);
    ImportCounts counts;
    const ImportList list = readImportList(text);
    if (list.error != ImportList::Error::None) {
        // `this->` is needed because the parameter `text` hides the method of that name.
        setError(this->text(list.error == ImportList::Error::InvalidJson ? "importJsonInvalid"
                                                                         : "importConnectionsArrayMissing"));
        // An unreadable file counts as one failure, as its number of entries is unknown.
        counts.failed = 1;
        co_return counts;
    }
    auto problem = [this](const QString &name, const QString &reason) {
        return m_language->t(
            QStringLiteral("importEntryProblem"), { { "name", name }, { "reason", reason } });
    };

    // What the service holds now (the list as last fetched when it cannot be asked): an
    // entry that matches one of these was imported before and is not created again.
    QList<Connection> existing = m_connections;
    try {
        const api::ApiEnvelope reply = co_await m_service->call(api::endpoint::connectionList);
        if (!self)
            co_return counts;
        if (reply.ok() && reply.data.is_array()) {
            existing.clear();
            // Group and time are placeholders: these records serve only to match entries and to
            // look up jump hosts by name or id.
            for (const auto &record : reply.data)
                existing.append(Connection::fromService(record, QString(), 0));
        }
    } catch (const OwnerDestroyed &) {
        throw;
    } catch (const std::exception &e) {
        qWarning().noquote() << "[connections] listing before an import failed:" << e.what();
    }

    // Pairs a new id with the entry it came from, for the second pass and for spotting duplicates.
    struct Created
    {
        QString id;
        ImportEntry entry;
    };
    QList<Created> created;
    QHash<QString, QString> newGroups;
    int index = 0;
    for (const auto &raw : list.entries) {
        // Counted from 1 and before the entry is read, so the number in a message is the position
        // in the file: a bad third entry is reported as 3, whatever happened to the first two.
        ++index;
        const std::optional<ImportEntry> entry = readImportEntry(raw);
        if (!entry) {
            ++counts.failed;
            counts.problems.append(
                m_language->t(QStringLiteral("importEntryInvalid"), { { "index", QString::number(index) } }));
            continue;
        }
        const auto match = std::find_if(
            existing.cbegin(), existing.cend(), [&](const Connection &c) { return entry->describes(c); });
        // The second test catches repeats within the file, which `existing` cannot show because it
        // was listed before the import began. Two entries with equal bodies end as one success and
        // one skipped.
        const bool known = match != existing.cend()
            || std::any_of(created.cbegin(), created.cend(),
                [&](const Created &c) { return c.entry.createBody == entry->createBody; });
        if (known) {
            ++counts.skipped;
            // A profile an earlier import left without its secret gets it now; one that
            // has a secret keeps it.
            if (m_vault && entry->credential && match != existing.cend()) {
                // Taken from the match in `existing`; an entry known only as a repeat within this
                // file does not get here.
                const QString id = match->id;
                try {
                    if (!co_await m_vault->loadConnectionCredential(id))
                        co_await m_vault->saveConnectionCredential(id, *entry->credential);
                } catch (const vault::VaultError &e) {
                    // The entry still counts as skipped, since no profile was to be created; only
                    // the missing secret is noted.
                    counts.problems.append(problem(entry->name(),
                        m_language->t(QStringLiteral("connectionSavedWithoutCredential"),
                            { { "error", e.message() } })));
                }
                if (!self)
                    co_return counts;
            }
            continue;
        }
        try {
            const Json body = entry->createBody;
            const api::ApiEnvelope reply = co_await m_service->call(api::endpoint::createConnection, body);
            if (!self)
                co_return counts;
            const QString id = dataText(reply.data, "connectionId");
            if (!reply.ok() || !hasData(reply)) {
                ++counts.failed;
                counts.problems.append(problem(
                    entry->name(), reply.info.isEmpty() ? this->text("createConnectionFailed") : reply.info));
                continue;
            }
            if (m_vault && entry->credential) {
                std::optional<QString> vaultFailure;
                try {
                    co_await m_vault->saveConnectionCredential(id, *entry->credential);
                } catch (const vault::VaultError &e) {
                    vaultFailure = e.message();
                }
                if (!self)
                    co_return counts;
                if (vaultFailure) {
                    // As with a save in the editor: undone, so that importing the file
                    // again creates it once; or, when it cannot be undone, said so.
                    const bool undone = co_await rollBackCreate(id);
                    if (!self)
                        co_return counts;
                    if (undone) {
                        // The same clean-up as in saveConnection: no secret may stay behind under
                        // the deleted id.
                        m_vault->forgetInMemory(id);
                        ++counts.failed;
                        counts.problems.append(problem(entry->name(),
                            m_language->t(QStringLiteral("connectionNotCreatedCredential"),
                                { { "error", *vaultFailure } })));
                        continue;
                    }
                    // The profile could not be taken back, so the entry goes on as created: it
                    // gets its group, takes part in the jump pass and counts as a success, with
                    // this note beside it.
                    counts.problems.append(problem(entry->name(),
                        m_language->t(QStringLiteral("connectionSavedWithoutCredential"),
                            { { "error", *vaultFailure } })));
                }
            }
            // Only collected here and written in one go after both passes.
            newGroups.insert(id, entry->group);
            created.append({ id, *entry });
            ++counts.success;
        } catch (const OwnerDestroyed &) {
            throw;
        } catch (const std::exception &e) {
            // The profile may exist now; the next entries still get their turn.
            qWarning().noquote() << "[connections] importing an entry failed:" << e.what();
            ++counts.failed;
            counts.problems.append(problem(entry->name(), this->text("serverNetworkError")));
        }
        if (!self)
            co_return counts;
    }

    // Jump hosts, now that every entry exists: by name, first among the entries of this
    // file, then among the connections that were there before; a file of an older
    // version names only an id, which means something only on the device that wrote it.
    for (const Created &c : std::as_const(created)) {
        if (!c.entry.jumpEnabled)
            continue;
        // Empty means not found yet. Testing that in the loops below makes the first match win,
        // and keeps a name found among the file's entries from being replaced by an existing
        // connection.
        QString jumpId;
        const QString &jumpName = c.entry.jumpConnectionName;
        if (!jumpName.isEmpty()) {
            // Comparing ids keeps a profile from becoming its own jump host, while another entry
            // of the same name is still accepted.
            for (const Created &other : std::as_const(created))
                if (jumpId.isEmpty() && other.id != c.id && other.entry.name() == jumpName)
                    jumpId = other.id;
            for (const Connection &other : std::as_const(existing))
                if (jumpId.isEmpty() && other.name.trimmed() == jumpName)
                    jumpId = other.id;
        } else if (!c.entry.jumpConnectionId.isEmpty()) {
            // Looked up in the earlier list, so an id from another device finds nothing and is
            // reported instead of being sent.
            for (const Connection &other : std::as_const(existing))
                if (other.id == c.entry.jumpConnectionId)
                    jumpId = other.id;
        }
        if (jumpId.isEmpty()) {
            // The message names what the file asked for: the name when it has one, else the id.
            // The profile itself stays and its success is not taken back.
            const QString named = jumpName.isEmpty() ? c.entry.jumpConnectionId : jumpName;
            counts.problems.append(problem(c.entry.name(),
                m_language->t(QStringLiteral("importJumpHostNotFound"), { { "jump", named } })));
            continue;
        }
        try {
            // An update needs the full set of fields, so the body that created the profile is sent
            // again with the id and the jump host added.
            Json body = c.entry.createBody;
            body["connectionId"] = toStd(c.id);
            body["jumpEnabled"] = true;
            body["jumpConnectionId"] = toStd(jumpId);
            const api::ApiEnvelope reply = co_await m_service->call(api::endpoint::updateConnection, body);
            if (!self)
                co_return counts;
            if (!reply.ok())
                counts.problems.append(problem(c.entry.name(),
                    reply.info.isEmpty() ? this->text("updateConnectionFailed") : reply.info));
        } catch (const OwnerDestroyed &) {
            throw;
        } catch (const std::exception &e) {
            qWarning().noquote() << "[connections] setting an imported jump host failed:" << e.what();
            counts.problems.append(problem(c.entry.name(), this->text("serverNetworkError")));
        }
    }

    // Merged into the map as it is now: a group set while the import ran stays.
    QHash<QString, QString> groups = m_groups.read();
    for (auto it = newGroups.cbegin(); it != newGroups.cend(); ++it)
        groups.insert(it.key(), it.value());
    // Written before the fetch, which reads the groups from storage to fill the records.
    m_groups.write(groups);
    co_await fetchConnections();
    co_return counts;
}

// ---- connect, disconnect ----

Task<bool> ConnectionStore::connect(QString id)
{
    // Three calls for one id while the first is running lead to one run of runConnect, and all
    // three get its answer. Once it has ended, the next call starts afresh.
    if (auto it = m_pendingConnects.constFind(id); it != m_pendingConnects.constEnd()) {
        // Copied out of the map because the iterator may not survive changes made to it while this
        // coroutine is suspended.
        const std::shared_ptr<PendingConnect> pending = *it;
        co_return co_await PendingConnect::Awaiter { pending };
    }
    QPointer<ConnectionStore> self(this);
    const auto pending = std::make_shared<PendingConnect>();
    // Registered before anything is awaited, so there is no moment in which a second call could
    // miss it.
    m_pendingConnects.insert(id, pending);
    // Whatever way this ends (an exception included), the waiters get an answer and the
    // id is free for the next connect.
    struct Finisher
    {
        QPointer<ConnectionStore> store;
        QString id;
        std::shared_ptr<PendingConnect> pending;
        bool result = false;
        ~Finisher()
        {
            // Removes only its own entry, and does so before the waiters are told. The QPointer
            // covers a store destroyed in the meantime; the waiters are still answered then,
            // because `pending` is held here.
            if (store && store->m_pendingConnects.value(id) == pending)
                store->m_pendingConnects.remove(id);
            pending->finish(result);
        }
    } finisher { self, id, pending };
    // Stored in the finisher so that its destructor can pass it on. If runConnect throws, the
    // initial false is what the waiters receive.
    finisher.result = co_await runConnect(id);
    co_return finisher.result;
}

namespace {
// As the service names an endpoint in its messages: user@host:port.
QString endpointAddress(const Connection &connection)
{
    return connection.username + QLatin1Char('@') + connection.host + QLatin1Char(':')
        + QString::number(connection.port);
}
} // namespace

// These two codes are the ones a passphrase can cure; any other reply ends the retry loops that
// call this.
bool ConnectionStore::asksForPassphrase(const api::ApiEnvelope &reply)
{
    return reply.code == QLatin1String("SSH_KEY_PASSPHRASE_REQUIRED")
        || reply.code == QLatin1String("SSH_KEY_PASSPHRASE_WRONG");
}

// `reply` chooses only the wording: the first request for a passphrase, or a repeat after a wrong
// one. Parameters are taken by value so that they last through the dialog.
Task<std::optional<QString>> ConnectionStore::askPassphrase(api::ApiEnvelope reply, QString label)
{
    if (!m_dialogs)
        co_return std::nullopt;
    PromptRequest request;
    request.title = text("keyPassphraseTitle");
    const bool wrong = reply.code == QLatin1String("SSH_KEY_PASSPHRASE_WRONG");
    request.message = m_language->t(
        QLatin1String(wrong ? "keyPassphraseWrong" : "keyPassphrasePrompt"), { { "label", label } });
    request.masked = true;
    std::optional<QString> answer = co_await m_dialogs->prompt(request);
    // An empty answer is treated like a cancelled dialog, so callers need to test for only one
    // kind of "no answer".
    if (answer && answer->isEmpty())
        answer.reset();
    co_return answer;
}

// Moves the record from CONNECTING to CONNECTED, DISCONNECTED or FAILED. DISCONNECTED is used when
// a credential was missing and no connect request was sent; FAILED when the service refused or an
// exception ended the attempt. An unknown id only sets the error. Call it through connect(), which
// keeps a second run for the same id from starting.
Task<bool> ConnectionStore::runConnect(QString id)
{
    QPointer<ConnectionStore> self(this);
    setError(std::nullopt);
    const Connection *record = find(id);
    if (!record) {
        setError(text("connectionNotFound"));
        co_return false;
    }
    // Already connected counts as success without a request.
    if (record->status == ConnectionState::CONNECTED)
        co_return true;
    // A copy, because the waits below, some as long as an open dialog, may see the list replaced
    // and `record` left dangling.
    const Connection connection = *record;
    setState(id, ConnectionState::CONNECTING);
    try {
        const QString title = connectionTitle(connection);
        const auto credential = co_await credentialFor(connection, title);
        if (!self)
            co_return false;
        if (!credential) {
            setError(text("credentialMissingEditConnection"));
            setState(id, ConnectionState::DISCONNECTED);
            co_return false;
        }
        // Only the secrets that exist are added, so absent ones are left out of the body instead
        // of sent empty.
        Json body = Json::object();
        body["authType"] = credential->authType;
        if (credential->password)
            body["password"] = toStd(*credential->password);
        if (credential->privateKey)
            body["privateKey"] = toStd(*credential->privateKey);
        if (credential->passphrase)
            body["passphrase"] = toStd(*credential->passphrase);
        std::optional<Connection> jump;
        std::optional<vault::StoredCredential> jumpCredential;
        if (connection.jumpEnabled && connection.jumpConnectionId) {
            // A jump host missing from the list and one without a credential end the same way:
            // jumpCredential stays empty and the connect stops before any request.
            if (const Connection *jumpRecord = find(*connection.jumpConnectionId)) {
                jump = *jumpRecord;
                // The label shows both ends, such as "web → gate", so that the user knows the
                // prompt is for the jump host and not for the target.
                const QString label = title + QStringLiteral(" → ") + connectionTitle(*jump);
                jumpCredential = co_await credentialFor(*jump, label);
                if (!self)
                    co_return false;
            }
            if (!jumpCredential) {
                setError(text("jumpCredentialMissingEditConnection"));
                setState(id, ConnectionState::DISCONNECTED);
                co_return false;
            }
            body["jumpAuthType"] = jumpCredential->authType;
            if (jumpCredential->password)
                body["jumpPassword"] = toStd(*jumpCredential->password);
            if (jumpCredential->privateKey)
                body["jumpPrivateKey"] = toStd(*jumpCredential->privateKey);
            if (jumpCredential->passphrase)
                body["jumpPassphrase"] = toStd(*jumpCredential->passphrase);
        }
        const Json query = idQuery(id);
        // With three passphrase prompts at most, one connect sends this request up to four times:
        // once here and once after each answer.
        api::ApiEnvelope reply = co_await m_service->call(api::endpoint::sshConnect, body, query);
        if (!self)
            co_return false;
        // An encrypted key: ask for its passphrase (again, when the one given did not open
        // it) and connect with it. The service names the endpoint whose key it could not
        // open; the passphrase is kept with the key only when the user says so.
        for (int attempt = 0; attempt < 3 && m_dialogs && asksForPassphrase(reply); ++attempt) {
            // The jump host is chosen only when the message names it and does not name the target.
            // With target ann@db:22 and jump ann@gate:22, a message holding "ann@gate:22" asks for
            // the jump host's passphrase; one that names neither asks for the target's.
            const bool forJump = jump && !reply.info.contains(endpointAddress(connection))
                && reply.info.contains(endpointAddress(*jump));
            const Connection &owner = forJump ? *jump : connection;
            const std::optional<QString> answer = co_await askPassphrase(reply, connectionTitle(owner));
            if (!self)
                co_return false;
            // Leaves the last reply in place, so a cancelled prompt ends below as a failed connect
            // with the service's own message.
            if (!answer)
                break;
            body[forJump ? "jumpPassphrase" : "passphrase"] = toStd(*answer);
            reply = co_await m_service->call(api::endpoint::sshConnect, body, query);
            if (!self)
                co_return false;
            // Asked only after the passphrase has worked, so a wrong one is not offered for
            // keeping.
            if (reply.ok() && m_vault) {
                ConfirmRequest remember;
                remember.title = text("keyPassphraseTitle");
                remember.message = m_language->t(
                    QLatin1String("keyPassphraseRemember"), { { "label", connectionTitle(owner) } });
                remember.acceptText = text("keyPassphraseRememberAccept");
                remember.rejectText = text("keyPassphraseRememberReject");
                const bool keep = co_await m_dialogs->confirm(remember);
                if (!self)
                    co_return false;
                if (keep) {
                    // Starts from the full credential already in use, so that saving the
                    // passphrase keeps the key beside it. It is stored under the owner's id, which
                    // is the jump host's when the key was that one's.
                    vault::StoredCredential stored = forJump ? *jumpCredential : *credential;
                    stored.passphrase = *answer;
                    co_await m_vault->saveStoredCredential(owner.id, stored, true);
                    if (!self)
                        co_return false;
                }
            }
        }
        if (reply.ok()) {
            setState(id, ConnectionState::CONNECTED);
            co_return true;
        }
        setError(reply.info.isEmpty() ? text("connectFailed") : reply.info);
        setState(id, ConnectionState::FAILED);
        co_return false;
    } catch (const OwnerDestroyed &) {
        throw;
    } catch (const vault::VaultError &e) {
        // The vault's own words (a locked keyring, say) help more than "network error".
        if (self) {
            setError(e.message());
            setState(id, ConnectionState::FAILED);
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "[connections] connect failed:" << e.what();
        if (self) {
            setError(text("serverNetworkError"));
            setState(id, ConnectionState::FAILED);
        }
    }
    co_return false;
}

// Tries the vault first and asks the user only when nothing usable is stored. nullopt means there
// is no credential: no dialogs to ask with, a cancelled prompt or a blank answer. An error from
// the vault is not caught here and reaches the handler in runConnect.
Task<std::optional<vault::StoredCredential>> ConnectionStore::credentialFor(
    Connection connection, QString label)
{
    QPointer<ConnectionStore> self(this);
    if (m_vault) {
        const auto stored = co_await m_vault->loadConnectionCredential(connection.id);
        if (!self)
            co_return std::nullopt;
        // A stored entry without a secret is not enough to connect with, so it leads to the prompt
        // as if nothing were stored.
        if (stored && stored->hasSecret())
            co_return stored;
    }
    if (!m_dialogs)
        co_return std::nullopt;
    const bool isKey = connection.authType == AuthType::PRIVATE_KEY;
    PromptRequest request;
    request.title = m_language->t(QLatin1String(isKey ? "authPrivateKey" : "authPassword"));
    request.message
        = m_language->t(QLatin1String(isKey ? "credentialPromptPrivateKey" : "credentialPromptPassword"),
            { { "label", label } });
    // A private key spans several lines and needs the larger, unmasked field; a password gets a
    // masked single line.
    request.multiLine = isKey;
    request.masked = !isKey;
    const std::optional<QString> answer = co_await m_dialogs->prompt(request);
    // `self` is tested first, although the answer alone would decide, because the code below uses
    // members.
    if (!self || !answer || answer->trimmed().isEmpty())
        co_return std::nullopt;
    vault::StoredCredential credential;
    credential.authType = int(connection.authType);
    // Blanks around a pasted key are dropped, but a password is kept exactly as typed, since " pw
    // " and "pw" are different passwords.
    if (isKey)
        credential.privateKey = answer->trimmed();
    else
        credential.password = *answer;
    if (m_vault) {
        vault::CredentialInput input;
        input.authType = credential.authType;
        input.password = credential.password;
        input.privateKey = credential.privateKey;
        input.rememberCredential = true;
        // Done before the connect is tried, so the typed secret is kept whether or not the service
        // accepts it. Only locals are used after this wait.
        co_await m_vault->saveConnectionCredential(connection.id, input);
    }
    co_return credential;
}

// The record turns to DISCONNECTED only when the service confirms. After a refusal or a network
// error it keeps its state, because the session may still be open.
Task<bool> ConnectionStore::disconnect(QString id)
{
    QPointer<ConnectionStore> self(this);
    setError(std::nullopt);
    try {
        const Json query = idQuery(id);
        const api::ApiEnvelope reply
            = co_await m_service->call(api::endpoint::sshDisconnect, std::nullopt, query);
        if (!self)
            co_return false;
        if (reply.ok()) {
            setState(id, ConnectionState::DISCONNECTED);
            co_return true;
        }
        setError(reply.info.isEmpty() ? text("disconnectFailed") : reply.info);
    } catch (const OwnerDestroyed &) {
        throw;
    } catch (const std::exception &e) {
        qWarning().noquote() << "[connections] disconnect failed:" << e.what();
        if (self)
            setError(text("serverNetworkError"));
    }
    co_return false;
}

// ---- heartbeat ----

void ConnectionStore::setHeartbeatInterval(int milliseconds)
{
    // Remembered for the next start; a timer that is already running begins counting again with
    // the new interval.
    m_heartbeatMs = milliseconds;
    if (m_heartbeat)
        m_heartbeat->setInterval(milliseconds);
}

void ConnectionStore::startHeartbeat()
{
    // A second start is a no-op, which keeps two timers from polling side by side.
    if (m_heartbeat)
        return;
    m_heartbeat = new QTimer(this);
    m_heartbeat->setInterval(m_heartbeatMs);
    // Qualified because the store's own connect(QString) hides QObject::connect inside the class.
    QObject::connect(m_heartbeat, &QTimer::timeout, this, [this] { heartbeatTick().detach(); });
    m_heartbeat->start();
}

void ConnectionStore::stopHeartbeat()
{
    // Deleting null is harmless, so stopping twice is fine. A tick already under way is a detached
    // coroutine and runs on to its end.
    delete m_heartbeat;
    m_heartbeat = nullptr;
}

bool ConnectionStore::heartbeatRunning() const
{
    return m_heartbeat != nullptr;
}

// Asks the service about one connection after another and takes over its state and jump host.
// FAILED records are polled too, so one can recover without a new connect; DISCONNECTED ones are
// left out.
Task<void> ConnectionStore::heartbeatTick()
{
    QPointer<ConnectionStore> self(this);
    // Ids instead of records, because the list may be replaced while a request is out.
    QStringList ids;
    for (const auto &connection : std::as_const(m_connections))
        if (connection.status != ConnectionState::DISCONNECTED)
            ids.append(connection.id);
    for (const auto &id : std::as_const(ids)) {
        // A connect in flight owns the record's state until it ends: the service still
        // reads "disconnected" while the user types the password.
        if (m_pendingConnects.contains(id))
            continue;
        const Json query = idQuery(id);
        try {
            const api::ApiEnvelope reply
                = co_await m_service->call(api::endpoint::getConnection, std::nullopt, query);
            if (!self)
                co_return;
            // Looked up after the wait, as the connection may have been deleted or moved in the
            // meantime.
            Connection *connection = findMutable(id);
            if (!connection || !reply.ok() || !reply.data.is_object() || !reply.data.contains("status"))
                continue;
            // A status that is not a number becomes -1 and is dropped by the range check below,
            // leaving the record as it was.
            const int status = reply.data["status"].is_number() ? reply.data["status"].get<int>() : -1;
            if (status < 0 || status > 3)
                continue;
            const auto state = ConnectionState(status);
            const bool jumpEnabled = jsonTruthy(reply.data.value("jumpEnabled", Json()));
            const QString jumpText = dataText(reply.data, "jumpConnectionId");
            // Empty text becomes nullopt, as in Connection::fromService; otherwise a connection
            // without a jump host would look changed on each tick.
            const std::optional<QString> jumpId = jumpText.isEmpty() ? std::nullopt : std::optional(jumpText);
            if (state == connection->status && jumpEnabled == connection->jumpEnabled
                && jumpId == connection->jumpConnectionId)
                continue;
            // The three fields are set together under one signal, where setState would announce
            // the status before the jump host was up to date.
            connection->status = state;
            connection->jumpEnabled = jumpEnabled;
            connection->jumpConnectionId = jumpId;
            emit connectionUpdated(id);
            if (state == ConnectionState::CONNECTED)
                setError(std::nullopt);
        } catch (const OwnerDestroyed &) {
            throw;
        } catch (const std::exception &) {
            if (!self)
                co_return;
            // Only an exception marks the record as failed; a reply that is not ok was passed over
            // above. The loop then goes on with the next id.
            setState(id, ConnectionState::FAILED);
        }
    }
}

} // namespace corvane
