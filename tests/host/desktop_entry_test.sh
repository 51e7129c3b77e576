#!/bin/sh
# `cmake --install` puts a desktop entry that makes the program the tolvern:// handler.
set -eu
build_dir="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/org.corvane.desktop"
test -f "$entry" || { echo "no desktop entry at $entry"; exit 1; }
grep -qx 'MimeType=x-scheme-handler/tolvern;' "$entry" || { echo "no tolvern scheme handler"; exit 1; }
grep -qx 'Exec=corvane %u' "$entry" || { echo "Exec does not take the URL"; exit 1; }
test -x "$prefix/bin/corvane" || { echo "the program was not installed"; exit 1; }
echo "ok: $entry"
