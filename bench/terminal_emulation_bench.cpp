// Throughput of the terminal emulation: our core and libvterm side by side on the same
// bytes, the memory of a full scrollback and the time of a reflowing resize.
//
//   CORVANE_TERMINAL_STREAM=stream.bin bench_terminal_emulation
// (bench/terminal_emulation.sh writes the yardstick stream and runs the web terminal beside.)

#include "client/sessions/terminal/emulation/TerminalCore.h"
#include "client/sessions/terminal/emulation/VtermEmulation.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace corvane::terminal;

namespace {

constexpr size_t kChunk = 16384; // what the transport hands over at a time

const std::string &yardstick()
{
    static const std::string bytes = [] {
        const char *path = std::getenv("CORVANE_TERMINAL_STREAM");
        std::ifstream in(path ? path : "terminal-stream.bin", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    return bytes;
}

const std::string &plainText()
{
    static const std::string bytes = [] {
        std::string s;
        const std::string words = "the quick brown fox jumps over the lazy dog while logs scroll by ";
        size_t i = 0;
        while (s.size() < 20u * 1024 * 1024) {
            for (int c = 0; c < 100; ++c)
                s.push_back(words[(i + size_t(c)) % words.size()]);
            s += "\r\n";
            i += 7;
        }
        return s;
    }();
    return bytes;
}

template<typename Emulation> void feedAll(benchmark::State &state, const std::string &bytes)
{
    if (bytes.empty()) {
        state.SkipWithError("no stream: set CORVANE_TERMINAL_STREAM");
        return;
    }
    for (auto _ : state) {
        Emulation e(40, 120, 100000);
        for (size_t at = 0; at < bytes.size(); at += kChunk)
            e.feed(std::string_view(bytes).substr(at, kChunk));
        benchmark::DoNotOptimize(e.cursor());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_Yardstick_Core(benchmark::State &state)
{
    feedAll<TerminalCore>(state, yardstick());
}
void BM_Yardstick_Libvterm(benchmark::State &state)
{
    feedAll<VtermEmulation>(state, yardstick());
}
void BM_PlainText_Core(benchmark::State &state)
{
    feedAll<TerminalCore>(state, plainText());
}
void BM_PlainText_Libvterm(benchmark::State &state)
{
    feedAll<VtermEmulation>(state, plainText());
}

// A full scrollback of the yardstick: its bytes, and how long a resize that re-wraps every
// line takes.
void BM_FullScrollbackResize_Core(benchmark::State &state)
{
    const std::string &bytes = yardstick();
    if (bytes.empty()) {
        state.SkipWithError("no stream: set CORVANE_TERMINAL_STREAM");
        return;
    }
    TerminalCore e(40, 120, 100000);
    for (size_t at = 0; at < bytes.size(); at += kChunk)
        e.feed(std::string_view(bytes).substr(at, kChunk));
    state.counters["scrollback_lines"] = e.scrollbackLines();
    state.counters["scrollback_MB"] = double(e.scrollbackMemoryBytes()) / (1024.0 * 1024.0);
    bool narrow = true;
    for (auto _ : state) {
        e.resize(40, narrow ? 80 : 120);
        narrow = !narrow;
        benchmark::DoNotOptimize(e.scrollbackLines());
    }
    state.counters["lines_after_resize"] = e.scrollbackLines();
}

} // namespace

BENCHMARK(BM_Yardstick_Core)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Yardstick_Libvterm)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PlainText_Core)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PlainText_Libvterm)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FullScrollbackResize_Core)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
