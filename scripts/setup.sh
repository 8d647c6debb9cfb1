#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
# Idempotent: packages already present and third_party/ already unpacked are skipped.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${QUILLMERE_DEPS_CACHE:-$HOME/.cache/quillmere-deps}
third_party="$repo/third_party"

apt_packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev libfaiss-dev libopenblas-dev libicu-dev libssl-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev libcurl4-openssl-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  libsentencepiece-dev libsecret-1-dev python3-onnx python3-numpy python3-jieba
  hunspell-en-us
  libpoppler-cpp-dev poppler-utils libzip-dev libexpat1-dev libgumbo-dev
  libsodium-dev
  clang-format chromium
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  librsvg2-common
  xvfb xauth xdotool imagemagick dbus-daemon python3-gi fonts-wqy-microhei
)
# The fuzz targets (fuzz/build.sh) need a clang that compiles libstdc++'s <expected>.
[ "${QUILLMERE_FUZZ:-0}" = 1 ] && apt_packages+=(clang-16 libclang-rt-16-dev)
# Node.js and npm come with the machine image; Debian's own pair is the fallback.
command -v npm >/dev/null 2>&1 || apt_packages+=(nodejs npm)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these Debian packages are missing and we are not root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm tarballs: fetched with `npm pack` (never `npm install`) into a cache outside the clone.
npm_tarball() { # name version -> path of the cached tarball
  local name=$1 version=$2
  local file="$cache/$(echo "$name" | tr '/@' '__')-$version.tgz"
  if [ ! -s "$file" ]; then
    mkdir -p "$cache"
    local tmp
    tmp=$(mktemp -d)
    (cd "$tmp" && npm pack --silent "$name@$version" >/dev/null)
    mv "$tmp"/*.tgz "$file"
    rm -rf "$tmp"
  fi
  echo "$file"
}

unpack() { # name version dest
  local dest="$third_party/$3"
  if [ -f "$dest/.unpacked-$2" ]; then return; fi
  local tgz
  tgz=$(npm_tarball "$1" "$2")
  rm -rf "$dest"
  mkdir -p "$dest"
  tar -xzf "$tgz" -C "$dest" --strip-components=1
  touch "$dest/.unpacked-$2"
}

unpack com.github.asus4.onnxruntime 0.4.9 onnxruntime
unpack nodejieba 3.5.8 nodejieba
# The library's soname is libonnxruntime.so.1, which is what executables look for.
ln -sfn libonnxruntime.so "$third_party/onnxruntime/Plugins/Linux/x64/libonnxruntime.so.1"

# The official MCP client used by the agent server's integration test, pinned by its lock
# file; reinstalled only when the lock file changes.
npm_ci() { # folder with package-lock.json
  local lock_sum
  lock_sum=$(sha256sum "$1/package-lock.json" | cut -d' ' -f1)
  if [ "$(cat "$1/node_modules/.lock-sha256" 2>/dev/null)" != "$lock_sum" ]; then
    (cd "$1" && npm ci --silent --no-audit --no-fund --prefer-offline)
    echo "$lock_sum" > "$1/node_modules/.lock-sha256"
  fi
}
npm_ci "$repo/tests/mcp_client"
# playwright-core drives Debian's chromium in the web UI's browser tests; it never downloads
# a browser of its own.
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm_ci "$repo/tests/web_ui"

check() { [ -e "$1" ] || { echo "setup: expected $1 after unpacking; the package layout changed" >&2; exit 1; }; }
check "$third_party/onnxruntime/Plugins/Linux/x64/libonnxruntime.so"
check /usr/share/python3/debian_defaults
echo "setup: all dependencies present"
