#!/usr/bin/env bash
# The idle window on a busy core: each start shares one pinned core with two busy loops, shows
# its main view, stays idle past the moment WebKit lets go of the script context it had used for
# the page's calls, and must still be running without a crash record.
# Usage: busy_core_test.sh DESKTOP_BIN TEST_MODELS_DIR DEMO_VAULT [STARTS] [PARALLEL]
set -euo pipefail
if [ "${1:-}" != --inner ]; then
  exec bash "$(dirname "$0")/with_display.sh" bash "$0" --inner "$@"
fi
shift
bin=$(realpath "$1") models=$(realpath "$2") vault_src=$(realpath "$3")
starts=${4:-12} parallel=${5:-3}
# The idle time after the main view: WebKit drops an unused script context after 10 s.
idle_seconds=20
work=$(mktemp -d /tmp/quillmere-busy.XXXXXX)
# Every process a start begins is listed in $work/pids, so that an interrupted run leaves none.
cleanup() {
  [ -f "$work/pids" ] && while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$work/pids"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
export NO_AT_BRIDGE=1 NO_COLOR=1 QUILLMERE_LOG="info,quillmere_desktop_lib=debug"

wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$(($1 * 10)); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
wait_for 60 xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "FAIL: the X display never answered" >&2; exit 1; }

# The cores this test may use, last first: the slots take distinct cores.
mapfile -t cores < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0), reverse=True), sep="\n")')
[ "${#cores[@]}" -ge "$parallel" ] || parallel=${#cores[@]}

# One start: prints "ok", or "crash: ..." with the start's own record.
one_start() {  # one_start INDEX CORE
  local n=$1 core=$2 home=$work/home-$1 loops=() desktop rc=0
  mkdir -p "$home/data/models" "$home/vault" "$home/runtime"
  chmod 700 "$home/runtime"
  cp -r "$vault_src/." "$home/vault/"
  for m in "$models"/models--*; do ln -s "$m" "$home/data/models/"; done
  printf '{"vault_path": "%s", "onboarding_done": true, "global_shortcut": ""}\n' "$home/vault" >"$home/config.json"
  # Each busy loop also ends by itself after a few minutes.
  for _ in 1 2; do
    taskset -c "$core" bash -c 'end=$((SECONDS + 300)); while [ $SECONDS -lt $end ]; do :; done' &
    loops+=($!)
    echo $! >>"$work/pids"
  done
  XDG_RUNTIME_DIR=$home/runtime QUILLMERE_HOME=$home taskset -c "$core" "$bin" >"$home/stdout.txt" 2>"$home/stderr.txt" &
  desktop=$!
  echo "$desktop" >>"$work/pids"
  local seen_main=no
  if wait_for 120 grep -qF "command sessions_list answered" "$home/logs/app.log" 2>/dev/null; then
    seen_main=yes
    # Stays idle; ends early only when the process does.
    wait_for "$idle_seconds" bash -c "! kill -0 $desktop 2>/dev/null" || true
  fi
  if kill -0 "$desktop" 2>/dev/null; then
    kill -TERM "$desktop"
    wait "$desktop" || rc=$?
    [ "$rc" -eq 143 ] && rc=0
  else
    wait "$desktop" || rc=$?
  fi
  kill "${loops[@]}" 2>/dev/null || true
  wait "${loops[@]}" 2>/dev/null || true
  if [ "$rc" -ne 0 ] || grep -q '^\[PANIC\]' "$home/logs/app.log" 2>/dev/null || grep -q 'pas panic' "$home/stderr.txt"; then
    echo "crash: start $n on core $core ended with status $rc (main view: $seen_main)"
    grep -A40 '^\[PANIC\]' "$home/logs/app.log" 2>/dev/null | head -n 60 || true
    grep -m3 'pas panic' "$home/stderr.txt" || true
  elif [ "$seen_main" = no ]; then
    echo "crash: start $n on core $core never showed its main view"
    tail -n 20 "$home/logs/app.log" 2>/dev/null || true
  else
    echo "ok"
  fi
  rm -rf "$home"
}

crashed=0 done_starts=0
while [ "$done_starts" -lt "$starts" ]; do
  slot_pids=()
  for ((s = 0; s < parallel && done_starts + s < starts; s++)); do
    one_start $((done_starts + s)) "${cores[$s]}" >"$work/result-$((done_starts + s)).txt" 2>&1 &
    slot_pids+=($!)
  done
  for pid in "${slot_pids[@]}"; do wait "$pid" || true; done
  for ((s = 0; s < ${#slot_pids[@]}; s++)); do
    result=$work/result-$((done_starts + s)).txt
    if ! grep -qx ok "$result"; then
      crashed=$((crashed + 1))
      cat "$result" >&2
    fi
  done
  done_starts=$((done_starts + ${#slot_pids[@]}))
done
echo "figure: $crashed of $starts starts on a busy pinned core crashed"
[ "$crashed" -eq 0 ] || { echo "FAIL: $crashed of $starts starts crashed" >&2; exit 1; }
echo "ok - $starts starts on a busy pinned core ran idle without a crash"
