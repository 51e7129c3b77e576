// The "AI model" settings' model against the fake service and an in-memory credential
// store: what is stored where, what goes to the service, and what the user is told.

#include "ShellFixture.h"

#include "client/shell/ModelSettings.h"
#include "host/credentials/CredentialModelKeyStorage.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using namespace corvane;
using namespace corvane::shell;

namespace {

const QString kSave = QStringLiteral("/api/v1/agent/model-config");
const QString kTest = QStringLiteral("/api/v1/agent/model-config/test");
const QString kKey = QStringLiteral("sk-live-0123456789abcdef");

class ModelSettingsTest : public test::ShellFixture
{
protected:
    ModelSettingsTest()
    {
        client->saveAccessToken(QStringLiteral("tok"));
        fake.route("POST", kSave, test::FakeResponse::envelope(Json { { "source", "runtime" } }));
        fake.route("POST", kTest, test::FakeResponse::envelope(Json { { "reply", "OK" } }));
    }

    bool save(ModelSettings::Config config, std::optional<QString> key)
    {
        return test::await(settings.save(std::move(config), std::move(key)));
    }
    Json lastBody(const QString &path) const { return fake.requests("POST", path).back().json(); }
    QByteArray storedKey() const
    {
        return credentials.secret(
            host::CredentialModelKeyStorage::kService, host::CredentialModelKeyStorage::kAccount);
    }
    bool keyStored() const
    {
        return credentials.contains(
            host::CredentialModelKeyStorage::kService, host::CredentialModelKeyStorage::kAccount);
    }
    // Every file of the preference storage (the database and its journal), as bytes.
    QByteArray storageFiles() const
    {
        QByteArray all;
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }

    host::CredentialModelKeyStorage keys { &credentials };
    ModelSettings settings { client.get(), &storage, &keys, &language };
    const ModelSettings::Config hosted { QStringLiteral("https://api.example.com/v1"),
        QStringLiteral("gpt-x") };
};

} // namespace

TEST_F(ModelSettingsTest, TheKeyGoesToTheCredentialStoreAndTheServiceNeverToTheSettings)
{
    QSignalSpy applied(&settings, &ModelSettings::applied);
    ASSERT_TRUE(save(hosted, kKey));
    EXPECT_EQ(storedKey(), kKey.toUtf8());
    EXPECT_TRUE(settings.hasKey());
    EXPECT_EQ(lastBody(kSave)["baseUrl"], "https://api.example.com/v1");
    EXPECT_EQ(lastBody(kSave)["model"], "gpt-x");
    EXPECT_EQ(lastBody(kSave)["apiKey"], toStd(kKey));
    EXPECT_EQ(settings.tone(), ModelSettings::Tone::Success);
    EXPECT_EQ(settings.message(), QStringLiteral("Saved. New chat runs use this model."));
    EXPECT_EQ(applied.count(), 1);
    // The preferences hold the URL and the model, and nothing of the key: not the value,
    // not the database file, not its journal.
    const auto stored = storage.getItem(QLatin1String(ModelSettings::kStorageKey));
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->contains(QLatin1String("api.example.com")));
    EXPECT_FALSE(storageFiles().contains(kKey.toUtf8()));
    EXPECT_FALSE(storageFiles().contains(QByteArrayLiteral("0123456789abcdef")));

    // A later start: the choice comes back from the preferences, the key from the store,
    // and both go to the service again.
    ModelSettings restarted(client.get(), &storage, &keys, &language);
    EXPECT_EQ(restarted.config(), hosted);
    ASSERT_TRUE(test::await(restarted.apply()));
    EXPECT_EQ(fake.count("POST", kSave), 2);
    EXPECT_EQ(lastBody(kSave)["apiKey"], toStd(kKey));

    // An empty key field keeps the stored key; "forget" removes it everywhere.
    ASSERT_TRUE(save({ hosted.baseUrl, QStringLiteral("gpt-y") }, std::nullopt));
    EXPECT_EQ(lastBody(kSave)["apiKey"], toStd(kKey));
    EXPECT_EQ(storedKey(), kKey.toUtf8());
    ASSERT_TRUE(save({ hosted.baseUrl, QStringLiteral("gpt-y") }, QString()));
    EXPECT_FALSE(keyStored());
    EXPECT_FALSE(settings.hasKey());
    EXPECT_EQ(lastBody(kSave)["apiKey"], "");

    // Clearing the choice: nothing kept, and the service is told to use its own default.
    ASSERT_TRUE(save({}, std::nullopt));
    EXPECT_FALSE(storage.getItem(QLatin1String(ModelSettings::kStorageKey)).has_value());
    EXPECT_EQ(lastBody(kSave)["baseUrl"], "");
    EXPECT_EQ(lastBody(kSave)["model"], "");
    EXPECT_EQ(settings.message(),
        QStringLiteral("Cleared. The workspace service uses its own default model again."));
    // The outcome follows a language switch.
    language.setLanguage(QStringLiteral("zh-CN"));
    EXPECT_EQ(settings.message(), QStringLiteral("已清除。工作区服务将恢复使用其默认模型。"));
    // With nothing chosen, a start sends nothing.
    ModelSettings empty(client.get(), &storage, &keys, &language);
    const int before = fake.count("POST", kSave);
    EXPECT_TRUE(test::await(empty.apply()));
    EXPECT_EQ(fake.count("POST", kSave), before);
}

TEST_F(ModelSettingsTest, UnusableValuesAreRefusedBeforeAnythingIsStoredOrSent)
{
    struct Case
    {
        const char *url;
        const char *model;
        const char *message;
    };
    const Case cases[] = {
        { "http://api.example.com/v1", "m",
            "Use https:// - plain http:// is only for a model server on this computer (127.0.0.1, "
            "localhost)." },
        { "http://127.0.0.1.example.com/v1", "m",
            "Use https:// - plain http:// is only for a model server on this computer (127.0.0.1, "
            "localhost)." },
        { "ftp://127.0.0.1/v1", "m", "Enter the provider's base URL, e.g. https://api.example.com/v1." },
        { "https://user:pw@api.example.com/v1", "m",
            "Enter the provider's base URL, e.g. https://api.example.com/v1." },
        { "api.example.com", "m", "Enter the provider's base URL, e.g. https://api.example.com/v1." },
        { "https://api.example.com/v1", "  ", "Enter the model name." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_FALSE(save({ QString::fromLatin1(c.url), QString::fromLatin1(c.model) }, kKey));
        EXPECT_EQ(settings.message(), QString::fromUtf8(c.message));
        EXPECT_EQ(settings.tone(), ModelSettings::Tone::Error);
        EXPECT_FALSE(
            test::await(settings.test({ QString::fromLatin1(c.url), QString::fromLatin1(c.model) }, kKey)));
    }
    EXPECT_FALSE(keyStored());
    EXPECT_FALSE(storage.getItem(QLatin1String(ModelSettings::kStorageKey)).has_value());
    EXPECT_EQ(fake.count("POST", kSave) + fake.count("POST", kTest), 0);
    // Loopback model servers may use plain http.
    for (const char *url :
        { "http://127.0.0.1:11434/v1", "http://localhost:8080/v1", "http://[::1]:8080/v1" }) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(save({ QString::fromLatin1(url), QStringLiteral("local") }, std::nullopt));
    }
}

TEST_F(ModelSettingsTest, OutcomesAreToldPlainlyAndNeverShowTheKey)
{
    // The credential store fails: nothing half saved, nothing sent.
    credentials.setWriteError(QStringLiteral("The keyring is locked"));
    EXPECT_FALSE(save(hosted, kKey));
    EXPECT_EQ(settings.message(),
        QStringLiteral("The API key could not be stored in the system keyring: The keyring is locked"));
    EXPECT_FALSE(storage.getItem(QLatin1String(ModelSettings::kStorageKey)).has_value());
    EXPECT_EQ(fake.count("POST", kSave), 0);
    credentials.setWriteError({});

    // The service refuses, quoting the key: kept here, told, the key masked.
    fake.route("POST", kSave,
        test::FakeResponse::envelope(
            nullptr, QStringLiteral("ILLEGAL_PARAMETER"), QStringLiteral("bad key ") + kKey));
    QSignalSpy applied(&settings, &ModelSettings::applied);
    EXPECT_TRUE(save(hosted, kKey));
    EXPECT_EQ(settings.tone(), ModelSettings::Tone::Error);
    EXPECT_EQ(settings.message(),
        QStringLiteral("Saved on this computer, but the workspace service did not take it: bad key ***"));
    EXPECT_EQ(applied.count(), 0);

    // A test with the stored key (the field left empty) that the provider answers.
    EXPECT_TRUE(test::await(settings.test(hosted, std::nullopt)));
    EXPECT_EQ(lastBody(kTest)["apiKey"], toStd(kKey));
    EXPECT_EQ(settings.message(), QStringLiteral("The model answered. It is ready to use."));
    EXPECT_EQ(settings.tone(), ModelSettings::Tone::Success);
    // A typed key is tested as typed; a failure is told with the key masked.
    fake.route("POST", kTest,
        test::FakeResponse::envelope(Json { { "errorCode", "provider_auth_failed" } },
            QStringLiteral("MODEL_TEST_FAILED"), QStringLiteral("Incorrect API key: sk-new-key-42")));
    EXPECT_FALSE(test::await(settings.test(hosted, QStringLiteral("sk-new-key-42"))));
    EXPECT_EQ(lastBody(kTest)["apiKey"], "sk-new-key-42");
    EXPECT_EQ(settings.message(), QStringLiteral("The model did not answer: Incorrect API key: ***"));
    EXPECT_EQ(settings.tone(), ModelSettings::Tone::Error);
    // A test changes nothing that is stored.
    EXPECT_EQ(storedKey(), kKey.toUtf8());
    // An unreachable service.
    fake.route(
        "POST", kTest, test::FakeResponse::envelope(nullptr, QStringLiteral("500"), QStringLiteral("boom")));
    EXPECT_FALSE(test::await(settings.test(hosted, std::nullopt)));
    EXPECT_TRUE(settings.message().startsWith(QLatin1String("The model did not answer: ")))
        << settings.message().toStdString();
    EXPECT_FALSE(settings.busy());
}
