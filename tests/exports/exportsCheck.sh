#!/usr/bin/env bash
# Compares what the shared library exports with what the two public headers
# declare: every function of the C header (fcreplay_*) and every function of
# namespace fcreplay and of fcreplay::Player in the C++ header, by name, and
# nothing more (the version node aside).
#   exportsCheck.sh LIBRARY INCLUDE_DIR
set -euo pipefail
lib=$1 include=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

nm -D -C --defined-only "$lib" | cut -d' ' -f3- | sed 's/@.*//' | grep -v '^FCREPLAY_[0-9]*$' |
  sed -E 's/\(.*//' | sort -u >"$work/exported"

{
  # C: the function names of declarations that start at the beginning of a
  # line.
  sed 's|/\*.*||' "$include/fcreplay.h" | grep -E '^[a-z]' | grep -oE 'fcreplay_[a-z0-9_]+\(' |
    tr -d '('
  # C++: free functions of the namespace (declared at the start of a line)...
  sed 's|//.*||' "$include/fcreplay.hpp" | grep -E '^[A-Za-z]' | grep -v '^inline' |
    grep -oE '[a-z][A-Za-z]*\(' | head -n 1000 | tr -d '(' | sed 's/^/fcreplay::/'
  # ...and Player's calls, constructors, destructor and assignments that are
  # neither deleted nor defined in the header.
  sed 's|//.*||' "$include/fcreplay.hpp" | sed -n '/^class Player {/,/^};/p' |
    grep -v '= delete' | grep -v '{' | grep -oE '(~?Player|operator=|[a-z][A-Za-z]*)\(' |
    tr -d '(' | sed 's/^/fcreplay::Player::/'
} | sort -u >"$work/declared"

if ! diff "$work/declared" "$work/exported" >"$work/diff"; then
  echo "declared (<) and exported (>) differ:" >&2
  cat "$work/diff" >&2
  exit 1
fi
echo "exports: $(wc -l <"$work/exported") names, as declared"
