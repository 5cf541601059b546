#!/usr/bin/env bash
# Installs fcreplay into a temporary prefix and checks the installation as an
# embedder meets it:
#   - the install manifest lists every installed file, among them the headers,
#     both libraries, fcreplay.pc and the CMake package files;
#   - the shared library has its SONAME, needs neither ALSA nor libsndfile and
#     exports the C and C++ APIs only;
#   - the static library holds no mutable global data of the engine (below);
#   - the C++ example (examples/embed) and the C example (examples/embed-c)
#     build and run against the installation: through CMake's find_package(fcreplay), shared and static,
#     and through pkg-config, with and without --static; all of them render
#     the same frames, and the same as the installed program.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() {
  echo "example-check: $*" >&2
  exit 1
}

# (Release without -Werror: GCC 12 gives false -Wrestrict warnings at -O3 on
# std::string code; the warnings-as-errors builds are the test builds.)
cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFCREPLAY_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/build"
cmake --install "$work/build" >/dev/null

# --- The install manifest: complete, and every file in it installed.
manifest="$work/build/install_manifest.txt"
[[ -f "$manifest" ]] || fail "no install manifest"
diff <(sort "$manifest") <(find "$prefix" \( -type f -o -type l \) | sort) >"$work/manifest.diff" ||
  fail "the install manifest and the installed files differ:$(echo; cat "$work/manifest.diff")"
static_lib=$(grep -m1 '/libfcreplay\.a$' "$manifest") || fail "libfcreplay.a not installed"
libdir=$(dirname "$static_lib")
for pattern in '/include/fcreplay/fcreplay\.h$' '/include/fcreplay/fcreplay\.hpp$' \
  "^$libdir/libfcreplay\.so$" "^$libdir/libfcreplay\.so\.[0-9]+$" \
  "^$libdir/libfcreplay\.so\.[0-9]+\.[0-9]+\.[0-9]+$" "^$libdir/pkgconfig/fcreplay\.pc$" \
  "^$libdir/cmake/fcreplay/fcreplayConfig\.cmake$" \
  "^$libdir/cmake/fcreplay/fcreplayConfigVersion\.cmake$" \
  "^$libdir/cmake/fcreplay/fcreplayTargets\.cmake$" '/bin/fcreplay$' '/man1/fcreplay\.1$'; do
  grep -Eq "$pattern" "$manifest" || fail "the install manifest has no entry matching $pattern"
done
"$prefix/bin/fcreplay" --version

# --- The music player plug-ins (built where their hosts' development packages
# are): installed into the prefix's plug-in folders, found there by the host,
# self-contained (the library linked in) and exporting only their entry points.
if pkg-config --exists gstreamer-1.0 gstreamer-audio-1.0; then
  gst=$libdir/gstreamer-1.0/libgstfcreplay.so
  grep -qx "$gst" "$manifest" || fail "the install manifest does not list $gst"
  GST_REGISTRY="$work/gst-registry.bin" GST_PLUGIN_PATH="$libdir/gstreamer-1.0" \
    gst-inspect-1.0 fcreplaydec >/dev/null || fail "GStreamer does not load the installed $gst"
  exported=$(nm -D --defined-only "$gst" | awk '$3 !~ /^gst_plugin_fcreplay_(get_desc|register)$/ { print $3 }')
  [[ -z $exported ]] || fail "$gst exports more than its entry points: $exported"
fi
if pkg-config --exists audacious; then
  aud=$libdir/audacious/Input/fcreplay.so
  grep -qx "$aud" "$manifest" || fail "the install manifest does not list $aud"
  exported=$(nm -D --defined-only "$aud" | awk '$2 != "V" { print $3 }')
  [[ $exported == aud_plugin_instance ]] ||
    fail "$aud exports more than its entry point (and the host's type information): $exported"
fi

if pkg-config --exists vlc-plugin; then
  vlc=$libdir/vlc/plugins/demux/libfcreplay_plugin.so
  grep -qx "$vlc" "$manifest" || fail "the install manifest does not list $vlc"
  exported=$(nm -D --defined-only "$vlc" | awk '$3 !~ /^vlc_entry__[0-9a-z_]+$/ { print $3 }')
  [[ -z $exported ]] || fail "$vlc exports more than its entry point: $exported"
fi

# --- The shared library.
so="$libdir/libfcreplay.so"
major=$(sed -n 's/^#define FCREPLAY_VERSION_MAJOR \([0-9]*\)$/\1/p' include/fcreplay/fcreplay.h)
readelf -d "$so" >"$work/dynamic.txt"
grep -q "Library soname: \[libfcreplay\.so\.$major\]" "$work/dynamic.txt" ||
  fail "the shared library's SONAME is not libfcreplay.so.$major"
ldd "$so" >"$work/ldd.txt"
if grep -Ei 'libasound|libsndfile|not found' "$work/ldd.txt"; then
  fail "the shared library needs more than the C++ runtime"
fi
# Exported: the C API (fcreplay_*), fcreplay::Player and the version calls,
# and the symbol version node.
nm -D -C --defined-only "$so" | cut -d' ' -f3- | sed 's/@.*//' |
  grep -Ev '^(fcreplay_[a-z0-9_]+|fcreplay::Player::(Player|~Player|[a-z][A-Za-z]*|operator=)\(.*|fcreplay::(version(String|Number)|renderModelName|probe|extensions)\(.*|FCREPLAY_[0-9]+)$' \
    >"$work/exports.txt" && fail "the shared library exports more than its API:$(echo; cat "$work/exports.txt")"

# --- No mutable global data in the static library.
# Every object in a writable data section (.data*, .bss*, .tdata*, .tbss*, and
# common symbols) counts, except:
#   .data.rel.ro*                 read-only after relocation (constant tables of
#                                 pointers, vtables, typeinfo)
#   vtables, VTTs, typeinfo       the compiler's type machinery
#   guard variables               a function-local static's "initialised" flag;
#                                 the static itself is checked on its own
#   DW.ref.__gxx_personality_v0   the exception-handling personality pointer
#   std::__ioinit and other std:: the standard library's own objects
# Names are matched in their mangled form and shown demangled (nm -C).
nm -f sysv "$static_lib" | awk -F'|' '
  { name = $1; class = $3; section = $7
    gsub(/ /, "", name); gsub(/ /, "", class); gsub(/ /, "", section) }
  class ~ /^[BbDdVvuC]$/ &&
  (section ~ /^\.(data|bss|tdata|tbss)(\.|$)/ || section == "*COM*") &&
  section !~ /^\.data\.rel\.ro/ &&
  name !~ /^(_ZGV|_ZTV|_ZTI|_ZTS|_ZTT|_ZTC|DW\.ref\.|_ZSt|_ZNSt|_ZNKSt|_ZZNSt|_ZZNKSt)/ \
  { print name }' | sort -u | c++filt >"$work/globals.txt"
if [[ -s "$work/globals.txt" ]]; then
  fail "the static library holds mutable global data:$(echo; cat "$work/globals.txt")"
fi

# --- The examples against the installation.
songs=(examples/music/tidepool.smod examples/music/dawnpatrol.fc)
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --exists --print-errors "fcreplay >= 0.1"
pkg-config --validate fcreplay
[[ " $(pkg-config --libs fcreplay) " == *" -lfcreplay "* ]] || fail "pkg-config --libs lacks -lfcreplay"
if [[ $(pkg-config --libs --static fcreplay) =~ asound|sndfile ]]; then
  fail "fcreplay.pc names ALSA or libsndfile"
fi

built=()
# CMake package: the C++ example, shared and static, and the C example.
cmake -S examples/embed -B "$work/embed" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build "$work/embed"
built+=("$work/embed/embed")
cmake -S examples/embed -B "$work/embed-static" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS=-Werror -DEMBED_STATIC=ON >/dev/null
cmake --build "$work/embed-static"
built+=("$work/embed-static/embed")
cmake -S examples/embed-c -B "$work/embed-c" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS=-Werror >/dev/null
cmake --build "$work/embed-c"
built+=("$work/embed-c/embed-c")

# pkg-config: the C++ example shared (at the compiler's default language
# level, and as C++17 with clang++ too), the C example shared and fully static.
# shellcheck disable=SC2046
c++ -Wall -Wextra -Werror examples/embed/main.cpp -o "$work/embed-pc" \
  $(pkg-config --cflags --libs fcreplay) -Wl,-rpath,"$libdir"
built+=("$work/embed-pc")
if command -v clang++ >/dev/null; then
  # shellcheck disable=SC2046
  clang++ -std=c++17 -Wall -Wextra -Werror examples/embed/main.cpp -o "$work/embed-clang17" \
    $(pkg-config --cflags --libs fcreplay) -Wl,-rpath,"$libdir"
  built+=("$work/embed-clang17")
fi
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -pedantic -Werror examples/embed-c/main.c -o "$work/embed-c-pc" \
  $(pkg-config --cflags --libs fcreplay) -Wl,-rpath,"$libdir"
built+=("$work/embed-c-pc")
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -pedantic -Werror -static examples/embed-c/main.c \
  -o "$work/embed-c-static" $(pkg-config --static --cflags --libs fcreplay)
built+=("$work/embed-c-static")

for exe in "$work/embed/embed" "$work/embed-c/embed-c" "$work/embed-pc" "$work/embed-c-pc"; do
  ldd "$exe" >"$work/ldd.txt"
  grep -q "libfcreplay\.so\.$major => $libdir/" "$work/ldd.txt" ||
    fail "$exe does not load the installed shared library"
done
for exe in "$work/embed-static/embed" "$work/embed-c-static"; do
  readelf -d "$exe" >"$work/dynamic.txt" || true # nothing for a static executable
  if grep -q 'libfcreplay' "$work/dynamic.txt"; then fail "$exe needs libfcreplay.so"; fi
done
if grep -q NEEDED "$work/dynamic.txt"; then fail "the static C example is not static"; fi

for song in "${songs[@]}"; do
  name=$(basename "$song")
  outputs=()
  for i in "${!built[@]}"; do
    exe=${built[$i]}
    out="$work/example$i-$name.wav"
    "$exe" "$song" "$out"
    outputs+=("$out")
  done
  for out in "${outputs[@]}"; do
    cmp "${outputs[0]}" "$out" || fail "$out differs from ${outputs[0]}"
  done
  # The installed program renders the same frames (its WAV header may differ).
  "$prefix/bin/fcreplay" -q -o "$work/program-$name.wav" "$song"
  cmp <(tail -c +45 "${outputs[0]}") <(tail -c +45 "$work/program-$name.wav") ||
    fail "the program's render of $song differs from the library's"
done

# A rate chosen by the embedder: the C++ and C examples at 48000 Hz
# render the same frames as the program with --rate 48000, and a rate out of
# range is refused.
rated=()
for exe in "$work/embed/embed" "$work/embed-c-static"; do
  out="$work/rate-$(basename "$exe").wav"
  "$exe" -r 48000 "${songs[0]}" "$out" 2
  rated+=("$out")
done
"$prefix/bin/fcreplay" -q -r 48000 -t 2 -o "$work/rate-program.wav" "${songs[0]}"
for out in "${rated[@]}"; do
  [[ $(stat -c %s "$out") == $((44 + 2 * 48000 * 4)) ]] || fail "$out is not 2 s at 48000 Hz"
  cmp <(tail -c +45 "$out") <(tail -c +45 "$work/rate-program.wav") ||
    fail "$out differs from the program's 48000 Hz render"
  [[ $(od -An -tu4 -j24 -N4 "$out" | tr -d ' ') == 48000 ]] || fail "$out's header is not 48000 Hz"
done
for run in "$work/embed/embed -r 7999" "$work/embed-c-static -r 192001"; do
  if $run "${songs[0]}" "$work/none.wav" 2>"$work/error.txt"; then
    fail "$run took a rate out of range"
  fi
  [[ -s "$work/error.txt" && ! -e "$work/none.wav" ]] || fail "$run: no message, or a file written"
  cat "$work/error.txt"
done

# Errors through each route.
printf 'not a module\n' >"$work/text.fc"
for run in "$work/embed/embed" "$work/embed-c-static"; do
  if $run "$work/text.fc" "$work/none.wav" 2>"$work/error.txt"; then
    fail "$run took a text file for a module"
  fi
  [[ -s "$work/error.txt" && ! -e "$work/none.wav" ]] || fail "$run: no message, or a file written"
  cat "$work/error.txt"
done
echo "example-check: the installed library, package files and examples work"
