#!/usr/bin/env python3
"""Rendering from Python against the C API: 10 minutes of song in
4096-frame blocks, best of several rounds each, in each model. The rounds of
the two alternate, and each counts the processor time of its thread, so
that the machine's other work weighs on both alike.

    bench.py CRENDER [MODULE] [--seconds 600] [--rounds 9] [--block 4096]

CRENDER is the C side, python/bench/crender.c built against the library
(tools/python.sh bench builds it). Prints the times and Python's cost over
the C API's; the goal is at most 10 %.
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

import fcreplay


def python_render(module: str, model: str, frames: int, dtype: type, into: bool,
                  block: int) -> float:
    with fcreplay.Player(module, model=model, repeat_count=-1) as player:
        out = np.empty((block, 2), dtype)
        start = time.thread_time()
        done = 0
        if into:
            while done < frames:
                want = min(block, frames - done)
                done += player.render_into(out if want == block else out[:want])
        else:
            while done < frames:
                done += len(player.render(min(block, frames - done), dtype))
        return time.thread_time() - start


def main() -> int:
    root = Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("crender")
    parser.add_argument("module", nargs="?", default=str(root / "examples/music/dawnpatrol.fc"))
    parser.add_argument("--seconds", type=int, default=600)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--block", type=int, default=4096, help="frames a call")
    args = parser.parse_args()
    frames = args.seconds * 44100
    print(f"{Path(args.module).name}: {args.seconds} s of song in {args.block}-frame blocks, "
          f"best of {args.rounds}")
    print(f"{'model':7} {'samples':8} {'C API':>9} {'render()':>9} {'':>7} "
          f"{'render_into()':>13} {'':>7}")
    worst = worst_into = 0.0
    for model in fcreplay.MODELS:
        for dtype in (np.int16, np.float32):
            name = np.dtype(dtype).name
            c = py = into = float("inf")
            for _ in range(args.rounds):
                c = min(c, float(subprocess.run(
                    [args.crender, args.module, model, str(args.seconds), "1", name,
                     str(args.block)],
                    check=True, capture_output=True, text=True).stdout))
                py = min(py, python_render(args.module, model, frames, dtype, False,
                                           args.block))
                into = min(into, python_render(args.module, model, frames, dtype, True,
                                               args.block))
            worst = max(worst, py / c - 1)
            worst_into = max(worst_into, into / c - 1)
            print(f"{model:7} {name:8} {c:8.3f}s {py:8.3f}s {100 * (py / c - 1):+6.1f}% "
                  f"{into:12.3f}s {100 * (into / c - 1):+6.1f}%")
    print(f"Over the C API Python's render() costs at most {100 * worst:+.1f}%, render_into() "
          f"{100 * worst_into:+.1f}% (goal: +10%)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
