#pragma once

// The host's start-up hook: what runs once the event loop is up and the main window
// exists, before any call from the client is handled. Its three steps run in this order;
// each is a placeholder until the service it adds is built, and a test can replace any
// of them.

#include "host/StaticConfig.h"

#include <QString>

#include <functional>
#include <optional>

namespace corvane::host {

// An error text, or nothing when the step succeeded.
using StepError = std::optional<QString>;

struct StartupHook
{
    // 1. The process service (exit, restart).
    std::function<StepError(const StaticConfig &)> addProcessService
        = [](const StaticConfig &) { return StepError {}; };
    // 2. The update service, with the feeds and key of the update settings.
    std::function<StepError(const StaticConfig &)> addUpdateService
        = [](const StaticConfig &) { return StepError {}; };
    // 3. The OS credential store as the vault's default store. Its failure is not
    //    reported here: every vault command repeats the selection and reports it.
    std::function<StepError(const StaticConfig &)> selectCredentialStore
        = [](const StaticConfig &) { return StepError {}; };

    // Runs the steps in order; the error of step 1 or 2 stops it and is returned.
    StepError run(const StaticConfig &config) const;
};

} // namespace corvane::host
