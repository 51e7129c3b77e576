#!/usr/bin/env bash
# Starts the real program on its own virtual X display and checks its window from
# outside the process: title, inner size, centring, minimum size (WM_NORMAL_HINTS), and
# that a second start (as a deep link causes) is a second process with its own window.
set -euo pipefail
program="$1"

if [ -z "${CORVANE_X11_INNER:-}" ]; then
  export CORVANE_X11_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb
data=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$data"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The ids of the mapped top-level windows titled "Corvane Desktop" (Qt also creates an
# unmapped 1x1 client-leader window of the same name).
windows() {
  local id state
  for id in $(xwininfo -root -tree | awk '/"Corvane Desktop"/ { print $1 }'); do
    state=$(xwininfo -id "$id" 2>/dev/null || true)
    if grep -q 'Map State: IsViewable' <<<"$state"; then echo "$id"; fi
  done
  return 0
}
wait_for_windows() { # count; bounded wait
  for _ in $(seq 1 400); do
    if [ "$(windows | wc -l)" -ge "$1" ]; then return 0; fi
    sleep 0.025
  done
  fail "expected $1 window(s), found $(windows | wc -l)"
}

CORVANE_DATA_DIR="$data/one" "$program" & pids+=($!)
wait_for_windows 1
id=$(windows | sed -n 1p)
info=$(xwininfo -id "$id")
props=$(xprop -id "$id")

grep -q '^WM_NAME(STRING) = "Corvane Desktop"$' <<<"$props" || fail "title: $(grep WM_NAME <<<"$props")"
grep -q '_NET_WM_NAME(UTF8_STRING) = "Corvane Desktop"' <<<"$props" || fail "UTF-8 title"
grep -q 'Width: 1180' <<<"$info" || fail "initial width: $(grep Width <<<"$info")"
grep -q 'Height: 760' <<<"$info" || fail "initial height: $(grep Height <<<"$info")"
# Centred on the 1600x1000 screen.
grep -q 'Absolute upper-left X:  210' <<<"$info" || fail "x: $(grep 'upper-left X' <<<"$info")"
grep -q 'Absolute upper-left Y:  120' <<<"$info" || fail "y: $(grep 'upper-left Y' <<<"$info")"
grep -q 'program specified minimum size: 900 by 600' <<<"$props" || fail "minimum size: $props"
if grep -q 'maximum size' <<<"$props"; then fail "no maximum size expected"; fi
grep -q 'XdndAware' <<<"$props" || fail "the window does not take file drops"
grep -q '_NET_WM_PID(CARDINAL) = '"${pids[0]}" <<<"$props" || fail "window of another process"

# A second start, with a deep link as its argument: a second process, a second window.
CORVANE_DATA_DIR="$data/two" "$program" "tolvern://auth/callback?token=t&status=ok" & pids+=($!)
wait_for_windows 2
owners=$(for w in $(windows); do xprop -id "$w" _NET_WM_PID | awk '{ print $3 }'; done | sort -u | wc -l)
[ "$owners" -eq 2 ] || fail "two windows should belong to two processes"

echo "1 passed, 0 failed"
