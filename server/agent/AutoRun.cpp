/*
 * Turns the text of a command line into a plan of steps that may run without asking, or into a
 * refusal with a reason. planAutoRun first lets Grammar split the text into words, redirects and
 * separators, then passes each step to checkStep, which picks the option table or special check
 * for its program. The first reason found ends the work and clears the steps, so a plan never
 * carries both. autoRunScript later rebuilds shell text from the plan, not from what the user
 * typed, and autoRunExecCommand wraps that in a fixed environment. A word, operator or option that
 * the code has no rule for is refused.
 */
#include "server/agent/AutoRun.h"

#include "server/agent/ApprovalGate.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace corvane::server::agent {

namespace {

// ---- characters ----------------------------------------------------------------------

// Unicode format characters (category Cf) and the line and paragraph separators: they are
// invisible, reorder text or end lines, so what the user reads is not what runs.
bool isFormatCharacter(char32_t cp)
{
    // Both ends of a range belong to it, so a lone character is written as a pair of equal values.
    static const std::pair<char32_t, char32_t> ranges[] = {
        { 0x00AD, 0x00AD },
        { 0x0600, 0x0605 },
        { 0x061C, 0x061C },
        { 0x06DD, 0x06DD },
        { 0x070F, 0x070F },
        { 0x0890, 0x0891 },
        { 0x08E2, 0x08E2 },
        { 0x180E, 0x180E },
        { 0x200B, 0x200F },
        { 0x2028, 0x202E },
        { 0x2060, 0x2064 },
        { 0x2066, 0x206F },
        { 0xFEFF, 0xFEFF },
        { 0xFFF9, 0xFFFB },
        { 0x110BD, 0x110BD },
        { 0x110CD, 0x110CD },
        { 0x13430, 0x1343F },
        { 0x1BCA0, 0x1BCA3 },
        { 0x1D173, 0x1D17A },
        { 0xE0001, 0xE0001 },
        { 0xE0020, 0xE007F },
    };
    // The order of the ranges does not matter here, since all are tried until one holds the
    // character.
    return std::any_of(std::begin(ranges), std::end(ranges),
        [cp](const auto &range) { return cp >= range.first && cp <= range.second; });
}

// Empty when every character is printable; else why not.
std::string checkCharacters(const std::string &s)
{
    // Decodes UTF-8 one character at a time; i stands on a lead byte at the top of each round.
    // This runs before the grammar, which may therefore assume that no tab, newline or NUL occurs
    // and that each byte from 0x80 up belongs to a well-formed character.
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Newline and tab fall under this too, so a command of several lines is refused here and
        // the grammar needs no rule for them.
        if (c < 0x20 || c == 0x7f)
            return "The command holds a control character, which a shell or terminal would act on.";
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length. 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1
        // could only start an overlong form, so these get length 0 and are refused.
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // The length test comes before the continuation bytes are read, so a character cut off at
        // the end of the text does not lead to a read past it.
        if (length == 0 || c > 0xF4 || i + length > s.size())
            return "The command is not valid UTF-8 text.";
        // Keeps the payload bits of the lead byte; each continuation byte then adds six. For the
        // bytes C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
        char32_t cp = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(s[i + k]);
            // A continuation byte has the form 10xxxxxx. Without this test a quote or operator
            // byte after a lead byte could be swallowed into a character, while a shell would
            // still act on it.
            if ((next & 0xC0) != 0x80)
                return "The command is not valid UTF-8 text.";
            cp = (cp << 6) | (next & 0x3F);
        }
        // An overlong form spells a low character with too many bytes: E0 80 AF would decode to
        // 0x2F, the slash. Two-byte forms need no test, because a lead byte below 0xC2 has already
        // been refused.
        bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return "The command is not valid UTF-8 text.";
        // These are the C1 control characters. In UTF-8 they take two bytes, so the test on single
        // bytes above does not see them.
        if (cp >= 0x80 && cp <= 0x9F)
            return "The command holds a control character, which a shell or terminal would act on.";
        if (isFormatCharacter(cp))
            return "The command holds an invisible formatting character.";
        i += length;
    }
    return {};
}

// Characters that mean themselves outside quotes in every shell position.
bool plainWordCharacter(char c)
{
    // The cast to unsigned char is needed because isalnum is undefined for negative values. Bytes
    // from 0x80 up count as plain since checkCharacters has already validated them. The equals
    // sign is plain as well, so that --lines=5 stays one word; checkStep deals with it in the
    // program's place.
    return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80
        || std::string_view("-_./:,+@%=").find(c) != std::string_view::npos;
}

// Gives the reason for refusing c. The grammar calls it for a character that no branch accepts,
// for one that stays active inside double quotes, and with '<' or '>' for redirections it does not
// take.
std::string describe(char c)
{
    // The cases choose the wording and not the outcome: a character without a case, such as '^',
    // is refused as well, through the default.
    switch (c) {
    case '$':
        return "The command uses a shell expansion ($).";
    case '`':
        return "The command runs other commands through substitution.";
    case '!':
        return "The command uses '!', which an interactive shell expands from its history.";
    case '{':
    case '}':
        return "The command uses braces, which a shell expands or groups.";
    case '*':
    case '?':
    case '[':
    case ']':
        return "The command uses a file-name pattern, which the shell expands into words.";
    case '~':
        return "The command uses '~', which the shell expands.";
    case '#':
        return "The command holds a comment.";
    case '(':
    case ')':
        return "The command uses subshells or command groups.";
    case '&':
        return "The command starts a background job.";
    case '\\':
        return "The command uses backslash escapes.";
    case '<':
    case '>':
        return "The command redirects input or output to a file.";
    default:
        return std::string("The command uses the character '") + c + "', which the gate does not model.";
    }
}

// ---- the grammar ---------------------------------------------------------------------

class Grammar
{
public:
    // Keeps a reference to the text and not a copy, so the string must outlive the object. One
    // object parses one command, since run() moves the plan out at the end.
    explicit Grammar(const std::string &text)
        : s(text)
    {
    }

    AutoRunPlan run()
    {
        // When this refuses, the loop below does not start, so no step is ever built from text
        // that failed the character check.
        if (std::string why = checkCharacters(s); !why.empty())
            refuse(why);
        // Both conditions count. refuse() moves i to the end, but a branch of step() may still add
        // to i afterwards, which leaves it past the end; the test is therefore "less than" and the
        // refusal is checked as well.
        while (i < s.size() && plan.refusal.empty())
            step();
        if (plan.refusal.empty()) {
            // The last word has no space or operator behind it to close it, so it is closed here.
            // This may complete a redirect or refuse its target, hence the checks that follow.
            endWord();
            if (!pendingRedirect.empty())
                refuse("A redirection has no target.");
            else if (!current.argv.empty() || !current.redirects.empty())
                endCommand("");
            else if (!plan.steps.empty() && plan.steps.back().separatorAfter == ";")
                plan.steps.back().separatorAfter.clear(); // "ls;" ends like "ls"
            else if (!plan.steps.empty())
                refuse("The command ends with an operator.");
        }
        // Reached by text that is empty or made of spaces alone, which adds no step and raises no
        // other refusal.
        if (plan.refusal.empty() && plan.steps.empty())
            refuse("The command is empty.");
        // Steps collected before the refusal are dropped, so a caller can't run the first half of
        // a refused command: "ls; rm x &" yields no steps at all.
        if (!plan.refusal.empty())
            plan.steps.clear();
        return std::move(plan);
    }

private:
    // The first reason found is kept; parsing stops.
    void refuse(const std::string &why)
    {
        // A later refusal is often a mere result of the first. For "ls > out" the target is
        // refused in endWord, and run() then still finds the redirect pending; the user should
        // read about the target.
        if (plan.refusal.empty())
            plan.refusal = why;
        i = s.size();
    }

    void step()
    {
        // Each call consumes one unit: a space, a quoted part, an operator or a single plain
        // character. The order of the branches matters, because the two-character operators must
        // be tried before the lone '&' falls through to a refusal.
        char c = s[i];
        // A NUL stands for the end of the text. It can't be confused with a real character, as
        // checkCharacters refuses NUL.
        char n = i + 1 < s.size() ? s[i + 1] : '\0';
        if (c == ' ') {
            endWord();
            ++i;
        } else if (c == '\'') {
            // Nothing is special inside single quotes, so the text up to the next quote is taken
            // as it stands.
            std::size_t close = s.find('\'', i + 1);
            if (close == std::string::npos) {
                refuse("The command has an unterminated quote.");
                return;
            }
            // Appended to the word and not ended, because a quote does not separate words: a'b c'd
            // is the one word "ab cd".
            word += s.substr(i + 1, close - i - 1);
            // Set even when the quotes hold nothing, so that '' becomes an empty argument, as it
            // does in a shell, and does not vanish.
            inWord = true;
            quoted = true;
            i = close + 1;
        } else if (c == '"') {
            // The next double quote is the closing one even if a backslash precedes it, because a
            // backslash inside is refused just below.
            std::size_t close = s.find('"', i + 1);
            if (close == std::string::npos) {
                refuse("The command has an unterminated quote.");
                return;
            }
            std::string inside = s.substr(i + 1, close - i - 1);
            // Inside double quotes the shell still expands $, ` and \ (and an interactive
            // one, !): those are not plain text.
            if (std::size_t bad = inside.find_first_of("$`\\!"); bad != std::string::npos) {
                // Names the first offending character, so "a$b!" is reported as an expansion and
                // not as history.
                refuse(describe(inside[bad]));
                return;
            }
            word += inside;
            inWord = true;
            quoted = true;
            i = close + 1;
        } else if (c == '|') {
            endWord();
            if (n == '|') {
                endCommand("||");
                i += 2;
            } else if (n == '&') {
                // |& is an extension that a plain POSIX /bin/sh does not read as one operator, and
                // the plan is run by /bin/sh.
                refuse("The command pipes its error output with |&.");
            } else {
                endCommand("|");
                ++i;
            }
        } else if (c == '&' && n == '&') {
            // The word must be closed before the command, or the last argument would land in the
            // next step. The other operator branches keep the same order.
            endWord();
            endCommand("&&");
            i += 2;
        } else if (c == '&' && n == '>') {
            // &>/dev/null: both outputs.
            endWord();
            // The longer operators &>> and the forms &>& and &>| would otherwise be taken for &>
            // followed by a stray character.
            if (i + 2 < s.size() && (s[i + 2] == '>' || s[i + 2] == '&' || s[i + 2] == '|')) {
                refuse(describe('>'));
                return;
            }
            startRedirect("&>");
            i += 2;
        } else if (c == ';') {
            endWord();
            // ";;" and ";&" belong to case statements. Taken as two separators, they would be
            // reported with a misleading reason.
            if (n == ';' || n == '&') {
                refuse("The command uses a case-statement operator.");
                return;
            }
            endCommand(";");
            ++i;
        } else if (c == '>' || c == '<') {
            redirect();
        } else if (plainWordCharacter(c)) {
            word += c;
            inWord = true;
            ++i;
        } else {
            refuse(describe(c));
        }
    }

    void redirect()
    {
        // An unquoted 1 or 2 right before the operator is its descriptor.
        std::string fd;
        // The digit has to be the whole word, without quotes. In "ls 2>/dev/null" the 2 is the
        // descriptor, while in "ls2>/dev/null" the word is ls2 and the redirect applies to
        // standard output.
        if (inWord && (word == "1" || word == "2") && !quoted) {
            fd = word;
            word.clear();
            inWord = false;
            quoted = false;
        } else {
            endWord();
        }
        char c = s[i];
        char n = i + 1 < s.size() ? s[i + 1] : '\0';
        if (c == '<') {
            // Leaves the plain "<" alone. Here-documents, process substitution, descriptor copies,
            // read-write opening and a numbered input are refused, since each has rules of its
            // own.
            if (!fd.empty() || n == '<' || n == '(' || n == '&' || n == '>') {
                refuse(describe('<'));
                return;
            }
            startRedirect("<");
            ++i;
            return;
        }
        if (n == '&') {
            // 2>&1 and >&2: one descriptor onto another, nothing else.
            char target = i + 2 < s.size() ? s[i + 2] : '\0';
            // The end of the text counts as a space, so a command may end in 2>&1.
            char after = i + 3 < s.size() ? s[i + 3] : ' ';
            // Without a number, '>' means descriptor 1, so ">&2" is stored with its descriptor
            // written out as "1>&2".
            std::string from = fd.empty() ? "1" : fd;
            // The character behind the target has to end it: "2>&12" would name another descriptor
            // and "2>&1x" another word. Copying a descriptor onto itself is refused too.
            if ((target != '1' && target != '2') || std::string(1, target) == from
                || !(after == ' ' || after == '|' || after == ';' || after == '&')) {
                refuse(describe('>'));
                return;
            }
            // This form is complete at once and has no target word to wait for, so it goes
            // straight into the list and leaves pendingRedirect alone.
            current.redirects.push_back(from + ">&" + target);
            // i stands on '>', so three characters are the operator, the '&' and the target digit;
            // the descriptor before it was consumed as a word.
            i += 3;
            return;
        }
        if (n == '>' || n == '|' || n == '(') {
            // Appending is as good as writing to /dev/null, but nothing else is needed.
            refuse(describe('>'));
            return;
        }
        // With fd "2" this gives "2>", and endWord later joins the target to it as "2>/dev/null".
        startRedirect(fd + ">");
        ++i;
    }

    void startRedirect(const std::string &op)
    {
        // Catches two operators in a row, as in "ls > < /dev/null", where the second would
        // otherwise overwrite the first.
        if (!pendingRedirect.empty()) {
            refuse("A redirection has no target.");
            return;
        }
        pendingRedirect = op;
    }

    // Closes the word being built and decides what it is: the target if a redirect is pending,
    // else the next argument. Calling it with no open word does nothing, so runs of spaces and a
    // space before an operator do no harm.
    void endWord()
    {
        if (!inWord)
            return;
        if (!pendingRedirect.empty()) {
            // Compares the word after quote removal and by its exact spelling. Another path to the
            // same device, such as /dev/../dev/null, is refused.
            if (word != "/dev/null") {
                refuse("The command redirects to " + word + "; only /dev/null is allowed without asking.");
                return;
            }
            if (pendingRedirect == "&>") {
                // /bin/sh may be dash, which reads &> as a background job.
                current.redirects.push_back(">/dev/null");
                // The order is essential: standard output moves first and the error output then
                // copies it. The other way round, errors would still go to the old output.
                current.redirects.push_back("2>&1");
            } else {
                current.redirects.push_back(pendingRedirect + "/dev/null");
            }
            pendingRedirect.clear();
        } else {
            current.argv.push_back(word);
        }
        word.clear();
        inWord = false;
        quoted = false;
    }

    // Moves the collected words and redirects into the plan as one step, with the operator that
    // follows it. Callers close the open word first.
    void endCommand(const std::string &separator)
    {
        // endWord, called just before, may have refused a redirect target; without this return the
        // step would still be added.
        if (!plan.refusal.empty())
            return;
        if (!pendingRedirect.empty()) {
            refuse("A redirection has no target.");
            return;
        }
        // Every step in the plan thus has at least a program name, which checkStep relies on when
        // it reads argv[0]. "|| ls" and a lone ">/dev/null" both end here.
        if (current.argv.empty()) {
            refuse(current.redirects.empty() ? "The command has an operator without a command beside it."
                                             : "The command only redirects.");
            return;
        }
        current.separatorAfter = separator;
        plan.steps.push_back(std::move(current));
        // A moved-from object has no set contents, so it is reset before the next command collects
        // into it.
        current = {};
    }

    const std::string &s;
    std::size_t i = 0;
    AutoRunPlan plan;
    AutoRunStep current;
    std::string word;
    // Kept apart from word, because an empty quoted word is open although its text is empty.
    bool inWord = false;
    bool quoted = false; // some part of the word was quoted
    // A redirect operator still waiting for its target. While it is set, the next word to end is
    // the target and not an argument.
    std::string pendingRedirect;
};

// ---- option tables -------------------------------------------------------------------

enum class Arg { None, Required, Optional };

struct Option
{
    // 0 when the option has a long name only. No argument character can match that, since NUL is
    // refused in the text.
    char shortName = 0;
    std::string longName;
    // Has to agree with the real program. If the table took a value where the program takes none,
    // the word behind the option would be skipped as a value here and yet be read as an option
    // there.
    Arg arg = Arg::None;
    bool allowed = true;
};

struct ParsedArgs
{
    // The pointers lead into the Program's own table, so that Program has to outlive the parsed
    // result.
    std::vector<std::pair<const Option *, std::string>> options;
    std::vector<std::string> operands;
};

using Check = std::function<std::string(const ParsedArgs &)>;

struct Program
{
    // The defaults suit a common GNU tool: long options may be abbreviated, "-5" has no special
    // meaning and operands are unrestricted. An entry with a table alone gets these.
    Program(std::vector<Option> options = {}, bool abbreviations = true, bool numericOption = false,
        Check check = {})
        : options(std::move(options))
        , abbreviations(abbreviations)
        , numericOption(numericOption)
        , check(std::move(check))
    {
    }

    std::vector<Option> options;
    bool abbreviations; // getopt_long: a unique prefix names a long option
    bool numericOption; // "-5" as in head -5 or grep -5
    Check check; // more rules on values and operands; returns why not, or empty
};

// "a|all", "|block-size=", "!o|output=", "I=", "|color?": short name, long name, "=" for a
// required value and "?" for an optional one; "!" marks an option the program has that
// writes, runs something or never ends, which the table must know to resolve prefixes.
std::vector<Option> table(std::initializer_list<const char *> entries)
{
    std::vector<Option> out;
    for (std::string entry : entries) {
        Option option;
        // The marks are stripped from both ends before the split at the bar. "!f|follow?" becomes
        // a refused option with short name f, long name follow and an optional value.
        if (!entry.empty() && entry[0] == '!') {
            option.allowed = false;
            entry.erase(0, 1);
        }
        if (!entry.empty() && entry.back() == '=') {
            option.arg = Arg::Required;
            entry.pop_back();
        } else if (!entry.empty() && entry.back() == '?') {
            option.arg = Arg::Optional;
            entry.pop_back();
        }
        std::size_t bar = entry.find('|');
        // An entry without a bar has a short name only, and one that starts with a bar has a long
        // name only: "y" gives y, "|color?" gives color.
        std::string shortPart = bar == std::string::npos ? entry : entry.substr(0, bar);
        option.longName = bar == std::string::npos ? std::string() : entry.substr(bar + 1);
        option.shortName = shortPart.empty() ? 0 : shortPart[0];
        out.push_back(option);
    }
    return out;
}

// For programs where an extra operand changes what they do: a second one makes uniq write a file,
// and one given to hostname sets the host name.
std::string operandsAtMost(const ParsedArgs &args, std::size_t count, const std::string &program)
{
    if (args.operands.size() > count)
        return "'" + program + "' is given more operands than it reads without writing.";
    return {};
}

// Parses `args` the way getopt_long does; empty when every option is allowed.
std::string parseOptions(
    const std::string &name, const Program &program, const std::vector<std::string> &args, ParsedArgs &parsed)
{
    auto unknown = [&](const std::string &option) {
        return "'" + name + "' is given the option " + option + ", which is not on its read-only list.";
    };
    auto refused = [&](const Option &option) {
        std::string shown
            = option.longName.empty() ? std::string("-") + option.shortName : "--" + option.longName;
        return "'" + name + "' is given the option " + shown
            + ", which writes, runs a program or never ends.";
    };
    // After "--" each word is an operand, even one that starts with a dash, so "cat -- -n" reads a
    // file called -n.
    bool optionsEnded = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string &arg = args[k];
        // A lone "-" is an operand, by custom standard input, and so is an empty word; the size
        // test covers both.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            // GNU programs take options after operands too.
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.rfind("--", 0) == 0) {
            std::size_t eq = arg.find('=');
            // The name lies between the two dashes and the equals sign. In "--lines=5" eq is 7, so
            // 5 characters are taken from position 2.
            std::string key = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const Option *match = nullptr;
            for (const auto &option : program.options) {
                // An exact name wins over longer names that begin with it: "ls --si" means si
                // although size starts the same way.
                if (!option.longName.empty() && option.longName == key)
                    match = &option;
            }
            // Skipped for git, whose tables turn abbreviations off, so there an unfinished name
            // counts as unknown.
            if (!match && program.abbreviations && !key.empty()) {
                std::vector<const Option *> candidates;
                for (const auto &option : program.options) {
                    if (!option.longName.empty() && option.longName.rfind(key, 0) == 0)
                        candidates.push_back(&option);
                }
                if (candidates.size() > 1) {
                    // Refused at once when any reading of the abbreviation is refused.
                    for (const Option *candidate : candidates) {
                        // For sort, "--c" fits both check and compress-program, and the second is
                        // marked as refused, so the message names that one. Two allowed readings,
                        // such as color and colour for grep's "--colo", are reported as ambiguous
                        // instead.
                        if (!candidate->allowed)
                            return refused(*candidate);
                    }
                    return "'" + name + "' is given the ambiguous option --" + key + ".";
                }
                if (candidates.size() == 1)
                    match = candidates[0];
            }
            if (!match)
                return unknown("--" + key);
            if (!match->allowed)
                return refused(*match);
            std::string value;
            // An optional value of a long option counts only behind an equals sign. In "ls --color
            // always" the second word is an operand, as getopt_long reads it.
            if (eq != std::string::npos) {
                if (match->arg == Arg::None)
                    return "'" + name + "' is given a value for --" + match->longName + ", which takes none.";
                value = arg.substr(eq + 1);
            } else if (match->arg == Arg::Required) {
                if (k + 1 >= args.size())
                    return "'" + name + "' is missing the value of --" + match->longName + ".";
                // The next word is the value whatever it looks like, even if it starts with a
                // dash, and the increment keeps the loop from reading it again as an option.
                value = args[++k];
            }
            parsed.options.emplace_back(match, value);
            continue;
        }
        // A cluster of short options.
        if (program.numericOption && std::all_of(arg.begin() + 1, arg.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            })) {
            // Static because its address is stored in parsed and is still used after this function
            // returns. The number itself becomes the value, so "-5" is kept as number with "5".
            static const Option number { '0', "number", Arg::None, true };
            parsed.options.emplace_back(&number, arg.substr(1));
            continue;
        }
        // Walks the cluster one letter at a time. In "head -qn5", q is a plain flag, then n takes
        // the rest, "5", as its value and ends the cluster.
        for (std::size_t p = 1; p < arg.size(); ++p) {
            const Option *match = nullptr;
            for (const auto &option : program.options) {
                if (option.shortName == arg[p])
                    match = &option;
            }
            if (!match)
                return unknown(std::string("-") + arg[p]);
            if (!match->allowed)
                return refused(*match);
            if (match->arg == Arg::None) {
                parsed.options.emplace_back(match, "");
                continue;
            }
            std::string value = arg.substr(p + 1);
            // Only a required value may come from the next word. An optional one has to be
            // attached to its letter, and if nothing is attached it stays empty.
            if (value.empty() && match->arg == Arg::Required) {
                if (k + 1 >= args.size())
                    return "'" + name + "' is missing the value of -" + std::string(1, arg[p]) + ".";
                value = args[++k];
            }
            parsed.options.emplace_back(match, value);
            break;
        }
    }
    // Comes last, since the extra rules need all operands, which may stand between or after the
    // options.
    if (program.check)
        return program.check(parsed);
    return {};
}

bool isNumber(const std::string &text)
{
    // Digits alone count: an empty text, a sign, a decimal point or a unit letter makes it false.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// find: its own expression language, single-dash words, no abbreviations.
std::string checkFind(const std::vector<std::string> &args)
{
    // Words of the expression that take no value. The operators and parentheses count as such,
    // because the gate checks only which words occur and not how they combine.
    static const std::set<std::string> flags = { "-depth", "-d", "-mount", "-xdev", "-noleaf",
        "-ignore_readdir_race", "-noignore_readdir_race", "-daystart", "-follow", "-true", "-false", "-print",
        "-print0", "-ls", "-prune", "-quit", "-not", "!", "-a", "-and", "-o", "-or", "(", ")", ",", "-empty",
        "-readable", "-writable", "-executable", "-nouser", "-nogroup", "-help", "--help", "-version",
        "--version", "-nowarn", "-warn" };
    // Each of these takes exactly one word. A test that takes none must not be listed here, or an
    // action placed right behind it would be skipped as its value.
    static const std::set<std::string> withValue = { "-name", "-iname", "-path", "-ipath", "-wholename",
        "-iwholename", "-regex", "-iregex", "-regextype", "-type", "-xtype", "-size", "-user", "-group",
        "-uid", "-gid", "-perm", "-mtime", "-atime", "-ctime", "-mmin", "-amin", "-cmin", "-newer", "-anewer",
        "-cnewer", "-links", "-inum", "-samefile", "-lname", "-ilname", "-fstype", "-maxdepth", "-mindepth",
        "-used", "-printf", "-context" };
    // These would be refused as unknown anyway; the set exists to give the user the real reason.
    static const std::set<std::string> refusedActions
        = { "-exec", "-execdir", "-ok", "-okdir", "-delete", "-fprint", "-fprint0", "-fprintf", "-fls" };
    std::size_t k = 0;
    // Leading options: -H, -L, -P, -D debugopts, -Olevel.
    while (k < args.size()) {
        const std::string &arg = args[k];
        // The size test admits -O with exactly one character behind it, such as -O3.
        if (arg == "-H" || arg == "-L" || arg == "-P" || (arg.size() == 3 && arg.rfind("-O", 0) == 0)) {
            ++k;
        } else if (arg == "-D" && k + 1 < args.size()) {
            k += 2;
        } else {
            break;
        }
    }
    // Paths until the expression starts.
    while (k < args.size() && !args[k].empty() && args[k][0] != '-' && args[k] != "(" && args[k] != "!")
        ++k;
    for (; k < args.size(); ++k) {
        const std::string &arg = args[k];
        // Tested where a word is expected to be part of the expression, so "find . -name -delete"
        // passes: there -delete is the pattern that -name looks for.
        if (refusedActions.count(arg))
            return "'find' is given " + arg + ", which deletes, writes files or runs programs.";
        if (flags.count(arg))
            continue;
        // Covers -newerXY, where two letters choose the times to compare, as in -newermt: "-newer"
        // has six characters, so eight leave room for exactly two.
        bool newerXY = arg.size() == 8 && arg.rfind("-newer", 0) == 0;
        if (withValue.count(arg) || newerXY) {
            if (k + 1 >= args.size())
                return "'find' is missing the value of " + arg + ".";
            ++k;
            continue;
        }
        // A path behind the start of the expression also ends here, as does a misspelt test.
        return "'find' is given " + arg + ", which is not on its read-only list.";
    }
    return {};
}

// ip: only the listing forms of a few objects. Its objects and verbs are matched by prefix
// in an order of its own ("ip link s" is "set"), so only the exact words below pass.
std::string checkIp(const std::vector<std::string> &args)
{
    static const std::set<std::string> flags = { "-4", "-6", "-0", "-s", "-stats", "-statistics", "-d",
        "-details", "-o", "-oneline", "-br", "-brief", "-j", "-json", "-p", "-pretty", "-c", "-color", "-h",
        "-human", "-human-readable", "-iec", "-r", "-resolve", "-N", "-Numeric", "-V", "-Version", "-t",
        "-timestamp", "-ts", "-tshort" };
    std::size_t k = 0;
    // Global options stand before the object. -f takes the family as a separate word, so two words
    // are skipped for it.
    while (k < args.size() && !args[k].empty() && args[k][0] == '-') {
        const std::string &arg = args[k];
        if (flags.count(arg)) {
            ++k;
        } else if ((arg == "-f" || arg == "-family") && k + 1 < args.size()) {
            k += 2;
        } else {
            return "'ip' is given the option " + arg + ", which is not on its read-only list.";
        }
    }
    // With no object, ip prints its usage text and changes nothing.
    if (k >= args.size())
        return {};
    static const std::set<std::string> objects = { "a", "addr", "address", "r", "ro", "route", "l", "link",
        "n", "neigh", "neighbor", "neighbour", "ru", "rule" };
    const std::string &object = args[k];
    if (!objects.count(object))
        return "'ip " + object + "' is not a listing the gate knows to be read-only.";
    // An object without a verb is listed, so "ip addr" does the same as "ip addr show".
    if (k + 1 >= args.size())
        return {};
    const std::string &verb = args[k + 1];
    bool route = object == "r" || object == "ro" || object == "route";
    // "get" asks which route an address would take and is accepted for the route spellings alone.
    // Object and verb decide the outcome; the words after them are passed on as they are.
    if (verb == "show" || verb == "list" || verb == "ls" || verb == "lst" || (route && verb == "get"))
        return {};
    return "'ip " + object + " " + verb + "' may change the network configuration.";
}

std::string checkSystemctl(const ParsedArgs &args)
{
    // Verbs that report state. One that is missing here, such as restart, is refused, so a new
    // verb of systemctl waits for the user until it is added.
    static const std::set<std::string> verbs = { "status", "show", "cat", "list-units", "list-unit-files",
        "list-timers", "list-sockets", "list-dependencies", "list-jobs", "is-active", "is-enabled",
        "is-failed", "is-system-running", "get-default" };
    if (args.operands.empty())
        return {}; // lists the units
    // Options have already been taken out by parseOptions, so the first operand is the verb even
    // in "systemctl --no-pager status x".
    if (!verbs.count(args.operands[0]))
        return "'systemctl " + args.operands[0] + "' may change the system.";
    return {};
}

std::string checkDate(const ParsedArgs &args)
{
    // An operand that is not +FORMAT sets the clock.
    for (const auto &operand : args.operands) {
        // "date +%F" passes, while "date 01011200" would set the time and is refused. An empty
        // operand is refused before its first character is read.
        if (operand.empty() || operand[0] != '+')
            return "'date " + operand + "' sets the system clock.";
    }
    return {};
}

// The table of programs that parseOptions can check; find, ip, git, ps and echo are handled apart
// in checkStep. It is built on the first call and then stays in place, which keeps the option
// pointers in ParsedArgs valid.
const std::map<std::string, Program> &programs()
{
    // Shared by grep, egrep and fgrep, each of which gets its own copy in the map.
    static const std::vector<Option> grepOptions = table({ "E|extended-regexp", "F|fixed-strings",
        "G|basic-regexp", "P|perl-regexp", "e|regexp=", "f|file=", "i|ignore-case", "|no-ignore-case", "y",
        "v|invert-match", "w|word-regexp", "x|line-regexp", "c|count", "|color?", "|colour?",
        "L|files-without-match", "l|files-with-matches", "m|max-count=", "o|only-matching", "q|quiet",
        "|silent", "s|no-messages", "b|byte-offset", "H|with-filename", "h|no-filename",
        "|label=", "n|line-number", "|line-buffered", "T|initial-tab", "u|unix-byte-offsets", "Z|null",
        "z|null-data", "A|after-context=", "B|before-context=", "C|context=", "a|text",
        "|binary-files=", "D|devices=", "d|directories=", "|exclude=", "|exclude-from=", "|exclude-dir=", "I",
        "|include=", "r|recursive", "R|dereference-recursive", "U|binary", "V|version", "|help" });
    // Returns a check that refuses any operand. The name is held as a bare pointer, so pass a
    // string literal, which lives as long as the table.
    auto noOperands = [](const char *name) {
        return [name](const ParsedArgs &args) { return operandsAtMost(args, 0, name); };
    };
    // When adding a program, also list its writing or endless options with "!". If one is left
    // out, an abbreviation that the program finds ambiguous could look unique here. Each option's
    // value mark has to match the program as well, and a program whose operands can write or
    // change something needs a check.
    static const std::map<std::string, Program> list = {
        { "ls",
            { table({ "a|all", "A|almost-all", "|author", "b|escape", "|block-size=", "B|ignore-backups", "c",
                "C", "|color?", "d|directory", "D|dired", "f", "F|classify?", "|file-type",
                "|format=", "|full-time", "g", "|group-directories-first", "G|no-group", "h|human-readable",
                "|si", "H|dereference-command-line", "|dereference-command-line-symlink-to-dir",
                "|hide=", "|hyperlink?", "|indicator-style=", "i|inode", "I|ignore=", "k|kibibytes", "l",
                "L|dereference", "m", "n|numeric-uid-gid", "N|literal", "o", "p", "q|hide-control-chars",
                "|show-control-chars", "Q|quote-name", "|quoting-style=", "r|reverse", "R|recursive",
                "s|size", "S", "|sort=", "|time=", "|time-style=", "t", "T|tabsize=", "u", "U", "v",
                "w|width=", "x", "X", "Z|context", "|zero", "1", "|help", "|version" }) } },
        { "cat",
            { table({ "A|show-all", "b|number-nonblank", "e", "E|show-ends", "n|number", "s|squeeze-blank",
                "t", "T|show-tabs", "u", "v|show-nonprinting", "|help", "|version" }) } },
        { "head",
            { table({ "c|bytes=", "n|lines=", "q|quiet", "|silent", "v|verbose", "z|zero-terminated", "|help",
                  "|version" }),
                true, true } },
        { "tail",
            { table({ "c|bytes=", "!f|follow?", "!F",
                  "n|lines=", "!|max-unchanged-stats=", "!|pid=", "q|quiet", "|silent", "!|retry",
                  "!s|sleep-interval=", "v|verbose", "z|zero-terminated", "|debug", "|help", "|version" }),
                true, true } },
        { "grep", { grepOptions, true, true } },
        { "egrep", { grepOptions, true, true } },
        { "fgrep", { grepOptions, true, true } },
        { "wc",
            { table({ "c|bytes", "m|chars", "l|lines", "|files0-from=", "L|max-line-length", "w|words",
                "|total=", "|debug", "|help", "|version" }) } },
        { "stat",
            { table({ "L|dereference", "f|file-system", "c|format=", "|printf=", "t|terse",
                "|cached=", "|help", "|version" }) } },
        { "du",
            { table({ "0|null", "a|all", "|apparent-size", "B|block-size=", "b|bytes", "c|total",
                "D|dereference-args", "d|max-depth=", "|files0-from=", "H", "h|human-readable", "|inodes",
                "k", "L|dereference", "l|count-links", "m", "P|no-dereference", "S|separate-dirs", "|si",
                "s|summarize", "t|threshold=", "|time?", "|time-style=", "X|exclude-from=", "|exclude=",
                "x|one-file-system", "|help", "|version" }) } },
        { "df",
            { table({ "a|all", "B|block-size=", "h|human-readable", "H|si", "i|inodes", "k", "l|local",
                "|no-sync", "|output?", "P|portability", "!|sync", "|total", "t|type=", "T|print-type",
                "x|exclude-type=", "v", "|help", "|version" }) } },
        { "free",
            { table({ "b|bytes", "k|kibi", "m|mebi", "g|gibi", "|tebi", "|pebi", "|kilo", "|mega", "|giga",
                  "|tera", "|peta", "h|human", "|si", "l|lohi", "L|line", "t|total", "v|committed",
                  "!s|seconds=", "!c|count=", "w|wide", "|help", "V|version" }),
                true, false, noOperands("free") } },
        { "uname",
            { table({ "a|all", "s|kernel-name", "n|nodename", "r|kernel-release", "v|kernel-version",
                  "m|machine", "p|processor", "i|hardware-platform", "o|operating-system", "|help",
                  "|version" }),
                true, false, noOperands("uname") } },
        { "id",
            { table({ "a", "Z|context", "g|group", "G|groups", "n|name", "r|real", "u|user", "z|zero",
                "|help", "|version" }) } },
        { "groups", { table({ "|help", "|version" }) } },
        { "whoami", { table({ "|help", "|version" }), true, false, noOperands("whoami") } },
        { "pwd",
            { table({ "L|logical", "P|physical", "|help", "|version" }), true, false, noOperands("pwd") } },
        { "nproc", { table({ "|all", "|ignore=", "|help", "|version" }), true, false, noOperands("nproc") } },
        { "uptime",
            { table({ "p|pretty", "s|since", "c|container", "h|help", "V|version" }), true, false,
                noOperands("uptime") } },
        { "hostname",
            { table({ "a|alias", "A|all-fqdns", "!b|boot", "d|domain", "f|fqdn", "|long",
                  "!F|file=", "i|ip-address", "I|all-ip-addresses", "s|short", "y|yp", "|nis", "v|verbose",
                  "h|help", "V|version" }),
                true, false, noOperands("hostname") } },
        { "date",
            { table({ "d|date=", "|debug", "f|file=", "I|iso-8601?", "|resolution", "R|rfc-email",
                  "|rfc-3339=", "r|reference=", "!s|set=", "u|utc", "|universal", "|help", "|version" }),
                true, false, checkDate } },
        { "sort",
            { table({ "b|ignore-leading-blanks", "d|dictionary-order", "f|ignore-case",
                "g|general-numeric-sort", "i|ignore-nonprinting", "M|month-sort", "h|human-numeric-sort",
                "n|numeric-sort", "R|random-sort", "|random-source=", "r|reverse", "|sort=", "V|version-sort",
                "|batch-size=", "c|check?", "C", "!|compress-program=", "|debug",
                "|files0-from=", "k|key=", "m|merge", "!o|output=", "s|stable",
                "S|buffer-size=", "t|field-separator=", "!T|temporary-directory=", "|parallel=", "u|unique",
                "z|zero-terminated", "|help", "|version" }) } },
        { "uniq",
            { table({ "c|count", "d|repeated", "D|all-repeated?", "f|skip-fields=", "|group?",
                  "i|ignore-case", "s|skip-chars=", "u|unique", "z|zero-terminated",
                  "w|check-chars=", "|help", "|version" }),
                true, false, [](const ParsedArgs &args) { return operandsAtMost(args, 1, "uniq"); } } },
        { "cut",
            { table({ "b|bytes=", "c|characters=", "d|delimiter=", "f|fields=", "n", "|complement",
                "s|only-delimited", "|output-delimiter=", "z|zero-terminated", "|help", "|version" }) } },
        { "tr",
            { table({ "c|complement", "C", "d|delete", "s|squeeze-repeats", "t|truncate-set1", "|help",
                "|version" }) } },
        { "file",
            { table({ "b|brief", "c|checking-printout", "e|exclude=", "|exclude-quiet=", "E",
                "F|separator=", "f|files-from=", "h|no-dereference", "i|mime", "|mime-type", "|mime-encoding",
                "k|keep-going", "l|list", "L|dereference", "m|magic-file=", "N|no-pad", "n|no-buffer",
                "!p|preserve-date", "P|parameter=", "r|raw", "s|special-files", "!S|no-sandbox",
                "!z|uncompress", "!Z|uncompress-noreport", "0|print0", "d|debug", "|extension", "|apple",
                "!C|compile", "|help", "v|version" }) } },
        { "ss",
            { table({ "n|numeric", "r|resolve", "a|all", "l|listening", "o|options", "e|extended", "m|memory",
                "i|info", "p|processes", "T|threads", "b|bpf", "!E|events", "Z|context", "z|contexts",
                "!N|net=", "t|tcp", "M|mptcp", "S|sctp", "u|udp", "d|dccp", "w|raw", "x|unix", "0|packet",
                "|vsock", "|tipc", "|xdp", "|inet-sockopt", "f|family=", "A|query=", "|socket=", "s|summary",
                "!D|diag=", "!F|filter=", "!K|kill", "V|version", "h|help", "H|no-header", "O|oneline",
                "|tos", "|cgroup", "4|ipv4", "6|ipv6", "B|bpf-maps", "|bpf-map-id=", "Q|no-queues" }) } },
        { "netstat",
            { table(
                { "a|all", "l|listening", "n|numeric", "|numeric-hosts", "|numeric-ports", "|numeric-users",
                    "t|tcp", "u|udp", "U|udplite", "S|sctp", "w|raw", "x|unix", "|inet", "|inet6", "4", "6",
                    "A|protocol=", "p|programs", "e|extend", "o|timers", "r|route", "i|interfaces",
                    "s|statistics", "g|groups", "M|masquerade", "!c|continuous", "v|verbose", "W|wide",
                    "N|symbolic", "C|cache", "F|fib", "Z|context", "T|notrim", "h|help", "V|version" }) } },
        { "lsblk",
            { table({ "A|noempty", "a|all", "b|bytes", "D|discard", "d|nodeps",
                "E|dedup=", "e|exclude=", "f|fs", "h|help", "I|include=", "i|ascii", "J|json", "l|list",
                "M|merge", "m|perms", "n|noheadings", "o|output=", "O|output-all", "P|pairs", "p|paths",
                "r|raw", "S|scsi", "N|nvme", "v|virtio", "s|inverse", "T|tree?", "t|topology", "V|version",
                "w|width=", "x|sort=", "y|shell", "z|zoned", "|sysroot=" }) } },
        { "journalctl",
            { table({ "|system", "|user", "!M|machine=", "D|directory=", "i|file=", "!|root=", "!|image=",
                "!|image-policy=", "|namespace=", "S|since=", "U|until=", "c|cursor=", "|after-cursor=",
                "!|cursor-file=", "b|boot?", "|list-boots", "k|dmesg",
                "u|unit=", "|user-unit=", "t|identifier=", "T|exclude-identifier=", "p|priority=",
                "|facility=", "g|grep=", "|case-sensitive?", "e|pager-end", "!f|follow", "n|lines?",
                "r|reverse", "o|output=", "|output-fields=", "a|all", "l|full", "|no-full", "x|catalog",
                "q|quiet", "m|merge", "|no-tail", "|utc", "|no-hostname", "|show-cursor", "N|fields",
                "F|field=", "|header", "|disk-usage", "|list-catalog", "|dump-catalog", "!|update-catalog",
                "|verify", "!|verify-key=", "!|interval=", "!|force", "!|setup-keys", "|new-id128",
                "!|vacuum-size=", "!|vacuum-time=", "!|vacuum-files=", "!|rotate", "!|flush", "!|sync",
                "!|relinquish-var", "!|smart-relinquish-var", "|list-namespaces", "|no-pager", "h|help",
                "|version" }) } },
        { "systemctl",
            { table({ "t|type=", "|state=", "p|property=", "P=", "a|all", "r|recursive", "|reverse", "|after",
                  "|before", "|with-dependencies", "|failed", "l|full", "|value", "|show-types",
                  "!|job-mode=", "!|check-inhibitors=", "!i", "q|quiet", "!|no-block", "!|wait", "!|no-wall",
                  "!|no-reload", "|no-ask-password", "|legend=", "|no-legend", "|no-pager", "|system",
                  "|user", "!|global", "!|runtime", "!|firmware-setup",
                  "!|boot-loader-menu=", "!|boot-loader-entry=", "!|reboot-argument=", "!|now",
                  "!|root=", "!|image=", "!|image-policy=", "!|preset-mode=", "!f|force",
                  "!H|host=", "!M|machine=", "n|lines=", "o|output=", "|plain", "|timestamp=", "!|mkdir",
                  "!|marked", "!|read-only", "!|dry-run", "!s|signal=", "!|kill-whom=", "!|kill-value=",
                  "!|kill-subgroup", "!|what=", "!|message=", "!|show-transaction", "!T",
                  "!|drop-in=", "!|when=", "!C|capsule=", "!|no-warn", "h|help", "|version" }),
                true, false, checkSystemctl } },
        { "sleep",
            { table({ "|help", "|version" }), true, false,
                [](const ParsedArgs &args) -> std::string {
                    // Only whole seconds pass: "sleep 30" is accepted, while "5m", "1.5",
                    // "infinity" and a list of several numbers are refused.
                    if (args.operands.size() != 1 || !isNumber(args.operands[0]))
                        return "'sleep' takes one number of seconds here.";
                    return {};
                } } },
    };
    return list;
}

// git: only `log` and `status`, exact option names (git's own parser is not getopt), and
// run with settings that keep a repository's configuration from starting programs.
std::string checkGit(std::vector<std::string> &argv)
{
    // Works on copies, and argv is replaced in the last step alone, so a refused command leaves it
    // as it was.
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    std::size_t k = 0;
    std::vector<std::string> global;
    while (k < args.size() && !args[k].empty() && args[k][0] == '-') {
        // Accepted but not copied into global, since the same option is added for every run below.
        if (args[k] == "--no-pager") {
            ++k;
        } else if (args[k] == "-C" && k + 1 < args.size()) {
            // -C and its folder are kept in order, because git applies several of them one after
            // the other.
            global.push_back(args[k]);
            global.push_back(args[k + 1]);
            k += 2;
        } else {
            return "'git' is given the option " + args[k] + ", which is not on its read-only list.";
        }
    }
    if (k >= args.size())
        return "'git' without a command is not on the read-only list.";
    std::string command = args[k];
    Program program;
    // Full option names are required, so the table needs no "!" entries: a name it lacks is simply
    // refused.
    program.abbreviations = false;
    if (command == "log") {
        // Lets "git log -5" through as a count; status has no such form.
        program.numericOption = true;
        program.options = table({ "n|max-count=", "|skip=", "|oneline", "|graph", "|decorate?",
            "|no-decorate", "|all", "|branches?", "|tags?", "|remotes?", "|since=", "|until=", "|after=",
            "|before=", "|author=", "|committer=", "|grep=", "i|regexp-ignore-case", "|no-merges", "|merges",
            "|first-parent", "|reverse", "|date=", "|abbrev-commit", "|no-abbrev-commit",
            "|format=", "|pretty?", "|name-only", "|name-status", "|follow", "|no-color", "|relative-date",
            "|full-history", "|simplify-by-decoration", "|topo-order", "|date-order", "|author-date-order" });
    } else if (command == "status") {
        program.options = table({ "s|short", "b|branch", "|porcelain?", "|long", "u|untracked-files?",
            "|ignored?", "z", "|show-stash", "|ahead-behind", "|no-ahead-behind", "|no-column", "|renames",
            "|no-renames" });
    } else {
        return "'git " + command + "' is not on the read-only list.";
    }
    ParsedArgs parsed;
    // Everything behind the command word. k is a valid index here, so the start of the range is at
    // most the end, and rest may be empty.
    std::vector<std::string> rest(args.begin() + static_cast<long>(k) + 1, args.end());
    if (std::string why = parseOptions("git " + command, program, rest, parsed); !why.empty())
        return why;
    // A repository's settings can name programs that log or status start (a file-system
    // monitor, a signature checker); these switch them off for this run only.
    std::vector<std::string> out = { argv[0] };
    out.insert(out.end(), global.begin(), global.end());
    // Settings given with -c override the repository's own, and git reads them only ahead of the
    // command word. "git -C repo log -5" becomes git -C repo, then these settings, then log -5.
    for (const char *setting : { "--no-pager", "-c", "core.fsmonitor=false", "-c", "log.showSignature=false",
             "-c", "core.pager=cat", "-c", "status.submoduleSummary=false" })
        out.push_back(setting);
    out.push_back(command);
    out.insert(out.end(), rest.begin(), rest.end());
    argv = std::move(out);
    return {};
}

// The program a word names, when it is a bare name or lives in a standard system folder;
// empty for a path anywhere else (a script of the same name could be anything).
std::string programName(const std::string &word)
{
    auto slash = word.rfind('/');
    // A bare name is returned unchanged and is later looked up through the fixed PATH that
    // autoRunExecCommand sets.
    if (slash == std::string::npos)
        return word;
    static const std::set<std::string> standard = { "/bin", "/usr/bin", "/sbin", "/usr/sbin" };
    // The folder has to match exactly: "/usr/bin/ls" gives ls, while "./ls" and "/tmp/ls" give the
    // empty text, which checkStep refuses.
    return standard.count(word.substr(0, slash)) ? word.substr(slash + 1) : std::string();
}

std::string checkStep(AutoRunStep &step)
{
    // A shell reads NAME=value ahead of a command as an assignment, and a variable can change what
    // a program does. "FOO=1 ls" stops here; in later words an equals sign is allowed.
    if (step.argv[0].find('=') != std::string::npos)
        return "The command sets environment variables.";
    std::string name = programName(step.argv[0]);
    if (name.empty())
        return "The program '" + step.argv[0] + "' is not a known read-only tool.";
    std::vector<std::string> args(step.argv.begin() + 1, step.argv.end());
    if (name == "ps" || name == "echo")
        return {}; // neither has an option that writes a file or runs a program
    if (name == "find")
        return checkFind(args);
    if (name == "ip")
        return checkIp(args);
    // Gets the step's own argv and not the copy, because checkGit adds settings that have to reach
    // the run.
    if (name == "git")
        return checkGit(step.argv);
    auto it = programs().find(name);
    if (it == programs().end())
        return "'" + name + "' is not a known read-only tool.";
    ParsedArgs parsed;
    // The parsed result is not needed after this; it exists for the check that parseOptions calls
    // at its end.
    return parseOptions(name, it->second, args, parsed);
}

} // namespace

AutoRunPlan planAutoRun(const std::string &command)
{
    AutoRunPlan plan = Grammar(command).run();
    if (!plan.refusal.empty())
        return plan;
    // By reference, since checkStep may rewrite the arguments. One refused step refuses the whole
    // line, so "ls && rm x" does not run its ls either.
    for (auto &step : plan.steps) {
        if (std::string why = checkStep(step); !why.empty()) {
            plan.steps.clear();
            plan.refusal = why;
            return plan;
        }
    }
    return plan;
}

// Rebuilds shell text from a plan that was not refused; for a refused one it is empty, as there
// are no steps. Redirects come out behind the arguments even if they were typed before them, but
// keep their order among themselves.
std::string autoRunScript(const AutoRunPlan &plan)
{
    std::string script;
    for (const auto &step : plan.steps) {
        // Every word is quoted, the program's name included, so the shell sees plain text and
        // nothing in it is expanded a second time.
        for (std::size_t k = 0; k < step.argv.size(); ++k)
            script += (k ? " " : "") + shellQuote(step.argv[k]);
        // Left unquoted, as they have to work as operators; the grammar builds them from fixed
        // pieces, not from free text. The space matters: without it the 2 of "2>&1" would join the
        // word before it and no longer name a descriptor.
        for (const auto &redirect : step.redirects)
            script += " " + redirect;
        // The separator sits between two steps and is empty after the last, so the script does not
        // end in an operator.
        if (!step.separatorAfter.empty())
            script += " " + step.separatorAfter + " ";
    }
    return script;
}

// Two shells read the result, hence two layers of quoting: autoRunScript quotes the words for
// /bin/sh, and the whole script is quoted again for the login shell. env -i drops inherited
// variables, so aliases for pagers or options set there have no effect. Input from /dev/null makes
// a program that reads standard input, such as cat without a file, end at once and not wait.
std::string autoRunExecCommand(const AutoRunPlan &plan)
{
    // Everything but HOME is fixed; the login shell only sees quoted words.
    return "env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=\"$HOME\" "
           "PAGER=cat "
           "GIT_PAGER=cat SYSTEMD_PAGER= LESSSECURE=1 TERM=dumb LC_ALL=C.UTF-8 GIT_OPTIONAL_LOCKS=0 /bin/sh "
           "-c "
        + shellQuote(autoRunScript(plan)) + " </dev/null";
}

} // namespace corvane::server::agent
