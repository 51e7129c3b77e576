/*
 * Runs the start-up steps in order and skips a step whose function is empty, because calling an
 * empty std::function throws std::bad_function_call.
 */
#include "StartupHook.h"

namespace corvane::host {

StepError StartupHook::run(const StaticConfig &config) const
{
    if (addProcessService) {
        if (auto error = addProcessService(config))
            return error;
    }
    if (addUpdateService) {
        if (auto error = addUpdateService(config))
            return error;
    }
    if (selectCredentialStore)
        selectCredentialStore(config); // failure surfaces through the vault commands
    return std::nullopt;
}

} // namespace corvane::host
