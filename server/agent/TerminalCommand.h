#pragma once

// Runs one command in the user's terminal, where the user watches it, and tells when it
// ended and with which exit status. The command line typed into the shell ends with a
// sentinel: `; printf '\033]7717;cv;%s;%d\007' NONCE $?`. Once the command is done, the
// shell prints the operating-system-command sequence ESC ] 7717;cv;NONCE;STATUS BEL,
// which terminals ignore (it is invisible) and which we look for. The echoed command line
// holds the printf text, never the ESC byte, so the echo cannot be taken for the end.

#include "server/agent/Cancellation.h"

#include <chrono>
#include <memory>
#include <string>

namespace corvane::server {
class Terminal;
}

namespace corvane::server::agent {

struct CommandOutcome
{
    enum class End { Finished, TimedOut, WaitingForInput, Cancelled, TerminalGone };
    End end = End::Finished;
    std::string output; // plain text: escape sequences and the echoed command line removed
    int exitStatus = -1;
    std::string nonce; // to pick the same command up again later
};

struct CommandTiming
{
    std::chrono::milliseconds timeout { 120000 };
    std::chrono::milliseconds inputQuiet { 1500 }; // silence after a prompt before we call it waiting
};

// The text typed into the shell (without the final line feed).
std::string sentinelCommandLine(const std::string &command, const std::string &nonce);

CommandOutcome runInTerminal(
    Terminal &terminal, const std::string &command, const CommandTiming &timing, Cancellation &cancel);
// Waits again for a command that was paused (it waited for input), from the terminal's
// recent output on.
CommandOutcome resumeInTerminal(
    Terminal &terminal, const std::string &nonce, const CommandTiming &timing, Cancellation &cancel);

// Terminal output as plain text: escape sequences dropped, CR LF and lone CR handled.
std::string plainTerminalText(const std::string &bytes);
// Whether the last line of plain output looks like a prompt for input.
bool looksLikeInputPrompt(const std::string &plain);

} // namespace corvane::server::agent
