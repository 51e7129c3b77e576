#!/usr/bin/env bash
# Starts the program on the current (virtual) display, waits for its window, saves a
# screenshot and stops it. Used by "./dev run" when there is no display.
set -euo pipefail
program="$1"; out="$2"; shift 2
"$program" "$@" &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Corvane Desktop"'; then break; fi
  if ! kill -0 $pid 2>/dev/null; then echo "the program exited before its window appeared" >&2; exit 1; fi
  sleep 0.05
done
sleep 0.5  # let the first frame paint
import -window root "$out"
