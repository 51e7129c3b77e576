#pragma once

// libvterm behind the emulation interface. It is the oracle of the differential tests of our
// own core, and a fallback a view can run on while debugging the core.

#include "client/sessions/terminal/TerminalEmulation.h"

#include <deque>
#include <memory>

struct VTerm;
struct VTermScreen;

namespace corvane::terminal {

class VtermEmulation final : public TerminalEmulation
{
public:
    VtermEmulation(int rows = 24, int cols = 80, int scrollbackLimit = 100000);
    ~VtermEmulation() override;

    void feed(std::string_view bytes) override;
    void resize(int rows, int cols) override;
    void reset() override;

    int rows() const override { return m_rows; }
    int cols() const override { return m_cols; }
    int scrollbackLines() const override { return int(m_scrollback.size()); }
    void line(int row, std::vector<TermCell> &out) const override;
    bool isWrapped(int row) const override;

    TermCursor cursor() const override;
    TermModes modes() const override;
    std::u32string title() const override { return m_title; }

    TermDamage takeDamage() override;

    // Callbacks from libvterm (public so the C trampolines can reach them).
    struct Callbacks;

private:
    struct SavedLine
    {
        std::vector<TermCell> cells;
    };
    TermCell convert(const void *vtermCell) const;
    void drainOutput();
    std::string probeKey(int key) const;

    VTerm *m_vt = nullptr;
    VTermScreen *m_screen = nullptr;
    int m_rows;
    int m_cols;
    int m_scrollbackLimit;
    std::deque<SavedLine> m_scrollback;
    std::u32string m_title;
    std::string m_titleBytes;
    TermCursor m_cursor;
    bool m_altScreen = false;
    MouseMode m_mouse = MouseMode::None;
    TermDamage m_damage;
};

} // namespace corvane::terminal
