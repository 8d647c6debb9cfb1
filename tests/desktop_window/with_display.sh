#!/usr/bin/env bash
# Runs a command under an X server of its own with a session bus. The server picks a free
# display itself (-displayfd), so window tests started side by side never share one.
# -noreset: a server that resets when its last client leaves drops a client still in its
# handshake, such as a window starting while a test's own xdotool calls come and go.
# Usage: with_display.sh COMMAND [ARG...]
set -euo pipefail
dir=$(mktemp -d /tmp/quillmere-x.XXXXXX)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
# The server writes its display number once it accepts clients.
for _ in $(seq 600); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    cat "$dir/xvfb.log" >&2
    echo "with_display: the X server ended before it named a display" >&2
    exit 1
  fi
  sleep 0.05
done
[ -s "$dir/display" ] || { echo "with_display: the X server named no display in 30 s" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
dbus-run-session -- "$@"
