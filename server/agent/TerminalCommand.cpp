#include "server/agent/TerminalCommand.h"

#include "server/agent/ApprovalGate.h"
#include "server/terminal/Terminal.h"
#include "server/util/Crypto.h"
#include "server/util/Utf8.h"

#include <condition_variable>
#include <mutex>
#include <regex>
#include <utility>
#include <vector>

namespace corvane::server::agent {

namespace {

constexpr const char *kSentinelStart = "\x1b]7717;cv;";

std::string randomHex(std::size_t bytes)
{
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : randomBytes(bytes)) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string trim(std::string text)
{
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

// Finds ESC ] 7717;cv;NONCE;STATUS BEL in `bytes`; the position of ESC, or npos.
std::size_t findSentinel(const std::string &bytes, const std::string &nonce, int &status)
{
    std::string head = std::string(kSentinelStart) + nonce + ";";
    std::size_t at = bytes.find(head);
    if (at == std::string::npos)
        return std::string::npos;
    std::size_t digits = at + head.size();
    std::size_t bell = bytes.find('\x07', digits);
    if (bell == std::string::npos || bell == digits || bell - digits > 4)
        return std::string::npos;
    status = std::stoi(bytes.substr(digits, bell - digits));
    return at;
}

std::string markerText(const std::string &nonce)
{
    return "printf '\\033]7717;cv;%s;%d\\007' " + nonce + " $?";
}

// Where `needle` appears in what the terminal shows for `raw`: escape sequences and
// control bytes do not count and a backspace takes back what it steps over, so the echo of
// a line that wrapped is found as well: at the margin line editors put a CR, a space and a
// CR, a character and a backspace, or write the character at the margin again after the CR.
// The raw range [first, second); npos when it is not there (yet).
std::pair<std::size_t, std::size_t> locateEcho(const std::string &raw, const std::string &needle)
{
    if (needle.empty())
        return { std::string::npos, std::string::npos };
    std::string shown;
    std::vector<std::size_t> at; // raw index of each shown byte
    std::vector<bool> wrapped; // the shown byte came right after a CR
    bool afterCr = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == 0x1b && i + 1 < raw.size()) {
            char kind = raw[i + 1];
            std::size_t j = i + 2;
            if (kind == '[') {
                while (j < raw.size() && !(raw[j] >= 0x40 && raw[j] <= 0x7e))
                    ++j;
            } else if (kind == ']') {
                while (j < raw.size() && raw[j] != '\x07' && raw[j] != '\x1b')
                    ++j;
                if (j < raw.size() && raw[j] == '\x1b')
                    ++j;
            } else {
                j = i + 1;
            }
            i = j;
            continue;
        }
        if (c == '\b') {
            if (!shown.empty()) {
                shown.pop_back();
                at.pop_back();
                wrapped.pop_back();
            }
            continue;
        }
        if (c == '\r') {
            // A space written just before the CR only forced the wrap.
            if (!shown.empty() && shown.back() == ' ' && at.back() + 1 == i) {
                shown.pop_back();
                at.pop_back();
                wrapped.pop_back();
            }
            afterCr = true;
            continue;
        }
        if (c < 0x20 || c == 0x7f)
            continue;
        shown += static_cast<char>(c);
        at.push_back(i);
        wrapped.push_back(afterCr);
        afterCr = false;
    }
    for (std::size_t start = shown.find(needle[0]); start != std::string::npos;
         start = shown.find(needle[0], start + 1)) {
        std::size_t k = start;
        std::size_t n = 0;
        while (n < needle.size() && k < shown.size()) {
            if (shown[k] == needle[n]) {
                ++k;
                ++n;
            } else if (wrapped[k] && n > 0) {
                ++k; // written again after the wrap
            } else {
                break;
            }
        }
        if (n == needle.size())
            return { at[start], at[k - 1] + 1 };
    }
    return { std::string::npos, std::string::npos };
}

// Where an echo of `needle` that has only begun at the end of `raw` starts (its first
// characters end the shown text); npos when the shown text does not end that way.
std::size_t partialEchoStart(const std::string &raw, const std::string &needle)
{
    std::string shown;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c < 0x20 || c == 0x7f)
            continue;
        shown += static_cast<char>(c);
        at.push_back(i);
    }
    for (std::size_t n = std::min(needle.size() - 1, shown.size()); n >= 2; --n) {
        if (shown.compare(shown.size() - n, n, needle, 0, n) == 0)
            return at[shown.size() - n];
    }
    return std::string::npos;
}

// Keeps the marker out of the user's view: holds the shell's output back until the echo of
// the marker part of the typed line has passed and hands it on without it, then takes the
// invisible end sequence itself out as well (a terminal ignores it; a client need not see
// it). A line typed while the shell is busy is echoed twice, by the terminal driver at once
// and by the line editor when the shell reads it, so every echo is cut until the end. Gives
// up, handing everything on, if the echo does not show within a bounded amount of output.
class EchoHider : public OutputFilter
{
public:
    EchoHider(const std::string &line, std::string hidden, std::string endSequence)
        : m_linePrefix(line.substr(0, 16))
        , m_hidden(std::move(hidden))
        , m_end(std::move(endSequence))
    {
    }

    std::string pass(std::string_view bytes) override
    {
        if (m_done)
            return std::string(bytes);
        m_held.append(bytes);
        std::string out;
        for (;;) {
            auto [start, end] = locateEcho(m_held, m_hidden);
            if (start == std::string::npos)
                break;
            out += m_held.substr(0, start);
            m_held.erase(0, end);
            m_echoed = true;
        }
        if (std::size_t at = m_held.find(m_end); at != std::string::npos) {
            std::size_t bell = m_held.find('\x07', at);
            if (bell != std::string::npos) {
                out += m_held.substr(0, at);
                m_held.erase(0, bell + 1);
                return out + release();
            }
        }
        if (!m_echoed) {
            if (m_held.size() > 64 * 1024)
                return out + release();
            return out;
        }
        // Hand on all but what may still become an echo (a line that starts like the
        // typed one) or the end sequence.
        std::size_t keepFrom = m_held.size();
        std::size_t lineStart = m_held.rfind('\n');
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        if (locateEcho(m_held.substr(lineStart), m_linePrefix).first != std::string::npos)
            keepFrom = lineStart;
        else if (std::size_t partial = partialEchoStart(m_held.substr(lineStart), m_hidden);
                 partial != std::string::npos)
            keepFrom = lineStart + partial;
        for (std::size_t n = std::min(m_end.size() - 1, m_held.size()); n > 0; --n) {
            if (m_held.compare(m_held.size() - n, n, m_end, 0, n) == 0) {
                keepFrom = std::min(keepFrom, m_held.size() - n);
                break;
            }
        }
        if (std::size_t at = m_held.find(m_end); at != std::string::npos)
            keepFrom = std::min(keepFrom, at);
        if (m_held.size() - keepFrom > 64 * 1024)
            return out + release();
        out += m_held.substr(0, keepFrom);
        m_held.erase(0, keepFrom);
        return out;
    }

    std::string release() override
    {
        m_done = true;
        return std::exchange(m_held, {});
    }

private:
    std::string m_linePrefix;
    std::string m_hidden;
    std::string m_end;
    std::string m_held;
    bool m_echoed = false;
    bool m_done = false;
};

// Follows one terminal's output from now on.
class Follower
{
public:
    explicit Follower(Terminal &terminal, std::string seed = {})
        : m_terminal(terminal)
        , m_bytes(std::move(seed))
    {
        m_id = terminal.addWatcher([this](std::string_view piece) {
            {
                std::lock_guard lock(m_mutex);
                m_bytes.append(piece);
                m_lastChange = std::chrono::steady_clock::now();
            }
            m_changed.notify_all();
        });
    }
    ~Follower() { m_terminal.removeWatcher(m_id); }

    CommandOutcome wait(const std::string &nonce, const CommandTiming &timing, Cancellation &cancel,
        const std::string &echoMark)
    {
        int subscription = cancel.subscribe([this] { m_changed.notify_all(); });
        auto deadline = std::chrono::steady_clock::now() + timing.timeout;
        CommandOutcome outcome;
        outcome.nonce = nonce;
        std::unique_lock lock(m_mutex);
        for (;;) {
            int status = -1;
            std::size_t end = findSentinel(m_bytes, nonce, status);
            if (end != std::string::npos) {
                outcome.end = CommandOutcome::End::Finished;
                outcome.exitStatus = status;
                outcome.output = clean(m_bytes.substr(0, end), echoMark);
                break;
            }
            auto now = std::chrono::steady_clock::now();
            if (cancel.cancelled()) {
                outcome.end = CommandOutcome::End::Cancelled;
                break;
            }
            if (m_terminal.end() != Terminal::End::None) {
                outcome.end = CommandOutcome::End::TerminalGone;
                break;
            }
            if (now >= deadline) {
                outcome.end = CommandOutcome::End::TimedOut;
                break;
            }
            if (now - m_lastChange >= timing.inputQuiet && m_checkedAt != m_bytes.size()) {
                m_checkedAt = m_bytes.size();
                if (looksLikeInputPrompt(clean(m_bytes, echoMark))) {
                    outcome.end = CommandOutcome::End::WaitingForInput;
                    break;
                }
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(100));
        }
        if (outcome.end != CommandOutcome::End::Finished)
            outcome.output = clean(m_bytes, echoMark);
        lock.unlock();
        cancel.unsubscribe(subscription);
        return outcome;
    }

private:
    // The command's own output: after the echoed command line, without escapes.
    static std::string clean(const std::string &bytes, const std::string &echoMark)
    {
        std::string text = bytes;
        if (!echoMark.empty()) {
            // The last echo: a line typed while the shell was busy is echoed twice.
            std::size_t end = std::string::npos;
            for (std::size_t from = 0;;) {
                auto found = locateEcho(text.substr(from), echoMark);
                if (found.first == std::string::npos)
                    break;
                end = from + found.second;
                from = end;
            }
            if (end != std::string::npos) {
                std::size_t lineEnd = text.find('\n', end);
                text = lineEnd == std::string::npos ? std::string() : text.substr(lineEnd + 1);
            }
        }
        return plainTerminalText(text);
    }

    Terminal &m_terminal;
    int m_id = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_bytes;
    std::chrono::steady_clock::time_point m_lastChange = std::chrono::steady_clock::now();
    std::size_t m_checkedAt = std::string::npos;
};

} // namespace

namespace {

std::string sentinelJoiner(const std::string &command)
{
    // Only a real operator at the end ends the list; an escaped "\;" (find's -exec) or a
    // trailing backslash belongs to the command, and the space before ";" keeps it there.
    ParsedCommand parsed = parseShell(command);
    std::string last = parsed.commands.empty() ? std::string() : parsed.commands.back().separatorAfter;
    return last == ";" || last == "&" || last == "\n" ? " " : " ; ";
}

// The command as typed: a trailing comment would swallow the sentinel, and it says nothing
// to the shell anyway.
std::string typedCommand(const std::string &command)
{
    ParsedCommand parsed = parseShell(command);
    return trim(parsed.comment ? parsed.withoutComment : command);
}

} // namespace

std::string sentinelCommandLine(const std::string &command, const std::string &nonce)
{
    std::string line = typedCommand(command);
    return line + sentinelJoiner(line) + markerText(nonce);
}

CommandOutcome runInTerminal(
    Terminal &terminal, const std::string &command, const CommandTiming &timing, Cancellation &cancel)
{
    std::string nonce = randomHex(6);
    std::string line = typedCommand(command);
    std::string hidden = sentinelJoiner(line) + markerText(nonce);
    Follower follower(terminal);
    // The user sees the command echoed as typed, not the marker after it.
    terminal.setOutputFilter(
        std::make_shared<EchoHider>(line, hidden, std::string(kSentinelStart) + nonce + ";"));
    terminal.write(line + hidden + "\n");
    CommandOutcome outcome = follower.wait(nonce, timing, cancel, markerText(nonce));
    terminal.setOutputFilter(nullptr);
    if (outcome.end == CommandOutcome::End::Cancelled)
        terminal.write("\x03"); // Ctrl-C, as the user would
    return outcome;
}

CommandOutcome resumeInTerminal(
    Terminal &terminal, const std::string &nonce, const CommandTiming &timing, Cancellation &cancel)
{
    Follower follower(terminal, terminal.recentOutput());
    CommandOutcome outcome = follower.wait(nonce, timing, cancel, markerText(nonce));
    if (outcome.end == CommandOutcome::End::Cancelled)
        terminal.write("\x03");
    return outcome;
}

std::string plainTerminalText(const std::string &bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1b && i + 1 < bytes.size()) {
            char kind = bytes[i + 1];
            if (kind == '[') { // CSI: parameters, then a final byte 0x40-0x7e
                std::size_t j = i + 2;
                while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7e))
                    ++j;
                i = j;
            } else if (kind == ']' || kind == 'P' || kind == '_'
                || kind == '^') { // OSC, DCS ...: to BEL or ST
                std::size_t j = i + 2;
                while (j < bytes.size() && bytes[j] != '\x07'
                    && !(bytes[j] == '\x1b' && j + 1 < bytes.size() && bytes[j + 1] == '\\'))
                    ++j;
                i = (j < bytes.size() && bytes[j] == '\x1b') ? j + 1 : j;
            } else if (kind == '(' || kind == ')' || kind == '#') {
                i += 2;
            } else {
                i += 1;
            }
            continue;
        }
        if (c == '\r') {
            // CR LF ends a line; a lone CR starts the line over (progress bars).
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                continue;
            line.clear();
            continue;
        }
        if (c == '\n') {
            out += line;
            out += '\n';
            line.clear();
            continue;
        }
        if (c == '\b') {
            if (!line.empty())
                line.pop_back();
            continue;
        }
        if (c < 0x20 && c != '\t')
            continue;
        line += static_cast<char>(c);
    }
    out += line;
    return sanitizeUtf8(out);
}

bool looksLikeInputPrompt(const std::string &plain)
{
    std::string text = plain;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::size_t lineStart = text.rfind('\n');
    std::string last = lineStart == std::string::npos ? text : text.substr(lineStart + 1);
    if (last.empty() || last.size() > 300)
        return false;
    static const std::regex prompt(
        R"((password|passphrase|密码|口令)[^\n]*[:：]\s*$|\[y/n\]\s*\??\s*$|\(y/n\)\s*\??\s*$|\(yes/no[^)]*\)\s*\??\s*$|press (enter|return|any key)|do you want to continue|are you sure|overwrite[^\n]*\?\s*$)",
        std::regex::icase);
    return std::regex_search(last, prompt);
}

} // namespace corvane::server::agent
