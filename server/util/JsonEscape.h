#pragma once

// The hot path of the terminal socket: output frames carry megabytes of shell output
// per second, and a general JSON serialiser (which re-validates UTF-8 one byte at a
// time) costs more than everything else on the way. Text that is already valid UTF-8
// is escaped here in runs.

#include <string>
#include <string_view>

namespace corvane::server {

// Appends `text` (valid UTF-8) as the body of a JSON string, without the quotes.
void appendJsonEscaped(std::string &out, std::string_view text);

} // namespace corvane::server
