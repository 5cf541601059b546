#!/usr/bin/env bash
# The WebAssembly build of the library and the npm package in web/, and its
# tests in Node and in headless Chromium.
#
#   tools/web.sh build   compiles the library to web/dist/fcreplay.wasm
#   tools/web.sh test    builds, then runs the tests (needs build/fcreplay
#                        and build/fcmake for the reference renders)
#   tools/web.sh bench   builds, then measures size and render speed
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

build() {
  # The library alone: no program, terminal or file output. One thread, no
  # exceptions (out of memory stops the module), the mixer's portable path.
  local flags=(--target=wasm32-wasi -std=c++20 -O3 -msimd128 -fignore-exceptions
    -DNDEBUG -DFCREPLAY_SINGLE_THREAD "-DFCREPLAY_VERSION=\"$version\""
    -DFCREPLAY_VERSION_NUMBER=$number -Iinclude -Isrc -Wall -Wextra
    -ffunction-sections -fdata-sections)
  local objects=() changed=0
  for src in src/support/*.cpp src/module/*.cpp src/replay/*.cpp src/mixer/*.cpp \
    src/player/*.cpp web/wasm/*.cpp; do
    local o=$obj/$(echo "${src%.cpp}" | tr / _).o
    objects+=("$o")
    # Rebuild when the source or any header of the library is newer.
    if [[ ! -f $o || $src -nt $o || -n $(find include src -name '*.h' -newer "$o" | head -1) ]]; then
      # Two compilers at a time: the machine is shared.
      while (($(jobs -rp | wc -l) >= 2)); do wait -n; done
      nice $(command -v ccache || true) "$cxx" "${flags[@]}" -c "$src" -o "$o" &
      changed=1
    fi
  done
  wait
  local exports=()
  while read -r name; do exports+=("-Wl,--export=$name"); done < web/exports.txt
  if ((changed)) || [[ ! -f $out/fcreplay.wasm || web/exports.txt -nt $out/fcreplay.wasm ]]; then
    "$cxx" --target=wasm32-wasi -O3 -mexec-model=reactor -Wl,--gc-sections -Wl,--strip-all \
      -Wl,-z,stack-size=65536 "${exports[@]}" -Wl,--export=web_alloc -Wl,--export=web_free -Wl,--export=web_heap_in_use \
      "${objects[@]}" -o "$out/fcreplay.wasm"
  fi
  echo "web/dist/fcreplay.wasm: $(stat -c %s "$out/fcreplay.wasm") bytes," \
    "$(gzip -9c "$out/fcreplay.wasm" | wc -c) gzipped"
}

# The page in web/demo runs from its own folder: it gets a copy of the
# package and the demo songs.
demo() {
  mkdir -p web/demo/lib/src web/demo/lib/dist web/demo/music
  cp web/src/*.js web/demo/lib/src/
  cp "$out/fcreplay.wasm" web/demo/lib/dist/
  cp examples/music/dawnpatrol.fc examples/music/tidepool.smod web/demo/music/
}

# The native program and fcmake, for the reference renders.
native() {
  if [[ ! -x build/fcreplay ]]; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
    cmake -S . -B build -G Ninja -DFCREPLAY_WERROR=ON >/dev/null
    nice cmake --build build --target fcreplay
  fi
}

# The test tools of package-lock.json, installed once.
packages() {
  if [[ ! -d web/node_modules/playwright-core || web/package-lock.json -nt web/node_modules ]]; then
    (cd web && npm ci --no-audit --no-fund)
    touch web/node_modules
  fi
}

case "${1:-build}" in
  build)
    build
    demo
    ;;
  test)
    build
    demo
    native
    packages
    cd web
    node --test --test-concurrency=1 test/node.test.mjs test/browser.test.mjs
    ;;
  bench)
    build
    demo
    packages
    cd web
    node bench/bench.mjs
    ;;
  *)
    echo "usage: tools/web.sh [build|test|bench]" >&2
    exit 2
    ;;
esac
