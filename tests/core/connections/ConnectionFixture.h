#pragma once

// A connection registry wired to a FakeService that plays the service's connection
// endpoints over an in-memory list, the real vault over the real host vault commands
// (in-memory keyring), and scripted dialogs.

#include "../api/ServiceFixture.h"

#include "client/core/connections/ConnectionStore.h"
#include "client/core/vault/CredentialVault.h"
#include "host/commands/CommandRegistry.h"
#include "host/vault/NativeVault.h"
#include "tests/support/ScriptedDialogs.h"

#include <memory>

namespace corvane::test {

// The service's side: profiles and their states, answering like the local service.
struct FakeRegistry
{
    Json records = Json::array();
    int nextId = 1;
    int connectDelayMs = 0;
    int getDelayMs = 0;
    // The connect answer: "0000", or a failure code with `connectInfo`.
    QString connectCode = "0000";
    QString connectInfo = "ok";
    // Set: a key connect needs this passphrase, answered as the service does.
    std::string keyPassphrase;

    Json *find(const QString &id)
    {
        for (auto &record : records)
            if (record.value("connectionId", "") == toStd(id))
                return &record;
        return nullptr;
    }
    Json &add(Json fields)
    {
        Json record = { { "connectionId", "c" + std::to_string(nextId++) }, { "connectionName", "srv" },
            { "host", "10.0.0.1" }, { "port", 22 }, { "username", "root" }, { "authType", 1 },
            { "status", 0 }, { "createdAt", "2026-01-05T09:30:00.000Z" } };
        for (auto &[key, value] : fields.items())
            record[key] = value;
        records.push_back(record);
        return records.back();
    }

    void install(FakeService &fake)
    {
        fake.route("GET", "/api/v1/ssh/connection_list",
            [this](const RecordedRequest &) { return FakeResponse::envelope(records); });
        fake.route("GET", "/api/v1/ssh/get_connection", [this](const RecordedRequest &request) {
            Json *record = find(request.queryValue("connectionId"));
            FakeResponse response = record
                ? FakeResponse::envelope(*record)
                : FakeResponse::envelope(nullptr, "NOT_FOUND", "no such connection");
            response.headerDelayMs = getDelayMs;
            return response;
        });
        auto save = [this](const RecordedRequest &request) {
            Json body = request.json();
            for (const char *secret : { "password", "privateKey", "rememberCredential" })
                body.erase(secret);
            // As the service does: a jump host must be a connection it knows.
            if (body.value("jumpEnabled", false)
                && !find(fromStd(body.value("jumpConnectionId", std::string()))))
                return FakeResponse::envelope(
                    nullptr, "ILLEGAL", "The chosen jump host connection does not exist");
            Json *existing = body.contains("connectionId") ? find(fromStd(body["connectionId"])) : nullptr;
            if (existing) {
                for (auto &[key, value] : body.items())
                    (*existing)[key] = value;
                return FakeResponse::envelope(*existing);
            }
            return FakeResponse::envelope(add(body));
        };
        fake.route("POST", "/api/v1/ssh/create_connection", save);
        fake.route("POST", "/api/v1/ssh/update_connection", save);
        fake.route("POST", "/api/v1/ssh/delete_connection", [this](const RecordedRequest &request) {
            const std::string id = toStd(request.queryValue("connectionId"));
            for (auto it = records.begin(); it != records.end(); ++it)
                if (it->value("connectionId", "") == id) {
                    records.erase(it);
                    break;
                }
            return FakeResponse::envelope(nullptr);
        });
        fake.route("POST", "/api/v1/ssh/connect", [this](const RecordedRequest &request) {
            Json *record = find(request.queryValue("connectionId"));
            QString code = connectCode, info = connectInfo;
            const Json body = request.json();
            if (!keyPassphrase.empty() && record && body.value("authType", 0) == 2) {
                const std::string address = record->value("username", "") + "@" + record->value("host", "")
                    + ":" + std::to_string(record->value("port", 22));
                if (!body.contains("passphrase")) {
                    code = "SSH_KEY_PASSPHRASE_REQUIRED";
                    info = fromStd("The private key is protected by a passphrase (" + address
                        + "). Enter it to connect.");
                } else if (body["passphrase"] != keyPassphrase) {
                    code = "SSH_KEY_PASSPHRASE_WRONG";
                    info = fromStd("The passphrase does not open the private key for " + address + ".");
                }
            }
            const bool ok = code == "0000";
            if (record)
                (*record)["status"] = ok ? 1 : 3;
            FakeResponse response = FakeResponse::envelope(nullptr, code, info);
            response.headerDelayMs = connectDelayMs;
            return response;
        });
        fake.route("POST", "/api/v1/ssh/disconnect", [this](const RecordedRequest &request) {
            if (Json *record = find(request.queryValue("connectionId")))
                (*record)["status"] = 0;
            return FakeResponse::envelope(nullptr);
        });
    }
};

class ConnectionFixture : public ServiceFixture
{
protected:
    ConnectionFixture()
    {
        host::registerVaultCommands(registry, nativeVault);
        registry.grant(host::vaultCommandNames());
        service.install(fake);
        vault = std::make_unique<vault::CredentialVault>(&registry, client.get(), &storage, nullptr);
        store = std::make_unique<ConnectionStore>(client.get(), vault.get(), &storage, &language, &dialogs);
    }
    ~ConnectionFixture() override
    {
        store.reset();
        vault.reset();
    }

    void fetch(FetchOptions options = {}) { await(store->fetchConnections(options)); }
    std::optional<vault::StoredCredential> stored(const QString &id)
    {
        return await(vault->loadConnectionCredential(id));
    }
    QString error() const { return store->error().value_or(QString()); }
    ConnectionState state(const QString &id) const
    {
        const Connection *c = store->find(id);
        return c ? c->status : ConnectionState(-1);
    }
    QString t(const char *key) const { return language.t(QString::fromLatin1(key)); }

    FakeRegistry service;
    host::MemoryCredentialStore keyring;
    host::NativeVault nativeVault { &keyring };
    host::CommandRegistry registry;
    ScriptedDialogs dialogs;
    std::unique_ptr<vault::CredentialVault> vault;
    std::unique_ptr<ConnectionStore> store;
};

} // namespace corvane::test
