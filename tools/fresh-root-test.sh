#!/usr/bin/env bash
# Runs `./dev test` from a clone of this checkout's HEAD inside a bare Debian 12 root
# (debootstrap minbase: nothing installed, no LANG), as a fresh machine would. What the
# tests need and `./dev setup` does not install fails here and nowhere else.
#
#   tools/fresh-root-test.sh [ROOT_DIR]
#
# Needs root. ROOT_DIR (default: build/fresh-root) is made with debootstrap when it holds
# no system yet, and is kept for the next run; the clone inside it is made anew each
# time. FRESH_ROOT_CCACHE=DIR lends the root a compiler cache (e.g. ~/.cache/ccache):
# it only saves compile time, every package is still installed by the root's own setup.
set -euo pipefail
SOURCE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ROOT="$(realpath -m "${1:-$SOURCE/build/fresh-root}")"
SUITE=bookworm
MIRROR="${FRESH_ROOT_MIRROR:-http://deb.debian.org/debian}"

log() { printf '[fresh-root] %s\n' "$*" >&2; }
[ "$(id -u)" -eq 0 ] || { log "needs root"; exit 1; }

if [ ! -x "$ROOT/usr/bin/apt-get" ]; then
  command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null; }
  log "debootstrap $SUITE into $ROOT"
  debootstrap --variant=minbase "$SUITE" "$ROOT" "$MIRROR" >/dev/null
fi

MOUNTS=()
cleanup() {
  local i
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do umount -R -l "${MOUNTS[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
bind() { mkdir -p "$2"; mount --rbind "$1" "$2"; MOUNTS+=("$2"); }
mount -t proc proc "$ROOT/proc" && MOUNTS+=("$ROOT/proc")
mount -t sysfs sys "$ROOT/sys" && MOUNTS+=("$ROOT/sys")
bind /dev "$ROOT/dev"
mkdir -p "$ROOT/tmp" && chmod 1777 "$ROOT/tmp"
cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf" 2>/dev/null || true
if [ -n "${FRESH_ROOT_CCACHE:-}" ]; then bind "$FRESH_ROOT_CCACHE" "$ROOT/root/.cache/ccache"; fi

# The clone and, beside it, the shared material the tests read from ../shared.
rm -rf "$ROOT/work/main"
mkdir -p "$ROOT/work"
git clone -q "$SOURCE" "$ROOT/work/main"
if [ -d "$SOURCE/../shared" ]; then
  rm -rf "$ROOT/work/shared" && cp -r "$SOURCE/../shared" "$ROOT/work/shared"
fi

log "./dev test in the bare root (clone of $(git -C "$SOURCE" rev-parse --short HEAD))"
start=$(date +%s)
status=0
chroot "$ROOT" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  TERM=dumb CI=true bash -c 'cd /work/main && ./dev test' || status=$?
log "finished with status $status in $(( $(date +%s) - start )) s"
exit "$status"
