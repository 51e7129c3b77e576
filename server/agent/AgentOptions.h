#pragma once

// How the service runs the agent: the model provider and the bounds of a run.

#include "server/agent/ModelProvider.h"
#include "server/agent/TerminalCommand.h"

#include <chrono>
#include <optional>

namespace corvane::server::agent {

struct AgentOptions
{
    std::optional<ProviderConfig> provider; // none: runs explain how to configure one
    int maxRounds = 12;
    std::chrono::milliseconds heartbeat { 15000 };
    CommandTiming command;
    std::chrono::milliseconds execTimeout { 60000 };
    std::size_t maxToolOutput = 16 * 1024;
    std::size_t maxFileBytes = 256 * 1024;
};

// The API key: CORVANE_MODEL_API_KEY, else the file model-api-key in the data folder,
// which must be readable by its owner only. Empty when there is none; `error` says why a
// file was refused.
std::string loadModelApiKey(const std::string &dataDir, std::string &error);

} // namespace corvane::server::agent
