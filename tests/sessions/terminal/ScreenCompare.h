#pragma once

// Cell-by-cell comparison of two emulations' visible screens, for the differential tests.

#include "client/sessions/terminal/TerminalEmulation.h"
#include "client/sessions/terminal/emulation/CharWidth.h"

#include <sstream>
#include <string>

namespace corvane::terminal::testing {

inline std::string describe(const TermCell &c)
{
    std::ostringstream s;
    s << "{text:";
    for (char32_t ch : c.text)
        s << " U+" << std::hex << uint32_t(ch) << std::dec;
    s << " w" << int(c.width) << " attrs " << c.attrs << " fg " << int(c.fg.kind) << ":" << std::hex
      << c.fg.value << " bg " << int(c.bg.kind) << ":" << c.bg.value << std::dec << "}";
    return s.str();
}

inline std::string rowText(const TerminalEmulation &e, int row)
{
    std::vector<TermCell> cells;
    e.line(row, cells);
    std::u32string s;
    for (const auto &c : cells)
        if (c.width != 0)
            s += c.text.empty() ? U" " : c.text;
    while (!s.empty() && s.back() == U' ')
        s.pop_back();
    std::string out;
    for (char32_t ch : s) {
        if (ch < 0x80) {
            out.push_back(char(ch));
        } else if (ch < 0x800) {
            out.push_back(char(0xc0 | (ch >> 6)));
            out.push_back(char(0x80 | (ch & 0x3f)));
        } else if (ch < 0x10000) {
            out.push_back(char(0xe0 | (ch >> 12)));
            out.push_back(char(0x80 | ((ch >> 6) & 0x3f)));
            out.push_back(char(0x80 | (ch & 0x3f)));
        } else {
            out.push_back(char(0xf0 | (ch >> 18)));
            out.push_back(char(0x80 | ((ch >> 12) & 0x3f)));
            out.push_back(char(0x80 | ((ch >> 6) & 0x3f)));
            out.push_back(char(0x80 | (ch & 0x3f)));
        }
    }
    return out;
}

// Empty string when the visible screens and cursors agree, else where they first differ.
// Known differences of libvterm 0.1.4 that we do not follow:
// - it has no dim and no invisible attribute, so those bits are not compared;
// - an erased cell keeps its whole pen there, where xterm keeps only the background, so an
//   erased cell is compared by its background alone;
// - a narrow character written over the left half of a wide one keeps width 2 there, where
//   xterm blanks the right half: that right half is not compared; and one written over the
//   right half leaves the left half standing, where xterm blanks it;
// - its DEC line-drawing set draws 'y' and 'z' as U+2A7D and U+2A7E, xterm as U+2264 and U+2265.
inline std::string compareRows(const TerminalEmulation &ours, const TerminalEmulation &oracle, int r)
{
    std::vector<TermCell> a, b;
    constexpr uint16_t kCompared = uint16_t(~(AttrDim | AttrInvisible));
    ours.line(r, a);
    oracle.line(r, b);
    for (int c = 0; c < ours.cols(); ++c) {
        const TermCell &x = a[size_t(c)];
        TermCell y = b[size_t(c)];
        for (char32_t &ch : y.text)
            ch = ch == 0x2a7d ? 0x2264 : ch == 0x2a7e ? 0x2265 : ch;
        if (y.width == 2 && y.text.size() == 1 && charWidth(y.text[0]) == 1) {
            y.width = 1;
            if (x == y) {
                ++c; // the stale right half
                continue;
            }
        }
        if (y.width == 1 && y.text.size() == 1 && charWidth(y.text[0]) == 2 && x.text.empty())
            continue; // a stale left half
        bool same = x.text == y.text && x.width == y.width && x.bg == y.bg;
        if (same && !x.text.empty())
            same = x.fg == y.fg && (x.attrs & kCompared) == (y.attrs & kCompared);
        if (!same) {
            std::ostringstream s;
            s << "row " << r << " col " << c << ": ours " << describe(x) << " libvterm " << describe(y)
              << "\n ours:     |" << rowText(ours, r) << "|\n libvterm: |" << rowText(oracle, r) << "|";
            return s.str();
        }
    }
    return {};
}

inline std::string compareScreens(const TerminalEmulation &ours, const TerminalEmulation &oracle)
{
    if (ours.rows() != oracle.rows() || ours.cols() != oracle.cols())
        return "size differs";
    for (int r = 0; r < ours.rows(); ++r) {
        std::string diff = compareRows(ours, oracle, r);
        if (!diff.empty())
            return diff;
    }
    const TermCursor p = ours.cursor(), q = oracle.cursor();
    if (p.row != q.row || p.col != q.col) {
        std::ostringstream s;
        s << "cursor: ours " << p.row << "," << p.col << " libvterm " << q.row << "," << q.col;
        return s.str();
    }
    return {};
}

} // namespace corvane::terminal::testing
