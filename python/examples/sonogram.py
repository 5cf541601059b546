#!/usr/bin/env python3
"""Draws a module's spectrogram into a PNG with scipy and matplotlib: the
song's left and right sides over time, in decibels.

    sonogram.py MODULE OUT.png [--model exact|a500|a1200] [--seconds S]
"""

import argparse
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # files only, no window
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import scipy.signal  # noqa: E402

import fcreplay  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module")
    parser.add_argument("out")
    parser.add_argument("--model", choices=fcreplay.MODELS, default="a500")
    parser.add_argument("--seconds", type=float, default=30, help="seconds from the start")
    args = parser.parse_args()
    rate = 44100
    try:
        with fcreplay.Player(args.module, model=args.model, sample_rate=rate) as player:
            audio = player.render(round(args.seconds * rate), np.float32)
    except (fcreplay.FcreplayError, ValueError) as error:
        sys.exit(f"sonogram.py: {error}")

    figure, axes = plt.subplots(2, 1, figsize=(10, 6), sharex=True, constrained_layout=True)
    for side, ax in zip(("left", "right"), axes):
        freqs, times, power = scipy.signal.spectrogram(
            audio[:, 0 if side == "left" else 1], fs=rate, nperseg=2048, noverlap=1024)
        mesh = ax.pcolormesh(times, freqs / 1000, 10 * np.log10(power + 1e-12),
                             vmin=-120, vmax=-20, shading="auto", cmap="magma")
        ax.set_ylabel(f"{side}: kHz")
        ax.set_ylim(0, 16)
    axes[-1].set_xlabel("seconds")
    figure.colorbar(mesh, ax=axes, label="dB")
    figure.suptitle(f"{Path(args.module).name}, {args.model} model")
    figure.savefig(args.out, dpi=100)
    print(f"{args.out}: {len(audio) / rate:.1f} s of {args.module}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
