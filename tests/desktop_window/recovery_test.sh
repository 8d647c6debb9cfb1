#!/usr/bin/env bash
# The real window when things go wrong behind it: the page's web process killed, the vault
# folder deleted and made again, and a first start whose vault is typed into the folder dialog.
# Usage: recovery_test.sh DESKTOP_BIN TEST_MODELS_DIR DEMO_VAULT OUTPUT_DIR
source "$(dirname "$0")/window_lib.sh"

# The web processes the desktop started, at any depth below it.
web_processes() {
  local pid=$1 child
  for child in $(pgrep -P "$pid" || true); do
    if grep -q WebKitWebProcess "/proc/$child/cmdline" 2>/dev/null; then echo "$child"; fi
    web_processes "$child"
  done
}
kill_web_process() {
  local victims
  victims=$(web_processes "$desktop")
  [ -n "$victims" ] || fail "the desktop has no web process"
  for victim in $victims; do kill -9 "$victim"; done
}
main_view_loads() { log_count "command sessions_list answered"; }
loads_above() { [ "$(main_view_loads)" -gt "$1" ]; }

# --- The web process killed: the page is loaded again and answers; past the limit the window
# stops reloading and says so.
make_home webprocess
start_desktop
wait_for 60 has_window || fail "no window titled Quillmere"
wait_for 60 loads_above 0 || fail "the page never reached its main view"
for round in 1 2 3; do
  loads=$(main_view_loads)
  killed=$(date +%s%N)
  kill_web_process
  wait_for 10 loads_above "$loads" || fail "the page did not come back within 10 s after the kill (round $round)"
  pass "round $round: the page is back and answers $(( ($(date +%s%N) - killed) / 1000000 )) ms after its web process was killed"
done
[ "$(log_count "正在重新加载页面")" -eq 3 ] || fail "each reload is not logged once"
sleep 3
import -window root "$out/window-page-reloaded.png"
loads=$(main_view_loads)
kill_web_process
wait_for 10 log_has "不再自动重新加载" || fail "the fourth end within a minute was not refused a reload"
sleep 2
[ "$(main_view_loads)" -eq "$loads" ] || fail "the page was reloaded past the limit"
kill -0 "$desktop" || fail "the desktop ended with its page"
import -window root "$out/window-page-stopped.png"
pass "past three reloads a minute the window keeps its message (screenshot in $out/window-page-stopped.png)"
kill "$desktop"; wait "$desktop" 2>/dev/null || true

# --- The vault deleted and made again at the same path: a note added after it is indexed.
make_home vaultback '"onboarding_done": true, "auto_ingest": true'
start_desktop
wait_for 60 log_has "auto-ingest watcher started" || fail "the watcher did not start"
wait_for 60 log_has "auto-ingest: " || fail "the watcher's first ingest did not finish"
changes=$(log_count "detected ")
rm -rf "$home/vault"
wait_for 10 log_has "is gone; watching resumes once it is back" || fail "the watcher did not notice the vault going"
# The deleted notes' batch and its ingest come first, so that no ingest they start can find the
# new note by chance.
changes_above() { [ "$(log_count "detected ")" -gt "$changes" ]; }
wait_for 10 changes_above || fail "the deleted notes were not reported"
sleep 1
mkdir "$home/vault"
written=$(date +%s%N)
printf '# Returned\n\nThe quokka came back with the vault.\n' >"$home/vault/returned.md"
indexed() {
  [ "$(sqlite3 "file:$home/data/rag.sqlite?mode=ro" "SELECT COUNT(*) FROM chunks c JOIN documents d ON d.doc_id = c.doc_id WHERE d.source_path = 'returned.md' AND d.lifecycle = 'active' AND c.index_status = 'indexed'" 2>/dev/null)" -ge 1 ]
}
wait_for 5 indexed || fail "a note written after the vault came back was not indexed within 5 s"
pass "a note written after the vault came back is indexed $(( ($(date +%s%N) - written) / 1000000 )) ms later"
kill "$desktop"; wait "$desktop" 2>/dev/null || true

# --- First start: the vault's path typed into the folder dialog's location entry chooses it,
# and the onboarding finishes with it.
make_home onboarding
rm "$home/config.json"
start_desktop
wait_for 60 has_window || fail "no window on the first start"
w=$window
wait_for 60 log_has "command app_status answered" || fail "the page never asked for the status"
sleep 2
keys() { xdotool key --window "$w" --delay 150 "$@"; }
dialog() { xdotool search --onlyvisible --name '^Choose the Obsidian vault root$' 2>/dev/null | head -1; }
has_dialog() { [ -n "$(dialog)" ]; }
# The first control of the first step is its Browse button.
xdotool mousemove --window "$w" 20 120 click 1
keys Tab Return
wait_for 20 has_dialog || fail "Browse did not open the folder dialog"
d=$(dialog)
# There is no window manager to give the new dialog the keyboard.
xdotool windowfocus --sync "$d"
# Keys go to the focused dialog as a user's do: the window they close is gone when they end.
keys_in_dialog() { xdotool key --delay 150 "$@"; }
# xdotool can drop a typed key on a busy machine (it remaps key codes as it types): while the
# dialog is still open, the path is typed again, over what the entry holds, up to three times.
chosen() { log_has "command pick_vault answered"; }
for attempt in 1 2 3; do
  keys_in_dialog ctrl+l ctrl+a
  xdotool type --delay 40 "$home/vault"
  sleep 1
  import -window root "$out/window-folder-dialog-typed.png"
  keys_in_dialog Return
  wait_for 10 chosen && break
  has_dialog || break
  echo "# the dialog is still open after Enter (attempt $attempt); typing the path again"
done
chosen || fail "Enter on a typed path did not choose the folder"
wait_for 10 log_has "command preflight answered" || fail "the chosen vault was not checked"
sleep 1
import -window root "$out/window-onboarding-typed-vault.png"
pass "a path typed into the folder dialog chose the vault"
# On through the steps by keyboard: Next; the language model left alone; Finish.
xdotool windowfocus --sync "$w"
keys Tab Return
sleep 1
keys Tab Tab Tab Tab Tab Tab Tab Return
sleep 1
keys Tab Tab Tab Tab Return
onboarded() {
  python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); sys.exit(0 if s.get("onboarding_done") is True and s.get("vault_path") == sys.argv[2] else 1)' \
    "$home/config.json" "$home/vault" 2>/dev/null
}
wait_for 20 onboarded || fail "the onboarding did not finish with the typed vault: $(cat "$home/config.json" 2>/dev/null)"
wait_for 60 log_has "command sessions_list answered" || fail "the page did not reach its main view after the onboarding"
sleep 1
import -window root "$out/window-onboarded.png"
pass "the onboarding finished with the typed vault and the main view shows"

echo "all recovery checks passed"
