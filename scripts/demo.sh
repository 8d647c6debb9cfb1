#!/usr/bin/env bash
# Builds what is missing and prepares a home folder over the demo vault under the build
# directory. Without arguments it opens the desktop window (when a display is present); with
# `mcp` first it indexes the vault and runs the agent server on standard input and output,
# passing the other arguments on (e.g. `mcp --http 127.0.0.1:3939`, `mcp --read-only`).
# In agent-server mode standard output carries only the server's protocol lines.
set -euo pipefail
mode=desktop
if [ "${1:-}" = mcp ]; then
  mode=mcp
  shift
fi
if [ "$mode" = desktop ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
demo: no display was found (DISPLAY and WAYLAND_DISPLAY are unset), so the desktop window
cannot open. Start the agent server over the demo vault instead:
  bash scripts/demo.sh mcp                           (MCP over standard input and output)
  bash scripts/demo.sh mcp --http 127.0.0.1:3939     (MCP over loopback HTTP)
MSG
  exit 1
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMERE_BUILD_DIR:-$repo/build}
bin="$build/bin/quillmere-desktop"
home="$build/demo-home"
data="$home/data"
model=bge-small-zh-v1.5

{
  bash "$repo/scripts/setup.sh"
  bash "$repo/scripts/build.sh"
} >&2

mkdir -p "$data/models"
/usr/bin/python3 - "$home/config.json" "$repo/demo/vault" "$data" <<'PY'
import json, sys
path, vault, data = sys.argv[1:]
settings = {"vault_path": vault, "onboarding_done": True, "data_dir_override": data}
with open(path, "w", encoding="utf-8") as f:
    json.dump(settings, f, ensure_ascii=False, indent=2)
    f.write("\n")
PY

export QUILLMERE_HOME="$home"
if [ "$mode" = desktop ]; then
  # The window looks for the model in the data folder's cache first, then beside the
  # executable, where the generated stand-in is placed.
  [ -e "$build/bin/models" ] || ln -s ../test-models "$build/bin/models"
  echo "[demo] opening the desktop window over $repo/demo/vault (home folder $home)" >&2
  exec "$bin"
fi

# Model weights placed in the data folder's cache win; otherwise the generated stand-in.
if ! compgen -G "$data/models/models--*--$model" >/dev/null; then
  export MODEL_CACHE_DIR="$build/test-models"
fi

# One incremental ingest, so the first search already finds the notes.
printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"demo.sh","version":"1"}}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"ingest_now","arguments":{}}}' |
  "$bin" mcp |
  /usr/bin/python3 -c '
import json, sys
for line in sys.stdin:
    reply = json.loads(line)
    if reply.get("id") == 2:
        for item in reply["result"]["content"]:
            print("[demo] " + item["text"].replace("\n", "\n[demo] "), file=sys.stderr)
'

exec "$bin" mcp "$@"
