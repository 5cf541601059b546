#!/usr/bin/env bash
# Draws doc/model-sonogram.png: the same four seconds of the FC14 demo song
# (from track step 2) rendered in the exact, a500 and a1200 models, one after
# the other, as one spectrogram (sox). Builds the program first.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target fcreplay

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
song=examples/music/dawnpatrol.fc
parts=()
for model in exact a500 a1200; do
  build/fcreplay -q -s 2 -t 4 --model "$model" -o "$work/$model.wav" "$song"
  # Short fades at both ends, so that the cuts draw no clicks.
  sox "$work/$model.wav" "$work/$model-faded.wav" fade 0.02 -0 0.02
  parts+=("$work/$model-faded.wav")
  [[ $model == a1200 ]] || parts+=("$work/gap.wav")
done
sox -n -r 44100 -c 2 -b 16 "$work/gap.wav" trim 0 0.3
sox "${parts[@]}" "$work/all.wav"
sox "$work/all.wav" -n remix 1-2 spectrogram -x 1200 -y 300 -z 110 \
  -t "Dawn Patrol from track step 2, 4 s in each model:   exact  |  a500  |  a1200" \
  -c "fcreplay --model" -o doc/model-sonogram.png
echo "Wrote doc/model-sonogram.png"
