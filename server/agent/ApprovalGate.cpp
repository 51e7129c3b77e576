/*
 * Splits a shell command line into simple commands and decides whether it may run by itself, needs
 * the user's approval, or is left to the user alone. classifyCommand trims the text, has
 * parseShell turn it into words, redirects and flags, and hands the result to the assess
 * functions, which look through wrappers such as sudo and through nested shells and collect
 * findings in one shared Risk. A manual-only finding settles the decision at once. Otherwise the
 * same trimmed text goes to planAutoRun, and the command is allowed when that plan agrees and no
 * typed risk was found. Nothing here executes a command or looks at the file system; all of it
 * works on text.
 */
#include "server/agent/ApprovalGate.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

namespace corvane::server::agent {

namespace {

bool isNameStart(char c)
{
    // The cast matters because isalpha is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

// ---- parsing -------------------------------------------------------------------------

class Parser
{
public:
    // Keeps a reference to the text, so the string must outlive the parser.
    explicit Parser(const std::string &text)
        : s(text)
    {
    }

    // Reads the text once from left to right, choosing a branch by the current character. endWord
    // and endCommand close what has been gathered so far. Bad syntax does not stop the caller: it
    // sets out.malformed, and the commands found are still returned. The result is moved out at
    // the end, so a parser serves for one run.
    ParsedCommand run()
    {
        while (i < s.size()) {
            char c = s[i];
            if (c == ' ' || c == '\t') {
                endWord();
                out.withoutComment += c;
                ++i;
            } else if (c == '\n') {
                endWord();
                endCommand("\n");
                out.withoutComment += c;
                ++i;
            } else if (c == '#' && !wordStarted) {
                // A # opens a comment only where no word has begun, so "a#b" stays one word. The
                // loop stops in front of the newline, which the next pass needs to end the
                // command.
                out.comment = true;
                while (i < s.size() && s[i] != '\n')
                    ++i;
            } else if (c == '\'') {
                // Nothing is an escape inside single quotes, so the next quote closes them. With
                // no closing quote the rest is copied to withoutComment and parsing stops as
                // malformed. Setting wordStarted makes '' count as an empty argument instead of
                // vanishing.
                std::size_t close = s.find('\'', i + 1);
                if (close == std::string::npos) {
                    out.malformed = true;
                    take(s.size() - i);
                    break;
                }
                word.text += s.substr(i + 1, close - i - 1);
                word.quoted = true;
                wordStarted = true;
                take(close + 1 - i);
            } else if (c == '"') {
                doubleQuoted();
            } else if (c == '\\') {
                // A backslash before a newline joins the lines without ending the word: "ab",
                // backslash, newline, "cd" gives "abcd".
                if (i + 1 < s.size() && s[i + 1] == '\n') {
                    take(2); // line continuation
                    continue;
                }
                if (i + 1 < s.size())
                    word.text += s[i + 1];
                // An escaped character marks the word as quoted, so an escaped brace is not taken
                // for grouping and escaped digits are not taken for a file descriptor.
                word.quoted = true;
                wordStarted = true;
                // A backslash that is the last character has nothing to escape, so the minimum
                // takes one character instead of two.
                take(std::min<std::size_t>(2, s.size() - i));
            } else if (c == '`') {
                // The text between backticks is neither parsed nor added to the word; the
                // substitution flag records that it was there.
                out.substitution = true;
                std::size_t close = s.find('`', i + 1);
                if (close == std::string::npos)
                    out.malformed = true;
                wordStarted = true;
                take(close == std::string::npos ? s.size() - i : close + 1 - i);
            } else if (c == '$') {
                dollar();
            } else if (c == ';') {
                endWord();
                if (i + 1 < s.size() && s[i + 1] == ';')
                    out.malformed = true;
                endCommand(";");
                take(1);
            } else if (c == '&') {
                // "&>" has to be tested before "&&" and "&", or it would be read as a background
                // separator followed by a plain redirect.
                if (i + 1 < s.size() && s[i + 1] == '>') {
                    endWord();
                    bool append = i + 2 < s.size() && s[i + 2] == '>';
                    startRedirect(append ? "&>>" : "&>");
                    take(append ? 3 : 2);
                } else {
                    endWord();
                    bool dbl = i + 1 < s.size() && s[i + 1] == '&';
                    endCommand(dbl ? "&&" : "&");
                    take(dbl ? 2 : 1);
                }
            } else if (c == '|') {
                endWord();
                if (i + 1 < s.size() && (s[i + 1] == '|' || s[i + 1] == '&')) {
                    endCommand(s[i + 1] == '|' ? "||" : "|&");
                    take(2);
                } else {
                    endCommand("|");
                    take(1);
                }
            } else if (c == '(' || c == ')') {
                endWord();
                // Parentheses set the flag and end the word but not the command, so "(ls -l)"
                // still yields one command with the words "ls" and "-l".
                out.grouping = true;
                take(1);
            } else if (c == '<' || c == '>') {
                redirect();
            } else {
                word.text += c;
                wordStarted = true;
                take(1);
            }
        }
        // The last word and command have no separator behind them, so they are flushed here. The
        // word goes first because endCommand stores whatever current holds at that moment.
        endWord();
        endCommand("");
        if (!pendingRedirect.empty())
            out.malformed = true;
        // A trailing operator that needs a right-hand side ("ls |") leaves an empty
        // command behind; so does a leading one.
        for (std::size_t k = 0; k < out.commands.size(); ++k) {
            const auto &command = out.commands[k];
            if (command.words.empty() && command.redirects.empty()) {
                // For "ls |" the second command is empty and the one before it ends in "|", so the
                // text is malformed. "ls ;" also leaves an empty command, but ";", a newline and
                // "&" may end a line.
                if (k > 0 && out.commands[k - 1].separatorAfter != ";"
                    && out.commands[k - 1].separatorAfter != "\n"
                    && out.commands[k - 1].separatorAfter != "&")
                    out.malformed = true;
            }
        }
        // Empty commands are dropped only after the check above, which needs them in place. From
        // here on each command has at least one word or redirect.
        out.commands.erase(std::remove_if(out.commands.begin(), out.commands.end(),
                               [](const SimpleCommand &c) { return c.words.empty() && c.redirects.empty(); }),
            out.commands.end());
        return std::move(out);
    }

private:
    // Copies the raw source into withoutComment while moving on, so quotes and escapes survive
    // there although word.text has them removed. Moving i without this copy would make the two
    // drift apart, which is wanted for comments alone.
    void take(std::size_t n)
    {
        out.withoutComment += s.substr(i, n);
        i += n;
    }

    // Called on the opening quote; reads up to and including the closing one and leaves the word
    // open, so a"b c"d becomes the single word "ab cd". Reaching the end of the text first marks
    // it malformed.
    void doubleQuoted()
    {
        wordStarted = true;
        word.quoted = true;
        take(1);
        while (i < s.size() && s[i] != '"') {
            char c = s[i];
            if (c == '\\' && i + 1 < s.size()) {
                char n = s[i + 1];
                // Within double quotes a backslash escapes just these characters, and an escaped
                // newline disappears. Before any other character the backslash itself stays: "\d"
                // keeps both characters, while "\$x" becomes "$x" without being marked as an
                // expansion.
                if (n == '$' || n == '`' || n == '"' || n == '\\' || n == '\n') {
                    if (n != '\n')
                        word.text += n;
                } else {
                    word.text += c;
                    word.text += n;
                }
                take(2);
            } else if (c == '`') {
                out.substitution = true;
                take(1);
            } else if (c == '$') {
                dollar();
            } else {
                word.text += c;
                take(1);
            }
        }
        if (i >= s.size())
            out.malformed = true;
        else
            take(1);
    }

    // Shared by plain text and double quotes, since a dollar sign is active in both. It consumes
    // the "$" or "$(" and leaves what follows to the calling loop: an unquoted $(id) gives the
    // word "$(id", and the closing parenthesis then sets the grouping flag.
    void dollar()
    {
        // Must be set before returning to run(), or the second character of "$#" would look like
        // the start of a comment.
        wordStarted = true;
        // The '\0' used at the end of the text matches none of the tests below, so a trailing "$"
        // stays an ordinary character.
        char n = i + 1 < s.size() ? s[i + 1] : '\0';
        if (n == '(') {
            out.substitution = true; // $(...) and $((...)) alike
            word.text += "$(";
            take(2);
            return;
        }
        if (n == '{' || isNameStart(n) || std::isdigit(static_cast<unsigned char>(n))
            || std::string_view("?$!#@*-").find(n) != std::string_view::npos) {
            word.expands = true;
        }
        word.text += '$';
        take(1);
    }

    // Reads the operator and leaves its target to the next word. In "2>&1" the word "2" becomes
    // part of the operator, giving op "2>&" and target "1". In "echo 2 >x" the blank has already
    // ended the word, so "2" stays an argument.
    void redirect()
    {
        // A word of digits right before the operator is its file descriptor.
        std::string fd;
        if (wordStarted && !word.quoted && !word.text.empty()
            && std::all_of(word.text.begin(), word.text.end(), [](char c) { return std::isdigit(c); })) {
            fd = word.text;
            word = {};
            wordStarted = false;
        } else {
            endWord();
        }
        char c = s[i];
        std::string op(1, c);
        std::size_t len = 1;
        char n = i + 1 < s.size() ? s[i + 1] : '\0';
        if (n == '(') {
            out.substitution = true; // process substitution
            take(2);
            return;
        }
        if (c == '>' && (n == '>' || n == '&' || n == '|')) {
            op += n;
            len = 2;
        } else if (c == '<' && (n == '<' || n == '&' || n == '>')) {
            op += n;
            len = 2;
            // "<<<" is checked inside the "<<" case so that the third character is not read as a
            // new redirect.
            if (n == '<' && i + 2 < s.size() && s[i + 2] == '<') {
                op += '<';
                len = 3;
            }
        }
        take(len);
        startRedirect(fd + op);
    }

    // Remembers the operator until endWord supplies the target. A second operator arriving before
    // any target, as in "> > f", is malformed.
    void startRedirect(const std::string &op)
    {
        if (!pendingRedirect.empty())
            out.malformed = true;
        pendingRedirect = op;
    }

    // Does nothing between words, so the branches of run() may call it freely. The first word
    // after a redirect operator becomes its target and later words belong to the command again:
    // "ls >f -l" has the words "ls" and "-l" and one redirect to "f".
    void endWord()
    {
        if (!wordStarted)
            return;
        if (!pendingRedirect.empty()) {
            current.redirects.push_back({ pendingRedirect, word.text });
            pendingRedirect.clear();
        } else {
            // Braces group commands only as whole unquoted words; "a{b" or a quoted "{" does not
            // count.
            if (!word.quoted && (word.text == "{" || word.text == "}"))
                out.grouping = true;
            current.words.push_back(std::move(word));
        }
        word = {};
        wordStarted = false;
    }

    // Stores the current command even when it is empty, because run() finds misplaced operators by
    // those gaps. It does not close an open word, so callers use endWord first. An operator still
    // waiting for its target, as in "ls > ;", is malformed.
    void endCommand(const std::string &separator)
    {
        if (!pendingRedirect.empty())
            out.malformed = true;
        pendingRedirect.clear();
        current.separatorAfter = separator;
        out.commands.push_back(std::move(current));
        current = {};
    }

    const std::string &s;
    std::size_t i = 0;
    ParsedCommand out;
    SimpleCommand current;
    ShellWord word;
    bool wordStarted = false;
    std::string pendingRedirect;
};

// ---- helpers -------------------------------------------------------------------------

std::string basename(const std::string &path)
{
    // Lets "/sbin/reboot" match the same rules as "reboot"; a name without a slash is returned
    // whole.
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

using Args = std::vector<std::string>;

// Long options also match with a value attached, so "--list" finds "--list=x". Short options have
// to match exactly and are not looked for inside clusters; hasFlag does that.
bool hasAny(const Args &args, std::initializer_list<const char *> options)
{
    for (const auto &arg : args) {
        for (const char *option : options) {
            std::string o(option);
            if (arg == o || (o.size() > 2 && o.rfind("--", 0) == 0 && arg.rfind(o + "=", 0) == 0))
                return true;
        }
    }
    return false;
}

// True when a short-option cluster ("-rf") or a long option spells `letter` / `longName`.
bool hasFlag(const Args &args, char letter, const char *longName)
{
    for (const auto &arg : args) {
        // Whatever follows "--" is an operand, so a file named "-r" does not count as a flag.
        if (arg == "--")
            break;
        if (arg.rfind("--", 0) == 0) {
            if (longName && arg == longName)
                return true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg.find(letter) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Drops options up to "--" and keeps everything after it, as well as a lone "-". It does not know
// which options take a value, so "-n 3 /dev/sda" gives "3" and "/dev/sda".
Args operands(const Args &args)
{
    Args out;
    bool optionsEnded = false;
    for (const auto &arg : args) {
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-')
            continue;
        out.push_back(arg);
    }
    return out;
}

bool firstIn(const Args &args, std::initializer_list<const char *> allowed)
{
    // The first argument that is not an option.
    for (const auto &arg : args) {
        if (arg.rfind("-", 0) == 0)
            continue;
        // The first argument that is no option decides alone: "status reboot" is no match for
        // "reboot", because "status" comes first.
        return std::any_of(allowed.begin(), allowed.end(), [&](const char *a) { return arg == a; });
    }
    return false;
}

// ---- risk ----------------------------------------------------------------------------

struct Risk
{
    // Empty for findings that merely explain something. classifyCommand blocks automatic running
    // on a typed risk, not on a reason by itself.
    std::string type;
    std::string reason;
    bool manualOnly = false;
};

// Takes a copy of the path and compares text only; a relative path or an empty string is not
// root-like.
bool isRootLike(std::string path)
{
    if (path.empty() || path[0] != '/')
        return false;
    // "/", "//", "/*", "/./", "/etc/", "/etc/*", "/usr/." ... all name a top-level folder or its content.
    std::string collapsed;
    // Runs of slashes become one, so "//etc//" is handled as "/etc/".
    for (char c : path) {
        if (c == '/' && !collapsed.empty() && collapsed.back() == '/')
            continue;
        collapsed += c;
    }
    for (;;) {
        if (collapsed.size() > 1 && collapsed.back() == '/')
            collapsed.pop_back();
        else if (collapsed.size() >= 2 && collapsed.compare(collapsed.size() - 2, 2, "/*") == 0)
            collapsed.erase(collapsed.size() - 1);
        else if (collapsed.size() >= 2 && collapsed.compare(collapsed.size() - 2, 2, "/.") == 0)
            collapsed.erase(collapsed.size() - 1);
        else
            break;
    }
    if (collapsed == "/" || collapsed == "/*" || collapsed.empty())
        return true;
    static const std::set<std::string> topLevel
        = { "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib32", "/lib64", "/libx32", "/media", "/mnt",
              "/opt", "/proc", "/root", "/run", "/sbin", "/srv", "/sys", "/usr", "/var", "/*" };
    return topLevel.count(collapsed) > 0;
}

// Matching by prefix covers partitions too: "/dev/sda1" begins with "/dev/sd".
bool isDiskDevice(const std::string &path)
{
    static const char *prefixes[] = { "/dev/sd", "/dev/hd", "/dev/vd", "/dev/xvd", "/dev/nvme", "/dev/mmcblk",
        "/dev/disk/", "/dev/md", "/dev/dm-", "/dev/mapper/", "/dev/loop" };
    for (const char *prefix : prefixes) {
        if (path.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// Among findings of equal weight the first stays. For "sudo rm x" the reason about root privileges
// is kept and the one from rm is dropped, while for "sudo reboot" the typed POWER_OFF finding
// replaces it.
void raise(Risk &risk, Risk candidate)
{
    // The gravest finding wins: manual-only first, then any typed risk.
    if (candidate.manualOnly && !risk.manualOnly)
        risk = candidate;
    else if (risk.type.empty() && !candidate.type.empty() && !risk.manualOnly)
        risk = candidate;
    else if (risk.reason.empty())
        risk.reason = candidate.reason;
}

// Declared ahead because it and assessWords call each other for commands nested in "sh -c" and
// eval.
void assessCommandText(const std::string &text, Risk &risk, int depth);

// Wrappers that run the rest of their arguments as a command.
std::size_t skipWrapper(const std::string &program, const Args &args)
{
    // The result is the index in args where the wrapped command starts, or npos when the program
    // is no wrapper. It can lie past the end, as for "timeout" without arguments, so callers must
    // check it against the size.
    std::size_t k = 0;
    if (program == "sudo" || program == "doas") {
        static const std::set<std::string> withValue
            = { "-u", "-g", "-h", "-p", "-C", "-D", "-r", "-t", "-U", "-T" };
        while (k < args.size() && args[k].size() > 1 && args[k][0] == '-') {
            if (args[k] == "--") {
                ++k;
                break;
            }
            // Options with a separate value skip two places: in "sudo -u bob rm x" the index moves
            // from 0 to 2, where "rm" stands.
            k += withValue.count(args[k]) ? 2 : 1;
        }
        return k;
    }
    if (program == "env") {
        while (k < args.size()
            && (args[k].find('=') != std::string::npos || (args[k].size() > 1 && args[k][0] == '-'))) {
            // Assignments and options may be mixed in front of the command, so "env A=1 ls" gives
            // index 1.
            k += (args[k] == "-u" || args[k] == "-C") ? 2 : 1;
        }
        return k;
    }
    if (program == "nice" || program == "ionice" || program == "stdbuf" || program == "nohup"
        || program == "time" || program == "exec" || program == "command" || program == "builtin"
        || program == "setsid" || program == "chrt" || program == "taskset") {
        while (k < args.size() && args[k].size() > 1 && args[k][0] == '-') {
            k += (args[k] == "-n" || args[k] == "-c" || args[k] == "-p") ? 2 : 1;
        }
        return k;
    }
    if (program == "timeout") {
        while (k < args.size() && args[k].size() > 1 && args[k][0] == '-')
            k += (args[k] == "-s" || args[k] == "-k") ? 2 : 1;
        // One more place is skipped for the duration: "timeout -s KILL 5 rm x" has k at 2 after
        // the options and returns 3, the index of "rm".
        return k + 1; // the duration
    }
    if (program == "xargs") {
        while (k < args.size() && args[k].size() > 1 && args[k][0] == '-')
            k += (args[k] == "-I" || args[k] == "-n" || args[k] == "-P" || args[k] == "-d" || args[k] == "-L")
                ? 2
                : 1;
        return k;
    }
    // Zero cannot serve as "no wrapper", because it is the right answer for "nohup rm x".
    return std::string::npos;
}

// Judges one simple command by its program name and adds what it finds to risk. The first rule
// that fits the program ends the search, and a program no rule knows adds nothing. The words come
// by value because leading assignments are removed from them.
void assessWords(Args words, Risk &risk, int depth)
{
    // In "A=1 rm x" the program is "rm". Finding "=" first proves the word is not empty, so
    // reading its first character is valid.
    while (!words.empty() && words[0].find('=') != std::string::npos && isNameStart(words[0][0]))
        words.erase(words.begin());
    if (words.empty())
        return;
    std::string program = basename(words[0]);
    Args args(words.begin() + 1, words.end());

    if (std::size_t skip = skipWrapper(program, args); skip != std::string::npos) {
        if (program == "sudo" || program == "doas")
            raise(risk, { "", "Runs with root privileges.", false });
        // The wrapped command is judged as if it stood alone, so wrappers can be stacked. Each
        // call has fewer words than the last, which is why depth does not grow here.
        if (skip < args.size())
            assessWords(Args(args.begin() + static_cast<long>(skip), args.end()), risk, depth);
        return;
    }
    // The depth limit bounds how many times nested command text is parsed again.
    if ((program == "sh" || program == "bash" || program == "dash" || program == "zsh" || program == "ksh"
            || program == "su")
        && depth < 4) {
        for (std::size_t k = 0; k + 1 < args.size(); ++k) {
            // A cluster ending in "c", such as "-lc", also takes the next argument as command
            // text. The outer parse has already removed that argument's quotes, so it can be
            // parsed afresh.
            if (args[k] == "-c" || (args[k].size() > 1 && args[k][0] == '-' && args[k].back() == 'c'))
                assessCommandText(args[k + 1], risk, depth + 1);
        }
        return;
    }
    if (program == "eval" && depth < 4) {
        // eval joins its arguments with blanks before running them, so a command split over
        // several arguments has to be put together first.
        std::string joined;
        for (const auto &arg : args)
            joined += arg + " ";
        assessCommandText(joined, risk, depth + 1);
        return;
    }

    if (program == "rm") {
        // "-R" has no long form of its own, hence the null name.
        bool recursive = hasFlag(args, 'r', "--recursive") || hasFlag(args, 'R', nullptr);
        bool noPreserve = hasAny(args, { "--no-preserve-root" });
        for (const auto &target : operands(args)) {
            if (isRootLike(target) && (recursive || noPreserve)) {
                raise(risk,
                    { "DELETE_ROOT",
                        "Deletes the root folder or a top-level system folder; only you may run this.",
                        true });
                return;
            }
        }
        raise(risk, { "", recursive ? "Deletes files and folders recursively." : "Deletes files.", false });
        return;
    }
    // Without "-delete" no rule here applies to find. operands() also returns values from the
    // expression, such as the pattern after "-name", and these go through the same path test.
    if (program == "find" && hasAny(args, { "-delete" })) {
        for (const auto &target : operands(args)) {
            if (isRootLike(target)) {
                raise(risk,
                    { "DELETE_ROOT", "Deletes files below a top-level system folder; only you may run this.",
                        true });
                return;
            }
        }
        raise(risk, { "", "Deletes the files it finds.", false });
        return;
    }
    // The prefix test covers the variants named after a file system, such as "mkfs.ext4".
    if (program.rfind("mkfs", 0) == 0 || program == "mke2fs" || program == "mkswap" || program == "wipefs"
        || program == "mkdosfs" || program == "mkntfs") {
        raise(risk, { "FORMAT_DISK", "Formats a disk or partition; only you may run this.", true });
        return;
    }
    if (program == "fdisk" || program == "sfdisk" || program == "gdisk" || program == "sgdisk"
        || program == "cfdisk" || program == "parted") {
        // Requests to list or print the partition table return without a finding.
        if (hasAny(args, { "-l", "--list", "print" }))
            return;
        raise(risk, { "FORMAT_DISK", "Changes a disk's partition table; only you may run this.", true });
        return;
    }
    if (program == "dd") {
        for (const auto &arg : args) {
            // dd names its output as "of=PATH", and substr(3) leaves the path. Output to something
            // other than a disk device raises nothing.
            if (arg.rfind("of=", 0) == 0 && isDiskDevice(arg.substr(3)))
                raise(risk, { "WRITE_DISK", "Writes raw data onto a disk device.", false });
        }
        return;
    }
    if (program == "shred" || program == "blkdiscard") {
        for (const auto &target : operands(args)) {
            if (isDiskDevice(target))
                raise(risk, { "WRITE_DISK", "Overwrites a disk device.", false });
        }
        return;
    }
    // For init only the run levels 0 and 6 count, which halt and restart the host.
    if (program == "shutdown" || program == "reboot" || program == "poweroff" || program == "halt"
        || program == "telinit"
        || (program == "init" && !args.empty() && (args[0] == "0" || args[0] == "6"))) {
        raise(risk, { "POWER_OFF", "Shuts down or restarts the host.", false });
        return;
    }
    if (program == "systemctl") {
        if (firstIn(args,
                { "poweroff", "reboot", "halt", "kexec", "suspend", "hibernate", "rescue", "emergency" })) {
            raise(risk, { "POWER_OFF", "Shuts down or restarts the host.", false });
            return;
        }
        // Prefixes let both "ufw" and "ufw.service" match. The unit may stand anywhere among the
        // arguments, while firstIn requires the action to be the first one that is not an option.
        bool firewall = std::any_of(args.begin(), args.end(), [](const std::string &a) {
            return a.rfind("firewalld", 0) == 0 || a.rfind("ufw", 0) == 0 || a.rfind("nftables", 0) == 0
                || a.rfind("iptables", 0) == 0;
        });
        if (firewall && firstIn(args, { "stop", "disable", "mask", "restart", "kill" }))
            raise(risk, { "FIREWALL_CHANGE", "Changes the firewall service.", false });
        return;
    }
    if (program == "iptables" || program == "ip6tables" || program == "iptables-restore"
        || program == "ip6tables-restore" || program == "nft" || program == "ufw"
        || program == "firewall-cmd") {
        // "-nL" is spelled out because hasAny does not look inside clusters. Any call not
        // recognised as a listing, such as "ufw allow 22", counts as a change.
        bool listing
            = hasAny(
                  args, { "-L", "-S", "--list", "--list-rules", "list", "status", "--list-all", "--state" })
            || (!args.empty() && args[0] == "-nL");
        if (!listing)
            raise(risk, { "FIREWALL_CHANGE", "Changes firewall rules.", false });
        return;
    }
    if (program == "usermod" || program == "useradd" || program == "userdel" || program == "adduser"
        || program == "deluser" || program == "groupadd" || program == "groupdel" || program == "gpasswd"
        || program == "passwd" || program == "chpasswd" || program == "visudo" || program == "setfacl") {
        raise(risk, { "PRIVILEGE_CHANGE", "Changes users, groups or permissions.", false });
        return;
    }
    if (program == "chmod" || program == "chown" || program == "chgrp") {
        // The first operand is the mode or owner, not a file, so the path test further down starts
        // at the second.
        Args targets = operands(args);
        bool recursive = hasFlag(args, 'R', "--recursive");
        bool setuidOrOpen = false;
        if (program == "chmod" && !targets.empty()) {
            const std::string &mode = targets[0];
            // A symbolic mode with "s", or a four-digit mode starting with 4, 2 or 6, sets the
            // setuid or setgid bit: "4755" has four digits and begins with 4.
            setuidOrOpen = mode.find('s') != std::string::npos || mode == "777" || mode == "666"
                || (mode.size() == 4 && (mode[0] == '4' || mode[0] == '2' || mode[0] == '6'))
                || mode.find("o+w") != std::string::npos || mode.find("a+w") != std::string::npos;
        }
        // The offset is zero when there are no operands, because adding one to begin() of an empty
        // list would be undefined.
        bool system = std::any_of(
            targets.begin() + (targets.empty() ? 0 : 1), targets.end(), [](const std::string &t) {
                return isRootLike(t) || t.rfind("/etc/", 0) == 0 || t.rfind("/usr/", 0) == 0;
            });
        if (setuidOrOpen || system || (recursive && system))
            raise(risk, { "PRIVILEGE_CHANGE", "Changes ownership or permissions of system files.", false });
        else
            raise(risk, { "", "Changes file permissions.", false });
        return;
    }
    if (program == "tee") {
        // tee writes to the files it is given, so its operands get the same checks as redirect
        // targets in assessParsed.
        for (const auto &target : operands(args)) {
            if (target.rfind("/etc/sudoers", 0) == 0)
                raise(risk, { "PRIVILEGE_CHANGE", "Changes who may use sudo.", false });
            else if (isDiskDevice(target))
                raise(risk, { "WRITE_DISK", "Writes raw data onto a disk device.", false });
        }
    }
}

// Judges each command separately, including each stage of a pipeline. Only the unquoted text of
// the words is passed on, so a quoted or escaped "rm" is judged like a plain one.
void assessParsed(const ParsedCommand &parsed, Risk &risk, int depth)
{
    for (const auto &command : parsed.commands) {
        Args words;
        for (const auto &word : command.words)
            words.push_back(word.text);
        assessWords(words, risk, depth);
        for (const auto &r : command.redirects) {
            // Operators without ">" do not write to their target, so "<" and "<<" are skipped;
            // "<>" and forms with a descriptor such as "2>" are kept.
            if (r.op.find('>') == std::string::npos)
                continue;
            if (isDiskDevice(r.target))
                raise(risk, { "WRITE_DISK", "Writes raw data onto a disk device.", false });
            else if (r.target.rfind("/etc/sudoers", 0) == 0)
                raise(risk, { "PRIVILEGE_CHANGE", "Changes who may use sudo.", false });
        }
    }
}

void assessCommandText(const std::string &text, Risk &risk, int depth)
{
    assessParsed(parseShell(text), risk, depth);
}

} // namespace

// Does not reject bad syntax: the caller gets the commands that could be read and has to look at
// the malformed flag.
ParsedCommand parseShell(const std::string &command)
{
    return Parser(command).run();
}

std::string shellQuote(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot appear inside single quotes, so the string is closed, an escaped
        // quote added and a new string opened: it's becomes 'it'\''s'. Empty text gives '', which
        // is still one argument.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

GateDecision classifyCommand(const std::string &command)
{
    GateDecision decision;
    std::string trimmed = command;
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
    // For text of blanks only, the line above has already erased everything; the search then
    // returns npos, adding one wraps to zero, and erasing from zero on an empty string is valid.
    trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
    if (trimmed.empty()) {
        // Kind and plan keep the defaults of GateDecision here; only the reason is set.
        decision.reason = "The command is empty.";
        return decision;
    }
    ParsedCommand parsed = parseShell(trimmed);
    Risk risk;
    assessParsed(parsed, risk, 0);
    // Returns before planAutoRun is asked, so no plan can allow a manual-only command.
    if (risk.manualOnly) {
        decision.kind = GateDecision::Kind::ManualOnly;
        decision.riskType = risk.type;
        decision.reason = risk.reason;
        return decision;
    }
    // The risk assessment above only names what the user is asked about; whether the
    // command may run on its own is decided by the strict grammar alone.
    AutoRunPlan plan = planAutoRun(trimmed);
    // Both conditions are needed: a typed risk asks the user even if the plan would allow the
    // command, while an untyped reason does not hold back an allowed one.
    if (plan.allowed() && risk.type.empty()) {
        decision.kind = GateDecision::Kind::Allowed;
        decision.plan = std::move(plan);
        return decision;
    }
    std::string why = plan.refusal;
    decision.kind = GateDecision::Kind::NeedsApproval;
    decision.riskType = risk.type;
    // What the risk assessment found is preferred to the plan's refusal, and the general sentence
    // below fills in when both are empty, so the user is given some reason.
    decision.reason = !risk.reason.empty() ? risk.reason : why;
    if (decision.reason.empty())
        decision.reason = "The command may change the system.";
    return decision;
}

} // namespace corvane::server::agent
