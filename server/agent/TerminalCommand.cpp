#include "server/agent/TerminalCommand.h"

#include "server/agent/ApprovalGate.h"
#include "server/terminal/Terminal.h"
#include "server/util/Crypto.h"
#include "server/util/Utf8.h"

#include <condition_variable>
#include <mutex>
#include <regex>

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
            std::size_t mark = text.rfind(echoMark);
            if (mark != std::string::npos) {
                std::size_t lineEnd = text.find('\n', mark);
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

std::string sentinelCommandLine(const std::string &command, const std::string &nonce)
{
    ParsedCommand parsed = parseShell(command);
    // A trailing comment would swallow the sentinel; it says nothing to the shell anyway.
    std::string line = trim(parsed.comment ? parsed.withoutComment : command);
    std::string joiner = "; ";
    if (!line.empty() && line.back() == '&' && (line.size() < 2 || line[line.size() - 2] != '&'))
        joiner = " "; // "job &" already ends the list element
    else if (!line.empty() && line.back() == ';')
        joiner = " ";
    return line + joiner + "printf '\\033]7717;cv;%s;%d\\007' " + nonce + " $?";
}

CommandOutcome runInTerminal(
    Terminal &terminal, const std::string &command, const CommandTiming &timing, Cancellation &cancel)
{
    std::string nonce = randomHex(6);
    Follower follower(terminal);
    terminal.write(sentinelCommandLine(command, nonce) + "\n");
    CommandOutcome outcome = follower.wait(nonce, timing, cancel, " " + nonce + " $?");
    if (outcome.end == CommandOutcome::End::Cancelled)
        terminal.write("\x03"); // Ctrl-C, as the user would
    return outcome;
}

CommandOutcome resumeInTerminal(
    Terminal &terminal, const std::string &nonce, const CommandTiming &timing, Cancellation &cancel)
{
    Follower follower(terminal, terminal.recentOutput());
    CommandOutcome outcome = follower.wait(nonce, timing, cancel, " " + nonce + " $?");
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
