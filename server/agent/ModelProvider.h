#pragma once

// The model behind the agent: one adapter for the OpenAI-compatible chat-completions
// protocol (tool calling, streamed replies as server-sent events), which hosted
// providers and local model servers both speak.

#include "server/agent/Cancellation.h"
#include "server/agent/ChatStream.h"
#include "server/util/Json.h"

#include <chrono>
#include <memory>
#include <string>

namespace corvane::server::agent {

struct ProviderConfig
{
    std::string url; // base URL, e.g. https://api.example.com/v1 or http://127.0.0.1:11434/v1
    std::string model;
    std::string apiKey; // never logged, never on a command line
    std::chrono::milliseconds connectTimeout { 15000 };
    std::chrono::milliseconds firstByteTimeout { 120000 };
    std::chrono::milliseconds stallTimeout { 90000 }; // between two pieces of a streamed reply
    std::string caFile; // extra trust anchors (tests); the system store is always used
};

struct ProviderFailure
{
    std::string errorCode; // provider_auth_failed, provider_not_found, ... or empty for a transport fault
    std::string message;
};

class ModelProvider
{
public:
    virtual ~ModelProvider() = default;
    // One completion, blocking. Text deltas go to `onText` as they arrive. False with
    // `failure` set when the provider failed, stalled or the run was cancelled.
    virtual bool complete(const Json &messages, const Json &tools, const ChatStream::TextHandler &onText,
        Cancellation &cancel, ChatTurn &turn, ProviderFailure &failure)
        = 0;
};

// Checks the URL (http only for a loopback host); empty when fine, else why not.
std::string validateProviderUrl(const std::string &url);

std::unique_ptr<ModelProvider> makeOpenAiProvider(ProviderConfig config);

// Maps an HTTP status and the provider's error text to the run's error code.
std::string providerErrorCode(int status, const std::string &body);

} // namespace corvane::server::agent
