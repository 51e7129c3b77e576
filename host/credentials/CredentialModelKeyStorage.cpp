/*
 * Stores one key as UTF-8 bytes under a fixed service and account, turning each store reply into a
 * result in which a missing entry is a success without a value.
 */
#include "CredentialModelKeyStorage.h"

namespace corvane::host {

namespace {
QString service()
{
    return QString::fromLatin1(CredentialModelKeyStorage::kService);
}
QString account()
{
    return QString::fromLatin1(CredentialModelKeyStorage::kAccount);
}
} // namespace

Task<ModelKeyResult> CredentialModelKeyStorage::load()
{
    const CredentialReply reply = co_await m_store->read(service(), account());
    // Tested before ok(), which is false for NoEntry too and would report an absent key as a
    // failure.
    if (reply.noEntry())
        co_return ModelKeyResult { true, std::nullopt, {} };
    if (!reply.ok())
        co_return ModelKeyResult { false, std::nullopt, reply.error };
    co_return ModelKeyResult { true, QString::fromUtf8(reply.secret), {} };
}

Task<ModelKeyResult> CredentialModelKeyStorage::save(const QString &key)
{
    const CredentialReply reply = co_await m_store->write(service(), account(), key.toUtf8());
    co_return ModelKeyResult { reply.ok(), std::nullopt, reply.error };
}

Task<ModelKeyResult> CredentialModelKeyStorage::erase()
{
    const CredentialReply reply = co_await m_store->remove(service(), account());
    // Only Error counts as failure, so erasing a key that is not there succeeds.
    co_return ModelKeyResult { reply.status != CredentialStatus::Error, std::nullopt, reply.error };
}

} // namespace corvane::host
