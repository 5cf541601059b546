#!/usr/bin/env python3
"""Renders a Future Composer module to a WAV file, or reports its length,
through the fcreplay shared library and its C API (ctypes; Python's standard
library only).

    render.py [--prefix PREFIX | --library PATH] MODULE [OUT.wav] [--seconds N]
              [--rate HZ]

Without OUT.wav it prints the module's details and the length of one pass.
Without --seconds it renders one pass of the song (or 3 minutes of a song
that does not come to an end). --rate chooses the output rate, 8000 to
192000 frames per second (44100 by default, the rate of the replay model's
exact sound; 48000 suits video and most sound servers). The library is looked for in PREFIX/lib*
(an installation made with "cmake --install --prefix PREFIX"), at PATH, in
$FCREPLAY_LIBRARY, and then where the system's loader looks.
"""

import argparse
import array
import ctypes
import ctypes.util
import glob
import os
import sys
import wave

ABI_MAJOR = 0  # the layout of the structures below is that of fcreplay 0.x
DEFAULT_SAMPLE_RATE = 44100
BLOCK = 4096


class Error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 256)]


class SongLength(ctypes.Structure):
    _fields_ = [
        ("ends", ctypes.c_int32),
        ("ticks", ctypes.c_uint32),
        ("frames", ctypes.c_uint64),
        ("seconds", ctypes.c_double),
    ]


class Position(ctypes.Structure):
    _fields_ = [
        ("frames", ctypes.c_uint64),
        ("ticks", ctypes.c_uint32),
        ("passes", ctypes.c_uint32),
        ("track_step", ctypes.c_uint32),
        ("row", ctypes.c_int32),
        ("speed", ctypes.c_uint32),
    ]


class SampleInfo(ctypes.Structure):
    _fields_ = [
        ("length", ctypes.c_uint16),
        ("repeat_offset", ctypes.c_uint16),
        ("repeat_length", ctypes.c_uint16),
        ("pack", ctypes.c_uint8),
    ]


class Details(ctypes.Structure):
    _fields_ = [
        ("variant", ctypes.c_int32),
        ("file_size", ctypes.c_uint32),
        ("track_steps", ctypes.c_uint32),
        ("start_step", ctypes.c_uint32),
        ("start_speed", ctypes.c_uint32),
        ("patterns", ctypes.c_uint32),
        ("freq_seqs", ctypes.c_uint32),
        ("vol_seqs", ctypes.c_uint32),
        ("samples", SampleInfo * 10),
        ("waveform_lengths", ctypes.c_uint16 * 80),
        ("waveforms_in_use", ctypes.c_uint32),
    ]


VARIANTS = {0: "unknown", 1: "SMOD", 2: "FC14"}


def find_library(args):
    candidates = []
    if args.library:
        candidates.append(args.library)
    if args.prefix:
        for pattern in ("lib*/libfcreplay.so.*", "lib*/*/libfcreplay.so.*"):
            candidates += sorted(glob.glob(os.path.join(args.prefix, pattern)))
    if os.environ.get("FCREPLAY_LIBRARY"):
        candidates.append(os.environ["FCREPLAY_LIBRARY"])
    if not args.library and not args.prefix:
        found = ctypes.util.find_library("fcreplay")
        candidates += [found] if found else []
        candidates.append("libfcreplay.so.%d" % ABI_MAJOR)
    errors = []
    for path in candidates:
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            errors.append(str(e))
    sys.exit("render.py: cannot load the fcreplay library (%s)"
             % ("; ".join(errors) or "not found"))


def declare(lib):
    player = ctypes.c_void_p
    lib.fcreplay_version.restype = ctypes.c_uint32
    lib.fcreplay_version.argtypes = []
    lib.fcreplay_version_string.restype = ctypes.c_char_p
    lib.fcreplay_version_string.argtypes = []
    lib.fcreplay_create_from_file.restype = player
    lib.fcreplay_create_from_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(Error)]
    lib.fcreplay_destroy.restype = None
    lib.fcreplay_destroy.argtypes = [player]
    lib.fcreplay_render.restype = ctypes.c_size_t
    lib.fcreplay_render.argtypes = [player, ctypes.POINTER(ctypes.c_int16), ctypes.c_size_t]
    lib.fcreplay_set_repeat_count.restype = ctypes.c_int
    lib.fcreplay_set_repeat_count.argtypes = [player, ctypes.c_int]
    lib.fcreplay_get_duration.restype = ctypes.c_int
    lib.fcreplay_get_duration.argtypes = [player, ctypes.c_uint32, ctypes.c_uint32,
                                          ctypes.POINTER(SongLength)]
    lib.fcreplay_get_details.restype = ctypes.c_int
    lib.fcreplay_get_details.argtypes = [player, ctypes.POINTER(Details)]
    lib.fcreplay_get_position.restype = ctypes.c_int
    lib.fcreplay_get_position.argtypes = [player, ctypes.POINTER(Position)]
    lib.fcreplay_set_sample_rate.restype = ctypes.c_int
    lib.fcreplay_set_sample_rate.argtypes = [player, ctypes.c_uint32]
    lib.fcreplay_get_sample_rate.restype = ctypes.c_uint32
    lib.fcreplay_get_sample_rate.argtypes = [player]
    lib.fcreplay_status_text.restype = ctypes.c_char_p
    lib.fcreplay_status_text.argtypes = [ctypes.c_int]


def render(lib, player, path, frames):
    pcm = (ctypes.c_int16 * (2 * BLOCK))()
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(lib.fcreplay_get_sample_rate(player))
        done = 0
        while done < frames:
            want = min(BLOCK, frames - done)
            got = lib.fcreplay_render(player, pcm, want)
            samples = array.array("h")
            samples.frombytes(ctypes.string_at(pcm, 4 * got))
            samples.extend([0] * (2 * (want - got)))  # the end of the song: silence
            if sys.byteorder == "big":
                samples.byteswap()  # WAV data is little-endian
            out.writeframes(samples.tobytes())
            done += want


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--prefix", help="installation prefix of fcreplay")
    where.add_argument("--library", help="path of libfcreplay.so")
    parser.add_argument("--seconds", type=float, help="seconds to render")
    parser.add_argument("--rate", type=int, default=DEFAULT_SAMPLE_RATE,
                        help="output rate in Hz, 8000 to 192000 (default 44100)")
    parser.add_argument("module")
    parser.add_argument("out", nargs="?", help="WAV file to write")
    args = parser.parse_args()
    if args.seconds is not None and not 0 < args.seconds <= 3600:
        parser.error("--seconds must be above 0 and at most 3600")

    lib = find_library(args)
    declare(lib)
    version = lib.fcreplay_version()
    if version // 10000 != ABI_MAJOR:
        sys.exit("render.py: written for fcreplay %d.x, found %s"
                 % (ABI_MAJOR, lib.fcreplay_version_string().decode()))

    error = Error()
    player = lib.fcreplay_create_from_file(os.fsencode(args.module), ctypes.byref(error))
    if not player:
        sys.exit("render.py: %s: %s" % (args.module, error.message.decode(errors="replace")))
    try:
        # The rate counts every frame from here on: durations, positions and
        # the render.
        status = lib.fcreplay_set_sample_rate(player, args.rate)
        if status != 0:
            sys.exit("render.py: --rate %d: %s (8000 to 192000 Hz)"
                     % (args.rate, lib.fcreplay_status_text(status).decode()))
        rate = lib.fcreplay_get_sample_rate(player)
        details = Details()
        lib.fcreplay_get_details(player, ctypes.byref(details))
        if details.file_size != os.path.getsize(args.module):
            sys.exit("render.py: the library's structures differ from the ones declared here")
        length = SongLength()
        lib.fcreplay_get_duration(player, 1, 3600, ctypes.byref(length))
        if args.out is None:
            print("%s: %s, %d track steps, %d patterns, start speed %d"
                  % (args.module, VARIANTS.get(details.variant, "?"), details.track_steps,
                     details.patterns, details.start_speed))
            if length.ends:
                print("one pass: %.3f s (%d frames)" % (length.seconds, length.frames))
            else:
                print("one pass: does not end within an hour")
            return 0

        if args.seconds is not None:
            frames = int(args.seconds * rate)
        else:
            frames = length.frames if length.ends else 180 * rate
            lib.fcreplay_set_repeat_count(player, 0)  # one pass, then render gives 0
        print("%s: %s, %d track steps, rendering %.3f s at %d Hz (fcreplay %s)"
              % (args.module, VARIANTS.get(details.variant, "?"), details.track_steps,
                 frames / rate, rate, lib.fcreplay_version_string().decode()))
        render(lib, player, args.out, frames)
        position = Position()
        lib.fcreplay_get_position(player, ctypes.byref(position))
        print("wrote %s: %d frames, %d passes of the song"
              % (args.out, position.frames, position.passes))
        return 0
    finally:
        lib.fcreplay_destroy(player)


if __name__ == "__main__":
    sys.exit(main())
