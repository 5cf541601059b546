#!/usr/bin/python3
"""Checks a recording of DirectSound playback against the offline render of
the same module and length:
    captureCheck.py CAPTURE.raw REFERENCE.wav TOLERANCE

CAPTURE.raw is raw 16-bit little-endian stereo at 44100 Hz, recorded from the
sound server's null sink from before the program started until after it
ended; REFERENCE.wav is the offline render (44-byte header) of the time that
was asked with -t. Wine's DirectSound mixes and resamples, so the two are not
bit-exact. The check asks that
  - the recording's sound lasts as long as the render's: the span from its
    first to its last audible 10 ms block differs from the render's by at
    most TOLERANCE seconds;
  - it is not silent, and over that span its level is the render's within
    3 dB;
  - its envelope (RMS in 10 ms blocks) follows the render's: taken one
    second at a time, each second aligned on its own within 0.5 s, the median
    correlation is at least 0.9. A second at a time, because a sound server
    that misses a deadline under load shifts everything after the gap; a
    wrong or garbled sound correlates badly in most seconds.
Prints the figures; exits 1 when the recording is silent or its level is
wrong, 2 when only its length or its envelope is off (the timing of Wine's
mixer and of a busy machine can do that), 0 when every check passes.
"""
import array
import math
import sys

FRAMES_PER_BLOCK = 441  # 10 ms
AUDIBLE = 16.0          # RMS of a block that counts as sound


def samples(data):
    values = array.array("h")
    values.frombytes(data[: len(data) // 4 * 4])
    if sys.byteorder != "little":
        values.byteswap()
    return values


def envelope(values):
    blocks = []
    for start in range(0, len(values) // 2 - FRAMES_PER_BLOCK + 1, FRAMES_PER_BLOCK):
        part = values[2 * start: 2 * (start + FRAMES_PER_BLOCK)]
        blocks.append(math.sqrt(sum(v * v for v in part) / len(part)))
    return blocks


def audible_span(blocks):
    loud = [i for i, v in enumerate(blocks) if v > AUDIBLE]
    return (loud[0], loud[-1] + 1) if loud else (0, 0)


def pearson(a, b):
    n = min(len(a), len(b))
    if n < 2:
        return 0.0
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    return sab / math.sqrt(saa * sbb) if saa > 0 and sbb > 0 else 0.0


def rms(blocks):
    return math.sqrt(sum(v * v for v in blocks) / len(blocks)) if blocks else 0.0


def main():
    capture_path, reference_path, tolerance = sys.argv[1:4]
    tolerance = float(tolerance)
    cap = envelope(samples(open(capture_path, "rb").read()))
    ref = envelope(samples(open(reference_path, "rb").read()[44:]))
    failures = []
    hard = False

    cap_first, cap_end = audible_span(cap)
    ref_first, ref_end = audible_span(ref)
    cap_seconds = (cap_end - cap_first) / 100
    ref_seconds = (ref_end - ref_first) / 100
    if cap_end == 0:
        failures.append("the recording is silent")
        hard = True
    elif abs(cap_seconds - ref_seconds) > tolerance:
        failures.append(f"sound lasts {cap_seconds:.2f} s, the render's {ref_seconds:.2f} s")

    ref_part = ref[ref_first:ref_end]
    offset = cap_first - ref_first

    def best_alignment(part, base):
        best_shift, best_r = 0, -1.0
        for shift in range(-50, 51):
            start = offset + base + shift
            if start < 0:
                continue
            r = pearson(cap[start:start + len(part)], part)
            if r > best_r:
                best_shift, best_r = shift, r
        return best_shift, best_r

    whole_shift, whole_r = best_alignment(ref_part, 0)
    start = max(offset + whole_shift, 0)
    level_db = -999.0
    if rms(cap[start:start + len(ref_part)]) > 0 and rms(ref_part) > 0:
        level_db = 20 * math.log10(rms(cap[start:start + len(ref_part)]) / rms(ref_part))
    if cap_end != 0 and abs(level_db) > 3:
        failures.append(f"level {level_db:+.1f} dB against the render")
        hard = True
    seconds = [best_alignment(ref_part[i:i + 100], i)[1]
               for i in range(0, len(ref_part) - 99, 100)]
    best_r = sorted(seconds)[len(seconds) // 2] if seconds else whole_r
    if best_r < 0.9:
        failures.append(f"envelope correlation {best_r:.3f} < 0.9 (median of the seconds)")

    print(f"  sound {cap_seconds:.2f} s (render {ref_seconds:.2f} s), "
          f"envelope correlation {best_r:.3f} by the second ({whole_r:.3f} whole), level {level_db:+.2f} dB")
    for failure in failures:
        print(f"  FAIL: {failure}")
    sys.exit(0 if not failures else 1 if hard else 2)


if __name__ == "__main__":
    main()
