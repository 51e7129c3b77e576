#include "NativeVault.h"

#include "client/core/json/Json.h"

#include "host/commands/CommandRegistry.h"

#include <QCryptographicHash>
#include <QMutexLocker>
#include <QRandomGenerator>

namespace corvane::host {

namespace {

// Index of the first byte that does not start a well-formed UTF-8 sequence (overlong
// forms, surrogates and code points above U+10FFFF are ill-formed), or nullopt.
std::optional<qsizetype> firstInvalidUtf8(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        int length = 0;
        unsigned char min = 0x80, max = 0xBF; // allowed range of the second byte
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                min = 0xA0;
            else if (lead == 0xED)
                max = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                min = 0x90;
            else if (lead == 0xF4)
                max = 0x8F;
        } else {
            return i;
        }
        if (i + length > size)
            return i;
        if (data[i + 1] < min || data[i + 1] > max)
            return i;
        for (int k = 2; k < length; ++k)
            if (data[i + k] < 0x80 || data[i + k] > 0xBF)
                return i;
        i += length;
    }
    return std::nullopt;
}

QString decodeUtf8(const QByteArray &bytes)
{
    if (auto bad = firstInvalidUtf8(bytes))
        throw CommandError(QStringLiteral("invalid utf-8 sequence from index %1").arg(*bad));
    return QString::fromUtf8(bytes);
}

QString parserMessage(const std::exception &error)
{
    return jsonErrorMessage(error);
}

NativeVault::VaultMap parseVaultMap(const QByteArray &secret)
{
    decodeUtf8(secret);
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(secret.constBegin(), secret.constEnd());
    } catch (const nlohmann::json::exception &e) {
        throw CommandError(parserMessage(e));
    }
    if (!document.is_object())
        throw CommandError(QStringLiteral("invalid type: the vault map must be a JSON object"));
    NativeVault::VaultMap map;
    for (const auto &[id, value] : document.items()) {
        if (!value.is_string())
            throw CommandError(QStringLiteral("invalid type: the vault map value of \"%1\" must be a text")
                                   .arg(fromStd(id)));
        map.insert(fromStd(id), fromStd(value.get<std::string>()));
    }
    return map;
}

QByteArray serialiseVaultMap(const NativeVault::VaultMap &map)
{
    Json object = Json::object();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object[toStd(it.key())] = toStd(it.value());
    return dumpJsonUtf8(object);
}

// The index a vault record holds when the map is kept in parts. Its marker member has a
// number as its value, which no vault map can have (their values are texts), so a record
// is always one or the other; an older version of the program fails on an index with a
// type error rather than taking it for a map.
constexpr const char *kPartsMember = "vaultParts";

struct PartIndex
{
    QString generation;
    int parts = 0;
    qint64 bytes = 0;
    QByteArray sha256; // hex
};

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The index in a record, or nullopt when the record holds something else (a map, or
// text the map parser will report on).
std::optional<PartIndex> parseIndex(const QByteArray &secret)
{
    const Json document = Json::parse(secret.constBegin(), secret.constEnd(), nullptr, false);
    if (!document.is_object() || !document.contains(kPartsMember) || !document[kPartsMember].is_number())
        return std::nullopt;
    const Json &parts = document[kPartsMember];
    const Json generation = document.value("generation", Json());
    const Json bytes = document.value("bytes", Json());
    const Json sha = document.value("sha256", Json());
    if (!parts.is_number_integer() || parts.get<int>() < 1 || parts.get<int>() > NativeVault::kMaxParts
        || !generation.is_string() || generation.get<std::string>().empty() || !bytes.is_number_integer()
        || !sha.is_string())
        throw CommandError(QStringLiteral("invalid vault index: the record names no usable parts"));
    return PartIndex { fromStd(generation.get<std::string>()), parts.get<int>(), bytes.get<qint64>(),
        QByteArray::fromStdString(sha.get<std::string>()) };
}

QByteArray serialiseIndex(const PartIndex &index)
{
    Json object = Json::object();
    object[kPartsMember] = index.parts;
    object["generation"] = toStd(index.generation);
    object["bytes"] = index.bytes;
    object["sha256"] = index.sha256.toStdString();
    return dumpJsonUtf8(object);
}

QString newGeneration()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
}

// How often an index is read again when its parts have gone: each time means another
// process replaced the vault between reading its index and reading its parts.
constexpr int kIndexReads = 3;

} // namespace

QStringList NativeVault::legacyServices()
{
    return { QStringLiteral("org.tolvern.vault"), QStringLiteral("net.tolvern.vault") };
}

NativeVault::NativeVault(StoreSelector selectStore, Names names)
    : m_selectStore(std::move(selectStore))
    , m_names(std::move(names))
{
}

NativeVault::NativeVault(CredentialStore *store, Names names)
    : m_selectStore([store] { return store; })
    , m_names(std::move(names))
{
}

CredentialStore &NativeVault::selectStore() const
{
    CredentialStore *store = m_selectStore ? m_selectStore() : nullptr;
    if (!store)
        throw CommandError(QString::fromLatin1(kNoStoreError));
    return *store;
}

std::optional<NativeVault::VaultMap> NativeVault::cachedMap()
{
    QMutexLocker locker(&m_cacheLock);
    if (m_poisoned)
        throw CommandError(QString::fromLatin1(kPoisonedError));
    try {
        return m_cache;
    } catch (...) {
        m_poisoned = true;
        throw;
    }
}

std::optional<NativeVault::Origin> NativeVault::cachedOrigin()
{
    QMutexLocker locker(&m_cacheLock);
    if (m_poisoned)
        throw CommandError(QString::fromLatin1(kPoisonedError));
    if (!m_cache)
        return std::nullopt;
    return m_origin;
}

void NativeVault::replaceCache(VaultMap map, Origin origin)
{
    QMutexLocker locker(&m_cacheLock);
    if (m_poisoned)
        throw CommandError(QString::fromLatin1(kPoisonedError));
    try {
        m_cache = std::move(map);
        m_origin = origin;
    } catch (...) {
        m_poisoned = true;
        throw;
    }
}

Task<NativeVault::VaultMap> NativeVault::loadVault(bool fromStore)
{
    if (!fromStore) {
        if (auto cached = cachedMap())
            co_return std::move(*cached);
    }
    CredentialReply reply;
    for (int read = 1;; ++read) {
        reply = co_await selectStore().read(m_names.service, m_names.account);
        if (!reply.ok())
            break;
        const std::optional<PartIndex> index = parseIndex(reply.secret);
        if (!index) {
            VaultMap map = parseVaultMap(reply.secret);
            m_layout = {};
            replaceCache(map, Origin::Record);
            co_return map;
        }
        const std::optional<QByteArray> joined
            = co_await readParts(index->generation, index->parts, index->bytes, index->sha256);
        if (joined) {
            VaultMap map = parseVaultMap(*joined);
            m_layout = { index->generation, index->parts };
            replaceCache(map, Origin::Record);
            co_return map;
        }
        // Never read as a smaller (or empty) vault: a save on top would drop the rest.
        if (read == kIndexReads)
            throw CommandError(
                QStringLiteral("The vault record names %1 parts that are missing or do not match it")
                    .arg(index->parts));
    }
    if (!reply.noEntry())
        throw CommandError(reply.error);

    if (fromStore && cachedOrigin() == Origin::Record) {
        // This process has seen the vault record, and now the store says there is none.
        // That is no proof that the vault is empty: a locked Secret Service reads exactly
        // this way, and the write that follows may succeed once the user unlocks it.
        // Building on an empty map would then overwrite every stored secret. So the map
        // this process last saw stays the base (also when the record really was deleted,
        // by this process when it removed the last credential, which leaves the cache
        // empty, or by another process: then the last save of either defines the vault).
        // Falling back to the legacy records is never right here: it would bring back
        // credentials that were never part of this vault. The parts this process last
        // knew of stay known too, so the next save still deletes them.
        if (auto seen = cachedMap())
            co_return std::move(*seen);
    }

    VaultMap map;
    for (const QString &legacy : m_names.legacyServices) {
        const CredentialReply old = co_await selectStore().read(legacy, m_names.account);
        if (!old.ok())
            continue;
        VaultMap legacyMap = parseVaultMap(old.secret);
        if (!legacyMap.isEmpty()) {
            map = std::move(legacyMap);
            break;
        }
    }
    replaceCache(map, Origin::Fallback);
    co_return map;
}

QString NativeVault::partAccount(const QString &generation, int part) const
{
    return m_names.account + QLatin1Char('.') + generation + QLatin1Char('.') + QString::number(part);
}

Task<std::optional<QByteArray>> NativeVault::readParts(
    QString generation, int parts, qint64 bytes, QByteArray sha256)
{
    QByteArray joined;
    for (int part = 0; part < parts; ++part) {
        const CredentialReply reply
            = co_await selectStore().read(m_names.service, partAccount(generation, part));
        if (reply.noEntry())
            co_return std::nullopt;
        if (!reply.ok())
            throw CommandError(reply.error);
        joined += reply.secret;
    }
    if (joined.size() != bytes || sha256Hex(joined) != sha256)
        co_return std::nullopt;
    co_return joined;
}

Task<void> NativeVault::removeParts(Layout layout)
{
    for (int part = 0; part < layout.parts; ++part)
        co_await removeQuietly(m_names.service, partAccount(layout.generation, part));
}

Task<void> NativeVault::saveVault(VaultMap map)
{
    const QByteArray bytes = serialiseVaultMap(map);
    const Layout previous = m_layout;
    Layout written;
    if (bytes.size() <= CredentialStore::kSecretLimit) {
        const CredentialReply reply = co_await selectStore().write(m_names.service, m_names.account, bytes);
        if (!reply.ok())
            throw CommandError(reply.error);
    } else {
        const qsizetype limit = CredentialStore::kSecretLimit;
        const int parts = int((bytes.size() + limit - 1) / limit);
        if (parts > kMaxParts)
            throw CommandError(
                QStringLiteral("The vault map is longer than its limit of %1 bytes").arg(kMaxParts * limit));
        written = { newGeneration(), parts };
        for (int part = 0; part < parts; ++part) {
            const CredentialReply reply = co_await selectStore().write(
                m_names.service, partAccount(written.generation, part), bytes.mid(part * limit, limit));
            if (!reply.ok()) {
                co_await removeParts({ written.generation, part });
                throw CommandError(reply.error);
            }
        }
        // The switch: until this write the record names the previous map, after it the new
        // one. When it fails, the new parts stay: a store that wrote the index after all
        // and then reported a failure would otherwise be left naming deleted parts.
        const PartIndex index { written.generation, parts, bytes.size(), sha256Hex(bytes) };
        const CredentialReply reply
            = co_await selectStore().write(m_names.service, m_names.account, serialiseIndex(index));
        if (!reply.ok())
            throw CommandError(reply.error);
    }
    m_layout = written;
    replaceCache(std::move(map), Origin::Record);
    if (!previous.generation.isEmpty() && previous.generation != written.generation)
        co_await removeParts(previous);
}

Task<void> NativeVault::removeQuietly(QString service, QString account)
{
    try {
        co_await selectStore().remove(service, account);
    } catch (const CommandError &) {
        // No store to remove from: nothing to clean up, and the caller ignores it.
    }
}

Task<void> NativeVault::removeLegacySingles(QString connectionId)
{
    for (const QString &legacy : m_names.legacyServices)
        co_await removeQuietly(legacy, connectionId);
}

Task<void> NativeVault::saveCredential(QString connectionId, QString credentialJson)
{
    auto guard = co_await m_commands.lock();
    VaultMap map = co_await loadVault(true);
    map.insert(connectionId, credentialJson);
    co_await saveVault(std::move(map));
}

Task<std::optional<QString>> NativeVault::loadCredential(QString connectionId)
{
    auto guard = co_await m_commands.lock();
    const VaultMap map = co_await loadVault(false);
    auto it = map.constFind(connectionId);
    if (it == map.constEnd())
        co_return std::nullopt;
    co_return *it;
}

Task<void> NativeVault::removeCredential(QString connectionId)
{
    auto guard = co_await m_commands.lock();
    VaultMap map = co_await loadVault(true);
    map.remove(connectionId);
    if (!map.isEmpty()) {
        co_await saveVault(std::move(map));
    } else {
        // Only "there was no record" may pass: any other failure leaves the secret in
        // the store, where the next start would find it again.
        const CredentialReply removed = co_await selectStore().remove(m_names.service, m_names.account);
        if (removed.status == CredentialStatus::Error)
            throw CommandError(removed.error);
        const Layout previous = std::exchange(m_layout, {});
        replaceCache({}, Origin::Record);
        co_await removeParts(previous);
    }
    co_await removeLegacySingles(connectionId);
}

Task<int> NativeVault::migrateLegacyCredentials(QStringList connectionIds)
{
    auto guard = co_await m_commands.lock();
    VaultMap map = co_await loadVault(true);
    QStringList migrated;
    for (const QString &id : connectionIds) {
        if (migrated.contains(id))
            continue; // listed twice: its legacy copy must survive until the save below
        if (map.contains(id)) {
            co_await removeLegacySingles(id);
            continue;
        }
        for (const QString &legacy : m_names.legacyServices) {
            CredentialStore &store = selectStore();
            if (const QString unusable = CredentialStore::entryError(legacy, id); !unusable.isEmpty())
                throw CommandError(unusable);
            const CredentialReply single = co_await store.read(legacy, id);
            if (!single.ok())
                continue;
            map.insert(id, decodeUtf8(single.secret));
            migrated.append(id);
            break;
        }
    }
    if (!migrated.isEmpty()) {
        co_await saveVault(std::move(map));
        for (const QString &id : std::as_const(migrated))
            co_await removeLegacySingles(id);
    }
    co_return int(migrated.size());
}

// ---- commands ----

namespace {

QString textArg(const Json &args, const char *name)
{
    return fromStd(args.at(name).get<std::string>());
}

Task<Json> saveCommand(NativeVault *vault, Json args)
{
    co_await vault->saveCredential(textArg(args, "connectionId"), textArg(args, "credentialJson"));
    co_return nullptr;
}

Task<Json> loadCommand(NativeVault *vault, Json args)
{
    const auto credential = co_await vault->loadCredential(textArg(args, "connectionId"));
    if (!credential)
        co_return nullptr;
    co_return Json(toStd(*credential));
}

Task<Json> removeCommand(NativeVault *vault, Json args)
{
    co_await vault->removeCredential(textArg(args, "connectionId"));
    co_return nullptr;
}

Task<Json> migrateCommand(NativeVault *vault, Json args)
{
    QStringList ids;
    for (const auto &id : args.at("connectionIds"))
        ids.append(fromStd(id.get<std::string>()));
    co_return Json(co_await vault->migrateLegacyCredentials(std::move(ids)));
}

} // namespace

QStringList vaultCommandNames()
{
    return { QStringLiteral("vault_save_credential"), QStringLiteral("vault_load_credential"),
        QStringLiteral("vault_remove_credential"), QStringLiteral("vault_migrate_legacy_credentials") };
}

void registerVaultCommands(CommandRegistry &registry, NativeVault &vault)
{
    NativeVault *v = &vault;
    const ArgSpec connectionId { QStringLiteral("connectionId"), ArgType::Text };
    registry.registerCommand(QStringLiteral("vault_save_credential"),
        { connectionId, { QStringLiteral("credentialJson"), ArgType::Text } },
        [v](Json args) { return saveCommand(v, std::move(args)); });
    registry.registerCommand(QStringLiteral("vault_load_credential"), { connectionId },
        [v](Json args) { return loadCommand(v, std::move(args)); });
    registry.registerCommand(QStringLiteral("vault_remove_credential"), { connectionId },
        [v](Json args) { return removeCommand(v, std::move(args)); });
    registry.registerCommand(QStringLiteral("vault_migrate_legacy_credentials"),
        { { QStringLiteral("connectionIds"), ArgType::TextList } },
        [v](Json args) { return migrateCommand(v, std::move(args)); });
}

} // namespace corvane::host
