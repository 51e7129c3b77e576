#include "ConnectionDraft.h"

#include "ConnectionStore.h"

#include "client/core/api/ServiceClient.h"
#include "client/core/async/Awaiters.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/vault/CredentialVault.h"

#include <QPointer>

namespace corvane {

ConnectionDraft::ConnectionDraft(ConnectionStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
}

void ConnectionDraft::open(const std::optional<QString> &connectionId)
{
    ++m_generation;
    const Connection *connection = connectionId ? m_store->find(*connectionId) : nullptr;
    m_form = connection ? ConnectionForm::forEdit(*connection) : ConnectionForm::forNew();
    m_errors.clear();
    m_testing = m_submitting = false;
    m_notice = {};
    emit editingChanged();
    emit changed();
}

void ConnectionDraft::setNotice(const QString &text, bool error)
{
    m_notice = { text, error };
}

void ConnectionDraft::dismissError(ConnectionForm::Field field)
{
    if (m_errors.remove(field) > 0)
        emit changed();
}

bool ConnectionDraft::validate()
{
    m_errors = m_form.validate();
    if (m_errors.isEmpty())
        return true;
    emit changed();
    emit tabRequested(*ConnectionForm::tabOfFirstError(m_errors));
    return false;
}

Task<void> ConnectionDraft::test()
{
    if (busy() || !validate())
        co_return;
    QPointer<ConnectionDraft> self(this);
    const int generation = m_generation;
    m_store->clearError();
    setNotice(QString(), false);
    m_testing = true;
    emit changed();
    const ConnectionForm form = m_form;
    const LanguageStore *language = m_store->language();
    QString notice;
    bool failed = true;
    try {
        std::optional<vault::StoredCredential> stored;
        std::optional<vault::StoredCredential> jumpStored;
        vault::CredentialVault *vault = m_store->vault();
        if (vault && form.editing)
            stored = co_await vault->loadConnectionCredential(form.editing->id);
        if (!self)
            co_return;
        if (vault && form.jumpEnabled && !form.jumpConnectionId.isEmpty())
            jumpStored = co_await vault->loadConnectionCredential(form.jumpConnectionId);
        if (!self)
            co_return;
        Json body = form.testRequest(stored, jumpStored).toJson(true);
        // A remembered passphrase goes with the stored key it opens, never with a key
        // typed into the form.
        if (form.privateKey.isEmpty() && stored && stored->passphrase)
            body["passphrase"] = toStd(*stored->passphrase);
        if (jumpStored && jumpStored->passphrase)
            body["jumpPassphrase"] = toStd(*jumpStored->passphrase);
        api::ApiEnvelope reply = co_await m_store->service()->call(api::endpoint::testConnection, body);
        if (!self)
            co_return;
        // An encrypted key: the test asks for its passphrase, as a connect does (the
        // service's message names the endpoint; the jump host's when it is not this one).
        for (int attempt = 0; attempt < 3 && ConnectionStore::asksForPassphrase(reply); ++attempt) {
            const QString address = form.username + QLatin1Char('@') + form.host + QLatin1Char(':')
                + QString::number(form.port);
            const bool forJump = form.jumpEnabled && !reply.info.contains(address);
            const Connection *jump = forJump ? m_store->find(form.jumpConnectionId) : nullptr;
            const QString label = jump ? jump->name : form.name;
            std::optional<QString> answer = co_await m_store->askPassphrase(reply, label);
            if (!self)
                co_return;
            if (!answer)
                break;
            body[forJump ? "jumpPassphrase" : "passphrase"] = toStd(*answer);
            reply = co_await m_store->service()->call(api::endpoint::testConnection, body);
            if (!self)
                co_return;
        }
        failed = !reply.ok();
        notice = reply.ok()
            ? language->t(QStringLiteral("connectionTestSuccess"))
            : (reply.info.isEmpty() ? language->t(QStringLiteral("connectionTestFailed")) : reply.info);
    } catch (const OwnerDestroyed &) {
        throw;
    } catch (const std::exception &) {
        if (!self)
            co_return;
        notice = language->t(QStringLiteral("serverNetworkError"));
    }
    // An opening since then has its own state; this answer is not its business.
    if (generation != m_generation)
        co_return;
    m_testing = false;
    setNotice(notice, failed);
    emit changed();
}

Task<void> ConnectionDraft::save()
{
    if (busy() || !validate())
        co_return;
    QPointer<ConnectionDraft> self(this);
    const int generation = m_generation;
    m_store->clearError();
    setNotice(QString(), false);
    m_submitting = true;
    emit changed();
    const bool edit = m_form.isEdit();
    const ConnectionRequest request = m_form.saveRequest();
    const ConnectionSaveResult result = co_await m_store->saveConnection(request, edit);
    if (!self || generation != m_generation)
        co_return;
    m_submitting = false;
    if (result.outcome == ConnectionSaveResult::Outcome::SavedWithoutCredential) {
        // The profile exists now: from here on this draft edits it, keeping what was
        // typed, so that saving again (once the vault can take the secret) updates it.
        if (!edit) {
            if (const Connection *created = m_store->find(result.connectionId)) {
                m_form.editing = *created;
                emit editingChanged();
            }
        }
        emit changed(); // the registry's error says what happened
        co_return;
    }
    if (!result.saved()) {
        emit changed();
        co_return;
    }
    // The typed secret is in the vault now; it need not stay in the form.
    m_form.password.clear();
    m_form.privateKey.clear();
    setNotice(
        m_store->language()->t(QLatin1String(edit ? "connectionSaveSuccess" : "connectionCreateSuccess")),
        false);
    emit changed();
    emit saved();
    co_await delay(m_closeDelayMs, this);
    if (self && generation == m_generation && !busy())
        emit finished();
}

} // namespace corvane
