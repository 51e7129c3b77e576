#pragma once

// Decides, from the text of a shell command alone, whether the agent may run it without
// asking. The rule is an allow-list (AutoRun.h): a command runs on its own only when it
// fits a grammar the gate models completely and every program in it is a known read-only
// one given only options from its table. Everything else waits for the user. Deny-lists
// of dangerous commands get bypassed (quoting, paths, wrappers); an allow-list fails
// closed.
//
// Commands that need approval are also classed by risk, so the user sees why; the
// gravest (deleting / or a top-level system folder, formatting a disk) may only be run
// by the user.

#include "server/agent/AutoRun.h"

#include <string>
#include <vector>

namespace corvane::server::agent {

struct GateDecision
{
    enum class Kind { Allowed, NeedsApproval, ManualOnly };
    Kind kind = Kind::NeedsApproval;
    std::string riskType; // DELETE_ROOT, FORMAT_DISK, WRITE_DISK, POWER_OFF, FIREWALL_CHANGE,
                          // PRIVILEGE_CHANGE or empty
    std::string reason; // why the user has to decide; empty when allowed
    AutoRunPlan plan; // when allowed: what runs, as argv on an exec channel
};

GateDecision classifyCommand(const std::string &command);

// The shell's view of a command line, as far as the gate needs it.
struct ShellWord
{
    std::string text; // after quote removal
    bool expands = false; // holds a $ expansion outside single quotes
    bool quoted = false; // some part was quoted or escaped
};

struct ShellRedirect
{
    std::string op; // ">", ">>", "<", "2>", "&>", ">&", "<<", "<<<", ...
    std::string target;
};

struct SimpleCommand
{
    std::vector<ShellWord> words;
    std::vector<ShellRedirect> redirects;
    std::string separatorAfter; // ";", "&&", "||", "|", "|&", "&", "\n" or empty at the end
};

struct ParsedCommand
{
    std::vector<SimpleCommand> commands;
    bool substitution = false; // $(...), backticks, <(...), >(...)
    bool grouping = false; // ( ... ) or { ...; }
    bool malformed = false; // unterminated quote, stray operator
    bool comment = false; // an unquoted # comment was cut off
    std::string withoutComment; // the command text with its trailing comment removed
};

ParsedCommand parseShell(const std::string &command);

// Single-quotes `text` for a POSIX shell.
std::string shellQuote(const std::string &text);

} // namespace corvane::server::agent
