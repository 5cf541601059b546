#!/usr/bin/python3
"""Checks a recording of DirectSound playback against the offline render of
the same module and length:
    captureCheck.py CAPTURE.raw REFERENCE.wav TOLERANCE

CAPTURE.raw is raw 16-bit little-endian stereo at 44100 Hz, recorded from the
sound server's null sink from before the program started until after it
ended; REFERENCE.wav is the offline render (44-byte header) of the time that
was asked with -t.

With the sound server at 44100 Hz, Wine's DirectSound passes the frames
through unchanged, so the recording holds the render's frames bit for bit,
except where a deadline was missed: Wine's driver drops the first part of the
sound while its stream connects (up to about a second on a busy machine),
and a late mixer pass leaves a gap or plays a stretch twice. A native client
(paplay) recorded the same way on the same machine gives the render whole,
so those gaps are Wine's timing, not the recorder's. The check therefore
finds every audible 10 ms block of the recording in the render, exactly, and
asks that
  - the recording is not silent and its level is the render's within 3 dB;
  - at least half of the render's sound is found in it frame for frame
    (a wrong or garbled sound matches nowhere);
  - the sound reaches the render's end: the last frame found lies within
    TOLERANCE seconds of the end of the render's sound (the program played
    for as long as asked);
  - from the first frame found to the end, at least 90 % of the render's
    sound is in the recording, in order.
Wine's DirectSound at the sound server's rate passes the frames through
unchanged, so finding them bit for bit says more than comparing envelopes
would: a song whose level is steady has an envelope that a few missed
deadlines dominate.
Prints the figures; exits 1 when the recording is silent, its level is wrong
or it is mostly not the render's sound; 2 when only the timing is off (the
end not reached, too much lost); 0 when every check passes.
"""
import array
import math
import sys

RATE = 44100
FRAMES_PER_BLOCK = 441  # 10 ms
AUDIBLE = 16.0          # RMS of a block that counts as sound
LOUD = 300              # a block with a sample this large is matched exactly


def samples(data):
    values = array.array("h")
    values.frombytes(data[: len(data) // 4 * 4])
    if sys.byteorder != "little":
        values.byteswap()
    return values


def block_rms(values, frame):
    part = values[2 * frame: 2 * (frame + FRAMES_PER_BLOCK)]
    return math.sqrt(sum(v * v for v in part) / len(part)) if part else 0.0


def envelope(values, first=0, count=None):
    frames = len(values) // 2
    if count is None:
        count = (frames - first) // FRAMES_PER_BLOCK
    return [block_rms(values, first + k * FRAMES_PER_BLOCK) for k in range(count)
            if first + (k + 1) * FRAMES_PER_BLOCK <= frames]


def audible_span(blocks):
    loud = [i for i, v in enumerate(blocks) if v > AUDIBLE]
    return (loud[0], loud[-1] + 1) if loud else (0, 0)


def rms(blocks):
    return math.sqrt(sum(v * v for v in blocks) / len(blocks)) if blocks else 0.0


def find_frames(haystack, needle, first, last):
    """The first frame in [first, last) where needle's bytes start, or -1."""
    start, end = max(first, 0) * 4, min(last * 4 + len(needle), len(haystack))
    at = haystack.find(needle, start, end)
    while at >= 0 and at % 4:
        at = haystack.find(needle, at + 1, end)
    return at // 4 if at >= 0 else -1


def match_blocks(cap_bytes, cap, ref_bytes):
    """(capture frame, render frame) of every loud capture block found in the
    render; each is looked for first just after where the previous one was
    found, so a phrase the song repeats is matched where it belongs."""
    matches = []
    ref_frames = len(ref_bytes) // 4
    for c in range(0, len(cap) // 2 - FRAMES_PER_BLOCK + 1, FRAMES_PER_BLOCK):
        if max(abs(v) for v in cap[2 * c: 2 * (c + FRAMES_PER_BLOCK)]) < LOUD:
            continue
        block = cap_bytes[4 * c: 4 * (c + FRAMES_PER_BLOCK)]
        r = -1
        if matches:
            pc, pr = matches[-1]
            expected = pr + (c - pc)
            r = find_frames(ref_bytes, block, expected - RATE // 10, expected + RATE)
        if r < 0:
            r = find_frames(ref_bytes, block, 0, ref_frames)
        if r >= 0:
            matches.append((c, r))
    return matches


def main():
    capture_path, reference_path, tolerance = sys.argv[1:4]
    tolerance = float(tolerance)
    cap_bytes = open(capture_path, "rb").read()
    cap_bytes = cap_bytes[: len(cap_bytes) // 4 * 4]
    ref_bytes = open(reference_path, "rb").read()[44:]
    ref_bytes = ref_bytes[: len(ref_bytes) // 4 * 4]
    cap, ref = samples(cap_bytes), samples(ref_bytes)
    cap_env, ref_env = envelope(cap), envelope(ref)
    failures = []
    hard = False

    cap_first, cap_end = audible_span(cap_env)
    ref_first, ref_end = audible_span(ref_env)
    cap_seconds = (cap_end - cap_first) / 100
    ref_seconds = (ref_end - ref_first) / 100
    if cap_end == 0:
        print("  the recording is silent")
        sys.exit(1)

    level_db = -999.0
    if rms(cap_env[cap_first:cap_end]) > 0 and rms(ref_env[ref_first:ref_end]) > 0:
        level_db = 20 * math.log10(rms(cap_env[cap_first:cap_end]) / rms(ref_env[ref_first:ref_end]))
    if abs(level_db) > 3:
        failures.append(f"level {level_db:+.1f} dB against the render")
        hard = True

    # Which of the render's loud frames the recording holds, exactly.
    matches = match_blocks(cap_bytes, cap, ref_bytes)
    ref_frames = len(ref) // 2
    loud_ref = bytearray(ref_frames)
    for k in range(ref_first, ref_end):
        if ref_env[k] > AUDIBLE:
            loud_ref[k * FRAMES_PER_BLOCK:(k + 1) * FRAMES_PER_BLOCK] = b"\1" * FRAMES_PER_BLOCK
    found = bytearray(ref_frames)
    backwards = 0
    for i, (c, r) in enumerate(matches):
        found[r:r + FRAMES_PER_BLOCK] = b"\1" * len(found[r:r + FRAMES_PER_BLOCK])
        if i and r < matches[i - 1][1]:
            backwards += 1

    def share(first, last):
        loud = sum(loud_ref[first:last])
        both = sum(1 for k in range(first, last) if loud_ref[k] and found[k])
        return both / loud if loud else 0.0

    whole = share(0, ref_frames)
    if whole < 0.5:
        failures.append(f"only {100 * whole:.0f} % of the render's sound is in the recording")
        hard = True
    first_found = min((r for _, r in matches), default=ref_frames)
    last_found = max((r + FRAMES_PER_BLOCK for _, r in matches), default=0)
    from_first = share(first_found, ref_frames)
    ref_end_frame = ref_end * FRAMES_PER_BLOCK
    if last_found < ref_end_frame - tolerance * RATE:
        failures.append(f"the sound stops {(ref_end_frame - last_found) / RATE:.2f} s before the render's end")
    if from_first < 0.9:
        failures.append(f"{100 * (1 - from_first):.0f} % of the render's sound after its first "
                        "found frame is missing")

    print(f"  sound {cap_seconds:.2f} s (render {ref_seconds:.2f} s), level {level_db:+.2f} dB; "
          f"render's sound found exactly: {100 * whole:.1f} %, "
          f"{100 * from_first:.1f} % from {first_found / RATE:.2f} s to the end, "
          f"last at {last_found / RATE:.2f} s of {ref_end_frame / RATE:.2f} s, "
          f"{backwards} steps back")
    for failure in failures:
        print(f"  FAIL: {failure}")
    sys.exit(0 if not failures else 1 if hard else 2)


if __name__ == "__main__":
    main()
