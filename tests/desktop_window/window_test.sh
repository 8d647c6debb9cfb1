#!/usr/bin/env bash
# The real desktop window under Xvfb: page and bridge, single instance, tray, global shortcut,
# close handling, log file and rotation, and an agent server beside the running desktop.
# Usage: window_test.sh DESKTOP_BIN TEST_MODELS_DIR DEMO_VAULT OUTPUT_DIR
source "$(dirname "$0")/window_lib.sh"

click_close_button() {  # the header bar's close button, top right
  local w=$1 shape WIDTH HEIGHT X Y WINDOW SCREEN
  shape=$(geometry "$w") || fail "the window $w has no geometry"
  eval "$shape"
  xdotool mousemove --window "$w" $((WIDTH - 24)) 22 click 1
}
close_shown_window() {
  wait_for 60 has_window || fail "no visible window to close"
  click_close_button "$window"
}

# --- With a tray host: the window, the page, the bridge, single instance, shortcut, hiding.
python3=/usr/bin/python3
"$python3" "$here/fake_tray_host.py" >"$work/tray.txt" 2>&1 &
tray_host=$!
pids+=("$tray_host")
wait_for 60 grep -q ready "$work/tray.txt" || fail "the fake tray host did not start"

make_home tray
mkdir -p "$home/logs"
head -c $((2 * 1024 * 1024 + 1)) /dev/zero | tr '\0' 'x' >"$home/logs/app.log"
started=$(date +%s%N)
start_desktop
wait_for 60 has_window || fail "no window titled Quillmere"
shown=$(date +%s%N)
w=$window
eval "$(geometry "$w")"
# The page area is 1320 x 860 below the header bar; the frame adds a few pixels around it.
[ "$WIDTH" -ge 1320 ] && [ "$WIDTH" -le 1340 ] && [ "$HEIGHT" -ge 860 ] || fail "window size ${WIDTH}x${HEIGHT}"
centre_x=$((X + WIDTH / 2)) centre_y=$((Y + HEIGHT / 2))
[ $((centre_x - 960)) -ge -2 ] && [ $((centre_x - 960)) -le 2 ] && [ $((centre_y - 540)) -ge -2 ] && [ $((centre_y - 540)) -le 2 ] ||
  fail "window not centred: ${X},${Y} ${WIDTH}x${HEIGHT}"
pass "window titled Quillmere, ${WIDTH}x${HEIGHT} at ${X},${Y}"

wait_for 60 log_has "引擎就绪" || fail "engine:ready never came"
ready=$(date +%s%N)
wait_for 60 log_has "command app_status answered" || fail "app_status did not answer through the bridge"
pass "app_status answered through the bridge"
# The web UI lists the chat sessions once it shows its main view; the placeholder page of a
# checkout without the web UI shows the status as soon as the engine is ready.
if [ -f "$here/../../desktop/ui/index.html" ]; then
  wait_for 60 log_has "command sessions_list answered" || fail "the page never reached its main view"
fi
sleep 1.5
import -window root "$out/desktop-window.png"
pass "screenshot in $out/desktop-window.png"
echo "figure: window visible after $(((shown - started) / 1000000)) ms, engine ready after $(((ready - started) / 1000000)) ms"

[ -f "$home/logs/app.log.1" ] && [ "$(stat -c %s "$home/logs/app.log.1")" -eq $((2 * 1024 * 1024 + 1)) ] || fail "log not rotated"
head -n 1 "$home/logs/app.log" | grep -qF "Quillmere 桌面壳启动 v0.1.5（日志：$home/logs/app.log）" || fail "log does not begin with the start-up line"
pass "log rotated above 2 MiB and begun anew"

wait_for 60 log_has "系统托盘已就绪" || fail "the tray did not reach the tray host; the tray host said: $(cat "$work/tray.txt")"
xdotool windowsize "$w" 500 400
sleep 0.5
eval "$(geometry "$w")"
[ "$WIDTH" -ge 900 ] && [ "$HEIGHT" -ge 600 ] || fail "window shrank below 900x600: ${WIDTH}x${HEIGHT}"
pass "minimum size holds (${WIDTH}x${HEIGHT})"

click_close_button "$w"
wait_for 60 no_window || fail "closing did not hide the window"
kill -0 "$desktop" || fail "closing ended the application although the tray exists"
pass "closing hides the window while the tray exists"

xdotool key ctrl+shift+space
wait_for 60 has_window || fail "the global shortcut did not show the window"
pass "the global shortcut shows the window"

close_shown_window
wait_for 60 no_window || fail "closing did not hide the window (second time)"
second_start=$(date +%s%N)
QUILLMERE_HOME=$home "$bin" >"$work/second.txt" 2>&1 || fail "second start exited $?"
[ ! -s "$work/second.txt" ] || fail "second start wrote output: $(cat "$work/second.txt")"
wait_for 60 has_window || fail "second start did not show the running window"
[ "$(grep -c "桌面壳启动" "$home/logs/app.log")" -eq 1 ] || fail "second start wrote to the log"
pass "a second start shows the first window and exits 0 ($(( ($(date +%s%N) - second_start) / 1000000 )) ms)"

# An agent server beside the running desktop, on the same data folder.
printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}}' |
  QUILLMERE_HOME=$home MODEL_CACHE_DIR=$models timeout 60 "$bin" mcp >"$work/mcp.txt" 2>"$work/mcp-err.txt" || fail "agent server beside the desktop: $(cat "$work/mcp-err.txt")"
grep -q '"id":2' "$work/mcp.txt" || fail "agent server gave no tool list"
kill -0 "$desktop" || fail "the desktop ended while the agent server ran"
pass "an agent server runs beside the desktop"

# The tray menu, selected through the item's exported menu as a tray host does it.
tray_click() {
  "$python3" "$here/fake_tray_host.py" click "$1" >>"$work/tray.txt" 2>&1 || { tail -n 20 "$work/tray.txt" >&2; return 1; }
}
ingest_calls() { grep -c "command ingest " "$home/logs/app.log" || true; }
close_shown_window
wait_for 60 no_window || fail "closing did not hide the window (tray menu)"
tray_click "显示主窗口" || fail "the tray menu has no show item"
wait_for 60 has_window || fail "the tray item show did not show the window"
pass "the tray item show brings the hidden window back"
close_shown_window
wait_for 60 no_window || fail "closing did not hide the window (tray ingest)"
before=$(ingest_calls)
tray_click "更新知识库" || fail "the tray menu has no ingest item"
wait_for 60 has_window || fail "the tray item ingest did not show the window"
wait_for 60 log_has "command ingest answered" || fail "the page did not start an ingest on tray:ingest"
sleep 1
[ "$(ingest_calls)" -eq $((before + 1)) ] || fail "one tray selection started $(( $(ingest_calls) - before )) ingests"
pass "the tray item ingest shows the window and the page runs one ingest"
close_shown_window
wait_for 60 no_window || fail "closing did not hide the window (tray quit)"
tray_click "退出" || fail "the tray menu has no quit item"
wait_for 60 bash -c "! kill -0 $desktop 2>/dev/null" || fail "the tray item quit did not end the application"
rc=0; wait "$desktop" || rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc after the tray item quit"
pass "the tray item quit ends the hidden application with code 0"

# --- Without a tray host: closing the window ends the application with code 0.
kill "$tray_host"; wait "$tray_host" 2>/dev/null || true
make_home plain
start_desktop
wait_for 60 has_window || fail "no window without a tray host"
wait_for 60 log_has "已退回「关窗即退出」" || fail "no fallback warning without a tray host"
close_shown_window
wait_for 60 bash -c "! kill -0 $desktop 2>/dev/null" || fail "closing did not end the application"
rc=0; wait "$desktop" || rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc after closing"
pass "without a tray, closing the window quits with code 0"

# The crash hook records a fatal signal in the log file and on standard error; under the
# address sanitizer the sanitizer reports it instead.
if ldd "$bin" | grep libasan >/dev/null; then  # grep reads it all: no broken pipe
  echo "all window checks passed (the crash record is the sanitizer's in this build)"
  exit 0
fi
start_desktop
wait_for 60 has_window || fail "no window for the crash check"
kill -SEGV "$desktop"
wait "$desktop" 2>/dev/null && fail "the crashed desktop exited 0"
record=$(sed -n '/^\[PANIC\] fatal signal SIGSEGV/,$p' "$home/logs/app.log")
grep -q "^\[PANIC\] fatal signal SIGSEGV (SI_USER, sent by process $$) in thread [0-9]" <<<"$record" || fail "no crash record in the log: $(tail -n 5 "$home/logs/app.log")"
grep -qE '^  #0 0x[0-9a-f]{16} /' <<<"$record" || fail "the crash record has no stack: $record"
grep -qF "$bin+0x" <<<"$record" || fail "the crash record has no frame of the executable: $record"
grep -q '^\[PANIC\] fatal signal SIGSEGV' "$home/stderr.txt" || fail "no crash record on standard error"
pass "a fatal signal leaves a [PANIC] record with the stack in the log and on standard error"
echo "all window checks passed"
