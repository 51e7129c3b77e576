#pragma once

// Tool output goes to a model provider outside this machine and into the stored chat. Before
// it does, the secrets that commonly show up in command output are masked: private-key blocks,
// `password=`-style values, bearer and basic credentials, passwords inside URLs and
// well-known access-key formats.

#include <string>

namespace corvane::server::agent {

std::string maskSecrets(const std::string &text);

// At most `maxBytes` of `text`: the head and the tail with a note of what was left out
// between them, never cutting a UTF-8 character.
std::string headAndTail(const std::string &text, std::size_t maxBytes);

} // namespace corvane::server::agent
