#!/usr/bin/env bash
# Starts the program on the current (virtual) display, waits until its window is mapped
# and painted, saves a screenshot of the window and stops the program. Used by
# "./dev run" when there is no display.
set -euo pipefail
program="$1"; out="$2"; shift 2
"$program" "$@" &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT

# Qt also creates an unmapped client-leader window of the same name: look for the
# mapped one.
mapped_window() {
  local id state
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Corvane Desktop"/ { print $1 }'); do
    state=$(xwininfo -id "$id" 2>/dev/null || true)
    if grep -q 'Map State: IsViewable' <<<"$state"; then echo "$id"; return 0; fi
  done
  return 0
}

window=""
for _ in $(seq 1 400); do
  window=$(mapped_window)
  [ -n "$window" ] && break
  if ! kill -0 $pid 2>/dev/null; then echo "the program exited before its window appeared" >&2; exit 1; fi
  sleep 0.025
done
[ -n "$window" ] || { echo "no window appeared within 10 s" >&2; exit 1; }

# Mapped is not yet painted: take shots until two in a row are identical.
previous=""
for _ in $(seq 1 40); do
  import -window "$window" "$out" 2>/dev/null || true
  current=$(identify -format "%#" "$out" 2>/dev/null || true)
  [ -n "$current" ] && [ "$current" = "$previous" ] && break
  previous="$current"
  sleep 0.1
done
