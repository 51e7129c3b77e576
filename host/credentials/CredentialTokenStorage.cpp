/*
 * Adapts the credential store to the token storage interface, keeping a single token as UTF-8
 * under one fixed service and account and mapping store statuses to success, value and error text.
 */
#include "CredentialTokenStorage.h"

namespace corvane::host {

namespace {
const QString service()
{
    return QString::fromLatin1(CredentialTokenStorage::kService);
}
const QString account()
{
    return QString::fromLatin1(CredentialTokenStorage::kAccount);
}
} // namespace

Task<api::TokenStorageResult> CredentialTokenStorage::load()
{
    const CredentialReply reply = co_await m_store->read(service(), account());
    // Having no token is a normal state: it gives success with nullopt, while a stored empty token
    // gives an empty string.
    if (reply.noEntry())
        co_return api::TokenStorageResult { true, std::nullopt, {} };
    if (!reply.ok())
        co_return api::TokenStorageResult { false, std::nullopt, reply.error };
    co_return api::TokenStorageResult { true, QString::fromUtf8(reply.secret), {} };
}

Task<api::TokenStorageResult> CredentialTokenStorage::save(const QString &token)
{
    const CredentialReply reply = co_await m_store->write(service(), account(), token.toUtf8());
    co_return api::TokenStorageResult { reply.ok(), std::nullopt, reply.error };
}

Task<api::TokenStorageResult> CredentialTokenStorage::erase()
{
    const CredentialReply reply = co_await m_store->remove(service(), account());
    // Not reply.ok(): a NoEntry reply already means the token is gone, which is what erasing
    // wants.
    co_return api::TokenStorageResult { reply.status != CredentialStatus::Error, std::nullopt, reply.error };
}

} // namespace corvane::host
