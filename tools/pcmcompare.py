#!/usr/bin/env python3
"""Compares a recording of played sound with the offline render of the same.

Usage: pcmcompare.py [--lead-in FRAMES] [--gap FRAMES] RENDER CAPTURE

Both files hold signed 16-bit little-endian stereo PCM at 44100 Hz: raw, or
WAV (a RIFF header is skipped). The capture is the sound server's monitor,
recorded from before the player started until after it ended, so the render
is expected somewhere inside it, preceded and followed by silence.

Checks, each reported on its own line:
  - the render is found in the capture (aligned on a stretch of sound);
  - frame for frame the capture equals the render, except for at most
    --lead-in frames at the very start (default 0);
  - the capture holds silence before and after the render;
  - no silent gap of --gap frames or more (default 441, 10 ms) lies inside
    the music where the render is not silent.
Exit status 0 when every check passes, 1 otherwise, 2 on bad input.
"""

import argparse
import sys
from array import array

FRAME = 4  # bytes: two signed 16-bit samples


def read_pcm(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"RIFF" and data[8:12] == b"WAVE":
        at = 12
        while at + 8 <= len(data):
            chunk, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
            if chunk == b"data":
                # A recorder stopped by a signal may leave the size unset.
                end = at + 8 + size if 0 < size <= len(data) - at - 8 else len(data)
                data = data[at + 8:end]
                break
            at += 8 + size + (size & 1)
        else:
            raise ValueError(f"{path}: WAV file without a data chunk")
    data = data[: len(data) - len(data) % FRAME]
    frames = array("I")
    frames.frombytes(data)
    if sys.byteorder != "little":
        frames.byteswap()
    return data, frames


def find_frame_aligned(haystack, needle, start=0):
    at = haystack.find(needle, start)
    while at >= 0 and at % FRAME:
        at = haystack.find(needle, at + 1)
    return -1 if at < 0 else at // FRAME


def silent_runs(frames, begin, end, shortest):
    """Runs of all-zero frames in frames[begin:end] at least `shortest` long."""
    runs, run_start = [], None
    for i in range(begin, end):
        if frames[i] == 0:
            if run_start is None:
                run_start = i
        elif run_start is not None:
            if i - run_start >= shortest:
                runs.append((run_start, i))
            run_start = None
    if run_start is not None and end - run_start >= shortest:
        runs.append((run_start, end))
    return runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lead-in", type=int, default=0,
                        help="frames at the start of the render allowed to differ or be missing")
    parser.add_argument("--gap", type=int, default=441,
                        help="shortest silent run inside the music that counts as a gap")
    parser.add_argument("render")
    parser.add_argument("capture")
    args = parser.parse_args()
    try:
        render_bytes, render = read_pcm(args.render)
        capture_bytes, capture = read_pcm(args.capture)
    except (OSError, ValueError) as e:
        print(f"pcmcompare: {e}", file=sys.stderr)
        return 2
    n, m = len(render), len(capture)
    first_sound = next((i for i in range(n) if render[i] != 0), None)
    if first_sound is None:
        print("pcmcompare: the render is silent; nothing to compare", file=sys.stderr)
        return 2

    # Alignment: a 100 ms stretch of the render, from its first sound on, is
    # looked up in the capture; if the start is damaged, later stretches are
    # tried.
    window = min(4410, n - first_sound)
    offset = None
    for start in range(first_sound, n - window + 1, window):
        at = find_frame_aligned(capture_bytes, render_bytes[start * FRAME:(start + window) * FRAME])
        if at >= 0:
            offset = at - start  # capture frame = render frame + offset
            break
    if offset is None:
        print("FAIL alignment: no 100 ms stretch of the render occurs in the capture")
        return 1

    ok = True
    print(f"capture: {m} frames; render: {n} frames, found at capture frame {offset}")
    # Frame for frame. Render frames the capture does not hold count as
    # different.
    different = [i for i in range(n)
                 if not (0 <= i + offset < m and capture[i + offset] == render[i])]
    lead = 0
    while lead < len(different) and different[lead] == lead:
        lead += 1
    rest = different[lead:]
    if not rest:
        print(f"PASS equal: all {n - lead} frames after a lead-in of {lead} frames"
              f" (allowed {args.lead_in})")
        if lead > args.lead_in:
            print(f"FAIL lead-in: {lead} frames at the start differ or are missing")
            ok = False
    else:
        print(f"FAIL equal: {len(different)} of {n} frames differ or are missing;"
              f" lead-in {lead}, then first at render frame {rest[0]}"
              f" ({rest[0] / 44100:.3f} s), last at {rest[-1]}")
        ok = False

    # Silence around the music: before the player started and after it ended.
    noise_before = sum(1 for i in range(max(offset, 0)) if capture[i] != 0)
    noise_after = sum(1 for i in range(max(offset + n, 0), m) if capture[i] != 0)
    if noise_before or noise_after:
        print(f"FAIL silence: {noise_before} sounding frames before the music,"
              f" {noise_after} after it")
        ok = False
    else:
        print(f"PASS silence: {max(offset, 0)} silent frames before the music,"
              f" {max(m - offset - n, 0)} after it")
    if offset + n > m:
        print(f"FAIL length: the capture ends {offset + n - m} frames before the music does")
        ok = False

    # Gaps: silent runs in the capture where the render sounds.
    gaps = [(a, b) for a, b in silent_runs(capture, max(offset + first_sound, 0),
                                           min(offset + n, m), args.gap)
            if any(render[i - offset] != 0 for i in range(a, b))]
    if gaps:
        shown = ", ".join(f"{(a - offset) / 44100:.3f} s ({b - a} frames)" for a, b in gaps[:5])
        print(f"FAIL gaps: {len(gaps)} silent gaps inside the music: {shown}")
        ok = False
    else:
        print(f"PASS gaps: no silent gap of {args.gap} frames or more inside the music")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
