#pragma once

// The commands the agent may run without asking, and how they run.
//
// A command runs on its own only when it fits a small grammar that this file models
// completely: words of printable characters, single quotes, double quotes without any
// expansion inside, the operators |, &&, || and ;, and output sent to /dev/null (or
// 2>&1). Every program must be on the read-only list below, and every option it is given
// must be in that program's table, parsed the way the program parses it (short clusters,
// --long=value, unique prefixes of long options resolved to the full name first). Anything
// else -- an expansion, a glob, a brace, a control character, an unknown option -- is not
// modelled and therefore goes to the user.
//
// What passes runs as argv on an exec channel of its own: each word single-quoted, so the
// remote shell sees literal text, under /bin/sh with a fixed environment (no pager, no
// terminal), stdin from /dev/null. It is never typed into the user's interactive shell,
// whose line editor, history expansion and state a text check cannot model.

#include <string>
#include <vector>

namespace corvane::server::agent {

struct AutoRunStep
{
    std::vector<std::string> argv; // the words the program receives
    std::vector<std::string> redirects; // ">/dev/null", "2>/dev/null", "2>&1", ...
    std::string separatorAfter; // "|", "&&", "||", ";" or empty for the last
};

struct AutoRunPlan
{
    std::vector<AutoRunStep> steps;
    std::string refusal; // why the command needs the user; empty when it may run on its own

    bool allowed() const { return refusal.empty() && !steps.empty(); }
};

AutoRunPlan planAutoRun(const std::string &command);

// The script /bin/sh runs for a plan: every word single-quoted.
std::string autoRunScript(const AutoRunPlan &plan);
// The whole exec-channel command: the script under `env -i` with the fixed environment,
// stdin from /dev/null.
std::string autoRunExecCommand(const AutoRunPlan &plan);

} // namespace corvane::server::agent
