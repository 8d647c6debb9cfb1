#!/usr/bin/env bash
# Builds what is missing, prepares a home folder over the demo vault under the build
# directory, indexes the vault, then runs the agent server on standard input and output.
# Arguments are passed on to `quillmere-desktop mcp` (e.g. --http 127.0.0.1:3939, --read-only).
# Standard output carries only the server's protocol lines; everything else goes to stderr.
set -euo pipefail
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
