#!/usr/bin/env python3
"""Renders a Future Composer module to a sound file with soundfile: one pass
of the song, or the passes and seconds asked for, in any model and rate.

    write_wav.py MODULE OUT.wav [--rate HZ] [--model exact|a500|a1200]
                 [--passes N] [--seconds S] [--float]

OUT's ending chooses the format (.wav, .flac, .ogg: whatever libsndfile
writes). --float writes 32-bit float samples (WAV); by default 16-bit PCM,
bit for bit what "fcreplay -o OUT.wav" writes.
"""

import argparse
import sys

import numpy as np
import soundfile

import fcreplay


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module")
    parser.add_argument("out")
    parser.add_argument("--rate", type=int, default=44100, help="frames per second")
    parser.add_argument("--model", choices=fcreplay.MODELS, default="exact")
    parser.add_argument("--passes", type=int, default=1, help="passes of the song")
    parser.add_argument("--seconds", type=float, help="seconds to render instead")
    parser.add_argument("--float", action="store_true", help="32-bit float samples")
    args = parser.parse_args()
    dtype = np.float32 if args.float else np.int16
    try:
        with fcreplay.Player(args.module, sample_rate=args.rate, model=args.model) as player:
            if args.seconds is not None:
                player.repeat_count = -1
                audio = player.render(round(args.seconds * args.rate), dtype)
            else:
                audio = player.render_all(args.passes, dtype)
            details = player.details
    except (fcreplay.FcreplayError, ValueError) as error:
        sys.exit(f"write_wav.py: {error}")
    soundfile.write(args.out, audio, args.rate, subtype="FLOAT" if args.float else None)
    print(f"{args.out}: {details.variant}, {len(audio) / args.rate:.3f} s at {args.rate} Hz, "
          f"{args.model} model")
    return 0


if __name__ == "__main__":
    sys.exit(main())
