#pragma once

// Loads the client application into the host's window. Only the executable (and the
// start-up benchmark, which must measure the same thing) joins the two layers.

#include "client/app/ClientApplication.h"
#include "host/HostApplication.h"
#include "host/credentials/CredentialDeviceKeyStorage.h"
#include "host/credentials/CredentialModelKeyStorage.h"
#include "host/credentials/CredentialTokenStorage.h"

#include <memory>

namespace corvane::host {

inline std::unique_ptr<QObject> loadDefaultClient(HostContext &host)
{
    auto client = std::make_unique<ClientApplication>(ClientEnvironment {
        host.config.productName,
        host.config.version,
        host.config.originPolicy,
        host.deepLinks.startupUrls(),
        {},
        &host.channel,
        host.credentialStore ? std::make_shared<CredentialTokenStorage>(host.credentialStore) : nullptr,
        host.credentialStore ? std::make_shared<CredentialDeviceKeyStorage>(host.credentialStore) : nullptr,
        {},
        host.credentialStore ? std::make_shared<CredentialModelKeyStorage>(host.credentialStore) : nullptr,
    });
    host.window.setCentralWidget(client->createRootView(&host.window));
    return client;
}

} // namespace corvane::host
