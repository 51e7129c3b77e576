#pragma once

// What the model is told: the system prompt, the tools it may call, and the fixed
// read-only survey behind serverPreflight.

#include "server/util/Json.h"

#include <string>

namespace corvane::server::agent {

std::string systemPrompt(bool english);
Json toolDefinitions();
std::string preflightScript();

} // namespace corvane::server::agent
