#pragma once

// Lines that scrolled off the top of the primary screen. Each is stored compactly as its
// text (UTF-8) plus runs of attributes, back to back in large blocks that are dropped
// oldest first: no allocation per line, a few bytes per cell.
//
// Lines are stored as they were pushed (at the width of that moment) and keep their wrap
// flag. What the view sees is a mapping of rows onto them at the current width: a resize
// rebuilds only that mapping (a few bytes per line), so reflowing a full scrollback is cheap.

#include "Cell.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace corvane::terminal::core {

class Scrollback
{
public:
    explicit Scrollback(int limit = 100000)
        : m_limit(limit)
    {
    }

    void push(const Line &line, int cols);
    void clear();

    // Rows at the current width, oldest first.
    int size() const { return int(m_rows.size()); }
    void row(int index, int cols, Line &out) const;
    bool isWrapped(int index) const { return m_rows[size_t(index)].continues; }

    // Re-wraps the stored lines for a new width.
    void setWidth(int cols);
    int width() const { return m_width; }

    size_t memoryBytes() const;

private:
    struct Stored
    {
        uint64_t block;
        uint32_t offset;
        uint32_t size;
        uint16_t cells;
        uint8_t flags;
    };
    struct Row
    {
        uint64_t seq; // stored line where the row starts
        uint16_t startCol; // column in that line
        uint16_t length;
        bool continues;
    };
    enum : uint8_t { Wrapped = 1, HasWide = 2 };

    const Stored &stored(uint64_t seq) const { return m_stored[size_t(seq - m_firstSeq)]; }
    const uint8_t *data(const Stored &s) const;
    void mapChain(uint64_t first, uint64_t last);
    void evict();

    int m_limit;
    int m_width = 0;
    std::deque<std::vector<uint8_t>> m_blocks;
    uint64_t m_firstBlock = 0;
    std::deque<Stored> m_stored;
    uint64_t m_firstSeq = 0;
    std::deque<Row> m_rows;
    uint64_t m_chainStart = 0; // first stored line of the newest wrapped chain
    uint32_t m_chainCells = 0;
    bool m_chainWide = false;
};

} // namespace corvane::terminal::core
