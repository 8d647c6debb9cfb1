# What the window tests share: starting under Xvfb, a home over a copy of the demo vault, the
# desktop started in it, and the waits and checks on its window and log. Sourced by a test
# script with "$@" = DESKTOP_BIN TEST_MODELS_DIR DEMO_VAULT OUTPUT_DIR; sets bin, models,
# vault_src, out, here, work and cleans up on exit.
set -euo pipefail
# An X server of its own with a session bus (with_display.sh).
if [ "${1:-}" != --inner ]; then
  exec bash "$(dirname "${BASH_SOURCE[0]}")/with_display.sh" bash "$0" --inner "$@"
fi
shift
bin=$(realpath "$1") models=$(realpath "$2") vault_src=$(realpath "$3") out=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/quillmere-window.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export NO_AT_BRIDGE=1 NO_COLOR=1 QUILLMERE_LOG="info,quillmere_desktop_lib=debug"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${home:-}" ]; then
    grep -v "app_status answered" "$home/logs/app.log" | tail -n 30 >&2 || true
    tail -n 20 "$home/stderr.txt" >&2 2>/dev/null || true
  fi
  exit 1
}
pass() { echo "ok - $*"; }

# A home over a copy of the demo vault with the generated model in the data folder; the
# settings are SETTINGS_JSON's members beside the vault (onboarding done, auto-ingest off when
# none are given).
make_home() {  # make_home NAME [SETTINGS_JSON_MEMBERS]
  home=$work/$1
  mkdir -p "$home/data/models" "$home/vault"
  cp -r "$vault_src/." "$home/vault/"
  for m in "$models"/models--*; do ln -s "$m" "$home/data/models/"; done
  local members=${2:-'"onboarding_done": true, "auto_ingest": false'}
  printf '{"vault_path": "%s", %s}\n' "$home/vault" "$members" >"$home/config.json"
}

wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$(($1 * 10)); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
visible_window() { xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null | head -1; }
# Keeps the visible window's id in $window for the caller: take it from the search that found
# it, since the next search can come back empty while other windows come and go.
has_window() { window=$(visible_window); [ -n "$window" ]; }
no_window() { [ -z "$(visible_window)" ]; }
log_has() { grep -qF -- "$1" "$home/logs/app.log" 2>/dev/null; }
log_count() { grep -cF -- "$1" "$home/logs/app.log" 2>/dev/null || true; }
geometry() { xdotool getwindowgeometry --shell "$1"; }

start_desktop() {
  QUILLMERE_HOME=$home "$bin" >"$home/stdout.txt" 2>"$home/stderr.txt" &
  desktop=$!
  pids+=("$desktop")
}

# The X server answers before any window is started; on a loaded machine it may come up late.
wait_for 60 xdotool getdisplaygeometry >/dev/null 2>&1 || fail "the X display ${DISPLAY:-} never answered"
