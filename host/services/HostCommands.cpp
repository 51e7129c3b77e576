/*
 * Wires the host's services to the command registry in two phases. The constructor registers the
 * opener, deep links and vault; the start-up steps add the rest. Registered handlers point into
 * this object, so it must outlive their use.
 */
#include "HostCommands.h"

#include "host/credentials/KeychainCredentialStore.h"

namespace corvane::host {

// The vault gets a getter, not a pointer, because m_store is still null here and is filled by
// selectCredentialStore().
HostCommands::HostCommands(const StaticConfig &config, const QStringList &startupUrls)
    : m_vault([this] { return m_store.get(); })
    , m_deepLinks(startupUrls, m_registry)
{
    m_registry.grant(config.grantedCommands);
    registerUrlOpener(m_registry, m_opener);
    registerDeepLinks(m_registry, m_deepLinks);
    registerVaultCommands(m_registry, m_vault);
}

HostCommands::~HostCommands() = default;

StepError HostCommands::addProcessService()
{
    registerProcessService(m_registry, m_process);
    return std::nullopt;
}

StepError HostCommands::addUpdateService(const StaticConfig &config)
{
    m_updates = std::make_unique<UpdateService>(
        config.updates.active, config.updates.endpoints, config.updates.pubkey);
    registerUpdateService(m_registry, *m_updates);
    return std::nullopt;
}

StepError HostCommands::selectCredentialStore()
{
    // Keeps a store that is already selected, so repeating this step does not replace it.
    if (!m_store)
        m_store = std::make_unique<KeychainCredentialStore>();
    return std::nullopt;
}

StartupHook HostCommands::wrap(StartupHook hook)
{
    auto chain = [](auto first, auto second) {
        return [first, second](const StaticConfig &config) -> StepError {
            // An error from the existing step is returned at once and the host's own step is
            // skipped; an unset step is passed over.
            if (first)
                if (auto error = first(config))
                    return error;
            return second(config);
        };
    };
    hook.addProcessService
        = chain(hook.addProcessService, [this](const StaticConfig &) { return addProcessService(); });
    hook.addUpdateService
        = chain(hook.addUpdateService, [this](const StaticConfig &c) { return addUpdateService(c); });
    hook.selectCredentialStore
        = chain(hook.selectCredentialStore, [this](const StaticConfig &) { return selectCredentialStore(); });
    return hook;
}

} // namespace corvane::host
