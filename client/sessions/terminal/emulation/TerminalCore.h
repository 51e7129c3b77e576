#pragma once

// Our own terminal emulation: a VT500-style parser that decodes UTF-8 in the same pass and
// hands runs of printable ASCII straight to the screen, over the screens and scrollback of
// Screen. No Qt.

#include "Screen.h"
#include "client/sessions/terminal/TerminalEmulation.h"

#include <array>
#include <string>

namespace corvane::terminal {

class TerminalCore final : public TerminalEmulation
{
public:
    explicit TerminalCore(int rows = 24, int cols = 80, int scrollbackLimit = 100000);

    void feed(std::string_view bytes) override;
    void resize(int rows, int cols) override;
    void reset() override;

    int rows() const override { return m_screen.rows(); }
    int cols() const override { return m_screen.cols(); }
    int scrollbackLines() const override;
    void line(int row, std::vector<TermCell> &out) const override;
    bool isWrapped(int row) const override;

    TermCursor cursor() const override;
    TermModes modes() const override;
    std::u32string title() const override { return m_title; }

    TermDamage takeDamage() override;

    // Bytes held by the scrollback and the screens, for the bench and the memory budget.
    size_t scrollbackMemoryBytes() const { return m_screen.scrollback().memoryBytes(); }

private:
    enum class State : uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIgnore,
        Osc,
        IgnoreString
    };

    void codepoint(char32_t c);
    void execute(char32_t c);
    void c1(char32_t c);
    void clearSequence();
    void param(char32_t c);
    void escDispatch(char32_t final);
    void csiDispatch(char32_t final);
    void oscDispatch();
    void setMode(bool on);
    void setPrivateMode(bool on);
    void sgr();
    void reply(std::string_view text)
    {
        if (onReply)
            onReply(text);
    }
    int arg(int i, int fallback = 0) const
    {
        return i < m_paramCount && m_params[size_t(i)] >= 0 ? m_params[size_t(i)] : fallback;
    }
    int count(int i) const { return std::max(1, arg(i, 1)); }

    core::Screen m_screen;
    State m_state = State::Ground;

    // UTF-8 decoding across slices.
    char32_t m_utf8 = 0;
    int m_utf8Need = 0;
    char32_t m_utf8Min = 0;

    // The sequence being collected.
    static constexpr int kMaxParams = 32;
    std::array<int32_t, kMaxParams> m_params {};
    std::array<bool, kMaxParams> m_subParam {}; // joined to the previous one by ':'
    int m_paramCount = 0;
    char m_private = 0;
    char m_intermediate = 0;
    std::string m_osc;

    std::u32string m_title;
    TermModes m_modes;
};

} // namespace corvane::terminal
