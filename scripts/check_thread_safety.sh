#!/usr/bin/env bash
# Compiles the core library's sources (and the desktop's state, whose locks are annotated
# too) with clang's thread-safety analysis as errors, without linking:
#   scripts/check_thread_safety.sh [build-dir [source...]]
# (with sources given, only those of them).
# Each file's flags come from the normal build's compile_commands.json, so includes and
# defines match. Exits 77 when clang++-16 is missing (QUILLMERE_FUZZ=1 bash scripts/setup.sh
# installs it), which ctest reports as skipped.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
commands=$build/compile_commands.json
if ! command -v clang++-16 >/dev/null; then
  echo "skipped: clang++-16 is missing; run QUILLMERE_FUZZ=1 bash scripts/setup.sh to install it" >&2
  exit 77
fi
if [ ! -f "$commands" ]; then
  echo "no $commands: configure the build first (bash scripts/build.sh)" >&2
  exit 1
fi

# clang 16 reads libstdc++ 12's <expected> once the concepts level it implements is announced
# (as fuzz/build.sh does); it knows C++23 as c++2b.
[ $# -ge 1 ] && shift
exec /usr/bin/python3 - "$repo" "$commands" "${QUILLMERE_CHECK_JOBS:-$(nproc)}" "$@" <<'PY'
import concurrent.futures, json, os, shlex, subprocess, sys

repo, commands, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
only = {os.path.realpath(source) for source in sys.argv[4:]}
checked_roots = (os.path.join(repo, "src") + os.sep,)
checked_files = {os.path.join(repo, "desktop", "src", "state.cpp")}
# Sources clang 16 cannot compile, with why; they hold no locks.
unchecked = {
    os.path.join(repo, "src", "storage", "vectors", "distance.cpp"):
        "clang 16 knows no \"f16c\" for __builtin_cpu_supports",
}
extra = ["-fsyntax-only", "-Wthread-safety", "-Werror", "-Wno-macro-redefined",
         "-D__cpp_concepts=202002L"]

def words_of(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])

def gcc_headers(compiler):
    # GCC's own headers come last, after clang's: they lend it the <omp.h> it lacks here.
    # That header names the deallocator in a malloc attribute, which clang 16 refuses, so
    # the name is dropped.
    found = subprocess.run([compiler, "-print-file-name=include"], capture_output=True, text=True)
    if found.returncode != 0:
        return []
    return ["-idirafter", found.stdout.strip(), "-D__malloc__(deallocator)=__malloc__"]

def clang_command(entry):
    words = words_of(entry)
    out, skip = ["clang++-16"], False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in ("-o", "-c"):
            skip = word == "-o"
        elif word.startswith("-g") or word.startswith("-O"):
            pass
        elif word == "-std=c++23":
            out.append("-std=c++2b")
        elif word == entry["file"]:
            pass
        else:
            out.append(word)
    return out + extra + openmp + [entry["file"]]

entries = [e for e in json.load(open(commands))
           if (e["file"].startswith(checked_roots) or e["file"] in checked_files)
           and (not only or e["file"] in only) and e["file"] not in unchecked]
if not entries:
    sys.exit(f"no sources of {repo}/src in {commands}")
openmp = gcc_headers(words_of(entries[0])[0])
for file, why in unchecked.items():
    print(f"not checked: {os.path.relpath(file, repo)} ({why})")

def check(entry):
    run = subprocess.run(clang_command(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], run.returncode, run.stderr

failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
    for file, code, errors in pool.map(check, entries):
        if code != 0:
            failed += 1
            print(f"--- {os.path.relpath(file, repo)}\n{errors}", end="", flush=True)
print(f"thread-safety analysis: {len(entries) - failed} of {len(entries)} files pass")
sys.exit(1 if failed else 0)
PY
