#!/usr/bin/env bash
# Start-up budgets: start to first painted window (median of several runs) and the
# resident memory of the idle program after start. Runs on the current display; use
# "./dev bench" (which provides a virtual one when there is none).
#   bench/startup.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-15}"
paint="$build/bench/corvane_startup_paint"
program="$build/host/corvane"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export CORVANE_DATA_DIR="$data"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

first_paint() { # platform
  "$paint" >/dev/null 2>&1 || true # warm the file cache once
  for _ in $(seq 1 "$runs"); do
    CORVANE_BENCH_T0=$(date +%s%N) QT_QPA_PLATFORM="$1" "$paint" 2>/dev/null | awk '/first_paint_ms/ { print $2 }'
  done | median
}

echo "start to first painted window, median of $runs runs (ms):"
if [ -n "${DISPLAY:-}" ]; then echo "  xcb (X display $DISPLAY): $(first_paint xcb)"; fi
echo "  offscreen:                 $(first_paint offscreen)"

if command -v hyperfine >/dev/null && [ -n "${DISPLAY:-}" ]; then
  echo "whole process (start, first paint, quit), for comparison:"
  hyperfine -N --warmup 2 --runs "$runs" --style basic "$paint" 2>/dev/null | sed -n 's/^ *Time (mean ± σ): */  /p'
fi

# Idle memory: the real program, some time after its window is up.
"$program" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 400); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Corvane Desktop".*1180x760'; then break; fi
  sleep 0.025
done
sleep 2 # let it settle into idle
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
pss=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
kill "$pid"; wait "$pid" 2>/dev/null || true
awk -v rss="$rss" -v pss="$pss" 'BEGIN { printf "idle resident memory after start: RSS %.1f MiB, PSS %.1f MiB\n", rss / 1024, pss / 1024 }'
