#!/usr/bin/env bash
# The WebAssembly build of the library and the npm package in web/, and its
# tests in Node and in headless Chromium.
#
#   tools/web.sh build   compiles the library to web/dist/fcreplay.wasm,
#                        makes dist/worklet.js and its kin, and gives the page
#                        in web/demo its copy of the package
#   tools/web.sh test    builds, then runs the tests: Node, headless Chromium,
#                        the typed example (tsc --strict) and the fixture apps
#                        (Vite, esbuild, an import map) that install the packed
#                        package (needs build/fcreplay for the reference renders,
#                        which it builds)
#   tools/web.sh bench   builds, then measures size, render speed and seeks
#
# Only Debian's clang, lld, wasi-libc and libc++ for wasm32 are used; the
# npm packages of the tests come from web/package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cxx=${WASM_CXX:-clang++-14}
out=web/dist
obj=build-web/obj
mkdir -p "$out" "$obj"

version=$(sed -n 's/^project(fcreplay VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
IFS=. read -r major minor patch <<<"$version"
number=$((major * 10000 + minor * 100 + patch))

# The Debian packages of the build and the tests, installed when missing.
deps() {
  local packages=(clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
    libclang-rt-14-dev-wasm32 nodejs chromium gzip)
  command -v npm >/dev/null || packages+=(npm)
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  local major
  major=$(node -p 'process.versions.node.split(".")[0]')
  if ((major < 20)); then
    echo "tools/web.sh: Node $major is too old, the package needs Node 20 or later" >&2
    exit 1
  fi
}

build() {
  # The library alone: no program, terminal or file output. One thread, no
  # exceptions (out of memory stops the module), the mixer's portable path.
  # The mixer, where the time goes, is compiled for speed; the rest (the
  # replay runs 50 ticks a second, loading and searches once) for size,
  # which keeps the module under 150 KB.
  local flags=(--target=wasm32-wasi -std=c++20 -msimd128 -fignore-exceptions
    -DNDEBUG -DFCREPLAY_SINGLE_THREAD "-DFCREPLAY_VERSION=\"$version\""
    -DFCREPLAY_VERSION_NUMBER=$number -Iinclude -Isrc -Wall -Wextra
    -ffunction-sections -fdata-sections)
  local objects=() changed=0
  for src in src/support/*.cpp src/module/*.cpp src/replay/*.cpp src/mixer/*.cpp \
    src/player/*.cpp web/wasm/*.cpp; do
    local level=-Oz
    [[ $src == src/mixer/* ]] && level=-O3
    local o=$obj/$(echo "${src%.cpp}" | tr / _)$level.o
    objects+=("$o")
    # Rebuild when the source or any header of the library is newer.
    if [[ ! -f $o || $src -nt $o || -n $(find include src -name '*.h' -newer "$o" | head -1) ]]; then
      # Two compilers at a time: the machine is shared.
      while (($(jobs -rp | wc -l) >= 2)); do wait -n; done
      nice $(command -v ccache || true) "$cxx" "${flags[@]}" "$level" -c "$src" -o "$o" &
      changed=1
    fi
  done
  wait
  local exports=()
  # The entry points the package uses, those of them the library has.
  while read -r name; do
    if grep -qw "$name" include/fcreplay/fcreplay.h; then exports+=("-Wl,--export=$name"); fi
  done < web/exports.txt
  if ((changed)) || [[ ! -f $out/fcreplay.wasm || web/exports.txt -nt $out/fcreplay.wasm ||
    include/fcreplay/fcreplay.h -nt $out/fcreplay.wasm ]]; then
    "$cxx" --target=wasm32-wasi -O3 -mexec-model=reactor -Wl,--gc-sections -Wl,--strip-all \
      -Wl,-z,stack-size=65536 "${exports[@]}" -Wl,--export=web_alloc -Wl,--export=web_free -Wl,--export=web_heap_in_use \
      "${objects[@]}" -o "$out/fcreplay.wasm"
  fi
  node web/scripts/bundle.mjs
  echo "web/dist/fcreplay.wasm: $(stat -c %s "$out/fcreplay.wasm") bytes," \
    "$(gzip -9c "$out/fcreplay.wasm" | wc -c) gzipped"
}

# The page in web/demo runs from its own folder: it gets a copy of the
# package and the demo songs.
demo() {
  mkdir -p web/demo/lib/src web/demo/lib/dist web/demo/music
  cp web/src/*.js web/demo/lib/src/
  cp "$out/fcreplay.wasm" "$out"/*.js web/demo/lib/dist/
  cp examples/music/dawnpatrol.fc examples/music/tidepool.smod web/demo/music/
}

# The native program and fcmake, for the reference renders.
native() {
  tools/install-deps.sh
  if [[ ! -f build/build.ninja ]]; then
    cmake -S . -B build -G Ninja -DFCREPLAY_WERROR=ON >/dev/null
  fi
  nice cmake --build build --target fcreplay
}

# The test tools of package-lock.json, installed once.
packages() {
  local missing=0 p
  for p in playwright-core vite esbuild typescript; do [[ -d web/node_modules/$p ]] || missing=1; done
  if ((missing)) || [[ web/package-lock.json -nt web/node_modules ]]; then
    (cd web && npm ci --no-audit --no-fund)
    touch web/node_modules
  fi
}

case "${1:-build}" in
  build)
    deps
    build
    demo
    ;;
  test)
    deps
    build
    demo
    native
    packages
    cd web
    node --test --test-concurrency=1 test/node.test.mjs test/browser.test.mjs test/apps.test.mjs
    ;;
  bench)
    deps
    build
    demo
    packages
    cd web
    node bench/bench.mjs
    node bench/seek.mjs
    ;;
  *)
    echo "usage: tools/web.sh [build|test|bench]" >&2
    exit 2
    ;;
esac
