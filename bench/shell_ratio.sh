#!/usr/bin/env bash
# The whole program against a bare Qt window, side by side in one run:
#  - start to first painted window (whole process: start, paint, quit), hyperfine means;
#  - peak resident memory: the bare window's, and the idle signed-in program's (a local
#    service approves the sign-in by itself).
# Needs a display ("./dev bench" provides a virtual one).
#   bench/shell_ratio.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-20}"
bare="$build/bench/corvane_bare_window"
paint="$build/bench/corvane_startup_paint"
program="$build/host/corvane"
data=$(mktemp -d)
port="${CORVANE_LOCAL_SERVICE_PORT:-8640}"
service_pid=
cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; rm -rf "$data"; }
trap cleanup EXIT
export CORVANE_DATA_DIR="$data/client"

mean_ms() { hyperfine -N --warmup 3 --runs "$runs" --export-json "$data/h.json" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.1f" % (r["median"]*1000))' "$data/h.json"; }
t_bare=$(mean_ms "$bare")
t_prog=$(mean_ms "$paint")
echo "start to first paint, median of $runs (ms): bare window $t_bare, program $t_prog, ratio $(python3 -c "print(round($t_prog/$t_bare, 2))")"

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
m_bare=$(peak_kib "$bare")

mkdir -p "$data/service"
"$build/server/corvane-server" --listen "127.0.0.1:$port" --data-dir "$data/service" --auto-approve >/dev/null 2>&1 &
service_pid=$!
sleep 0.5
CORVANE_SERVICE_URL="http://127.0.0.1:$port" CORVANE_WEB_URL="http://127.0.0.1:$port" CORVANE_AUTO_SIGN_IN=1 \
  "$program" >/dev/null 2>&1 &
pid=$!
sleep 5 # signed in (auto-approved) and idle
m_prog=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
kill "$pid"; wait "$pid" 2>/dev/null || true
python3 -c "print('peak resident memory (MiB): bare window %.1f, idle signed-in program %.1f, ratio %.2f' % ($m_bare/1024, $m_prog/1024, $m_prog/$m_bare))"
