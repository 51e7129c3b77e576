/*
 * Holds the chosen base URL, model name and the outcome of the last save or test, and runs the
 * coroutines that pass the choice on. The constructor loads the choice from local storage; the key
 * is fetched from the credential store when a request needs it and is not kept in a member. save()
 * and test() exclude each other through m_busy and report through setOutcome(), while apply()
 * touches neither and reports to the log. After a wait, a QPointer to the object is checked before
 * a member is used again.
 */
#include "ModelSettings.h"

#include "client/core/api/Endpoints.h"
#include "client/core/api/ServiceClient.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/json/Json.h"
#include "client/core/prefs/ModelKeyStorage.h"
#include "client/core/storage/LocalStorage.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrl>

namespace corvane::shell {

namespace {

// What the service or a provider answered may quote what it was sent.
QString withoutKey(QString text, const std::optional<QString> &key)
{
    // Masking starts at four characters, as a shorter key would also match ordinary text: with the
    // key "a", "bad model" would read "b***d model".
    if (key && key->size() >= 4)
        text.replace(*key, QStringLiteral("***"));
    return text;
}

Json body(const ModelSettings::Config &config, const std::optional<QString> &key)
{
    return Json { { "baseUrl", toStd(config.baseUrl) }, { "model", toStd(config.model) },
        { "apiKey", toStd(key.value_or(QString())) } };
}

} // namespace

ModelSettings::ModelSettings(api::ServiceClient *client, LocalStorage *storage, ModelKeyStorage *keys,
    const LanguageStore *language, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_storage(storage)
    , m_keys(keys)
    , m_language(language)
{
    loadConfig();
}

// With nothing stored, m_config stays empty, which apply() reads as no choice made.
void ModelSettings::loadConfig()
{
    const std::optional<QString> stored
        = m_storage ? m_storage->getItem(QLatin1String(kStorageKey)) : std::nullopt;
    if (!stored)
        return;
    const std::optional<Json> parsed = parseJson(*stored);
    if (!parsed || !parsed->is_object()) {
        // A value that does not parse is dropped for the default (no choice).
        m_storage->removeItem(QLatin1String(kStorageKey));
        return;
    }
    m_config = { stringField(*parsed, "baseUrl"), stringField(*parsed, "model") };
}

QString ModelSettings::t(const char *key, const QString &reason) const
{
    const QString name = QString::fromLatin1(key);
    if (!m_language)
        return name;
    return m_language->t(name, { { QStringLiteral("reason"), reason } });
}

// Keeps the key and the reason, not the finished text, because message() translates on each call.
// The fields are set before changed() so that a slot reading tone() and message() gets a matching
// pair.
void ModelSettings::setOutcome(Tone tone, const QString &key, const QString &reason)
{
    m_tone = tone;
    m_messageKey = key;
    m_reason = reason;
    emit changed();
}

QString ModelSettings::message() const
{
    // Translated when shown: the section follows a language switch.
    return m_messageKey.isEmpty() ? QString() : t(m_messageKey.toLatin1().constData(), m_reason);
}

QString ModelSettings::urlProblem(const QString &text)
{
    // Strict parsing rejects malformed text that the tolerant mode would try to repair. A user
    // name or password in the URL is refused as well: the base URL goes to local storage, and the
    // login would go with it.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return QStringLiteral("modelUrlInvalid");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return {};
    if (scheme != QLatin1String("http"))
        return QStringLiteral("modelUrlInvalid");
    // Plain http only where nothing leaves this computer: a loopback address or the
    // name localhost itself (not a name that merely starts with a loopback address).
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return {};
    // QHostAddress parses address literals and looks up no names, so a host name other than
    // localhost gives a null address and ends at the demand for https.
    const QHostAddress address(host);
    if (!address.isNull() && address.isLoopback())
        return {};
    return QStringLiteral("modelUrlNeedsHttps");
}

namespace {
// What is wrong with a choice to save or try, as a translation key; empty when nothing.
QString configProblem(const ModelSettings::Config &config)
{
    // Expects trimmed values: a model name made of spaces would pass the test for emptiness. When
    // both values are wrong, the problem with the URL is the one shown.
    if (const QString problem = ModelSettings::urlProblem(config.baseUrl); !problem.isEmpty())
        return problem;
    return config.model.isEmpty() ? QStringLiteral("modelNameMissing") : QString();
}
} // namespace

// A nullopt result means either that no key is kept or that the store could not be read; failed
// tells the two apart. It refers to a local of the awaiting coroutine, so await the call before
// that local goes away. No member is used after the wait.
Task<std::optional<QString>> ModelSettings::storedKey(bool &failed)
{
    failed = false;
    if (!m_keys)
        co_return std::nullopt;
    const ModelKeyResult result = co_await m_keys->load();
    if (!result.ok) {
        failed = true;
        co_return std::nullopt;
    }
    co_return result.key;
}

Task<void> ModelSettings::refresh()
{
    QPointer<ModelSettings> self(this);
    bool failed = false;
    const std::optional<QString> key = co_await storedKey(failed);
    if (!self)
        co_return;
    m_hasKey = key && !key->isEmpty();
    emit changed();
}

// Works in three steps: the key to the credential store, the base URL and model to local storage,
// then all of it to the service. A failure in the first step leaves m_config as it was; a failure
// in the last keeps what was stored. The arguments are taken by value because references could
// dangle after the first wait.
Task<bool> ModelSettings::save(Config config, std::optional<QString> key)
{
    if (m_busy)
        co_return false;
    config.baseUrl = config.baseUrl.trimmed();
    config.model = config.model.trimmed();
    if (key)
        *key = key->trimmed();
    // Clearing needs both fields empty. A model without a URL is checked like any other choice and
    // fails with modelUrlInvalid.
    const bool clearing = config.isEmpty();
    if (!clearing) {
        if (const QString problem = configProblem(config); !problem.isEmpty()) {
            setOutcome(Tone::Error, problem);
            co_return false;
        }
    }
    QPointer<ModelSettings> self(this);
    m_busy = true;
    setOutcome(Tone::Busy, QStringLiteral("modelSaving"));
    // Ends a run from any point after m_busy was set. The flag drops before setOutcome() emits
    // changed(), so a slot that reads busy() sees the finished state. If the object is gone, only
    // the result is passed back.
    auto done = [self](Tone tone, const char *key, const QString &reason, bool result) {
        if (self) {
            self->m_busy = false;
            self->setOutcome(tone, QString::fromLatin1(key), reason);
        }
        return result;
    };

    // The key first: a choice whose key could not be kept is not half saved.
    if (key && m_keys) {
        // No conditional expression with a non-trivial type in these coroutines: GCC 12
        // destroys its temporary twice there.
        ModelKeyResult stored;
        // An empty key erases the stored one, and so does clearing the choice, even when a key was
        // typed along with it.
        if (key->isEmpty() || clearing) {
            const ModelKeyResult erased = co_await m_keys->erase();
            stored = erased;
        } else {
            const ModelKeyResult saved = co_await m_keys->save(*key);
            stored = saved;
        }
        if (!self)
            co_return false;
        if (!stored.ok)
            co_return done(Tone::Error, "modelKeyStoreFailed", withoutKey(stored.error, key), false);
        m_hasKey = !key->isEmpty() && !clearing;
    } else if (clearing && m_keys) {
        const ModelKeyResult erased = co_await m_keys->erase();
        Q_UNUSED(erased);
        if (!self)
            co_return false;
        m_hasKey = false;
    }
    m_config = config;
    if (clearing)
        m_storage->removeItem(QLatin1String(kStorageKey));
    else
        m_storage->setItem(QLatin1String(kStorageKey),
            dumpJson(Json { { "baseUrl", toStd(config.baseUrl) }, { "model", toStd(config.model) } }));

    // Then the service, with the key as it is now stored.
    bool failed = false;
    const std::optional<QString> read = co_await storedKey(failed);
    const bool typed = key && !clearing;
    std::optional<QString> sent = read;
    // A typed key wins over the one read back, and a failed read then does not matter. Without a
    // credential store, the typed key still goes out in this request although it is not kept.
    if (typed)
        sent = key;
    if (!self)
        co_return false;
    if (failed && !typed)
        co_return done(Tone::Error, "modelKeyReadFailed", {}, true);
    if (!m_client)
        co_return done(Tone::Error, "modelServiceRefused", t("networkError"), true);
    std::optional<QString> keyToSend;
    if (!clearing)
        keyToSend = sent;
    const Json payload = body(config, keyToSend);
    const api::ApiEnvelope reply = co_await m_client->call(api::endpoint::agentModelConfigSave, payload);
    if (!self)
        co_return false;
    if (!reply.ok())
        co_return done(Tone::Error, "modelServiceRefused", withoutKey(reply.info, sent), true);
    // Emitted while m_busy is still set, so a slot that calls save() or test() directly is turned
    // away. done() checks the object again, in case a slot deleted it.
    emit applied();
    co_return done(Tone::Success, clearing ? "modelCleared" : "modelSaved", {}, true);
}

Task<bool> ModelSettings::test(Config config, std::optional<QString> key)
{
    if (m_busy)
        co_return false;
    config.baseUrl = config.baseUrl.trimmed();
    config.model = config.model.trimmed();
    if (const QString problem = configProblem(config); !problem.isEmpty()) {
        setOutcome(Tone::Error, problem);
        co_return false;
    }
    QPointer<ModelSettings> self(this);
    m_busy = true;
    setOutcome(Tone::Busy, QStringLiteral("modelTesting"));
    bool failed = false;
    const std::optional<QString> read = co_await storedKey(failed);
    std::optional<QString> used = read;
    // A blank key falls back to the stored one here, whereas in save() an empty text erases it.
    if (key && !key->trimmed().isEmpty())
        used = key->trimmed();
    if (!self)
        co_return false;
    if (!m_client) {
        m_busy = false;
        setOutcome(Tone::Error, QStringLiteral("modelTestFailed"), t("networkError"));
        co_return false;
    }
    const Json payload = body(config, used);
    const api::ApiEnvelope reply = co_await m_client->call(api::endpoint::agentModelConfigTest, payload);
    if (!self)
        co_return false;
    m_busy = false;
    if (!reply.ok()) {
        setOutcome(Tone::Error, QStringLiteral("modelTestFailed"), withoutKey(reply.info, used));
        co_return false;
    }
    setOutcome(Tone::Success, QStringLiteral("modelTestOk"));
    co_return true;
}

// Runs quietly: m_busy, the tone and the message stay as they are. True also covers having nothing
// to send and having no client.
Task<bool> ModelSettings::apply()
{
    if (m_config.isEmpty() || !m_client)
        co_return true;
    QPointer<ModelSettings> self(this);
    // Copied, because a save() may replace m_config while the key is being read.
    const Config config = m_config;
    bool failed = false;
    const std::optional<QString> key = co_await storedKey(failed);
    // m_client is a QPointer that can turn null during the wait, so it is tested again before the
    // call.
    if (!self || !m_client)
        co_return false;
    if (failed) {
        qWarning().noquote()
            << "[modelSettings] the model's API key could not be read from the credential store";
        co_return false;
    }
    const Json payload = body(config, key);
    const api::ApiEnvelope reply = co_await m_client->call(api::endpoint::agentModelConfigSave, payload);
    if (!self)
        co_return false;
    if (!reply.ok()) {
        qWarning().noquote() << "[modelSettings] the service did not take the model configuration:"
                             << withoutKey(reply.info, key);
        co_return false;
    }
    emit applied();
    co_return true;
}

} // namespace corvane::shell
