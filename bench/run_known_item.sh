#!/usr/bin/env bash
# Known-item search in many languages, the program against an FTS5 baseline, in one run:
# builds the corpus (bench/known_item/make_corpus.py: Markdown notes from the Debian Reference
# and translated manual pages, installed with apt-get when missing, plus the fixtures of
# bench/known_item/fixtures), ingests it with the generated model, and prints R@1 and R@5 per
# language for titles, body phrases and their inner substrings in keyword and default mode
# beside FTS5 with the unicode61 and the trigram tokenizers, then the time per question cold
# and warm (bench/tools/known_item_search.cpp).
#
#   bash bench/run_known_item.sh [CORPUS] [--notes N] [--questions N] [--seed S] [--misses]
#   bash bench/run_known_item.sh [CORPUS] --keep-data [--misses]
#
# CORPUS (default build/known-item) is emptied and written anew; --notes is the number of notes
# per source and language (default 120), --questions the number of notes asked about per
# language (default 60), --seed the seed of the draws (default 38). --keep-data asks the corpus
# and the indexes of the previous run again (for changes to the asking side only); --misses
# adds which stage lost each note keyword mode missed. Everything runs at low
# priority and takes about ten minutes; the output goes to build/known-item-<time>.txt as well
# as to the terminal.
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '2,/^set /{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
corpus=
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then corpus=$(realpath -m "$1"); shift; fi
cd "$(dirname "$0")/.."

build=${QUILLMERE_BUILD_DIR:-build}
corpus=${corpus:-$build/known-item}

corpus_options=() tool_options=()
for option in "$@"; do
  case "$option" in
    --keep-data|--misses) tool_options+=("$option") ;;
    *) corpus_options+=("$option") ;;
  esac
done

started=$(date +%s)
case " ${tool_options[*]} " in
  *" --keep-data "*) ;;
  *) nice -n 10 python3 bench/known_item/make_corpus.py "$corpus" "${corpus_options[@]}" ;;
esac
nice -n 10 cmake --build "$build" -j"${QUILLMERE_BUILD_JOBS:-5}" --target known_item_search \
  >/dev/null
log="$build/known-item-$(date -u +%Y%m%dT%H%MZ).txt"
{
  echo "known-item search on $(git rev-parse --short HEAD), $(date -u), load average" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
  nice -n 10 "$build/bench/known_item_search" "$corpus" "${tool_options[@]}" 2>&1
  echo
  echo "done in $(( $(date +%s) - started )) s"
} | tee "$log"
echo "written to $log"
