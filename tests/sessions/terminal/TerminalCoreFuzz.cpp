// libFuzzer target for the terminal core: parser and screens on arbitrary bytes, fed in
// slices, with a resize in the middle. Built only with clang; run by hand:
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ && cmake --build build-fuzz --target
//   fuzz_terminal_core build-fuzz/tests/sessions/terminal/fuzz_terminal_core -max_total_time=300
//   -rss_limit_mb=512

#include "client/sessions/terminal/emulation/TerminalCore.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using corvane::terminal::TermCell;
using corvane::terminal::TerminalCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    TerminalCore e(1 + data[0] % 50, 1 + data[1] % 160, 500);
    e.onReply = [](std::string_view) {};
    const int newRows = 1 + data[2] % 50;
    const int newCols = 1 + data[3] % 160;
    const std::string_view bytes(reinterpret_cast<const char *>(data + 4), size - 4);
    // Slices of a size taken from the input itself, so splits land everywhere.
    size_t at = 0;
    bool resized = false;
    while (at < bytes.size()) {
        const size_t n = 1 + size_t(uint8_t(bytes[at])) % 64;
        e.feed(bytes.substr(at, n));
        at += n;
        if (!resized && at > bytes.size() / 2) {
            e.resize(newRows, newCols);
            resized = true;
        }
    }
    const auto cursor = e.cursor();
    if (cursor.row < 0 || cursor.row >= e.rows() || cursor.col < 0 || cursor.col >= e.cols())
        std::abort();
    std::vector<TermCell> cells;
    for (int r = -e.scrollbackLines(); r < e.rows(); ++r) {
        e.line(r, cells);
        if (cells.size() != size_t(e.cols()))
            std::abort();
    }
    e.takeDamage();
    return 0;
}
