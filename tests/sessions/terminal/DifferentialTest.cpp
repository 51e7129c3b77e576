// The core against libvterm on the same bytes: recorded sessions, the yardstick stream and
// a seeded grammar of real sequences, compared cell by cell.

#include "ScreenCompare.h"
#include "client/sessions/terminal/emulation/TerminalCore.h"
#include "client/sessions/terminal/emulation/VtermEmulation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

using namespace corvane::terminal;
using corvane::terminal::testing::compareScreens;

namespace {

std::string readData(const std::string &name)
{
    std::ifstream in(std::string(CORVANE_TERMINAL_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string printable(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1b)
            out += "\\e";
        else if (c < 0x20 || c == 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else
            out.push_back(char(c));
    }
    return out;
}

// Feeds both in slices of varying size and compares after every slice. Ours gets slices cut
// anywhere, inside sequences and characters alike; libvterm 0.1.4 turns a UTF-8 character
// split across two writes into replacement characters, so its slices end on a character
// boundary (at most three bytes short of ours, which holds those bytes over unseen).
void feedBoth(TerminalEmulation &ours, TerminalEmulation &oracle, std::string_view bytes, uint32_t seed,
    const std::string &what)
{
    std::mt19937 rng(seed);
    size_t at = 0;
    size_t oracleAt = 0;
    while (at < bytes.size()) {
        const size_t cut = std::min(bytes.size(), at + size_t(1 + rng() % 700));
        size_t oracleCut = cut;
        while (oracleCut < bytes.size() && oracleCut > oracleAt && (uint8_t(bytes[oracleCut]) & 0xc0) == 0x80)
            --oracleCut;
        ours.feed(bytes.substr(at, cut - at));
        oracle.feed(bytes.substr(oracleAt, oracleCut - oracleAt));
        at = cut;
        oracleAt = oracleCut;
        const std::string diff = compareScreens(ours, oracle);
        if (!diff.empty()) {
            const size_t from = at > 160 ? at - 160 : 0;
            FAIL() << what << " after byte " << at << ": " << diff
                   << "\n last bytes: " << printable(bytes.substr(from, at - from));
        }
    }
}

} // namespace

TEST(TerminalDifferential, RecordedSessions)
{
    for (const char *name : { "ls.typescript", "top.typescript", "vim.typescript", "less.typescript" }) {
        const std::string bytes = readData(name);
        ASSERT_FALSE(bytes.empty()) << name;
        TerminalCore ours(24, 80);
        VtermEmulation oracle(24, 80);
        feedBoth(ours, oracle, bytes, 7, name);
        EXPECT_EQ(ours.scrollbackLines(), oracle.scrollbackLines()) << name;
    }
}

TEST(TerminalDifferential, YardstickStream)
{
    const std::string bytes = readData("yardstick.bin");
    ASSERT_FALSE(bytes.empty());
    TerminalCore ours(40, 120);
    VtermEmulation oracle(40, 120);
    feedBoth(ours, oracle, bytes, 11, "yardstick");
    // The scrollback holds the same lines, colours and all.
    ASSERT_EQ(ours.scrollbackLines(), oracle.scrollbackLines());
    for (int row = -ours.scrollbackLines(); row < 0; row += 97)
        ASSERT_EQ(corvane::terminal::testing::compareRows(ours, oracle, row), "");
}

namespace {

// A generator of the sequences real programs send, each well-formed.
class Grammar
{
public:
    explicit Grammar(uint32_t seed)
        : m_rng(seed)
        , m_alt1049(seed % 2)
    {
    }

    std::string next()
    {
        switch (pick(25)) {
        case 0:
        case 1:
        case 2:
            return text();
        case 3:
            return oneOf({ "\r\n", "\n", "\r", "\b", "\t",
                "\x1b"
                "D",
                "\x1b"
                "E",
                "\x1b"
                "M",
                "\x1b"
                "H" });
        case 4:
            return csi(std::to_string(num(30)) + ";" + std::to_string(num(90)) + "H");
        case 5:
            // (CNL and CPL stop at the scroll margins in xterm, not in libvterm: not here.)
            return csi(std::to_string(num(5)) + oneOf({ "A", "B", "C", "D", "G", "d", "`", "a", "e" }));
        case 6:
            return csi(oneOf({ "", "0", "1", "2" }) + "K");
        case 7:
            return csi(oneOf({ "", "0", "1", "2" }) + "J");
        case 8:
            if (pick(3) == 0) {
                // IL and DL home the cursor to the first column in xterm, not in libvterm: place
                // it again.
                return csi(std::to_string(num(6)) + oneOf({ "L", "M" }))
                    + csi(std::to_string(num(30)) + ";" + std::to_string(num(90)) + "H");
            }
            return csi(std::to_string(num(6)) + oneOf({ "@", "P", "X", "S", "T" }));
        case 9:
            return sgr();
        case 10: {
            // A scroll region used for a while, then reset (libvterm 0.1.4 ignores ICH outside
            // a region, where xterm inserts).
            if (m_inRegion)
                return text();
            m_inRegion = true;
            std::string s = csi(std::to_string(1 + pick(10)) + ";" + std::to_string(12 + pick(12)) + "r");
            for (int i = 0, n = 2 + num(8); i < n; ++i)
                s += pick(2) ? next() : "\r\n" + text();
            m_inRegion = false;
            return s + csi("r");
        }
        case 11:
            // Saved and restored within the item: xterm keeps a saved cursor per screen, libvterm
            // one for both, which 1049 uses too. (libvterm 0.1.4 ignores CSI s and CSI u.)
            if (m_alt1049)
                return csi(std::to_string(num(30)) + ";" + std::to_string(num(90)) + "H") + text();
            return "\x1b"
                   "7"
                + sgr() + csi(std::to_string(num(30)) + ";" + std::to_string(num(90)) + "H") + text()
                + "\x1b"
                  "8";
        case 12:
            if (pick(3) == 0) {
                // Insert mode with narrow text only: libvterm 0.1.4 inserts one column for a
                // wide character and overwrites the next.
                return "\x1b[4h" + text() + "\x1b[4l";
            }
            if (pick(3) == 0) {
                // No wrap, narrow text only: at the last column libvterm wraps a wide character
                // anyway.
                return "\x1b[?7l" + std::string(size_t(num(120)), 'n') + text() + "\x1b[?7h";
            }
            return oneOf({ "\x1b[?25l", "\x1b[?25h" });
        case 24:
            // Origin mode, left again within the item: xterm's DECRC restores it, libvterm's not.
            return "\x1b[?6h" + csi(std::to_string(num(12)) + ";" + std::to_string(num(20)) + "H") + text()
                + "\x1b[?6l";
        case 13:
            // Half the streams switch screens (1049 only, entered and left in turn: libvterm
            // 0.1.4 ignores 47, and keeps one saved cursor where xterm keeps one per screen);
            // the other half save and restore the cursor instead.
            if (!m_alt1049)
                return text();
            m_inAlt = !m_inAlt;
            return std::string("\x1b[?1049") + (m_inAlt ? "h" : "l");
        case 14:
            // Back to ASCII within the item: DECRC restores the character sets in xterm, not in
            // libvterm 0.1.4.
            return pick(2) ? "\x1b(0" + drawing() + "\x1b(B" : "\x1b)0\x0e" + drawing() + "\x0f";
        case 15:
            return oneOf({ "\x1b[g", "\x1b[3g", "\x1b[2I", "\x1b[Z" });
        case 16:
            return "\x1b]2;" + text() + (pick(2) ? "\x07" : "\x1b\\");
        case 17:
            return wide();
        case 18:
            // Away from the last column: libvterm 0.1.4 drops a mark that follows a character
            // printed there.
            return csi(std::to_string(num(30)) + ";" + std::to_string(num(80)) + "H") + "e\xcc\x81"
                + "a\xcc\x88\xcc\xa3";
        case 19:
            return m_inRegion ? text() : csi("r");
        case 20:
            return std::string(size_t(60 + pick(100)), char('a' + pick(26)));
        case 21:
            return csi("?2026h") + text() + csi("?2026l");
        case 22:
            return "\x1bP1$r0m\x1b\\" + text(); // a DCS is swallowed whole
        default:
            return csi(std::to_string(num(3)) + ";" + std::to_string(num(3)) + "f") + text();
        }
    }

private:
    uint32_t pick(uint32_t n) { return m_rng() % n; }
    int num(int max) { return int(pick(uint32_t(max))); }
    static std::string csi(const std::string &s) { return "\x1b[" + s; }
    std::string oneOf(std::initializer_list<std::string> options)
    {
        auto it = options.begin();
        std::advance(it, pick(uint32_t(options.size())));
        return *it;
    }
    std::string text()
    {
        std::string s;
        const int n = 1 + num(12);
        for (int i = 0; i < n; ++i)
            s.push_back(char(0x20 + pick(0x5e) + 1 > 0x7e ? 'x' : char(0x21 + pick(0x5e))));
        return s;
    }
    // Line-drawing text: 0x60-0x7e (xterm draws '_' there as a blank, libvterm as '_').
    std::string drawing()
    {
        std::string s;
        const int n = 1 + num(12);
        for (int i = 0; i < n; ++i)
            s.push_back(char(0x60 + pick(0x1f)));
        return s;
    }
    std::string wide() { return oneOf({ "日本", "\xea\xb0\x80", "中文字符", "ｗ", "x日" }); }
    std::string sgr()
    {
        std::string s = "\x1b[";
        const int n = 1 + num(3);
        for (int i = 0; i < n; ++i) {
            if (i)
                s += ";";
            switch (pick(6)) {
            case 0:
                s += oneOf(
                    { "0", "1", "3", "4", "5", "7", "9", "22", "23", "24", "25", "27", "29", "39", "49" });
                break;
            case 1:
                s += std::to_string(30 + pick(8));
                break;
            case 2:
                s += std::to_string(40 + pick(8));
                break;
            case 3:
                s += std::to_string(pick(2) ? 90 + pick(8) : 100 + pick(8));
                break;
            case 4:
                s += (pick(2) ? "38;5;" : "48;5;") + std::to_string(pick(256));
                break;
            default:
                s += (pick(2) ? "38;2;" : "48;2;") + std::to_string(pick(256)) + ";"
                    + std::to_string(pick(256)) + ";" + std::to_string(pick(256));
                break;
            }
        }
        return s + "m";
    }

    std::mt19937 m_rng;
    bool m_alt1049;
    bool m_inAlt = false;
    bool m_inRegion = false;
};

} // namespace

namespace {

std::string runItems(const std::vector<std::string> &items)
{
    TerminalCore ours(30, 90);
    VtermEmulation oracle(30, 90);
    // Restoring a cursor never saved homes it in xterm and leaves it in libvterm: save first.
    ours.feed("\x1b"
              "7");
    oracle.feed("\x1b"
                "7");
    for (const auto &item : items) {
        ours.feed(item);
        oracle.feed(item);
    }
    return compareScreens(ours, oracle);
}

} // namespace

TEST(TerminalDifferential, RandomGrammar)
{
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        Grammar grammar(seed);
        std::vector<std::string> items;
        for (int i = 0; i < 400; ++i)
            items.push_back(grammar.next());
        if (runItems(items).empty())
            continue;
        // Shrink to the few sequences that still show the difference, for a readable report.
        for (size_t i = items.size(); i-- > 0;) {
            auto fewer = items;
            fewer.erase(fewer.begin() + long(i));
            if (!runItems(fewer).empty())
                items = std::move(fewer);
        }
        std::string bytes;
        for (const auto &item : items)
            bytes += item;
        FAIL() << "grammar seed " << seed << ", shrunk to: " << printable(bytes) << "\n" << runItems(items);
    }
}
