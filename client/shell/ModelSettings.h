#pragma once

// The "AI model" settings: which model provider the agent uses (base URL, model name,
// API key), a test of one small request, and handing the choice to the workspace
// service. The base URL and the model are preferences; the key lives only in the OS
// credential store (ModelKeyStorage) and travels only in the requests that set or test
// the configuration. Work that outlives a click (save, test, the hand-over at sign-in)
// lives here, not in the section's widgets.

#include <QObject>
#include <QPointer>
#include <QString>

#include "client/core/async/Task.h"

#include <optional>

namespace corvane {
class LanguageStore;
class LocalStorage;
class ModelKeyStorage;
namespace api {
class ServiceClient;
}
} // namespace corvane

namespace corvane::shell {

class ModelSettings : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kStorageKey = "tolvern_agent_model";

    struct Config
    {
        QString baseUrl;
        QString model;
        bool operator==(const Config &) const = default;
        bool isEmpty() const { return baseUrl.isEmpty() && model.isEmpty(); }
    };
    enum class Tone { None, Busy, Success, Error };

    ModelSettings(api::ServiceClient *client, LocalStorage *storage, ModelKeyStorage *keys,
        const LanguageStore *language, QObject *parent = nullptr);

    Config config() const { return m_config; }
    // Whether the credential store holds a key (known once refresh() has read it).
    bool hasKey() const { return m_hasKey; }
    bool canStoreKeys() const { return m_keys != nullptr; }
    bool busy() const { return m_busy; }
    // The outcome of the last save or test, in the UI language; never contains the key.
    QString message() const;
    Tone tone() const { return m_tone; }

    // Reads whether a key is stored (never shows it).
    Task<void> refresh();
    // Checks the values, stores them (the key in the credential store, the rest in the
    // preferences) and hands them to the service. `key`: nullopt keeps the stored key,
    // an empty text forgets it. An empty URL and model clear the choice: the service
    // goes back to its own default. True once stored; message() says whether the
    // service took it.
    Task<bool> save(Config config, std::optional<QString> key);
    // One small request to the provider, made by the service with these values (the
    // stored key when `key` is nullopt). Changes nothing.
    Task<bool> test(Config config, std::optional<QString> key);
    // Hands the stored choice to the service (at sign-in, and when the service says it
    // has no model). Nothing stored: nothing sent.
    Task<bool> apply();

    // The translation key of what is wrong with a base URL, or empty: https, or plain
    // http for a model server on this computer only.
    static QString urlProblem(const QString &url);

signals:
    void changed();
    // The service took a configuration: a chat waiting for a model may go on.
    void applied();

private:
    QString t(const char *key, const QString &reason = {}) const;
    void setOutcome(Tone tone, const QString &key, const QString &reason = {});
    Task<std::optional<QString>> storedKey(bool &failed);
    void loadConfig();

    QPointer<api::ServiceClient> m_client;
    LocalStorage *m_storage;
    ModelKeyStorage *m_keys;
    const LanguageStore *m_language;
    Config m_config;
    bool m_hasKey = false;
    bool m_busy = false;
    QString m_messageKey;
    QString m_reason;
    Tone m_tone = Tone::None;
};

} // namespace corvane::shell
