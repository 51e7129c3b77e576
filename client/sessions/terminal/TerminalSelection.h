#pragma once

// The selected span of a terminal: from an anchor cell to an extent cell in the rows of
// the emulation (negative rows are the scrollback), expanded to whole words or lines for
// double and triple clicks. It follows the text as lines scroll into the scrollback and
// reads the selected text back from the emulation.

#include "TerminalEmulation.h"

#include <QString>

namespace corvane::terminal {

struct CellPos
{
    int row = 0;
    int col = 0;
    auto operator<=>(const CellPos &) const = default;
};

class TerminalSelection
{
public:
    enum class Unit { Cell, Word, Line };

    bool isEmpty() const { return !m_active || (m_unit == Unit::Cell && m_anchor == m_extent); }
    void clear() { m_active = false; }

    void start(CellPos at, Unit unit, const TerminalEmulation &emulation);
    void extend(CellPos to, const TerminalEmulation &emulation);

    // The normalised span, start <= end, end exclusive in its column.
    CellPos begin() const { return m_begin; }
    CellPos end() const { return m_end; }
    bool contains(int row, int col) const;

    // Lines moved up into the scrollback: keep pointing at the same text. A selection
    // whose text has left the scrollback is dropped.
    void scrolled(int lines, const TerminalEmulation &emulation);

    QString text(const TerminalEmulation &emulation) const;

private:
    void normalise(const TerminalEmulation &emulation);

    bool m_active = false;
    Unit m_unit = Unit::Cell;
    CellPos m_anchor, m_extent;
    CellPos m_begin, m_end;
};

// Text of one cell run, blanks for erased cells and nothing for the right half of a
// wide character.
QString cellsText(const std::vector<TermCell> &cells, int from, int to);

} // namespace corvane::terminal
