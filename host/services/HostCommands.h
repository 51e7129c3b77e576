#pragma once

// Everything the host offers the client over the command channel, made once per process:
// the registry with the granted command names, the native vault on the OS credential
// store, and the host services. The start-up hook's steps add the process and update
// services and select the credential store; calls from the client are only made once
// the hook has run.

#include "host/StartupHook.h"
#include "host/StaticConfig.h"
#include "host/commands/CommandRegistry.h"
#include "host/services/DesktopUrlHandler.h"
#include "host/services/HostServices.h"
#include "host/vault/NativeVault.h"

#include <memory>

namespace corvane::host {

class CredentialStore;

class HostCommands
{
public:
    HostCommands(const StaticConfig &config, const QStringList &startupUrls);
    ~HostCommands();

    CommandRegistry &channel() { return m_registry; }
    DeepLinkHub &deepLinks() { return m_deepLinks; }
    // The OS credential store (null until the hook selected it).
    CredentialStore *credentialStore() const { return m_store.get(); }

    // The three steps of the start-up hook.
    StepError addProcessService();
    StepError addUpdateService(const StaticConfig &config);
    StepError selectCredentialStore();
    // `hook` with these steps run after the ones it already has (tests keep theirs).
    StartupHook wrap(StartupHook hook);

private:
    CommandRegistry m_registry;
    std::unique_ptr<CredentialStore> m_store;
    NativeVault m_vault;
    DesktopUrlHandler m_urlHandler;
    UrlOpener m_opener { m_urlHandler };
    DeepLinkHub m_deepLinks;
    QtProcessControl m_process;
    std::unique_ptr<UpdateService> m_updates;
};

} // namespace corvane::host
