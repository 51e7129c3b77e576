#!/usr/bin/env bash
# Terminal emulation side by side on the yardstick stream: our core and libvterm (Google
# Benchmark) and @xterm/headless (Node), in one run.
#   bench/terminal_emulation.sh [build-dir] [megabytes]
# Needs @xterm/headless installed outside the repository:
#   npm install --prefix /tmp/xterm-headless @xterm/headless   (XTERM_HEADLESS_DIR to change)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
mb="${2:-20}"
shared="${CORVANE_SHARED_BENCH:-$root/../../shared/bench}"
xterm_dir="${XTERM_HEADLESS_DIR:-/tmp/xterm-headless}"
stream="$(mktemp --suffix=.bin)"
trap 'rm -f "$stream"' EXIT
python3 "$shared/terminal-stream.py" "$mb" > "$stream"

CORVANE_TERMINAL_STREAM="$stream" "$build/bench/bench_terminal_emulation" --benchmark_counters_tabular=true
if [ -d "$xterm_dir/node_modules/@xterm/headless" ]; then
  # CPU seconds as well as the script's own wall-clock figure: on a busy machine only the
  # former compares with the benchmark's CPU-time MB/s above.
  NODE_PATH="$xterm_dir/node_modules" /usr/bin/time -f "xterm-headless cpu: user %U s + sys %S s, max rss %M KB" \
    node "$shared/xterm-headless-bench.mjs" "$stream" 100000
else
  echo "@xterm/headless not found in $xterm_dir (npm install --prefix $xterm_dir @xterm/headless)" >&2
fi
