#!/usr/bin/env bash
# Pins the program's behaviour: a table of command lines, each run in a fresh
# scratch folder, whose exit status, standard output (hashed, and verbatim
# when it is short text), standard error (verbatim) and every file written or
# changed (hashed) are recorded.
#
# Use it around a change that must not change behaviour (moving the program's
# files into folders, taking long functions apart):
#   tools/pin-cli.sh record /tmp/pin.txt     # before: with the unchanged build
#   ... change, rebuild ...
#   tools/pin-cli.sh check /tmp/pin.txt      # after: names each difference
# `--bin PATH` (before the verb) runs another build's program; the default is
# build/fcreplay. `record` runs the table twice and refuses a line whose two
# runs differ, so that what is pinned does not depend on timing or chance.
# `check` exits 1 when any line differs, 0 when all match.
#
# The recorded results are not kept in the repository: they describe the
# program of one moment, and a change that is meant to alter behaviour (a new
# message, a new option) would leave them stale. Record afresh, from the
# build of the commit you start from, just before the change you want to pin
# (the move of src/cli into rooms records its pin after the option and message
# changes before it are merged, then checks it after every step). Add a line to
# the table for each new option or message before you record.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
bin=$src/build/fcreplay

usage() {
  echo "usage: tools/pin-cli.sh [--bin PROGRAM] record|check RESULTS" >&2
  exit 2
}
[[ ${1:-} == --bin ]] && { bin=$(realpath "$2"); shift 2; }
[[ $# -eq 2 && ($1 == record || $1 == check) ]] || usage
verb=$1 results=$2
[[ -x $bin ]] || { echo "pin-cli: no program at $bin (build it first)" >&2; exit 1; }

# The table: a name, then the command line after the program's name, as the
# shell reads it (redirections from standard input allowed). Every line runs
# in a scratch folder holding the fixtures that setup() makes. Renders are
# kept short (-t) where the length adds nothing; -q wherever progress would
# vary with the machine's speed. A name ending in "~" records its files by
# size alone: the encoder behind it (libsndfile's Ogg, Opus and MP3) makes
# different bytes on every run.
read -r -d '' table <<'TABLE' || true
wav16           -q -t 4 -o out.wav d.fc
wav24           -q -t 4 --bits 24 -o out.wav d.fc
wav32f          -q -t 4 --bits 32f -o out.wav t.smod
noext           -q -t 2 -o out d.fc
flac16          -q -t 4 -o out.flac d.fc
flac24          -q -t 4 --bits 24 --flac-level 8 -o out.flac t.smod
ogg~             -q -t 4 --ogg-quality 3 -o out.ogg d.fc
mp3~             -q -t 4 --mp3-bitrate 128 -o out.mp3 d.fc
opus48k~         -q -t 4 -r 48000 -o out.opus d.fc
opus44k         -q -t 4 -o out.opus d.fc
raw-stdout      -q -o - -l 2 d.fc
raw-smod        -q -o - -l 2 t.smod
rate11025       -q -t 3 -r 11025 -o out.wav d.fc
rate-bad        -q -r 7999 -o out.wav d.fc
a500-led        -q -t 3 --model a500 --led -o out.wav d.fc
a1200           -q -t 3 --model A1200 -o out.flac t.smod
led-exact       -q --led -o out.wav d.fc
mix-settings    -q -t 3 -m 1,3 --stereo 40 -v 150 --fade 1.5 -o out.wav d.fc
solo            -q -t 3 --solo 2-3 -o - d.fc
start-step      -q -t 3 -s 2 -o out.wav d.fc
start-bad       -q -s 9999 -o out.wav d.fc
seek            -q -t 3 --seek 0:05 -o out.wav t.smod
seek-past       -q --seek 30:00 -o out.wav d.fc
seek-and-start  -q --seek 5 -s 1 -o out.wav d.fc
time-hms        -q -t 0:00:03 -o out.wav d.fc
time-hms-bad    -q -t 1:5:00 -o out.wav d.fc
seek-hour       -q -t 1 --seek 1:00:05 -o out.wav d.fc
opus22k         -q -t 2 -r 22050 -o out.opus d.fc
solo-and-mute   -q --solo 2 -m 1 -o out.wav d.fc
idle-flac-level -t 1 --flac-level 5 -o out.wav d.fc
idle-ogg-dump   --ogg-quality 3 --dump d.fc
idle-mp3-info   --mp3-bitrate 128 --info d.fc
idle-fade       -t 1 --fade 3 -o out.wav d.fc
idle-quiet      -q -t 1 --flac-level 5 -o out.wav d.fc
stems-wav       -q -t 3 --stems -o out.wav d.fc
stems-flac24    -q -t 3 --stems --bits 24 --model a500 -o out.flac t.smod
stems-raw       -q --stems -o - d.fc
stems-noout     -q --stems d.fc
stems-exists    -q -t 1 --stems -o out.wav d.fc; -q -t 1 --stems -o out.wav d.fc
loop-wav        -q --loop-file -o out.wav d.fc
loop-flac       -q --loop-file -o out.flac t.smod
loop-ogg        -q --loop-file -o out.ogg d.fc
loop-with-t     -q --loop-file -t 3 -o out.wav d.fc
normalize       -q -t 6 --normalize -16 -o out.wav d.fc
normalize-rg    -q -t 6 --normalize -23.5 --replaygain -o out.flac t.smod
replaygain-ogg  -q -t 6 --replaygain -o out.ogg d.fc
replaygain-wav  -q -t 6 --replaygain -o out.wav d.fc
normalize-v     -q --normalize -16 -v 50 -o out.wav d.fc
normalize-range -q --normalize -2 -o out.wav d.fc
samples         -q --samples snd d.fc
samples-smod    -q --samples snd t.smod
samples-again   -q --samples snd d.fc; -q --samples snd d.fc; -q -f --samples snd t.smod
dump            -q --dump d.fc
dump-file       -q --dump -o d.txt t.smod
dump-kept       -q --dump -o existing.wav d.fc
build           -q --build d.fc.txt -o built.fc
build-stdin     -q --build - -o - < t.smod.txt
build-error     -q --build broken.txt -o built.fc
roundtrip       -q --dump -o rt.txt d.fc; -q --build rt.txt -o rt.fc
info            -q --info d.fc t.smod
info-damaged    -q --info short.fc
json            -q --info --json d.fc t.smod
json-one        -q --json --info -r 48000 --model a500 t.smod
info-dump       -q --info --dump d.fc
trace-stdout    -q -t 1 --trace -o out.wav d.fc
trace-file      -q -t 2 --trace=trace.txt -o out.wav t.smod
trace-info      -q --info --trace=trace.txt d.fc
batch-j1        -q -j 1 -o dir/ d.fc t.smod short.fc junk.fc missing.fc
batch-j2        -q -j 2 -t 3 -o dir/ d.fc t.smod junk.fc
batch-flac      -q -j 2 -t 3 --format flac --stems -o dir/ d.fc t.smod
batch-same-name -q -j 1 -t 2 -o dir/ d.fc sub/d.fc
batch-exists    -q -j 1 -t 2 -o dir/ d.fc; -q -j 1 -t 2 -o dir/ d.fc t.smod
batch-n         -q -j 1 -t 2 -o dir/ d.fc; -q -j 1 -t 3 -n -o dir/ d.fc t.smod
batch-f         -q -j 1 -t 2 -o dir/ d.fc; -q -j 2 -t 3 -f -o dir/ d.fc t.smod
batch-normalize -q -j 2 -t 4 --normalize -20 -o dir/ d.fc t.smod
batch-loop      -q -j 1 --loop-file --format ogg -o dir/ d.fc
batch-existing-dir -q -j 1 -t 2 -o existing-dir d.fc
batch-stems-meet -q -j 1 -t 2 --stems -o dir/ d.fc d.ch1.fc
batch-stems-same -q -j 1 -t 2 --stems -o dir/ d.fc sub/d.fc
batch-stems-n   -q -j 1 -t 2 --stems -n -o stemdir/ d.fc t.smod
stems-n         -q -t 1 --stems -n -o stemdir/d.wav d.fc
format-single   -q --format flac -o out.wav d.fc
n-and-f         -q -n -f -o out.wav d.fc
exists          -q -t 1 -o existing.wav d.fc
exists-f        -q -t 1 -f -o existing.wav d.fc
exists-n        -q -t 1 -n -o existing.wav d.fc
self-output     -q -t 1 -f -o self.wav d.fc
folder-output   -q -t 1 -f -o existing-dir/. d.fc
dangling        -q -t 1 -f -o dangling.wav d.fc
fifo-flac       -q -t 1 -f -o fifo.flac d.fc
playlist        -q -t 1 -o out.wav list.m3u
playlist-batch  -q -j 1 -t 1 -o dir/ list.m3u
playlist-pls    -q -j 1 -t 1 -o dir/ list.pls
playlist-info   -q --info list.m3u
playlist-missing -q -t 1 -o out.wav nolist.m3u
strict          -q --strict -t 1 -o out.wav short.fc
lenient         -q -t 1 -o out.wav short.fc
junk            -q -t 1 -o out.wav junk.fc
missing         -q -t 1 -o out.wav missing.fc
stdin-render    -q -t 2 -o out.wav - < d.fc
stdin-info      -q --info - < t.smod
stdin-dump      -q --dump - < d.fc
stdin-empty     -q -t 1 -o out.wav - < /dev/null
not-quiet       -t 1 -o out.wav d.fc
not-quiet-raw   -t 1 -o - d.fc
double-dash     -q -t 1 -o out.wav -- -odd.fc
unknown-option  --bogus d.fc
missing-value   -o
bad-seconds     -q -t abc -o out.wav d.fc
bad-mute        -q -m 5 -o out.wav d.fc
bad-volume      -q -v 401 -o out.wav d.fc
bad-bits        -q --bits 32f -o out.ogg d.fc
bad-model       -q --model a600 -o out.wav d.fc
bad-jobs        -q -j 0 -o dir/ d.fc
bad-flac-level  -q --flac-level 9 -o out.flac d.fc
bad-mp3-bitrate -q --mp3-bitrate 100 -o out.mp3 d.fc
bad-normalize   -q --normalize -80 -o out.wav d.fc
combo-dump-build -q --dump --build d.fc
combo-dump-info -q --dump --info d.fc
combo-build-json -q --build --json d.fc
combo-dump-devices -q -d help --dump d.fc
combo-n-stdout  -q -n -o - d.fc
combo-n-dump    -q -n --dump -o x.txt d.fc
combo-info-output -q --info -o out.wav d.fc
combo-json-output -q --json -o out.wav d.fc
combo-build-noout -q --build d.fc
combo-trace-play -q --trace d.fc
combo-trace-dump -q --trace --dump -o x.txt d.fc
combo-trace-stdout -q --trace=- -o - d.fc
combo-normalize-play -q --normalize -16 d.fc
combo-replaygain-play -q --replaygain d.fc
combo-loop-play -q --loop-file d.fc
combo-loop-raw  -q --loop-file -o - d.fc
combo-loop-mp3  -q --loop-file -o out.mp3 d.fc
combo-bits-play -q --bits 24 d.fc
combo-bits-flac32f -q --bits 32f -o out.flac d.fc
combo-unknown-ext -q -o out.xyz d.fc
combo-first-1   -q --dump --build --info -n -f d.fc
combo-first-2   -q -n -f --info -o out.wav d.fc
combo-first-3   -q --solo 1 -m 2 --dump --build d.fc
combo-first-4   -q --led --bits 24 d.fc
combo-first-5   -q --normalize -16 -v 50 --loop-file d.fc
combo-first-6   -q --replaygain --loop-file -o out.wav d.fc
combo-first-7   -q --stems --led --bits 24 d.fc
combo-first-8   -q --bits 24 --led -o out.ogg d.fc
combo-first-9   -q --trace=- --normalize -16 -o - d.fc
idle-all        -t 1 --fade 3 --ogg-quality 2 --mp3-bitrate 128 -o out.flac d.fc
idle-dump-flac  --flac-level 3 --dump d.fc
parse-ambiguous --s d.fc
parse-ambiguous-loop --loop 2 d.fc
parse-trace-empty --trace= d.fc
parse-flag-value --quiet=1 d.fc
parse-cluster-missing -qt
parse-unknown-short -Z d.fc
parse-long-missing --seconds
parse-long-attached -q --seconds=1 -o out.wav d.fc
parse-cluster-value -qft1 -o out.wav d.fc
parse-abbrev    -q --sec 1 --out=out.wav d.fc
parse-abbrev-info --in d.fc
parse-abbrev-help --he
parse-empty-output -q -o ''
parse-empty-samples -q --samples= d.fc
parse-empty-device -q -d '' d.fc
parse-bad-format -q -o out.wav --format=xx d.fc
parse-lenient   -q --lenient -t 1 -o out.wav d.fc
parse-model-case -q --model=A500 --led -t 1 -o out.wav - < d.fc
parse-trace-twice -q --trace=x --trace=- --dump d.fc
parse-options-after -q d.fc -t 1 -o out.wav
parse-dash-then -q -t 1 -o out.wav -- -odd.fc --bogus
parse-mute-twice -q -t 1 -m 1 -m 2-3 -o - d.fc
parse-bad-values -q --stereo 101 d.fc; -q -l 0 d.fc; -q --seek x d.fc; -q --fade 1:5 d.fc; -q -s x d.fc; -q --ogg-quality 11 d.fc; -q --bits 8 d.fc; -q -j x d.fc; -q --solo 0 d.fc; -q -m 3-2 d.fc
parse-normalize-forms -q --normalize -16. d.fc; -q --normalize -.5 d.fc; -q --normalize 16 d.fc; -q --normalize -1.2.3 d.fc; -q -t 1 --normalize -70 -o out.wav d.fc
parse-empty-arg -q -t 1 -o out.wav ''
no-module
help            -h
help-long       --help
version         -V
TABLE

# The fixtures every line finds in its scratch folder.
setup() {
  cp "$src/examples/music/dawnpatrol.fc" d.fc
  cp "$src/examples/music/tidepool.smod" t.smod
  cp "$src/examples/music/dawnpatrol.fc.txt" d.fc.txt
  cp "$src/examples/music/tidepool.smod.txt" t.smod.txt
  cp d.fc ./-odd.fc
  mkdir sub existing-dir stemdir
  cp d.fc d.ch1.fc
  printf 'kept\n' >stemdir/d.ch2.wav
  cp t.smod sub/d.fc
  head -c 3000 d.fc >short.fc
  printf 'not a module at all\n' >junk.fc
  printf 'format fc14\nthis line is not text of a module\n' >broken.txt
  printf 'kept\n' >existing.wav
  ln -s nowhere/missing.wav dangling.wav
  ln -s d.fc self.wav
  mkfifo fifo.flac
  printf '#EXTM3U\n# a comment\nd.fc\nmissing.fc\nhttp://example.org/x.fc\njunk.fc\nsub/d.fc\nother.m3u\nt.smod\n' \
    >list.m3u
  printf '[playlist]\nFile1=t.smod\nTitle1=tide\nFile2=missing.fc\nFile3=d.fc\nNumberOfEntries=3\n' \
    >list.pls
}

# Runs one table line in a new scratch folder and prints its results, one
# "NAME FIELD VALUE" line each. Several runs of the program in one line are
# separated by ";" and numbered (#1, #2).
runLine() {
  local name=$1 commands=$2 scratch run=0 before
  scratch=$(mktemp -d)
  (
    cd "$scratch"
    setup
    before=$(find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
    IFS=';' read -r -a parts <<<"$commands"
    ((${#parts[@]})) || parts=("") # a line of no arguments runs the program bare
    for part in "${parts[@]}"; do
      run=$((run + 1))
      local tag=$name
      ((${#parts[@]} > 1)) && tag="$name#$run"
      local status=0
      # shellcheck disable=SC2086 # the line's words are the program's arguments
      eval "env -u FCREPLAY_DEVICE LC_ALL=C \"\$bin\" $part" >"$scratch.out" 2>"$scratch.err" \
        </dev/null || status=$?
      echo "$tag exit $status"
      echo "$tag stdout $(sha256sum <"$scratch.out" | cut -c1-64) $(stat -c %s "$scratch.out")"
      # Short text (help, details, JSON, dumps of a page) is kept verbatim too,
      # so that a difference can be read.
      if (($(stat -c %s "$scratch.out") <= 16384)) && tr -d '\000' <"$scratch.out" | cmp -s - "$scratch.out"; then
        sed -e "s|$scratch|<scratch>|g" -e "s|$bin|<program>|g" -e "s/^/$tag stdout| /" "$scratch.out"
      fi
      sed -e "s|$scratch|<scratch>|g" -e "s|$bin|<program>|g" -e "s|^|$tag stderr |" "$scratch.err"
    done
    # Every regular file that is new or changed, by its path and contents.
    find . -type f -print0 | sort -z | xargs -0 -r sha256sum |
      { grep -vxF -f <(printf '%s\n' "$before") || true; } |
      while read -r hash path; do
        if [[ $name == *~ ]]; then
          echo "$name file ${path#./} size $(stat -c %s "$path")"
        else
          echo "$name file ${path#./} $hash"
        fi
      done
  )
  rm -rf "$scratch" "$scratch.out" "$scratch.err"
}

runTable() {
  while read -r name commands; do
    [[ -z $name ]] && continue
    runLine "$name" "$commands"
  done <<<"$table"
}

new=$(mktemp)
trap 'rm -f "$new" "$new.2"' EXIT
runTable >"$new"
if [[ $verb == record ]]; then
  runTable >"$new.2"
  if ! diff "$new" "$new.2" >/dev/null; then
    echo "pin-cli: these lines differ between two runs; make them deterministic:" >&2
    diff "$new" "$new.2" | grep '^[<>]' | cut -d' ' -f2 | sort -u >&2
    exit 1
  fi
  { echo "# fcreplay pin: $("$bin" -V 2>&1 | head -1), $(git -C "$src" rev-parse --short HEAD)"; cat "$new"; } \
    >"$results"
  echo "pin-cli: $(cut -d" " -f1 "$new" | sed "s/#.*//" | sort -u | wc -l) lines recorded in $results"
  exit 0
fi

[[ -r $results ]] || { echo "pin-cli: cannot read $results" >&2; exit 1; }
old=$(grep -v '^#' "$results")
names=$( (printf '%s\n' "$old"; cat "$new") | cut -d' ' -f1 | sed 's/#.*//' | sort -u)
differ=0
for n in $names; do
  a=$(printf '%s\n' "$old" | grep -E "^$n(#[0-9]+)? " || true)
  b=$(grep -E "^$n(#[0-9]+)? " "$new" || true)
  [[ $a == "$b" ]] && continue
  differ=$((differ + 1))
  echo "== $n differs in: $(diff <(printf '%s\n' "$a") <(printf '%s\n' "$b") | grep '^[<>]' |
    cut -d' ' -f3 | sort -u | tr '\n' ' ')"
  diff <(printf '%s\n' "$a") <(printf '%s\n' "$b") | grep '^[<>]' | sed 's/^/   /' || true
done
total=$(printf '%s\n' "$names" | grep -c .)
if ((differ)); then
  echo "pin-cli: $differ of $total lines differ"
  exit 1
fi
echo "pin-cli: all $total lines match"
