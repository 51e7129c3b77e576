/*
 * Keeps lines that have left the screen as packed bytes and lays them out as display rows for the
 * current width. push() encodes a line into the newest block, records where it lies, maps its rows
 * and then evicts what exceeds the limit. Lines joined by wrapping form a chain that is cut into
 * rows as a whole, so a row may start inside one stored line and end in another. setWidth() cuts
 * the rows anew without touching the stored bytes, and row() decodes one row back into cells.
 */
#include "Scrollback.h"

#include "CharWidth.h"

#include <algorithm>
#include <cstring>

namespace corvane::terminal::core {

namespace {

constexpr size_t kBlockSize = 256 * 1024;

// A run of cells sharing colours and attributes, from `col` to the next run.
struct Run
{
    uint16_t col;
    uint16_t attrs;
    uint32_t fg;
    uint32_t bg;
};
// Runs are copied to and from the blocks as raw bytes, and their size fixes where the text starts;
// 2 + 2 + 4 + 4 bytes leave no padding.
static_assert(sizeof(Run) == 12);

// Returns the position after the last byte written. There is no check for room, so the caller must
// provide up to four bytes; U+00E9 becomes c3 a9.
inline uint8_t *putUtf8(uint8_t *p, char32_t c)
{
    if (c < 0x80) {
        *p++ = uint8_t(c);
    } else if (c < 0x800) {
        *p++ = uint8_t(0xc0 | (c >> 6));
        *p++ = uint8_t(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *p++ = uint8_t(0xe0 | (c >> 12));
        *p++ = uint8_t(0x80 | ((c >> 6) & 0x3f));
        *p++ = uint8_t(0x80 | (c & 0x3f));
    } else {
        *p++ = uint8_t(0xf0 | (c >> 18));
        *p++ = uint8_t(0x80 | ((c >> 12) & 0x3f));
        *p++ = uint8_t(0x80 | ((c >> 6) & 0x3f));
        *p++ = uint8_t(0x80 | (c & 0x3f));
    }
    return p;
}

// Our own encoding, so always well-formed.
inline char32_t getUtf8(const uint8_t *&p)
{
    const uint8_t b = *p++;
    if (b < 0x80)
        return b;
    if (b < 0xe0) {
        const char32_t c = char32_t(b & 0x1f) << 6 | (p[0] & 0x3f);
        p += 1;
        return c;
    }
    if (b < 0xf0) {
        const char32_t c = char32_t(b & 0x0f) << 12 | char32_t(p[0] & 0x3f) << 6 | (p[1] & 0x3f);
        p += 2;
        return c;
    }
    const char32_t c
        = char32_t(b & 0x07) << 18 | char32_t(p[0] & 0x3f) << 12 | char32_t(p[1] & 0x3f) << 6 | (p[2] & 0x3f);
    p += 3;
    return c;
}

inline bool samePen(const Cell &c, const Run &r)
{
    return c.fg == r.fg && c.bg == r.bg && c.attrs == r.attrs;
}

// Walks a stored line: calls f(col, codepoint, width, run) for each cell from its text, marks
// included (width 0, on the column of their base).
template<typename F> void walkStored(const uint8_t *p, size_t size, F &&f)
{
    // Stored lines are packed end to end, so the count and the runs may be unaligned and have to
    // be read with memcpy.
    uint16_t nruns;
    std::memcpy(&nruns, p, 2);
    const uint8_t *runs = p + 2;
    const uint8_t *text = runs + size_t(nruns) * sizeof(Run);
    const uint8_t *end = p + size;
    // Text before the first run has the default pen. push() starts its comparison from the same
    // value, so a line in default colours stores no runs.
    Run current { 0, AttrNone, kDefaultColor, kDefaultColor };
    Run next {};
    int nextIndex = 0;
    auto loadNext = [&] {
        if (nextIndex < nruns)
            std::memcpy(&next, runs + size_t(nextIndex) * sizeof(Run), sizeof(Run));
    };
    loadNext();
    int col = 0;
    int lastCol = 0;
    while (text < end) {
        const char32_t c = getUtf8(text);
        // Widths are not stored but worked out again from the character. Code 0 is counted as one
        // column without asking charWidth().
        const int w = c == 0 ? 1 : charWidth(c);
        if (w == 0) {
            f(lastCol, c, 0, current);
            continue;
        }
        while (nextIndex < nruns && next.col <= col) {
            current = next;
            ++nextIndex;
            loadNext();
        }
        if (!f(col, c, w, current))
            return;
        lastCol = col;
        col += w;
    }
}

} // namespace

const uint8_t *Scrollback::data(const Stored &s) const
{
    // Block numbers keep counting while old blocks are dropped, so the index is the distance from
    // the oldest block held.
    return m_blocks[size_t(s.block - m_firstBlock)].data() + s.offset;
}

void Scrollback::push(const Line &line, int cols)
{
    if (m_width == 0)
        m_width = cols;
    // A wrapped line keeps its trailing blanks, because the next line's text follows at its full
    // width; trimming it would pull that text left.
    const int n = line.wrapped ? std::min<int>(cols, int(line.cells.size())) : line.usedLength();
    // Worst case: every cell its own run, 4 bytes of UTF-8 plus marks.
    size_t marksBytes = 0;
    for (const auto &m : line.marks)
        marksBytes += m.size() * 4;
    // For 80 cells without marks this is 2 + 80 * 16 = 1282 bytes. With that much capacity left,
    // the resize calls below cannot reallocate the block.
    const size_t bound = 2 + size_t(n) * (sizeof(Run) + 4) + marksBytes;
    if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < bound) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(std::max(kBlockSize, bound));
    }
    std::vector<uint8_t> &block = m_blocks.back();
    const size_t offset = block.size();
    // Runs first, counted as we go; the text follows them.
    uint16_t nruns = 0;
    bool wide = false;
    Run current { 0, AttrNone, kDefaultColor, kDefaultColor };
    for (int c = 0; c < n; ++c) {
        const Cell &cell = line.cells[size_t(c)];
        wide |= cell.width == 2;
        // The right half of a wide character has no text of its own. Both passes must skip it
        // alike, or the run count would not match the runs written.
        if (cell.width == 0 || samePen(cell, current))
            continue;
        current = Run { uint16_t(c), cell.attrs, cell.fg, cell.bg };
        ++nruns;
    }
    block.resize(offset + 2 + size_t(nruns) * sizeof(Run) + size_t(n) * 4 + marksBytes);
    uint8_t *p = block.data() + offset;
    std::memcpy(p, &nruns, 2);
    uint8_t *runOut = p + 2;
    uint8_t *text = runOut + size_t(nruns) * sizeof(Run);
    current = Run { 0, AttrNone, kDefaultColor, kDefaultColor };
    for (int c = 0; c < n; ++c) {
        const Cell &cell = line.cells[size_t(c)];
        if (cell.width == 0)
            continue;
        if (!samePen(cell, current)) {
            current = Run { uint16_t(c), cell.attrs, cell.fg, cell.bg };
            std::memcpy(runOut, &current, sizeof(Run));
            runOut += sizeof(Run);
        }
        text = putUtf8(text, cell.ch);
        if (cell.marks)
            for (char32_t m : line.marks[size_t(cell.marks - 1)])
                text = putUtf8(text, m);
    }
    // The text length is known only now; cutting the block back lets the next line start right
    // behind this one.
    const size_t size = size_t(text - p);
    block.resize(offset + size);

    const uint64_t seq = m_firstSeq + m_stored.size();
    // Has to be worked out before the new entry becomes the last one. Once the chain's first line
    // has been evicted, a new chain starts here.
    const bool continues
        = !m_stored.empty() && (m_stored.back().flags & Wrapped) && m_chainStart >= m_firstSeq;
    m_stored.push_back(Stored { m_firstBlock + m_blocks.size() - 1, uint32_t(offset), uint32_t(size),
        uint16_t(n), uint8_t((line.wrapped ? Wrapped : 0) | (wide ? HasWide : 0)) });

    const auto w = uint32_t(m_width);
    // With rows of 80 and 160 cells so far, a 200-cell line adds rows of 80, 80 and 40 and leaves
    // the earlier ones alone. An empty line must take the other branch, as this loop would give it
    // no row.
    if (continues && !wide && !m_chainWide && n > 0 && m_chainCells % w == 0 && seq - m_chainStart < 4096) {
        // The usual case of a long line: the rows so far end exactly where this line starts.
        m_rows.back().continues = true;
        for (uint32_t start = 0; start < uint32_t(n); start += w)
            m_rows.push_back(Row { seq, uint16_t(start), uint16_t(std::min<uint32_t>(w, uint32_t(n) - start)),
                start + w < uint32_t(n) });
        m_chainCells += uint32_t(n);
    } else {
        // The branch below maps the whole chain again, so its length is capped to bound the work
        // of a single push.
        if (!continues || seq - m_chainStart >= 4096) {
            m_chainStart = seq;
            m_chainCells = 0;
            m_chainWide = false;
        }
        m_chainCells += uint32_t(n);
        m_chainWide |= wide;
        mapChain(m_chainStart, seq);
    }
    // A line that wraps onto the screen continues there.
    if (line.wrapped)
        m_rows.back().continues = true;
    evict();
}

void Scrollback::evict()
{
    // Lines go first, then the rows that start in them, then the blocks, since the oldest line
    // left decides which blocks are still needed.
    while (m_stored.size() > size_t(m_limit)) {
        m_stored.pop_front();
        ++m_firstSeq;
    }
    while (!m_rows.empty() && m_rows.front().seq < m_firstSeq)
        m_rows.pop_front();
    const uint64_t firstBlock = m_stored.empty() ? m_firstBlock + m_blocks.size() : m_stored.front().block;
    while (m_firstBlock < firstBlock && !m_blocks.empty()) {
        m_blocks.pop_front();
        ++m_firstBlock;
    }
}

void Scrollback::clear()
{
    m_blocks.clear();
    m_firstBlock = 0;
    // Sequence numbers move on past the cleared lines instead of being reused.
    m_firstSeq += m_stored.size();
    m_stored.clear();
    m_rows.clear();
    m_chainStart = m_firstSeq;
    m_chainCells = 0;
    m_chainWide = false;
}

void Scrollback::mapChain(uint64_t first, uint64_t last)
{
    // Rows of the chain's earlier mapping are at the end of the list; they are removed so that the
    // chain can be mapped again from its first line.
    while (!m_rows.empty() && m_rows.back().seq >= first)
        m_rows.pop_back();
    const auto w = uint32_t(std::max(1, m_width));
    bool wide = false;
    uint32_t total = 0;
    for (uint64_t s = first; s <= last; ++s) {
        wide |= (stored(s).flags & HasWide) != 0;
        total += stored(s).cells;
    }
    if (!wide) {
        uint64_t s = first;
        uint32_t before = 0; // cells of the chain before line s
        for (uint32_t start = 0;; start += w) {
            // Without wide characters, rows follow from arithmetic alone. Lines of 80, 80 and 30
            // cells at width 100 give a row at 0 of length 100, and one at 100, which is column 20
            // of the second line, of length 90.
            while (s < last && start >= before + stored(s).cells) {
                before += stored(s).cells;
                ++s;
            }
            const uint32_t length = std::min(w, total - start);
            const bool more = start + w < total;
            m_rows.push_back(Row {
                s, uint16_t(start - before), uint16_t(length), more || (stored(last).flags & Wrapped) != 0 });
            if (!more)
                break;
        }
        return;
    }
    // Wide characters move to the next row rather than split: walk the cells.
    Row row { first, 0, 0, false };
    uint32_t used = 0;
    for (uint64_t s = first; s <= last; ++s) {
        const Stored &st = stored(s);
        walkStored(data(st), st.size, [&](int col, char32_t, int width, const Run &) {
            if (width == 0)
                return true;
            // At width 5, two wide characters use 4 columns and a third opens a new row, so the
            // finished row has length 4.
            if (used + uint32_t(width) > w) {
                row.length = uint16_t(used);
                row.continues = true;
                m_rows.push_back(row);
                row = Row { s, uint16_t(col), 0, false };
                used = 0;
            }
            used += uint32_t(width);
            return true;
        });
    }
    row.length = uint16_t(used);
    row.continues = (stored(last).flags & Wrapped) != 0;
    m_rows.push_back(row);
}

void Scrollback::setWidth(int cols)
{
    // Screen::reflowPrimary() calls this before pushing its excess lines, so those are mapped at
    // the new width.
    if (cols == m_width && !m_rows.empty())
        return;
    m_width = cols;
    m_rows.clear();
    const uint64_t end = m_firstSeq + m_stored.size();
    uint64_t s = m_firstSeq;
    while (s < end) {
        uint64_t e = s;
        while (e + 1 < end && (stored(e).flags & Wrapped) && e - s < 4096)
            ++e;
        mapChain(s, e);
        m_chainStart = s;
        s = e + 1;
    }
    // Recount the last chain, so that the next push() can continue it as if its lines had been
    // pushed at this width.
    m_chainCells = 0;
    m_chainWide = false;
    if (end > m_firstSeq) {
        for (uint64_t q = m_chainStart; q < end; ++q) {
            m_chainCells += stored(q).cells;
            m_chainWide |= (stored(q).flags & HasWide) != 0;
        }
    }
}

void Scrollback::row(int index, int cols, Line &out) const
{
    // The index is not checked; it must lie within the current rows, with 0 the oldest.
    const Row &r = m_rows[size_t(index)];
    Cell blank;
    out.reset(cols, blank);
    out.wrapped = r.continues;
    int produced = 0;
    uint64_t seq = r.seq;
    int skip = r.startCol;
    const uint64_t end = m_firstSeq + m_stored.size();
    while (produced < r.length && seq < end) {
        const Stored &st = stored(seq);
        // A row starting at column 20 of an 80-cell line has base -20, so column 20 lands at 0.
        // That line yields 60 cells, and the next one starts at output column 60.
        const int base = produced - skip; // output column of this line's column 0
        const int limit = std::min<int>(r.length, cols);
        bool full = false;
        walkStored(data(st), st.size, [&](int col, char32_t c, int width, const Run &run) {
            if (col < skip)
                return true;
            const int at = base + col;
            if (width == 0) {
                if (at < limit)
                    out.addMark(at, c);
                return true;
            }
            if (at + width > limit) {
                full = true;
                return false;
            }
            Cell &cell = out.cells[size_t(at)];
            cell.ch = c;
            cell.fg = run.fg;
            cell.bg = run.bg;
            cell.attrs = run.attrs;
            cell.width = uint8_t(width);
            cell.marks = 0;
            // push() dropped the right half, so it is rebuilt here with the same colours and width
            // 0.
            if (width == 2) {
                Cell &right = out.cells[size_t(at + 1)];
                right = cell;
                right.ch = 0;
                right.width = 0;
            }
            return true;
        });
        if (full)
            break;
        // Only the first line of a row is entered part way; the following ones are read from
        // column 0.
        produced += st.cells - skip;
        skip = 0;
        ++seq;
    }
}

size_t Scrollback::memoryBytes() const
{
    size_t bytes = m_stored.size() * sizeof(Stored) + m_rows.size() * sizeof(Row);
    // Counts reserved capacity, so a block that is barely filled counts in full.
    for (const auto &b : m_blocks)
        bytes += b.capacity();
    return bytes;
}

} // namespace corvane::terminal::core
