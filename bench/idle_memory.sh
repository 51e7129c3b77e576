#!/usr/bin/env bash
# Resident memory of the idle signed-in program, broken down by mapping, for one or more
# builds of it side by side in one run (a local service approves each sign-in by itself),
# against a bare Qt window that paints once. Reads /proc/<pid>/smaps after the program
# has been idle for a while. Needs a display ("./dev bench" provides a virtual one), and
# a keyring ("./dev _with-keyring").
#   bench/idle_memory.sh build-dir [idle-seconds] [program ...]
# With no program given, the build's own (build-dir/host/corvane).
set -euo pipefail
build="${1:-build}"
idle="${2:-6}"
shift $(($# > 2 ? 2 : $#))
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$build/host/corvane")
bare="$build/bench/corvane_bare_window"
data=$(mktemp -d)
port="${CORVANE_LOCAL_SERVICE_PORT:-8640}"
service_pid=
cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; rm -rf "$data"; }
trap cleanup EXIT
here="$(cd "$(dirname "$0")" && pwd)"

mkdir -p "$data/service"
"$build/server/corvane-server" --listen "127.0.0.1:$port" --data-dir "$data/service" --auto-approve >/dev/null 2>&1 &
service_pid=$!
sleep 0.5

# The bare window stays up until killed when asked to (CORVANE_BARE_STAY=1); else its
# peak is what it reached before quitting.
report() { python3 "$here/smaps_breakdown.py" "$@"; }

n=0
for program in "${programs[@]}"; do
  n=$((n + 1))
  export CORVANE_DATA_DIR="$data/client$n"
  CORVANE_SERVICE_URL="http://127.0.0.1:$port" CORVANE_WEB_URL="http://127.0.0.1:$port" CORVANE_AUTO_SIGN_IN=1 \
    "$program" >/dev/null 2>&1 &
  pid=$!
  sleep "$idle"
  cp "/proc/$pid/smaps" "$data/smaps$n"
  grep -E '^(VmHWM|VmRSS)' "/proc/$pid/status" > "$data/status$n"
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
peak_bare=$( { /usr/bin/time -f %M "$bare" >/dev/null; } 2>&1 | tail -1)
args=()
for i in $(seq 1 $n); do args+=("${programs[$((i - 1))]}" "$data/smaps$i" "$data/status$i"); done
report "$peak_bare" "${args[@]}"
